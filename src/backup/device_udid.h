#pragma once
// A phone's UDID as it names the phone's folder in a backup folder. The UDID comes from
// the phone (its multiplexer record), so it is checked before it becomes a path: a real
// one is 40 hexadecimal digits, or 24 with one "-" after the eighth (newer phones).
#include <QString>

#include <optional>

namespace velmor {

// True for a UDID of the real form: 1 to 40 characters, hexadecimal digits and "-" only.
bool isDeviceUdid(const QString& udid);

// The phone's folder under backupFolder ("<backupFolder>/<udid>", no trailing "/"), or
// nullopt for a UDID that is not of the real form or a join that leaves backupFolder, with
// the reason of the refusal in why.
std::optional<QString> deviceBackupFolder(const QString& backupFolder, const QString& udid, QString* why = nullptr);

// The UDID as it may be shown in a message: control characters replaced by "?", and cut
// after 64 characters (a refused one is the phone's word, of any length).
QString printableUdid(const QString& udid);

} // namespace velmor
