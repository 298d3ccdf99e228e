// ZWAMESSAGEINFO.ZRECEIPTINFO blobs come from the phone's chat database and are untrusted:
// taking the reactions out of any bytes must never crash, and every value it gives must
// be one the blob holds.
#include "readers/chat/whatsapp_message_manager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray blob(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> values = velmor::WhatsappMessageManager::reactionValuesFromReceipt(blob);
    for (const QByteArray& value : values) {
        if (!blob.contains(value))
            std::abort();
    }
    velmor::WhatsappMessageManager store;
    for (const QByteArray& value : values)
        store.AddReaction(QStringLiteral("1"), value);
    return 0;
}
