#pragma once
// The file relay copy of old phones (iOS 7 and below): the phone's file relay service
// sends its user databases as one gzip-compressed cpio stream (FileRelayArchive), saved
// as "AppleMobileBackup.dump" in the data folder and unpacked: the message database, the
// address book and the SMS Parts and Attachments folders are kept, everything else is
// skipped. Entry names are joined under their folders by the safe join.
#include <QString>
#include <QStringList>

namespace velmor::filerelay {

// FileRelayStatus: 1 written; -1 no device; -2 lockdown; -3 service; -4 client;
// -5 request; -6 no data connection (or the dump could not be written).
int fetchFileRelayArchive(const QString& udid, const QString& dumpPath);

struct UnpackResult {
    bool ok = false;        // the archive held a message database ("sms.db") that opens
    QStringList kept;       // the files written
    QStringList refused;    // entry names refused by the safe join
    // The file the data folder did not take and why ("cannot write ...: File too large"),
    // empty when every write went whole: the unpacking stops there, and no cut file stays.
    QString unwritten;
};

// filerelay_ThreadFinish: gunzips the dump beside itself (dump path + "file"), walks the
// cpio archive and writes the kept entries into dataFolder and deviceDataFolder. The
// dump and the temporary file are deleted.
//
// The dump comes from the phone: it inflates to no more than its gzip trailer declares,
// and the inflated archive with the files kept from it stays within spaceLimit bytes (< 0:
// the free space of the dump's file system less a reserve; tests set it). A message
// database that comes twice is kept in the copy that opens (the later one when both do).
UnpackResult unpackFileRelay(const QString& dumpPath, const QString& dataFolder, const QString& deviceDataFolder,
                             qint64 spaceLimit = -1);

} // namespace velmor::filerelay
