// ZWAMEDIAITEM.ZMETADATA blobs (a keyed archive of class WAMediaItemMetadata, or a
// Protocol Buffers ZMETADATA message) come from the phone's chat database and are
// untrusted: attaching any bytes to a message of any kind must never crash.
#include "readers/chat/whatsapp_message_manager.h"

#include <cstddef>
#include <cstdint>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray blob(reinterpret_cast<const char*>(data), qsizetype(size));
    static WhatsappMessageManager* store = [] {
        auto* s = new WhatsappMessageManager;
        s->AddMyID(QStringLiteral("4915559999@s.whatsapp.net"));
        return s;
    }();
    (void)WhatsappMessageManager::decodeMediaItemMetadata(blob);
    TWhatsappMediaItemRecord item;
    item.setZMETADATA(blob);
    for (quint64 kind : {2, 4, 256, 512}) {
        TMessageRecord message;
        message.setMessageType(kind);
        message.setMyIDIndex(0);
        store->ParseMessageMediaItem_iOS(message, item);
    }
    // The same bytes as a Protocol Buffers message whatever they start with.
    TMessageRecord message;
    store->parseMessageMediaItem_iOS_ZMETADATAProtobuffer(message, blob);
    return 0;
}
