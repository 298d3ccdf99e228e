// Fuzz target for the contact-card reader: any bytes as a vCard file.
#include "model/vcard_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const velmor::VCardContact& contact : velmor::readVCards(bytes)) {
        // Touch what the bubble reads.
        volatile qsizetype n = contact.givenName.size() + contact.familyName.size() + contact.organization.size() +
                               contact.photo.size();
        (void)n;
    }
    return 0;
}
