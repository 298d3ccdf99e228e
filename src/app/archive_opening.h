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

struct OpenedArchive {
    // The archive was unpacked and its source read (false shows "No Message").
    bool ok = false;
    QString error;
    // The description file ("device.vmsb.info"); empty when the archive has none.
    QVariantMap deviceInfo;
    // MessageSourceType of what was read: 0 iPhone SMS, 3 Messenger.
    int messageSource = 0;
};

OpenedArchive openVmsbArchive(const QString& archivePath, const QString& dataFolder, SMSMessageManager& sms,
                              MessengerMessageManager& messenger, bool readDeleted = true);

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
