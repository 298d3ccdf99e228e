// Fuzz target for the app-balloon decoders (message.payload_data keyed archives): the
// first byte picks the bundle id, the rest is the payload.
#include "readers/sms/sms_message_manager.h"

#include <cstddef>
#include <cstdint>

// Builds the store, message and account anew for each input, then hands them the chosen id and
// payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kBundleIDs[] = {
        "",
        "com.apple.messages.URLBalloonProvider",
        "com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:com.example.app",
        "com.apple.DigitalTouchBalloonProvider",
    };
    if (size < 1)
        return 0;
    // The remainder keeps the index inside the four ids: a first byte of 6 gives 6 % 4 = 2, the
    // MSMessageExtensionBalloonPlugin id.
    const char* bundleID = kBundleIDs[data[0] % 4];
    // A one-byte input still runs, with an empty payload.
    const QByteArray payload(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    velmor::SMSMessageManager store;
    store.AttachmentDictionary().insert(QStringLiteral("a"), QVariantMap{{QStringLiteral("attachmentpath"), QStringLiteral("a.jpg")}});
    auto message = std::make_shared<velmor::TMessageRecord>();
    message->setROWID(QStringLiteral("1"));
    auto account = std::make_shared<velmor::TMessageAccountRecord>();
    account->addAddress(QStringLiteral("15550100001"));
    account->setHandleID(QStringLiteral("1"));
    // Of the two attachment ids passed, "a" was put in the dictionary above and "b" was not, so
    // known and unknown ids are both offered.
    store.ParseMessageRecord_balloon(message, QString::fromLatin1(bundleID), payload, {QStringLiteral("a"), QStringLiteral("b")},
                                     account);
    return 0;
}
