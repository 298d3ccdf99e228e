/*
 * Judges whether a file can be opened as an archive, and turns a VMSB archive into a filled
 * message store. archiveFileProblem only looks at the path and changes nothing; openVmsbArchive
 * rewrites the data folder and then fills one of the two stores handed in. Its steps build on each
 * other: old working files go before the unpacking, the unpacked description picks the store, and
 * the iPhone branch sets paths and settings before it reads. Results come back in OpenedArchive,
 * and an unpacking failure is also entered in the SMS store's read report.
 */
#include "app/archive_opening.h"

#include "archive/archive_description.h"
#include "archive/zip_reader.h"
#include "export/vmsb_reader.h"
#include "model/enums.h"
#include "model/read_report.h"
#include "model/working_names.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace velmor {

namespace {

// A Facebook download keeps its threads under "messages/" (the JSON archive below
// "your_facebook_activity/" or at its top, the encrypted export at its top); a VMSB
// archive holds its databases at the top and its files under "attachment/".
bool namesLookLikeFacebookDownload(const QStringList& names)
{
    // A VMSB name settles the answer at once, while a thread name only sets the flag, because a
    // VMSB name may still follow: "messages/a" and then "sh.bws" gives false. An empty list gives
    // false too.
    bool threads = false;
    for (const QString& name : names) {
        if (name == QLatin1String("sh.bws") || name == QLatin1String("fbmt.db") ||
            name.startsWith(QLatin1String("attachment/")))
            return false;
        if (name.startsWith(QLatin1String("messages/")) ||
            name.startsWith(QLatin1String("your_facebook_activity/messages/")) ||
            name.contains(QLatin1String("/messages/inbox/")))
            threads = true;
    }
    return threads;
}

QString facebookDownloadCause()
{
    return QStringLiteral("It is a Facebook download, not a VMSB archive. Facebook downloads are imported through "
                          "\"Read Messenger Messages\" under Facebook Messenger in the history list.");
}

} // namespace

std::optional<ArchiveFileProblem> archiveFileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return ArchiveFileProblem{QStringLiteral("It does not exist."), false};
    // Folders are settled before the open below, so that an unpacked download gets the import hint
    // instead of a read error.
    if (info.isDir()) {
        const QDir dir(path);
        if (dir.exists(QStringLiteral("messages")) || dir.exists(QStringLiteral("your_facebook_activity/messages")))
            return ArchiveFileProblem{facebookDownloadCause(), true};
        return ArchiveFileProblem{QStringLiteral("It is a folder, not a VMSB archive."), false};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ArchiveFileProblem{QStringLiteral("It cannot be read: %1.").arg(file.errorString()), false};
    // These four bytes start a ZIP's first entry. A file shorter than that reads as fewer bytes
    // and does not match, so it passes on to the reading job.
    const bool zip = file.read(4) == QByteArrayLiteral("PK\x03\x04");
    file.close();
    if (zip) {
        // The first entries tell the two kinds apart; a download lists thousands.
        const std::optional<QStringList> names = zipEntryNames(path, 200);
        // When the names cannot be listed, no problem is reported here.
        if (names && namesLookLikeFacebookDownload(*names))
            return ArchiveFileProblem{facebookDownloadCause(), true};
    }
    return std::nullopt;
}

QString archiveNotOpenedText()
{
    return QStringLiteral("VMSB File Could Not Be Opened");
}

void reportUnpackFailure(const QString& archivePath, const UnpackResult& r, ReadReport& report)
{
    // A recorded write error wins. Without one, Space becomes ENOSPC and Write becomes 0, and the
    // same number picks both the cause and the remedy.
    if (r.failure == UnpackFailure::Space || r.failure == UnpackFailure::Write) {
        // The space limit stops an unpacking before the disk refuses a write: no space too.
        const int error = r.writeError ? r.writeError : r.failure == UnpackFailure::Space ? ENOSPC : 0;
        // The user sees a bare file name: "attachment/x.jpg" becomes "x.jpg", and the archive's
        // own name stands in when no entry is named.
        const QString name = r.failedEntry.isEmpty() ? QFileInfo(archivePath).fileName()
                                                     : QFileInfo(r.failedEntry).fileName();
        report.add(archivePath, QString(), dataFolderWriteCause(name, error), dataFolderWriteRemedy(error));
        return;
    }
    report.add(archivePath, QString(), QStringLiteral("it cannot be unpacked (%1)").arg(r.error));
}

unsigned smsReadMode(bool readDeleted, bool versionKnown, qint64 iOSMajor)
{
    // With deleted reading off, a known major of 11 gives 1 and 10 gives 0; with it on, the answer
    // is 0 for every version.
    return !readDeleted && versionKnown && iOSMajor > 10 ? 1 : 0;
}

std::optional<qint64> iOSMajorVersion(const QString& productVersion)
{
    bool ok = false;
    // The text before the first dot must be a whole number: "16" gives 16, while an empty text
    // fails the conversion and gives nullopt.
    const qint64 major = productVersion.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return major;
}

OpenedArchive openVmsbArchive(const QString& archivePath, const QString& dataFolder, SMSMessageManager& sms,
                              MessengerMessageManager& messenger, bool readDeleted, qint64 spaceLimit)
{
    OpenedArchive out;
    const QString data = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    const QString source = data + QStringLiteral("attachment/");
    // The working files of the archive read before go first: nothing of it may mix in.
    const SMSWorkingFiles names = iOSSMSWorkingFiles(HistoryIndexCellArchive);
    for (const QString& name :
         {names.messageDB, names.addressBook, names.addressBookImages, messengerArchiveDatabaseName()})
        QFile::remove(data + name);
    QDir(source).removeRecursively();

    const UnpackResult unpacked = unpackVmsb(archivePath, data, 1, 50, spaceLimit);
    if (!unpacked.ok) {
        out.error = unpacked.error;
        // Emptied before the failure is reported, so that the clearing cannot take the new report
        // entry away.
        sms.clear();
        reportUnpackFailure(archivePath, unpacked, sms.readReport());
        return out;
    }
    // Set before any reading, so that a failed read (ok false) can be told from a failed
    // unpacking.
    out.unpacked = true;
    // Without a description the map is empty: the archive is then read as an iPhone one, with its
    // version unknown and therefore in mode 0.
    out.deviceInfo = readDeviceInfo(source).value_or(QVariantMap());
    // Compared as text, which matches whether the description stores the 3 as a number or as a
    // string.
    if (out.deviceInfo.value(QStringLiteral("messagesource")).toString() == QLatin1String("3")) {
        out.messageSource = MessageSourceMessenger;
        out.ok = readMessengerArchive(messenger, source, data + messengerArchiveDatabaseName(), 2, 50);
        if (!out.ok)
            out.error = QStringLiteral("the archive holds no readable Messenger database");
        return out;
    }
    out.messageSource = MessageSourceiOSSMS;
    sms.clear();
    sms.setSourceFolder(source);
    // The archive carries the phone's settings files in its source folder: the name order
    // and own numbers of the phone read before must not carry over.
    sms.readSettingsiDevice(source);
    sms.setFMessageDBPath(data + names.messageDB);
    sms.setFAddressBookDBPath(data + names.addressBook);
    sms.setFAddressBookImagesDBPath(data + names.addressBookImages);
    // The shares of the three reads, 6, 2 and 42, add up to the 50 % that the unpacking left; the
    // Messenger branch spends the same 50 in one read.
    sms.readAddressBook(2, 6, ProgressNotifyMain);
    sms.readAddressBookImages(3, 2, ProgressNotifyMain);
    const std::optional<qint64> major =
        iOSMajorVersion(out.deviceInfo.value(QStringLiteral("ProductVersion")).toString());
    // The 0 put in for a missing major has no effect, since versionKnown is then false and already
    // gives mode 0.
    const unsigned mode = smsReadMode(readDeleted, major.has_value(), major.value_or(0));
    sms.setMessageReadModeVersion(mode);
    // One mode value is both told to the store and used to pick the reader, so the two must stay
    // in agreement.
    out.ok = mode == 1 ? sms.readSMSDB_mrmv2_Index(4, 42, ProgressNotifyMain)
                       : sms.readSMSDB_mrmv1(4, 42, ProgressNotifyMain);
    sms.setDataLoadedNormalMessage(out.ok);
    if (!out.ok)
        out.error = QStringLiteral("the archive holds no readable message database");
    return out;
}

} // namespace velmor
