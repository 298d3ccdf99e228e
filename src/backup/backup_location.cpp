/*
 * Moves the system backup folder behind a symbolic link and undoes that, and prepares the folder
 * for fast backups. Each operation first turns the user's choice into a target folder or checks
 * the link status handed in, then changes the disk step by step and answers a Result whose text is
 * ready to show. Relocation remembers what it did to the old folder in local variables, so that a
 * link that fails can be rolled back from them. No state is kept between calls; the numbered
 * set-aside names on disk are what ties relocating, turning off and restoring together.
 */
#include "backup/backup_location.h"

#include "model/enums.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmor::backuplocation {

const char* const kSupportAddress = "support@velmor-keeper.app";

namespace {

const QString kCannotAccess =
    QStringLiteral("Can not access customized iTunes backup location, please choose another location");

QString contactText()
{
    return QStringLiteral("Failed to customize iTunes backup location, please contact ") +
           QString::fromLatin1(kSupportAddress);
}

bool holdsAnything(const QString& folder)
{
    // Hidden and system entries count too, so a folder with a single dot file is set aside instead
    // of being treated as empty.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return it.hasNext();
}

// Creates the folder when missing (its parent must exist).
bool ensureTarget(const QString& target)
{
    QFileInfo info(target);
    if (info.isDir())
        return true;
    // isDir() follows links, so a link to a folder was accepted above. What remains here is a file
    // or a dangling link, and exists() answers false for the latter, hence the second test.
    if (info.exists() || info.isSymLink())
        return false;
    return QDir().mkdir(target);
}

bool isInside(const QString& path, const QString& folder)
{
    // Compares absolute paths as text. The added slash keeps "/a/Backup2" from counting as inside
    // "/a/Backup".
    const QString p = QFileInfo(path).absoluteFilePath();
    const QString f = QFileInfo(folder).absoluteFilePath();
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

} // namespace

SipStatus sipStatus() { return SipStatus::NotApplicable; }

QString backupTargetFor(const QString& chosen)
{
    QString c = chosen;
    // Trailing slashes go first because fileName() of "/mnt/backup/" is empty. "/mnt/backup/"
    // gives "/mnt/backup", and "/mnt/disk" gives "/mnt/disk/Backup".
    while (c.size() > 1 && c.endsWith(QLatin1Char('/')))
        c.chop(1);
    if (QFileInfo(c).fileName().toLower() == QLatin1String("backup"))
        return c;
    return c + QStringLiteral("/Backup");
}

Result relocateSystemBackupFolder(const QString& systemFolder, const QString& chosen, int linkStatus,
                                  const std::function<bool(const QString&, const QString&)>& makeLinkIn)
{
    Result r;
    r.warning = true;
    const auto makeLink = makeLinkIn ? makeLinkIn : [](const QString& target, const QString& link) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
    };
    const QString target = backupTargetFor(chosen);
    // A target inside the folder that is about to move would vanish with it.
    if (linkStatus == BackupFolderRealFolder && isInside(target, systemFolder)) {
        r.text = kCannotAccess;
        return r;
    }
    // The target first: the user's folder is only touched once the new place exists.
    if (!ensureTarget(target)) {
        r.text = kCannotAccess;
        return r;
    }

    QString setAside;
    bool removedEmpty = false;
    QString oldLinkTarget;
    switch (linkStatus) {
    case BackupFolderMissing:
        break;
    case BackupFolderRealFolder:
        if (holdsAnything(systemFolder)) {
            // Takes the lowest free number: with ".1" and ".2" present the folder becomes ".3".
            // With all ten taken it stays where it is and the call fails.
            for (int i = 1; i <= 10 && setAside.isEmpty(); ++i) {
                const QString candidate = systemFolder + QStringLiteral(".%1").arg(i);
                if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
                    setAside = candidate;
            }
            if (setAside.isEmpty() || !QDir().rename(systemFolder, setAside)) {
                r.text = contactText();
                return r;
            }
        } else {
            // rmdir refuses a folder that is not empty, so a file that arrived after the check
            // above is not lost.
            if (!QDir().rmdir(systemFolder)) {
                r.text = contactText();
                return r;
            }
            removedEmpty = true;
        }
        break;
    case BackupFolderLinkTargetExists:
        // Read before the link is removed, since the rollback below needs it to make the old link
        // again.
        oldLinkTarget = QFileInfo(systemFolder).symLinkTarget();
        if (!QFile::remove(systemFolder)) {
            r.text = contactText();
            return r;
        }
        break;
    default:
        r.text = contactText();
        return r;
    }

    // A symbolic link cannot be made in a parent folder that does not exist.
    QDir().mkpath(QFileInfo(systemFolder).path());
    // isDir() follows the new link, so this also catches a link that was made but does not lead to
    // a folder.
    if (!makeLink(target, systemFolder) || !QFileInfo(systemFolder).isDir()) {
        // Put things back as they were.
        if (QFileInfo(systemFolder).isSymLink())
            QFile::remove(systemFolder);
        if (!setAside.isEmpty())
            QDir().rename(setAside, systemFolder);
        else if (removedEmpty)
            QDir().mkdir(systemFolder);
        else if (!oldLinkTarget.isEmpty())
            makeLink(oldLinkTarget, systemFolder);
        r.text = QStringLiteral("Failed set customized iTunes backup location");
        return r;
    }
    r.ok = true;
    r.warning = false;
    r.setAside = setAside;
    r.text = setAside.isEmpty()
        ? QStringLiteral("Successfully customized iTunes backup location")
        : QStringLiteral("Successfully customized iTunes backup location, the original location renamed as '%1'")
              .arg(QFileInfo(setAside).fileName());
    return r;
}

Result turnOffRelocation(const QString& systemFolder, int linkStatus)
{
    Result r;
    // Without a link there is nothing to undo: success with an empty text.
    if (linkStatus != BackupFolderLinkTargetExists && linkStatus != BackupFolderLinkTargetMissing) {
        r.ok = true;
        return r;
    }
    // unlink removes the link itself; the folder it points to and the backups in it stay.
    if (QFileInfo(systemFolder).isSymLink() && ::unlink(QFile::encodeName(systemFolder).constData()) != 0) {
        r.warning = true;
        r.text = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    r.ok = true;
    // The highest number wins: with "Backup.1" and "Backup.3" present, "Backup.3" is reported. It
    // is only named here; restoreSetAside does the move.
    for (int i = 10; i >= 1; --i) {
        const QString candidate = systemFolder + QStringLiteral(".%1").arg(i);
        if (QFileInfo(candidate).isDir()) {
            r.setAside = candidate;
            break;
        }
    }
    r.text = r.setAside.isEmpty()
        ? QStringLiteral("Successfully turned off customized iTunes backup location")
        : QStringLiteral("Turned off customized iTunes backup location. Original backup '%1' found, please "
                         "'Restore' or 'Open' it")
              .arg(QFileInfo(r.setAside).fileName());
    return r;
}

bool restoreSetAside(const QString& systemFolder, const QString& setAside)
{
    // The place must be free, and a dangling link occupies it although exists() answers false.
    if (QFileInfo::exists(systemFolder) || QFileInfo(systemFolder).isSymLink())
        return false;
    return QDir().rename(setAside, systemFolder);
}

Result chooseFastBackupFolder(const QString& chosen, QString* folder)
{
    Result r;
    // The caller's folder string is written only on success, with the trailing slash added.
    const QString target = backupTargetFor(chosen);
    if (!ensureTarget(target)) {
        r.warning = true;
        r.text = kCannotAccess;
        return r;
    }
    *folder = target + QLatin1Char('/');
    r.ok = true;
    r.text = QStringLiteral("Successfully customized fast backup location");
    return r;
}

} // namespace velmor::backuplocation
