// The body of a message row beyond its text column: message.attributedBody, an archived
// NSAttributedString (typedstream), gives the text when message.text is empty and, for an
// audio message, the transcription the phone attached to its first character. An MMS row of
// the older schema without text takes it from its "text/plain" parts.
#include "platform/typedstream.h"
#include "readers/sms/sms_message_manager.h"

#include <algorithm>

namespace velmor {

bool SMSMessageManager::ParseMessageRecord_attributedBody(const TMessageRecordPtr& message, const QByteArray& data,
                                                          qint64 isAudioMessage)
{
    if (data.isEmpty())
        return false;
    // The text column wins over the body's text, so a row that has one and no audio needs
    // nothing from the body (decoding it is the dearest step of most rows).
    if (isAudioMessage < 1 && !message->MSG().isEmpty())
        return true;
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
    Q_UNUSED(account);
    if (msgPieces.isEmpty())
        return false;
    // An MMS of the older schema often keeps its text in its "text/plain" parts only, with
    // the text column empty; without this the message would not be shown at all. The parts
    // are joined in the order of their part ids.
    if (message->MSG().isEmpty()) {
        QList<std::pair<qint64, QString>> texts;
        for (auto it = msgPieces.cbegin(); it != msgPieces.cend(); ++it) {
            const QVariantMap piece = it.value().toMap();
            const QString text = piece.value(QStringLiteral("message")).toString();
            if (piece.value(QStringLiteral("content_type")).toString() == QLatin1String("text/plain") && !text.isEmpty())
                texts.append({it.key().toLongLong(), text});
        }
        std::stable_sort(texts.begin(), texts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& t : texts)
            parts << t.second;
        if (!parts.isEmpty())
            message->setMSG(parts.join(QLatin1Char('\n')));
    }
    return true;
}

bool SMSMessageManager::ParseMessageRecord_madrid_attributedBody(const TMessageRecordPtr& message,
                                                                const QByteArray& data)
{
    Q_UNUSED(message);
    Q_UNUSED(data);
    return false;
}

} // namespace velmor
