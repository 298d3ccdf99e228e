#include "backup/device_udid.h"

#include "platform/files.h"

namespace velmor {

bool isDeviceUdid(const QString& udid)
{
    if (udid.isEmpty() || udid.size() > 40)
        return false;
    for (const QChar c : udid) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u'-')
            return false;
    }
    return true;
}

std::optional<QString> deviceBackupFolder(const QString& backupFolder, const QString& udid)
{
    if (!isDeviceUdid(udid))
        return std::nullopt;
    return files::safeJoin(backupFolder, udid);
}

} // namespace velmor
