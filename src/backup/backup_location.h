#pragma once
// Where backups live: moving the system backup folder behind a symbolic link to a folder
// the user chose (the existing folder is set aside as "Backup.1" to "Backup.10", or
// removed when empty), turning that off again, and choosing the fast-backup folder.
// The options panel shows the texts these steps answer.
//
// The target is checked and created before the user's folder is touched, and a link
// that cannot be made puts the folder back, so a failure never leaves the backups hidden.
// There is no System Integrity Protection here: its check answers "not applicable".
#include <QString>

#include <functional>

namespace velmor::backuplocation {

// The support address named in the "please contact" texts.
extern const char* const kSupportAddress;

enum class SipStatus { NotApplicable, Enabled, Disabled };
SipStatus sipStatus();

// The folder a choice stands for: itself when its last component is "backup" (any
// case), else "<chosen>/Backup". No trailing "/".
QString backupTargetFor(const QString& chosen);

struct Result {
    bool ok = false;
    bool warning = false; // a warning alert (else information)
    QString text;
    QString setAside;     // the folder the old backups were moved to (full path), if any
};

// Relocates systemFolder (no trailing "/") to the chosen folder. linkStatus is the
// BackupFolderLinkStatus before the change. makeLink makes the symbolic link (tests
// replace it).
Result relocateSystemBackupFolder(const QString& systemFolder, const QString& chosen, int linkStatus,
                                  const std::function<bool(const QString& target, const QString& link)>& makeLink = {});

// Turns relocation off: removes the link and looks for a set-aside folder (number 10
// down to 1); setAside names the one found.
Result turnOffRelocation(const QString& systemFolder, int linkStatus);

// "Restore": the set-aside folder back at the system folder's place.
bool restoreSetAside(const QString& systemFolder, const QString& setAside);

// The fast-backup folder for a choice ("<...>/Backup/", created when missing, parents
// not created). ok false with the warning text when it cannot be made.
Result chooseFastBackupFolder(const QString& chosen, QString* folder);

} // namespace velmor::backuplocation
