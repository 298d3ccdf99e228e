// The backup file index: AtomPath (domain "/" relative path) -> FileAtom, read from
// "Manifest.db" (SQLite, two-level layout) or "Manifest.mbdb" (binary records, flat
// layout), with every folder linked to what it holds.
#include "backup/history_model_itunes.h"

#include "platform/byte_cursor.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "model/read_report.h"
#include "platform/sqlite.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

namespace velmor {

namespace {

// Only the domains the application extracts enter the index of a Manifest.db.
const QSet<QString>& keptDomains()
{
    static const QSet<QString> domains = {
        QStringLiteral("HomeDomain"),
        QStringLiteral("MediaDomain"),
        QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared"),
        QStringLiteral("AppDomain-net.whatsapp.WhatsApp"),
        QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared"),
        QStringLiteral("AppDomain-net.whatsapp.WhatsAppSMB"),
        QStringLiteral("AppDomainGroup-group.com.facebook.Messenger"),
    };
    return domains;
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith('/'))
        path.chop(1);
    return path;
}

// Links every file and folder to its parent folder's "childatoms".
void linkTree(BackupFileIndex& index)
{
    for (auto it = index.begin(); it != index.end(); ++it) {
        const FileAtomPtr& atom = it.value();
        if (!atom->isRegularFile() && !atom->isFolder())
            continue;
        const QString path = withoutTrailingSlash(atom->path());
        if (path.isEmpty() && atom->isFolder())
            continue; // a domain's root
        const qsizetype slash = path.lastIndexOf('/');
        const QString parentPath = withoutTrailingSlash(slash < 0 ? QString() : path.left(slash));
        const auto parent = index.constFind(atom->domain + '/' + parentPath);
        if (parent != index.constEnd() && parent.value() != atom)
            parent.value()->childatoms.push_back(atom);
    }
}

// A private copy of a manifest that SQLite could not read in place: the header is set
// back to the rollback journal (no "-wal" or "-shm" is then needed) and bytes past the
// last whole page (an unstripped padding block) are cut off.
bool makeReadableCopy(const QString& path, const SqliteFileHeader& header, const QString& copyPath, QString* error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot copy the manifest: %1").arg(in.errorString());
        return false;
    }
    // Written whole or not at all: a copy cut short would be read as a manifest that lists
    // fewer files.
    // A scratch copy for this reading alone: never synced.
    files::WholeFile out(copyPath, files::WholeFile::AtName::Replace, files::Sync::Never);
    const auto notWritten = [&] {
        if (error)
            *error = QStringLiteral("cannot copy the manifest: %1").arg(out.errorText());
        return false;
    };
    if (!out.open())
        return notWritten();
    const qint64 keep = in.size() - in.size() % header.pageSize;
    qint64 copied = 0;
    while (copied < keep) {
        QByteArray chunk = in.read(qMin<qint64>(1 << 20, keep - copied));
        if (chunk.isEmpty()) {
            if (error)
                *error = QStringLiteral("cannot read the manifest: %1").arg(in.errorString());
            return false;
        }
        if (copied == 0 && chunk.size() >= 20) {
            chunk[18] = 1;
            chunk[19] = 1;
        }
        if (!out.write(chunk))
            return notWritten();
        copied += chunk.size();
    }
    return out.commit() || notWritten();
}

} // namespace

std::optional<BackupFileIndex> historyModeliTunes::readiTunesBackupManifestDB(const QString& path, QString* error,
                                                                           ReadReport* report)
{
    QString openPath = path;
    QTemporaryDir scratch;
    {
        // A named pipe in the manifest's place would block the open for ever.
        QFile f;
        QString why;
        if (!files::openRegularFile(f, path, &why)) {
            if (error)
                *error = QStringLiteral("the manifest cannot be read: %1").arg(why);
            return std::nullopt;
        }
        {
            const SqliteFileHeader header = parseSqliteFileHeader(f.read(100));
            if (header.valid && (header.wal || f.size() % header.pageSize != 0)) {
                f.close();
                if (!scratch.isValid()) {
                    if (error)
                        *error = QStringLiteral("no temporary folder for the manifest copy");
                    return std::nullopt;
                }
                openPath = scratch.filePath(QStringLiteral("Manifest.db"));
                if (!makeReadableCopy(path, header, openPath, error))
                    return std::nullopt;
            }
        }
    }

    SqliteDb db = SqliteDb::openReadOnly(openPath, error);
    if (!db)
        return std::nullopt;
    BackupFileIndex index;
    TableRowReader files(db, report, QStringLiteral("Files"), {QStringLiteral("Files")});
    const bool read = files.run(
        [](const RowFilter& f) {
            return QStringLiteral("SELECT * FROM Files WHERE %1 ORDER BY ROWID")
                .arg(f.rows(QStringLiteral("Files"), QStringLiteral("ROWID")));
        },
        [&](const SqliteStatement& st) {
            if (!st.has(QStringLiteral("fileID")) || !st.has(QStringLiteral("relativePath")))
                return true;
            // A phone's manifest lists every file of every app: filter before building atoms.
            const int flags = int(qint32(st.integer(QStringLiteral("flags"))));
            if (flags != 1 && flags != 2 && flags != 4)
                return true;
            const QString domain = st.text(QStringLiteral("domain"));
            if (!keptDomains().contains(domain))
                return true;
            auto atom = std::make_shared<FileAtom>();
            atom->source = FileAtom::Source::ManifestDb;
            atom->fileID = st.text(QStringLiteral("fileID"));
            atom->domain = domain;
            atom->relativePath = st.text(QStringLiteral("relativePath"));
            atom->flags = flags;
            atom->file = st.blob(QStringLiteral("file"));
            atom->hasFile = !atom->file.isEmpty();
            index.insert(atom->domain + '/' + atom->relativePath, atom);
            return true;
        });
    if (!read) {
        if (error)
            *error = files.error();
        return std::nullopt;
    }
    linkTree(index);
    return index;
}

namespace {

// Manifest.mbdb fields: a 2-byte big-endian length and that many bytes; the length
// FF FF stands for an empty field with no bytes following.
std::optional<QByteArray> getDataFromStream(ByteCursor& c)
{
    const auto length = c.u16be();
    if (!length)
        return std::nullopt;
    if (*length == 0xFFFF)
        return QByteArray();
    return c.byteArray(*length);
}

// Mode type bits ((mode >> 12) & 0xF): 8 regular file, 10 symbolic link, 4 folder.
int backupFileType(quint64 mode)
{
    switch ((mode >> 12) & 0xF) {
    case 8: return 3;
    case 10: return 4;
    case 4: return 2;
    default: return 0;
    }
}

// Reads one record into atom; answers false when the data ends inside it (the atom then
// holds what could be read).
bool readMbdbRecord(ByteCursor& c, FileAtom& atom, QByteArray& domainBytes, QByteArray& pathBytes)
{
    const auto domain = getDataFromStream(c);
    if (!domain)
        return false;
    domainBytes = *domain;
    atom.domain = QString::fromUtf8(*domain);
    const auto path = getDataFromStream(c);
    if (!path)
        return false;
    pathBytes = *path;
    atom.filename = QString::fromUtf8(*path);
    if (!getDataFromStream(c) /* link target */ || !getDataFromStream(c) /* data hash */)
        return false;
    const auto key = getDataFromStream(c);
    if (!key)
        return false;
    atom.unknown1 = *key;
    const auto mode = c.u16be();
    if (!mode)
        return false;
    atom.mode = *mode;
    atom.backupfiletype = backupFileType(atom.mode);
    // inode number (8), user id (4), group id (4), three times (12): not kept.
    if (!c.skip(28))
        return false;
    const auto length = c.u64be();
    if (!length)
        return false;
    atom.filelen = *length;
    const auto protection = c.u8();
    if (!protection)
        return false;
    atom.flag = *protection;
    const auto count = c.u8();
    if (!count)
        return false;
    for (unsigned i = 0; i < *count; ++i) {
        const auto name = getDataFromStream(c);
        if (!name)
            return false;
        const auto value = getDataFromStream(c);
        if (!value)
            return false;
        atom.properties.append({QString::fromUtf8(*name), QString::fromUtf8(*value)});
    }
    return true;
}

} // namespace

std::optional<BackupFileIndex> historyModeliTunes::parseManifestMBDB(const QByteArray& bytes)
{
    ByteCursor c(bytes);
    // Header: magic "mbdb" at 0, 2-byte version at 4 (ignored).
    const auto magic = c.byteArray(4);
    if (!magic || *magic != QByteArrayLiteral("mbdb"))
        return std::nullopt;
    BackupFileIndex index;
    c.skip(2);
    while (!c.atEnd()) {
        auto atom = std::make_shared<FileAtom>();
        atom->source = FileAtom::Source::ManifestMbdb;
        QByteArray domainBytes, pathBytes;
        const bool whole = readMbdbRecord(c, *atom, domainBytes, pathBytes);
        // A record cut after its mode still names its stored file (domain and path
        // were read whole before the mode).
        if (atom->backupfiletype == 3)
            atom->filenameinbackup = QString::fromLatin1(crypto::sha1(domainBytes + '-' + pathBytes).toHex());
        index.insert(atom->domain + '/' + atom->filename, atom);
        if (!whole)
            break;
    }
    linkTree(index);
    return index;
}

std::optional<BackupFileIndex> historyModeliTunes::readiTunesBackupManifestMBDB(const QString& path, quint64 size)
{
    QFile f;
    if (!files::openRegularFile(f, path))
        return std::nullopt; // a named pipe would block the read for ever
    const QByteArray bytes = f.read(qint64(qMin<quint64>(size, quint64(f.size()))));
    return parseManifestMBDB(bytes);
}

namespace {

// The manifest is read by whoever needs it first: the reading job, or an attachment loader
// of the view or of a save on another thread. One reads it while the others wait.
std::mutex& manifestLoadLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void historyModeliTunes::forgetManifest(BackupRecord& record)
{
    std::lock_guard lock(manifestLoadLock());
    record.db.reset();
    record.mbdb.reset();
    record.manifestReport.clear();
}

bool historyModeliTunes::indexedByManifestDB(const BackupRecord& record)
{
    const QString folder = record.filepath();
    return record.isiOS10()
        || (!folder.isEmpty() && !QFileInfo(folder + QStringLiteral("Manifest.mbdb")).isFile()
            && QFileInfo(folder + QStringLiteral("Manifest.db")).isFile());
}

void historyModeliTunes::readiTunesBackupManifestFile(BackupRecord& record)
{
    std::lock_guard lock(manifestLoadLock());
    const QString folder = record.filepath();
    // Only regular files are read: a named pipe in a manifest's place would block.
    const auto present = [&](const QString& name) { return !folder.isEmpty() && QFileInfo(folder + name).isFile(); };
    // A manifest the user may not read is a permission problem, not a damaged backup.
    const auto readable = [&](const QString& name) {
        if (QFileInfo(folder + name).isReadable())
            return true;
        record.manifestReport.add(folder + name, QString(), QStringLiteral("no permission to read the file"));
        return false;
    };
    std::shared_ptr<BackupFileIndex>& slot = record.isiOS10() ? record.db : record.mbdb;
    if (slot)
        return;
    std::optional<BackupFileIndex> index;
    if (indexedByManifestDB(record)) {
        // The flat layout of a folder that a copying tool left with a Manifest.db keeps
        // its index there; its stored files still lie flat in the folder.
        const QString name = record.encryptionState() == BackupUnlocked ? QStringLiteral("Manifest.Decrypted.db")
                                                                         : QStringLiteral("Manifest.db");
        if (present(name) && readable(name)) {
            QString error;
            index = readiTunesBackupManifestDB(folder + name, &error, &record.manifestReport);
            if (!index)
                record.manifestReport.add(folder + name, QString(), error);
        }
    } else if (present(QStringLiteral("Manifest.mbdb")) && readable(QStringLiteral("Manifest.mbdb"))) {
        const QString path = folder + QStringLiteral("Manifest.mbdb");
        index = readiTunesBackupManifestMBDB(path, quint64(QFileInfo(path).size()));
        if (!index)
            record.manifestReport.add(path, QString(), QStringLiteral("the file is no Manifest.mbdb (its magic differs)"));
    }
    slot = std::make_shared<BackupFileIndex>(index.value_or(BackupFileIndex()));
}

qint64 historyModeliTunes::getFileAtomsCount(const FileAtom* atom, bool isiOS10)
{
    // Walked with an explicit stack: the depth of a tree comes from the manifest.
    qint64 count = 0;
    std::vector<const FileAtom*> pending;
    if (atom)
        pending.push_back(atom);
    while (!pending.empty()) {
        const FileAtom* a = pending.back();
        pending.pop_back();
        if (a->isRegularFile())
            ++count;
        else if (a->isFolder())
            for (const auto& child : a->childatoms)
                pending.push_back(child.get());
    }
    return count;
}

QString historyModeliTunes::GetAtomFileName(const BackupRecord& record, const QString& atomPath)
{
    const QString folder = record.filepath();
    const BackupFileIndex* index = record.index();
    if (folder.isEmpty() || !index)
        return {};
    const FileAtomPtr atom = index->value(atomPath);
    if (!atom || !isValidFileId(atom->storedId()))
        return {};
    const QString id = atom->storedId();
    return record.isiOS10() ? folder + id.left(2) + '/' + id : folder + id;
}

} // namespace velmor
