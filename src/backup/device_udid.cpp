/*
 * Gates the UDID a phone reports before it becomes a folder path, first by length and character
 * set and then by the path join, and prepares a UDID for display in messages.
 */
#include "backup/device_udid.h"

#include "platform/files.h"

namespace velmor {

bool isDeviceUdid(const QString& udid)
{
    if (udid.isEmpty() || udid.size() > 40)
        return false;
    // A "/" or "." fails here, so "../x" is refused before deviceBackupFolder joins a path.
    for (const QChar c : udid) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u'-')
            return false;
    }
    return true;
}

std::optional<QString> deviceBackupFolder(const QString& backupFolder, const QString& udid, QString* why)
{
    const auto refuse = [&](const QString& reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!isDeviceUdid(udid))
        return refuse(udid.isEmpty() ? QStringLiteral("it is empty")
                                     : QStringLiteral("it is not a UDID (1 to 40 hexadecimal digits and \"-\")"));
    const std::optional<QString> folder = files::safeJoin(backupFolder, udid);
    if (!folder)
        return refuse(QStringLiteral("it leads out of the backup folder"));
    return folder;
}

QString printableUdid(const QString& udid)
{
    // A UDID of 70 characters comes back as its first 64 plus the ellipsis; one of exactly 64 gets
    // none.
    constexpr qsizetype kShown = 64;
    QString out = udid.left(kShown);
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return udid.size() > kShown ? out + QStringLiteral("…") : out;
}

} // namespace velmor
