#include "export/facebook_import.h"

#include "archive/zip_reader.h"
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/working_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <cerrno>
#include <limits>

Q_LOGGING_CATEGORY(lcFacebookImport, "velmor.facebook.import")

namespace velmor {

namespace {

const QString kStagingName = QStringLiteral(".import-staging/");
constexpr qint64 kReserveBytes = 16 * 1024 * 1024;
constexpr qint64 kCopyChunk = 1 << 20;

QString withSlash(const QString& path)
{
    return path.endsWith('/') ? path : path + '/';
}

// Every entry of a folder, hidden ones included, links not followed.
QFileInfoList entriesOf(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

bool hasEntries(const QString& folder)
{
    return !entriesOf(folder).isEmpty();
}

// Copying a picked folder into the staging folder. A source entry that cannot be read,
// or a link, is skipped and named; a write that fails ends the copy with its cause.
class FolderCopy {
public:
    FolderCopy(QString pickRoot, qint64 limit) : root_(withSlash(std::move(pickRoot))), limit_(limit) {}

    // False when a write failed (error() says why).
    bool copy(const QFileInfo& source, const QString& destination)
    {
        if (source.isSymLink()) {
            skip(source);
            return true;
        }
        if (source.isDir()) {
            if (!QDir().mkpath(destination)) {
                fail(FacebookPickFailure::NotWritten,
                     QStringLiteral("The folder %1 could not be made in the data folder.").arg(relative(source)));
                return false;
            }
            if (!source.isReadable() || !source.isExecutable()) {
                skip(source);
                return true;
            }
            for (const QFileInfo& child : entriesOf(source.filePath()))
                if (!copy(child, destination + '/' + child.fileName()))
                    return false;
            return true;
        }
        if (!source.isFile()) {
            skip(source); // sockets, devices, pipes
            return true;
        }
        return copyFile(source, destination);
    }

    const QString& error() const { return error_; }
    FacebookPickFailure failure() const { return failure_; }
    const QStringList& skipped() const { return skipped_; }

private:
    QString relative(const QFileInfo& source) const { return source.filePath().mid(root_.size()); }

    void fail(FacebookPickFailure failure, const QString& error)
    {
        failure_ = failure;
        error_ = error;
    }
    // A write that failed: the disk's space, or another cause (a file-size limit), named by
    // the picked entry.
    void writeFailed(const QFileInfo& source, const files::WholeFile& out)
    {
        if (out.errorNumber() == ENOSPC || out.errorNumber() == EDQUOT)
            fail(FacebookPickFailure::NoSpace, {});
        else
            fail(FacebookPickFailure::NotWritten,
                 QStringLiteral("%1 could not be written: %2").arg(relative(source), out.errorText()));
    }

    void skip(const QFileInfo& source)
    {
        skipped_ << relative(source);
        qCWarning(lcFacebookImport) << "not copied:" << source.filePath();
    }

    bool copyFile(const QFileInfo& source, const QString& destination)
    {
        QFile in(source.filePath());
        if (!in.open(QIODevice::ReadOnly)) {
            skip(source);
            return true;
        }
        if (written_ + in.size() > limit_) {
            fail(FacebookPickFailure::NoSpace, {});
            return false;
        }
        // Written whole or not at all; its data reach the disk with every other file of the
        // pick, in one sync at the end of the copy.
        files::WholeFile out(destination, files::WholeFile::AtName::Replace, files::Sync::AtEnd);
        if (!out.open()) {
            writeFailed(source, out);
            return false;
        }
        QByteArray buffer;
        while (!in.atEnd()) {
            buffer = in.read(kCopyChunk);
            if (buffer.isEmpty() && in.error() != QFileDevice::NoError) {
                // Read failed part way: the file is incomplete, so it is not kept.
                skip(source);
                return true;
            }
            if (!out.write(buffer)) {
                writeFailed(source, out);
                return false;
            }
            written_ += buffer.size();
        }
        if (!out.commit()) {
            writeFailed(source, out);
            return false;
        }
        return true;
    }

    QString root_;
    qint64 limit_;
    qint64 written_ = 0;
    FacebookPickFailure failure_ = FacebookPickFailure::None;
    QString error_;
    QStringList skipped_;
};

// Moves everything under from into to, folder by folder; a file (or a link, or a file in
// the place of a folder) at the same path is replaced. Both lie in the data folder, so
// every move is a rename.
bool mergeInto(const QString& from, const QString& to, QString* error)
{
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("The folder %1 could not be made.").arg(to);
        return false;
    }
    for (const QFileInfo& entry : entriesOf(from)) {
        const QString destination = to + '/' + entry.fileName();
        const QFileInfo existing(destination);
        if (entry.isDir() && !entry.isSymLink() && existing.isDir() && !existing.isSymLink()) {
            if (!mergeInto(entry.filePath(), destination, error))
                return false;
            continue;
        }
        if (existing.exists() || existing.isSymLink()) {
            const bool removed = existing.isDir() && !existing.isSymLink() ? QDir(destination).removeRecursively()
                                                                          : QFile::remove(destination);
            if (!removed) {
                *error = QStringLiteral("%1 could not be replaced.").arg(destination);
                return false;
            }
        }
        if (!QDir().rename(entry.filePath(), destination)) {
            *error = QStringLiteral("%1 could not be moved into place.").arg(destination);
            return false;
        }
    }
    return true;
}

qint64 freeSpaceLimit(const QString& folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() - kReserveBytes : std::numeric_limits<qint64>::max();
}

} // namespace

QString facebookPickFailureTitle(FacebookDownloadKind kind, FacebookPickFailure failure)
{
    switch (failure) {
    case FacebookPickFailure::None: return {};
    case FacebookPickFailure::NotADownload: break;
    case FacebookPickFailure::Unreadable: return QStringLiteral("The ZIP File Could Not Be Read");
    case FacebookPickFailure::NoSpace: return QStringLiteral("Not Enough Disk Space");
    case FacebookPickFailure::NotWritten: return QStringLiteral("The Download Could Not Be Copied");
    }
    return kind == FacebookDownloadKind::Plain ? QStringLiteral("No Facebook Message Found")
                                               : QStringLiteral("No Facebook Encrypted Message Found");
}

QString refusedFacebookPick(const QString& pick, const QString& dataFolder)
{
    const QString picked = QFileInfo(pick).canonicalFilePath();
    const QString data = QFileInfo(dataFolder).canonicalFilePath();
    if (picked.isEmpty())
        return QStringLiteral("%1 cannot be read.").arg(pick);
    if (data.isEmpty())
        return {};
    if (picked == data || picked.startsWith(withSlash(data)) || data.startsWith(withSlash(picked)))
        return QStringLiteral("Pick the folder or ZIP file you downloaded from Facebook: it cannot be the "
                              "application's data folder, lie inside it or hold it.");
    return {};
}

FacebookPickResult importFacebookPick(const QString& pick, bool zip, const QString& staging, const QString& target,
                                      const std::function<QString(const QString& folder)>& check,
                                      const std::function<void(double)>& progress, qint64 spaceLimit)
{
    FacebookPickResult result;
    const auto fail = [&result](FacebookPickFailure failure, const QString& error) {
        result.failure = failure;
        result.error = error;
        return result;
    };
    // The disk's space is told by the name of what the user picked.
    const QString noSpace = QStringLiteral("There is not enough free space on the disk to import \"%1\".")
                                .arg(QFileInfo(QDir::cleanPath(pick)).fileName());
    const QString staged = withSlash(staging);
    QDir(staged).removeRecursively();
    if (!QDir().mkpath(staged))
        return fail(FacebookPickFailure::NotWritten, QStringLiteral("The folder %1 could not be made.").arg(staged));
    // The staged pick never outlives the job: merged, or deleted after a failure.
    struct RemoveOnExit {
        QString path;
        ~RemoveOnExit() { QDir(path).removeRecursively(); }
    } cleanup{staged};
    const qint64 limit = spaceLimit >= 0 ? spaceLimit : freeSpaceLimit(staged);

    if (zip) {
        UnpackOptions options;
        options.sectionIndex = 1;
        options.sectionPercent = 100;
        options.notifyType = ProgressNotifyFacebookGuide;
        options.spaceLimit = limit;
        options.sync = files::Sync::AtEnd;
        const UnpackResult unpacked = unpackZip(pick, staged, options);
        switch (unpacked.failure) {
        case UnpackFailure::None: break;
        case UnpackFailure::Read:
            return fail(FacebookPickFailure::Unreadable,
                        QStringLiteral("The ZIP file could not be read to its end: %1").arg(unpacked.error));
        case UnpackFailure::Space: return fail(FacebookPickFailure::NoSpace, noSpace);
        case UnpackFailure::Write:
            return fail(FacebookPickFailure::NotWritten,
                        QStringLiteral("The ZIP file could not be unpacked: %1").arg(unpacked.error));
        }
        if (!unpacked.ok)
            return fail(FacebookPickFailure::Unreadable,
                        QStringLiteral("The ZIP file could not be read to its end: %1").arg(unpacked.error));
        for (const QString& name : unpacked.refused)
            result.skipped << name;
    } else {
        FolderCopy copier(pick, limit);
        const QFileInfoList top = entriesOf(pick);
        qsizetype copied = 0;
        for (const QFileInfo& entry : top) {
            if (!copier.copy(entry, staged + entry.fileName()))
                return fail(copier.failure(),
                            copier.failure() == FacebookPickFailure::NoSpace ? noSpace : copier.error());
            ++copied;
            progress(double(float(copied) / float(top.size()) * 100.0f));
        }
        result.skipped = copier.skipped();
    }

    if (const QString refused = check(staged); !refused.isEmpty())
        return fail(FacebookPickFailure::NotADownload, refused);
    // The staged files were not synced one by one: where they take the places of an earlier
    // import's files, their data reach the disk in one sync before any is moved in, so that
    // a crash never leaves the earlier import and this one both cut; their names (and, with
    // nothing to replace, their data too) in one more once all are moved in. A sync that
    // fails is a copy that failed.
    const auto unsynced = [&](int error) {
        if (error == ENOSPC || error == EDQUOT)
            return fail(FacebookPickFailure::NoSpace, noSpace);
        return fail(FacebookPickFailure::NotWritten,
                    QStringLiteral("The download could not be written to the disk: %1").arg(qt_error_string(error)));
    };
    const bool replacesEarlier =
        !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (replacesEarlier) {
        if (const int error = files::syncFileSystemOf(staged))
            return unsynced(error);
    }
    QString error;
    if (!mergeInto(staged, withSlash(target), &error))
        return fail(FacebookPickFailure::NotWritten, error);
    if (const int synced = files::syncFileSystemOf(target))
        return unsynced(synced);
    result.ok = true;
    return result;
}

// ---------------------------------------------------------------- the panel's import

FacebookImport::FacebookImport(MessengerMessageManager& store, FacebookImportPorts& ports)
    : store_(store), ports_(ports)
{
}

QString FacebookImport::copyFolder(FacebookDownloadKind kind)
{
    return selectedSource().getDeviceTypeDataDir(false) +
           (kind == FacebookDownloadKind::Plain ? QStringLiteral("facebook/") : QStringLiteral("encrypted/"));
}

QString FacebookImport::mergeTarget(FacebookDownloadKind kind)
{
    return copyFolder(kind) + (kind == FacebookDownloadKind::Plain ? QString() : QStringLiteral("messages/"));
}

void FacebookImport::forgetConversion()
{
    store_.clear();
    store_.setDataLoadedNormalMessage(false);
    store_.setDataLoadedDeletedMessage(false);
}

bool FacebookImport::pick(FacebookDownloadKind kind, bool zip)
{
    if (running_ || ports_.interfaceLocked())
        return false;
    const bool plain = kind == FacebookDownloadKind::Plain;
    const QString title = plain ? (zip ? QStringLiteral("Select Facebook Messenger Zip File")
                                       : QStringLiteral("Select Facebook Messenger Folder"))
                                : (zip ? QStringLiteral("Select Facebook Encrypted Messenge Zip File")
                                       : QStringLiteral("Select Facebook Encrypted Messenge Folder"));
    const QString path = ports_.choosePath(title, !zip);
    if (path.isEmpty())
        return false;
    const QString refusal = refusedFacebookPick(path, selectedSource().dataFolder());
    if (!refusal.isEmpty()) {
        ports_.alert(QStringLiteral("warning2x"), facebookPickFailureTitle(kind, FacebookPickFailure::NotADownload),
                     refusal, {QStringLiteral("Close")});
        return false;
    }

    if (store_.FMessageBackupFolder.isEmpty() && store_.FEncryptedMessageBackupFolder.isEmpty()) {
        CleanupBeforeReadMessengerDB(HistoryIndexCellFacebook);
        forgetConversion();
    }
    Previous previous;
    if (plain) {
        previous = {store_.FMessageBackupPath, store_.FMessageBackupFolder};
        // A folder's path is kept as a ZIP file's is: the Facebook row reads the imported
        // download, and does not show the guide again, whichever was picked.
        store_.FMessageBackupPath = path;
        store_.FMessageBackupFolder = copyFolder(kind);
    } else {
        previous = {store_.FEncryptedMessageBackupPath, store_.FEncryptedMessageBackupFolder};
        store_.FEncryptedMessageBackupPath = path;
        store_.FEncryptedMessageBackupFolder = copyFolder(kind);
    }
    ports_.setHistoryRowText(QStringLiteral("Reading Messenger Messages"));
    startJob(kind, zip, path, previous);
    return true;
}

void FacebookImport::startJob(FacebookDownloadKind kind, bool zip, const QString& path, const Previous& previous)
{
    running_ = true;
    ports_.setInterfaceLocked(true);
    ports_.importStarted(kind);
    const QString staging = selectedSource().getDeviceTypeDataDir(false) + kStagingName;
    const QString target = mergeTarget(kind);
    const bool hadCopy = hasEntries(target);
    const qint64 limit = spaceLimit_;
    // The check runs over the accepted copy and the staged pick together: the checks are
    // tests of what exists, so a later part of a download may lack what the first held.
    std::function<QString(const QString&)> check;
    if (kind == FacebookDownloadKind::Plain) {
        check = [this, target, hadCopy](const QString& staged) {
            const QString error = store_.CheckMessageBackup(staged);
            if (error.isEmpty() || !hadCopy || QFileInfo::exists(staged + QStringLiteral("start_here.html")))
                return error; // an HTML download is wrong whatever came before
            return store_.CheckMessageBackup(target).isEmpty() ? QString() : error;
        };
    } else {
        check = [target, hadCopy](const QString& staged) {
            // A store of its own: the layout is recorded on the real one after the merge.
            MessengerMessageManager probe;
            if (probe.CheckEncryptedMessageBackup(staged) || (hadCopy && probe.CheckEncryptedMessageBackup(target)))
                return QString();
            return QStringLiteral("The name of the folder or zip file is like messages(.zip).");
        };
    }
    dispatchGlobalAsync([this, kind, zip, path, previous, staging, target, check, limit] {
        mainThreadProgress().setupProgressSection(1, 100, 100, 0, ProgressNotifyFacebookGuide);
        const FacebookPickResult result = importFacebookPick(
            path, zip, staging, target, check,
            [](double pos) { mainThreadProgress().setProgressPos(1, pos, ProgressNotifyFacebookGuide); }, limit);
        dispatchMainAsync([this, kind, result, previous] { finish(kind, result, previous); });
    });
}

void FacebookImport::finish(FacebookDownloadKind kind, const FacebookPickResult& result, const Previous& previous)
{
    const bool plain = kind == FacebookDownloadKind::Plain;
    running_ = false;
    ports_.setInterfaceLocked(false);
    ports_.importFinished(kind);
    if (result.ok) {
        forgetConversion();
        if (!plain)
            store_.CheckEncryptedMessageBackup(mergeTarget(kind));
        ports_.showStep2();
        if (!result.skipped.isEmpty())
            ports_.alert(QStringLiteral("warning2x"), QStringLiteral("Some files were not imported"),
                         QStringLiteral("These entries could not be copied or are links, which are not followed:\n%1")
                             .arg(result.skipped.mid(0, 20).join('\n')),
                         {QStringLiteral("Close")});
        return;
    }
    // The staged pick is gone already; a copy accepted before stays with its properties.
    const bool copyStays = !previous.folder.isEmpty() && hasEntries(mergeTarget(kind));
    QString& path = plain ? store_.FMessageBackupPath : store_.FEncryptedMessageBackupPath;
    QString& folder = plain ? store_.FMessageBackupFolder : store_.FEncryptedMessageBackupFolder;
    path = copyStays ? previous.path : QString();
    folder = copyStays ? previous.folder : QString();
    ports_.showStep2();
    ports_.alert(QStringLiteral("warning2x"), facebookPickFailureTitle(kind, result.failure), result.error,
                 {QStringLiteral("Close")});
}

void FacebookImport::step2GoClick()
{
    if (running_ || ports_.interfaceLocked())
        return;
    const bool plainEmpty = store_.FMessageBackupFolder.isEmpty();
    const bool encryptedEmpty = store_.FEncryptedMessageBackupFolder.isEmpty();
    if (plainEmpty) {
        const int answer = ports_.alert(QStringLiteral("facebookselect"), QStringLiteral("Facebook Messages"),
                                        QStringLiteral("Click Yes to select the folder or file containing Facebook messages."),
                                        {QStringLiteral("Yes"), QStringLiteral("Ignore")});
        // An import started: the action ends here, so that no reading or second import
        // runs while it fills the data folder.
        if (answer == 0 && pick(FacebookDownloadKind::Plain, true))
            return;
    }
    if (encryptedEmpty) {
        const int answer =
            ports_.alert(QStringLiteral("messengerselect"), QStringLiteral("Facebook Encryped Messages"),
                         QStringLiteral("Click Yes to select the folder or file containing Facebook Encryped messages."),
                         {QStringLiteral("Yes"), QStringLiteral("Cancle"), QStringLiteral("Ignore")});
        if (answer == 0) {
            pick(FacebookDownloadKind::Encrypted, true);
            return;
        }
        if (answer == 1)
            return;
    }
    ports_.startReading();
}

} // namespace velmor
