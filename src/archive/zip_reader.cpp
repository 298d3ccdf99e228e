#include "archive/zip_reader.h"

#include "model/app_services.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcZipReader, "velmor.export.zip")

namespace velmor {

namespace {

struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The free space of the file system holding path (or its nearest existing folder).
qint64 freeSpaceAt(const QString& path)
{
    QString probe = QDir::cleanPath(path);
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const qsizetype slash = probe.lastIndexOf('/');
        if (slash <= 0)
            break;
        probe.truncate(slash);
    }
    QStorageInfo info(probe.isEmpty() ? QStringLiteral("/") : probe);
    return info.isValid() ? info.bytesAvailable() : -1;
}

// A write refused for want of space (a full disk, a quota) or for another cause.
UnpackFailure writeFailure(int error)
{
    return error == ENOSPC || error == EDQUOT ? UnpackFailure::Space : UnpackFailure::Write;
}

// The folders from folder up to the first that exists, which making folder makes.
QStringList missingFolders(const QString& folder)
{
    QStringList missing;
    for (QString f = QDir::cleanPath(folder); !f.isEmpty() && !QFileInfo::exists(f);) {
        missing.append(f);
        const qsizetype slash = f.lastIndexOf('/');
        if (slash <= 0)
            break;
        f.truncate(slash);
    }
    return missing;
}

// Folders an unpacking made, removed (when empty, deepest first) unless it succeeded.
struct MadeFolders {
    QStringList paths;
    bool keep = false;
    ~MadeFolders()
    {
        if (keep)
            return;
        // A folder's path is longer than its parent's.
        std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& folder : paths)
            QDir().rmdir(folder);
    }
};

// A ZIP without entries is its end-of-directory record alone (and a comment); the
// directory reader does not recognise it.
bool isEmptyZip(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 22 || f.size() > 22 + 0xFFFF)
        return false;
    const QByteArray head = f.read(22);
    return head.startsWith(QByteArray("PK\x05\x06", 4)) && head.at(8) == 0 && head.at(9) == 0
           && head.at(10) == 0 && head.at(11) == 0;
}

QString entryName(archive_entry* e)
{
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(e))
        return QString::fromLocal8Bit(raw);
    return {};
}

QString libraryError(archive* a, int code)
{
    const char* text = archive_error_string(a);
    std::fprintf(stderr, "%s %d\n", text ? text : "", code);
    return QString::fromUtf8(text ? text : "unknown archive error");
}

// Reports ceil(consumed x 100 / size) when it moved on.
// Bytes the ZIP file is read in. Finding each entry from the central directory seeks
// to its local header; with reads of a tar block (10 KiB) every entry cost a seek and a
// read of the block again, and a large stored file some 50,000 reads per 500 MB.
constexpr size_t kReadBlockBytes = size_t(1) << 20;

class ReadProgress {
public:
    ReadProgress(const UnpackOptions& o, qint64 zipSize) : o_(o), size_(zipSize) {}
    void report(archive* a)
    {
        if (size_ <= 0)
            return;
        const double consumed = double(archive_filter_bytes(a, -1));
        double pos = std::ceil(consumed * 100.0 / double(size_));
        pos = std::min(pos, 100.0);
        if (pos > last_) {
            last_ = pos;
            mainThreadProgress().setProgressPos(o_.sectionIndex, pos, o_.notifyType);
        }
    }

private:
    const UnpackOptions& o_;
    qint64 size_;
    double last_ = -1;
};

} // namespace

std::optional<QStringList> zipEntryNames(const QString& zipPath, int maxEntries)
{
    std::unique_ptr<archive, ArchiveReadDeleter> a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    const QByteArray nativePath = QFile::encodeName(zipPath);
    if (archive_read_open_filename(a.get(), nativePath.constData(), 10240) != ARCHIVE_OK)
        return std::nullopt;
    QStringList names;
    archive_entry* entry = nullptr;
    while (names.size() < maxEntries) {
        const int h = archive_read_next_header(a.get(), &entry);
        if (h == ARCHIVE_EOF || (h < ARCHIVE_OK && h != ARCHIVE_WARN))
            break;
        names << entryName(entry);
        archive_read_data_skip(a.get());
    }
    return names;
}

UnpackResult unpackZip(const QString& zipPath, const QString& destDir, const UnpackOptions& options)
{
    UnpackResult result;
    const qint64 zipSize = QFileInfo(zipPath).size();
    mainThreadProgress().setupProgressSection(options.sectionIndex, options.sectionPercent, 100.0,
                                              options.notifyType);

    std::unique_ptr<archive, ArchiveReadDeleter> a(archive_read_new());
    // The central directory is required: a ZIP cut short is an error, not a shorter archive.
    archive_read_support_format_zip_seekable(a.get());
    if (options.password)
        archive_read_add_passphrase(a.get(), options.password->constData());
    const QByteArray nativePath = QFile::encodeName(zipPath);
    if (archive_read_open_filename(a.get(), nativePath.constData(), kReadBlockBytes) != ARCHIVE_OK) {
        if (isEmptyZip(zipPath)) {
            result.ok = true; // nothing in it: the end of the archive at once
            return result;
        }
        result.error = QStringLiteral("cannot open \"%1\": %2").arg(zipPath, libraryError(a.get(), ARCHIVE_FATAL));
        result.failure = UnpackFailure::Read;
        return result;
    }

    qint64 limit = options.spaceLimit;
    if (limit < 0) {
        const qint64 free = freeSpaceAt(destDir);
        limit = free < 0 ? std::numeric_limits<qint64>::max() : std::max<qint64>(0, free - kUnpackReserveBytes);
    }
    const QString spaceError = QStringLiteral("\"%1\" expands beyond the free space of the destination (%2 bytes); "
                                              "unpacking stopped")
                                   .arg(QFileInfo(zipPath).fileName())
                                   .arg(limit);

    ReadProgress progress(options, zipSize);
    // The folders the unpacking made: a failed one leaves none of them. Declared before the
    // batch, so that they go after it has taken its temporary files out of them.
    MadeFolders madeFolders;
    // The entry names of the files in the batch, in order.
    QStringList entries;
    // Every entry's file waits unsynced in the batch and all take their names together at
    // the end (after one sync where the caller asks for it): a failure before leaves none
    // of them.
    files::WholeFileBatch batch(options.sync);
    const auto gaveUp = [&] {
        result.written = result.written.mid(0, batch.placed());
        return result;
    };
    const auto notTaken = [&](const QString& entry, int error) {
        result.failedEntry = entry;
        result.writeError = error;
    };
    archive_entry* entry = nullptr;
    for (;;) {
        const int h = archive_read_next_header(a.get(), &entry);
        if (h == ARCHIVE_EOF) {
            if (!batch.commit()) {
                const qsizetype at = batch.failedFile();
                result.error = QStringLiteral("cannot write \"%1\": %2").arg(result.written.value(at), batch.errorText());
                result.failure = writeFailure(batch.errorNumber());
                notTaken(entries.value(at), batch.errorNumber());
                return gaveUp();
            }
            result.ok = true;
            madeFolders.keep = true;
            return result;
        }
        if (h < ARCHIVE_OK) {
            const QString text = libraryError(a.get(), h);
            if (h != ARCHIVE_WARN) {
                result.error = QStringLiteral("damaged entry header in \"%1\": %2").arg(zipPath, text);
                result.failure = UnpackFailure::Read;
                return gaveUp();
            }
        }
        const QString name = entryName(entry);
        const mode_t type = archive_entry_filetype(entry);
        const bool isLink = type == AE_IFLNK || archive_entry_symlink(entry) || archive_entry_hardlink(entry);
        if (isLink) {
            qCWarning(lcZipReader) << "refused a link entry:" << name;
            result.refused.append(name);
            continue;
        }
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (declared == 0 || name.isEmpty() || type == AE_IFDIR)
            continue; // folders and empty files create nothing
        if (type != AE_IFREG && type != 0) {
            qCWarning(lcZipReader) << "refused an entry that is no regular file:" << name;
            result.refused.append(name);
            continue;
        }
        const std::optional<QString> full = files::safeJoin(destDir, name);
        if (!full) {
            qCWarning(lcZipReader) << "refused an entry name that leaves the destination:" << name;
            result.refused.append(name);
            continue;
        }
        if (declared > limit - result.bytesWritten) {
            result.error = spaceError;
            result.failure = UnpackFailure::Space;
            notTaken(name, ENOSPC);
            return gaveUp();
        }
        const QString folder = QFileInfo(*full).path();
        if (!QFileInfo(folder).isDir()) {
            const QStringList missing = missingFolders(folder);
            const bool made = files::ensureFolder(folder);
            for (const QString& f : missing)
                if (QFileInfo(f).isDir())
                    madeFolders.paths.append(f);
            if (!made) {
                result.error = QStringLiteral("cannot create the folder \"%1\"").arg(folder);
                result.failure = UnpackFailure::Write;
                notTaken(name, 0);
                return gaveUp();
            }
        }
        // Whole at its name or not there (a link there is replaced, never written through):
        // neither an entry that could not be read whole (a wrong passphrase) nor one the
        // disk refused is left (and, synced as options.sync says, a power cut leaves no
        // empty or cut file that the caller's next reading would not replace).
        files::WholeFile out(*full, files::WholeFile::AtName::Replace);
        if (!out.open()) {
            result.failure = writeFailure(out.errorNumber());
            result.error = QStringLiteral("cannot create \"%1\": %2").arg(*full, out.errorText());
            notTaken(name, out.errorNumber());
            return gaveUp();
        }
        result.written.append(*full);
        entries.append(name);
        QString failure;
        UnpackFailure cause = UnpackFailure::None;
        for (;;) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a.get(), &buf, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (r == ARCHIVE_FAILED) {
                    libraryError(a.get(), r);
                    std::fprintf(stderr, "password error\n");
                    failure = QStringLiteral("cannot read \"%1\" in \"%2\": wrong passphrase or damaged entry")
                                  .arg(name, zipPath);
                } else {
                    failure = QStringLiteral("cannot read \"%1\" in \"%2\": %3").arg(name, zipPath, libraryError(a.get(), r));
                }
                cause = UnpackFailure::Read;
                break;
            }
            if (result.bytesWritten + qint64(size) > limit) {
                failure = spaceError;
                cause = UnpackFailure::Space;
                notTaken(name, ENOSPC);
                break;
            }
            progress.report(a.get());
            if (!out.writeAt(static_cast<const char*>(buf), qsizetype(size), offset)) {
                failure = QStringLiteral("cannot write \"%1\": %2").arg(*full, out.errorText());
                cause = writeFailure(out.errorNumber());
                notTaken(name, out.errorNumber());
                break;
            }
            result.bytesWritten += qint64(size);
        }
        if (failure.isEmpty() && !batch.add(out)) {
            failure = QStringLiteral("cannot write \"%1\": %2").arg(*full, out.errorText());
            cause = writeFailure(out.errorNumber());
            notTaken(name, out.errorNumber());
        }
        if (!failure.isEmpty()) {
            // The entry's file was never put at its name.
            result.written.removeLast();
            entries.removeLast();
            result.error = failure;
            result.failure = cause;
            return gaveUp();
        }
    }
}

bool decompressZIP(const QString& zipPath, const QString& destDir, unsigned sectionIndex, unsigned sectionPercent,
                   const char* password, unsigned notifyType)
{
    UnpackOptions o;
    o.sectionIndex = sectionIndex;
    o.sectionPercent = sectionPercent;
    o.notifyType = notifyType;
    // Its one use, the Messenger database template, is unpacked anew at every reading.
    o.sync = files::Sync::Never;
    if (password)
        o.password = QByteArray(password);
    const UnpackResult r = unpackZip(zipPath, destDir, o);
    if (!r.ok)
        qCWarning(lcZipReader).noquote() << r.error;
    return r.ok;
}

} // namespace velmor
