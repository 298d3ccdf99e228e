// The body of a message row beyond its text column: message.attributedBody, an archived
// NSAttributedString (typedstream), gives the text when message.text is empty and, for an
// audio message, the transcription the phone attached to its first character. Rows of the
// older schema keep their text column only.
#include "platform/typedstream.h"
#include "readers/sms/sms_message_manager.h"

namespace velmor {

bool SMSMessageManager::ParseMessageRecord_attributedBody(const TMessageRecordPtr& message, const QByteArray& data,
                                                          qint64 isAudioMessage)
{
    if (data.isEmpty())
        return false;
    // A body that cannot be decoded leaves the row with its text column.
    const auto body = typedstream::decodeAttributedString(data);
    if (!body)
        return true;
    if (isAudioMessage < 1) {
        if (message->MSG().isEmpty())
            message->setMSG(body->text);
    } else {
        const QVariant transcription = body->attributesAtZero.value(QStringLiteral("IMAudioTranscription"));
        if (transcription.typeId() == QMetaType::QString && !transcription.toString().isEmpty())
            message->SetAdditionalInfo(QStringLiteral("audiotranscription"), transcription.toString());
    }
    return true;
}

bool SMSMessageManager::ParseMessageRecord_MSG_Pieces(const TMessageRecordPtr& message, const QVariantMap& msgPieces,
                                                      const TMessageAccountRecordPtr& account)
{
    Q_UNUSED(message);
    Q_UNUSED(account);
    return !msgPieces.isEmpty();
}

bool SMSMessageManager::ParseMessageRecord_madrid_attributedBody(const TMessageRecordPtr& message,
                                                                const QByteArray& data)
{
    Q_UNUSED(message);
    Q_UNUSED(data);
    return false;
}

} // namespace velmor
