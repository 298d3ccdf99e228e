// The shared settings of WhatsApp's app group: the client version (where a backup keeps
// the media files) and the chat-backup mode (1 or 2: the phone's chat backup is end-to-end
// encrypted, which empties the chat database a backup holds).
#include "platform/plist.h"
#include "readers/chat/whatsapp_message_manager.h"

namespace velmor {

QString WhatsappMessageManager::settingsFileName(quint64 messageSource)
{
    if (messageSource == MessageSourceiOSWhatsApp)
        return QStringLiteral("Library/Preferences/group.net.whatsapp.WhatsApp.shared.plist");
    if (messageSource == MessageSourceiOSWABusiness)
        return QStringLiteral("Library/Preferences/group.net.whatsapp.WhatsAppSMB.shared.plist");
    return {};
}

bool WhatsappMessageManager::readSettingsiDevice(const QString& folder)
{
    setChatBackupMode(0);
    const QString name = settingsFileName(MessageSource());
    if (name.isEmpty())
        return true;
    const std::optional<QVariant> root = plist::readFile(folder + name);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return true;
    const QVariantMap settings = root->toMap();
    const QVariant version = settings.value(QStringLiteral("SPClientVersion"));
    if (version.typeId() == QMetaType::QString)
        setSPClientVersion(version.toString());
    const QVariant backup = settings.value(QStringLiteral("69"));
    if (backup.typeId() == QMetaType::QVariantMap) {
        // With several numbers the last one read stands.
        for (const QVariant& value : backup.toMap()) {
            const int type = value.typeId();
            if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double
                || type == QMetaType::Bool || type == QMetaType::ULongLong)
                setChatBackupMode(type == QMetaType::Double ? qint32(value.toDouble()) : qint32(value.toLongLong()));
        }
    }
    return true;
}

} // namespace velmor
