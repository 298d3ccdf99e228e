#include "export/vmsb_writer.h"

#include "export/export_job.h"

#include "backup/history_model_itunes.h"
#include "archive/archive_description.h"
#include "model/app_services.h"
#include "model/enums.h"
#include "model/job_stop.h"
#include "model/working_names.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcVmsbWriter, "velmor.export.vmsbwriter")

namespace velmor {

bool isLeftOutAttachment(const QString& relativePath)
{
    static const char* const kPrefixes[] = {"var/mobile/library/", "whatsapp/message/media",
                                            "whatsapp/library/media", "wabusiness/message/media",
                                            "wabusiness/library/media"};
    const QString lower = relativePath.toLower();
    for (const char* p : kPrefixes)
        if (lower.startsWith(QLatin1String(p)))
            return true;
    return false;
}

namespace {

void enumerateInto(const QString& root, const QString& relative, QStringList& out, int depth)
{
    if (depth > 256)
        return;
    const QDir dir(relative.isEmpty() ? root : root + '/' + relative);
    const QFileInfoList items =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : items) {
        if (info.isSymLink())
            continue; // never follow a link out of the source folder
        if (files::isWholeFileTemporary(info.fileName()))
            continue; // a file still being written (or left by a crash): never one of the source's
        const QString rel = relative.isEmpty() ? info.fileName() : relative + '/' + info.fileName();
        out.append(rel);
        if (info.isDir())
            enumerateInto(root, rel, out, depth + 1);
    }
}

struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The archive's bytes go through an output file (libarchive's write callback), so that a
// write the disk refused fails the archive and is never passed off as written: the file is
// a temporary one beside the chosen path, renamed into place only once closed complete.
class ZipOut {
public:
    ZipOut(const QString& finalPath, OutputFiles& files) : finalPath_(finalPath), files_(files) {}
    ~ZipOut()
    {
        a_.reset();
        removePartialArchive();
    }

    bool open(QString* error)
    {
        const QFileInfo info(finalPath_);
        WriteError why;
        file_ = createAtFreeName(
            files_,
            [&] {
                return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                       QUuid::createUuid().toString(QUuid::Id128).left(8);
            },
            &tmpPath_, &why);
        if (!file_) {
            diskFull_ = why.diskFull();
            tooLarge_ = why.tooLarge();
            *error = QStringLiteral("cannot create \"%1\": %2").arg(finalPath_, why.text);
            return false;
        }
        // Unfinished output until renamed into place: a process that ends before removes it.
        hold_ = std::make_unique<UnfinishedOutputHold>(tmpPath_);
        a_.reset(archive_write_new());
        archive_write_set_format_zip(a_.get());
        archive_write_set_bytes_in_last_block(a_.get(), 1);
        if (archive_write_open2(a_.get(), this, nullptr, &ZipOut::writeBlock, nullptr, nullptr) != ARCHIVE_OK) {
            *error = failure();
            return false;
        }
        return true;
    }

    // Streams one file as a regular entry; a file that cannot be opened is left out
    // (false, with no error). A failed write sets error.
    bool addFile(const QString& entryName, const QString& path, QString* error, qint64* bytes)
    {
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        struct stat st;
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return false;
        }
        const off_t size = ::lseek(in, 0, SEEK_END);
        ::lseek(in, 0, SEEK_SET);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), entryName.toUtf8().constData());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        archive_entry_set_size(e.get(), size);
        if (archive_write_header(a_.get(), e.get()) < ARCHIVE_WARN || writeFailed_) {
            ::close(in);
            *error = failure();
            return false;
        }
        off_t left = size;
        // A stop request cuts the entry short; writeVmsbArchive then gives the archive up.
        while (left > 0 && !jobStopRequested()) {
            const ssize_t n = ::read(in, buf_.data(), std::min<off_t>(left, off_t(buf_.size())));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a file that shrank: the entry ends short and the library pads it
            if (archive_write_data(a_.get(), buf_.data(), size_t(n)) < 0 || writeFailed_) {
                ::close(in);
                *error = failure();
                return false;
            }
            left -= n;
            *bytes += n;
        }
        ::close(in);
        if (archive_write_finish_entry(a_.get()) < ARCHIVE_WARN || writeFailed_) {
            *error = failure();
            return false;
        }
        return true;
    }

    bool commit(QString* error)
    {
        // Closing writes the central directory: the archive is whole only when that and
        // the file's own close succeed.
        if (archive_write_close(a_.get()) != ARCHIVE_OK || writeFailed_) {
            *error = failure();
            return false;
        }
        a_.reset();
        if (!file_->commit()) {
            diskFull_ = file_->error().diskFull();
            tooLarge_ = file_->error().tooLarge();
            *error = QStringLiteral("cannot write \"%1\": %2").arg(finalPath_, file_->error().text);
            return false;
        }
        file_.reset();
        // The archive's data reach the disk before it takes the chosen name, where it may
        // replace an older archive.
        if (const int unsynced = files::syncDataOf(tmpPath_)) {
            diskFull_ = unsynced == ENOSPC || unsynced == EDQUOT;
            tooLarge_ = unsynced == EFBIG;
            *error = QStringLiteral("cannot write \"%1\": %2").arg(finalPath_, qt_error_string(unsynced));
            hold_->remove();
            return false;
        }
        if (::rename(QFile::encodeName(tmpPath_).constData(), QFile::encodeName(finalPath_).constData()) != 0) {
            *error = QStringLiteral("cannot replace \"%1\": %2").arg(finalPath_, qt_error_string(errno));
            hold_->remove();
            return false;
        }
        files::syncFolderOf(finalPath_);
        tmpPath_.clear();
        hold_.reset();
        return true;
    }

    // Whether a write failed because the disk was full.
    bool diskFull() const { return diskFull_; }
    // Whether a write failed because the archive grew past the system's file-size limit.
    bool tooLarge() const { return tooLarge_; }

private:
    // What a failed or stopped archive leaves goes: its temporary file (never the chosen
    // path, which keeps whatever was there).
    void removePartialArchive()
    {
        if (file_)
            file_->discard();
        file_.reset();
    }

    // A write the file refused is kept, and the archive is told the bytes went: libarchive
    // in its fatal state frees the compressor of an unfinished entry no more, so the
    // writer stops after the archive call that met the failure and closes the archive
    // as usual, its last bytes written nowhere (the file is removed anyway).
    static la_ssize_t writeBlock(archive*, void* self, const void* buffer, size_t length)
    {
        auto* zip = static_cast<ZipOut*>(self);
        if (!zip->writeFailed_ &&
            !zip->file_->write(QByteArray::fromRawData(static_cast<const char*>(buffer), qsizetype(length))))
            zip->writeFailed_ = true;
        return la_ssize_t(length);
    }

    QString failure()
    {
        if (writeFailed_) {
            const WriteError why = file_->error();
            diskFull_ = why.diskFull();
            tooLarge_ = why.tooLarge();
            qCWarning(lcVmsbWriter) << "cannot write the archive" << finalPath_ << why.text;
            return QStringLiteral("cannot write the archive \"%1\": %2").arg(finalPath_, why.text);
        }
        const char* text = a_ ? archive_error_string(a_.get()) : nullptr;
        const int code = a_ ? archive_errno(a_.get()) : 0;
        diskFull_ = code == ENOSPC || code == EDQUOT;
        tooLarge_ = code == EFBIG;
        qCWarning(lcVmsbWriter) << "cannot write the archive" << finalPath_ << (text ? text : "") << code;
        return QStringLiteral("cannot write the archive \"%1\": %2").arg(finalPath_, QString::fromUtf8(text ? text : "?"));
    }

    QString finalPath_;
    OutputFiles& files_;
    QString tmpPath_;
    std::unique_ptr<UnfinishedOutputHold> hold_;
    std::unique_ptr<OutputFile> file_;
    bool writeFailed_ = false;
    bool diskFull_ = false;
    bool tooLarge_ = false;
    std::unique_ptr<archive, WriterDeleter> a_;
    std::vector<char> buf_ = std::vector<char>(64 * 1024);
};

} // namespace

QStringList enumerateSourceFolder(const QString& folder)
{
    QStringList out;
    if (QFileInfo(folder).isDir())
        enumerateInto(QDir::cleanPath(folder), QString(), out, 0);
    return out;
}

VmsbWriteResult writeVmsbArchive(const QString& archivePath, const VmsbWriteJob& job)
{
    OutputFiles& files = job.files ? *job.files : diskFiles();
    VmsbWriteResult result;
    if (job.databases.isEmpty() || !QFileInfo(job.databases.first().path).isFile()) {
        result.error = QStringLiteral("there is no message database to save");
        return result;
    }
    // At a stop request the temporary file goes with the writer (ZipOut's destructor).
    const auto stopped = [&result] {
        if (!jobStopRequested())
            return false;
        result.stopped = true;
        result.error = QStringLiteral("stopped");
        return true;
    };
    if (stopped())
        return result;
    ZipOut zip(archivePath, files);
    // A failed answer says whether the disk was full.
    const auto failed = [&] {
        result.diskFull = zip.diskFull();
        result.tooLarge = zip.tooLarge();
        return result;
    };
    if (!zip.open(&result.error))
        return failed();

    const QString root = QDir::cleanPath(job.sourceFolder);
    const QStringList items = enumerateSourceFolder(root);
    const double T = double(items.size()) + 3.0;
    ProgressSink& progress = mainThreadProgress();
    progress.setupProgressSection(job.sectionIndex, job.sectionPercent, 100.0, 1);

    for (qsizetype d = 0; d < job.databases.size(); ++d) {
        if (stopped())
            return result;
        progress.setProgressPos(job.sectionIndex, std::ceil(double(d + 1) * 100.0 / T), 1);
        const VmsbWriteJob::Database& db = job.databases.at(d);
        if (d > 0 && !QFileInfo(db.path).isFile())
            continue;
        if (zip.addFile(db.entryName, db.path, &result.error, &result.bytesIn))
            result.entries.append(db.entryName);
        else if (!result.error.isEmpty())
            return failed();
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (stopped())
            return result;
        progress.setProgressPos(job.sectionIndex, std::ceil(double(i + job.itemOffset) * 100.0 / T), 1);
        const QString& rel = items.at(i);
        const QFileInfo info(root + '/' + rel);
        if (info.isDir() || !info.isFile())
            continue;
        if (job.leaveOutAttachments && isLeftOutAttachment(rel))
            continue;
        if (info.size() == 0)
            continue;
        const QString name = QStringLiteral("attachment/") + rel;
        if (zip.addFile(name, info.filePath(), &result.error, &result.bytesIn))
            result.entries.append(name);
        else if (!result.error.isEmpty())
            return failed();
    }
    if (stopped())
        return result;
    if (!zip.commit(&result.error))
        return failed();
    result.ok = true;
    return result;
}

namespace {

QList<VmsbWriteJob::Database> iPhoneDatabases(const QString& dataFolder, int historyType)
{
    const SMSWorkingFiles names = iOSSMSWorkingFiles(historyType);
    if (!names.isValid())
        return {};
    // In the archive they travel under the names of an opened archive's copies.
    const SMSWorkingFiles entries = iOSSMSWorkingFiles(HistoryIndexCellArchive);
    return {{entries.messageDB, dataFolder + names.messageDB},
            {entries.addressBook, dataFolder + names.addressBook},
            {entries.addressBookImages, dataFolder + names.addressBookImages}};
}

QString withSlash(const QString& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

// Removes the files a save gathered into the source folder, and the folders below it that
// their going leaves empty.
void removeGathered(const QStringList& made, const QString& sourceFolder)
{
    const QString root = QDir::cleanPath(sourceFolder);
    QStringList folders;
    for (const QString& path : made) {
        QFile::remove(path);
        for (QString f = QFileInfo(path).path(); f.startsWith(root + '/') && !folders.contains(f);
             f = QFileInfo(f).path())
            folders.append(f);
    }
    // Deepest first: a folder's path is longer than its parent's; rmdir leaves one not empty.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders)
        QDir().rmdir(folder);
}

} // namespace

VmsbWriteResult compressiDeviceVMSB(const QString& archivePath, const QString& dataFolder, int historyType,
                                    bool leaveOutAttachments, bool alwaysKeepMMS, unsigned sectionIndex,
                                    unsigned sectionPercent, OutputFiles* files)
{
    VmsbWriteJob job;
    job.databases = iPhoneDatabases(withSlash(dataFolder), historyType);
    if (job.databases.isEmpty()) {
        VmsbWriteResult r;
        r.error = QStringLiteral("this source cannot be saved as an iPhone archive");
        return r;
    }
    job.sourceFolder = withSlash(dataFolder) + deviceTypeFolderName(HistoryIndexCellType(historyType));
    job.leaveOutAttachments = leaveOutAttachments && !alwaysKeepMMS;
    job.sectionIndex = sectionIndex;
    job.sectionPercent = sectionPercent;
    job.itemOffset = 4;
    job.files = files;
    return writeVmsbArchive(archivePath, job);
}

VmsbWriteResult compressFacebookVMSB(const QString& archivePath, const QString& dataFolder, int historyType,
                                     unsigned sectionIndex, unsigned sectionPercent, OutputFiles* files)
{
    if (historyType != HistoryIndexCellFacebook) {
        VmsbWriteResult r;
        r.error = QStringLiteral("this source cannot be saved as a Messenger archive");
        return r;
    }
    VmsbWriteJob job;
    job.databases = {{messengerArchiveDatabaseName(), withSlash(dataFolder) + messengerDownloadDatabaseName()}};
    job.sourceFolder = withSlash(dataFolder) + deviceTypeFolderName(HistoryIndexCellType(historyType));
    job.sectionIndex = sectionIndex;
    job.sectionPercent = sectionPercent;
    job.itemOffset = 2;
    job.files = files;
    return writeVmsbArchive(archivePath, job);
}

VmsbWriteResult saveVmsbArchive(const VmsbSaveRequest& r)
{
    const QString sourceFolder = withSlash(r.dataFolder) + deviceTypeFolderName(HistoryIndexCellType(r.historyType));
    switch (r.historyType) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellBackup: {
        if (!r.backupRecord) {
            VmsbWriteResult out;
            out.error = QStringLiteral("no backup is selected");
            return out;
        }
        files::ensureFolder(sourceFolder);
        historyModeliTunes::ExtractionNotes notes;
        const QString info = sourceFolder + QLatin1String(kDeviceInfoFileName);
        if (!QFileInfo::exists(info))
            notes.made.append(info);
        writeiDeviceInfo(sourceFolder, r.backupRecord->values, r.leaveOutAttachments);
        if (r.catalogue) {
            // The request is the save job's snapshot: the files go below its row's folder.
            JobContext job;
            job.historyType = HistoryIndexCellType(r.historyType);
            job.typeFolder = sourceFolder;
            job.dataFolder = withSlash(r.dataFolder);
            // Each part is optional (a phone without WhatsApp has none); a cause is logged.
            QString why;
            const auto note = [&](bool ok, const char* what) {
                if (!ok && !why.isEmpty())
                    qCWarning(lcVmsbWriter).noquote() << what << "not extracted:" << why;
                why.clear();
            };
            note(r.catalogue->extractFileMMS(*r.backupRecord, job, 1, 8, 1, &why, &notes), "attachments");
            note(r.catalogue->extractFileWhatsapp(*r.backupRecord, job, 2, 4, 1, r.dontLoadWhatsAppMedia, &why,
                                                  &notes),
                 "WhatsApp files");
            note(r.catalogue->extractFileWABusiness(*r.backupRecord, job, 3, 4, 1, r.dontLoadWhatsAppMedia, &why,
                                                    &notes),
                 "WhatsApp Business files");
            // A file the data folder could not take (its disk full) would be missing from
            // an archive that passed for whole: none is written, and the cause is told.
            for (const historyModeliTunes::UnwrittenFile& file : notes.unwritten) {
                const QString relative = QDir(sourceFolder).relativeFilePath(file.dest);
                if (r.leaveOutAttachments && isLeftOutAttachment(relative))
                    continue;
                VmsbWriteResult out;
                out.error = file.cause;
                out.diskFull = file.diskFull;
                out.tooLarge = file.tooLarge;
                out.dataFolder = true;
                removeGathered(notes.made, sourceFolder);
                return out;
            }
            VmsbWriteResult out = compressiDeviceVMSB(r.archivePath, r.dataFolder, r.historyType,
                                                      r.leaveOutAttachments, false, 4, 84, r.files);
            // The copies were gathered for this archive: a failed one (a full disk, most
            // often the data folder's own) leaves none of them to keep that disk full.
            if (!out.ok)
                removeGathered(notes.made, sourceFolder);
            return out;
        }
        return compressiDeviceVMSB(r.archivePath, r.dataFolder, r.historyType, r.leaveOutAttachments, false, 4, 84,
                                   r.files);
    }
    case HistoryIndexCellArchive:
        if (r.deviceInfo.value(QStringLiteral("messagesource")).toString() == QLatin1String("3")) {
            // An opened Messenger archive: its database was unpacked as "fbmt.db", and
            // saved again it keeps that form (an iPhone archive would need "sh.bws").
            VmsbWriteJob job;
            job.databases = {{messengerArchiveDatabaseName(), withSlash(r.dataFolder) + messengerArchiveDatabaseName()}};
            job.sourceFolder = sourceFolder;
            job.sectionIndex = 1;
            job.sectionPercent = 100;
            job.itemOffset = 2;
            job.files = r.files;
            return writeVmsbArchive(r.archivePath, job);
        }
        return compressiDeviceVMSB(r.archivePath, r.dataFolder, r.historyType, r.leaveOutAttachments, false, 1, 100,
                                   r.files);
    case HistoryIndexCellFacebook:
        files::ensureFolder(sourceFolder);
        writeFacebookInfo(sourceFolder, MessageSourceMessenger);
        return compressFacebookVMSB(r.archivePath, r.dataFolder, r.historyType, 1, 100, r.files);
    default: {
        VmsbWriteResult out;
        out.error = QStringLiteral("this source cannot be saved as an archive");
        return out;
    }
    }
}

} // namespace velmor
