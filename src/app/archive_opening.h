#pragma once
// Opening a VMSB archive end to end, as the archive-opening job runs it on its worker
// thread: the working files of archives are deleted, the archive is unpacked into the
// data folder (section 1, 50 %), its description file read, and its source read by the
// store it belongs to: the iPhone SMS store from "sh.bws", "ah.bws" and "ih.bws", or, for
// an archive whose description names message source 3, the Messenger store from
// "fbmt.db" (section 2, 50 %). An iPhone archive is read as a backup is: the phone's
// settings files it carries first (name order, own numbers), then the conversation list
// alone when deleted reading is off and the phone ran iOS 11 or later, else everything.
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmor {

class SMSMessageManager;
class MessengerMessageManager;
class ReadReport;
struct UnpackResult;

struct OpenedArchive {
    // The archive was unpacked and its source read (false shows "No Message" when it was
    // unpacked, archiveNotOpenedText() when it was not).
    bool ok = false;
    // The archive was unpacked into the data folder. When it could not be (the data
    // folder's disk full, a file-size limit, a damaged archive), the SMS store is emptied
    // and its read report names the archive and the cause, and the data folder holds
    // nothing of it.
    bool unpacked = false;
    QString error;
    // The description file ("device.vmsb.info"); empty when the archive has none.
    QVariantMap deviceInfo;
    // MessageSourceType of what was read: 0 iPhone SMS, 3 Messenger.
    int messageSource = 0;
};

// The notice shown for an archive that could not be unpacked (instead of "No Message":
// the archive may hold messages).
QString archiveNotOpenedText();

// Tells report why the archive at archivePath could not be unpacked (r failed): which
// file the data folder did not take and why, with what the user can do, or the archive's
// own damage.
void reportUnpackFailure(const QString& archivePath, const UnpackResult& r, ReadReport& report);

// spaceLimit: the bytes the unpacking may write (< 0: the data folder's free space less a
// reserve; tests set it to show a full disk without filling one).
OpenedArchive openVmsbArchive(const QString& archivePath, const QString& dataFolder, SMSMessageManager& sms,
                              MessengerMessageManager& messenger, bool readDeleted = true, qint64 spaceLimit = -1);

// Why a file handed over to be opened as an archive (command line, File > Open, another
// instance) cannot be: it is missing, cannot be read, is a folder, or is a Facebook
// download (a folder or ZIP of "messages/" threads, imported through the Messenger row
// instead). Empty when it may be read; a damaged archive is left to the reading job.
struct ArchiveFileProblem {
    QString cause;
    bool facebookDownload = false;
};
std::optional<ArchiveFileProblem> archiveFileProblem(const QString& path);

// 1 (the conversation list, each conversation read when shown) when deleted reading is off
// and the phone's iOS major version is known and above 10; otherwise 0 (all in one pass).
unsigned smsReadMode(bool readDeleted, bool versionKnown, qint64 iOSMajor);
// The major number of a "ProductVersion" text ("16.4.1" -> 16); nullopt when it has none.
std::optional<qint64> iOSMajorVersion(const QString& productVersion);

} // namespace velmor
