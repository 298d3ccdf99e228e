// Extraction: the files the readers need are copied (plain backups) or decrypted
// (unlocked encrypted backups) out of a backup into the data folder. Every path that
// comes from the manifest is joined below its destination by files::safeJoin, and a
// stored file is only ever named by a well-formed file id.
#include "backup/history_model_itunes.h"

#include "model/app_services.h"
#include "model/job_stop.h"
#include "model/read_report.h"
#include "model/working_names.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

Q_LOGGING_CATEGORY(lcBackupExtract, "velmor.backup.extract")

namespace {

const QString kWhatsAppGroup = QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared/");
const QString kWhatsAppApp = QStringLiteral("AppDomain-net.whatsapp.WhatsApp/");
const QString kBusinessGroup = QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared/");
const QString kBusinessApp = QStringLiteral("AppDomain-net.whatsapp.WhatsAppSMB/");
const QString kPreferences = QStringLiteral("HomeDomain/Library/Preferences/");

// Progress lives on the main thread.
void setupSection(unsigned index, unsigned percent, double max, unsigned notifyType)
{
    mainThreadProgress().setupProgressSection(index, percent, max, notifyType);
}

void advanceSection(unsigned index, unsigned notifyType)
{
    mainThreadProgress().setProgressInc(index, 1.0, notifyType);
}

// The stored file of a file id: "filepath" + "xx/" + id (two-level) or "filepath" + id.
QString storedFilePath(const BackupRecord& record, const QString& id)
{
    return record.isiOS10() ? record.filepath() + id.left(2) + '/' + id : record.filepath() + id;
}

// A stored file is read only when it is a regular file inside the backup folder: a link
// planted in a backup folder (or a sub-folder that is a link) would otherwise pull any
// file of the user's into the data folder, from where archives and exports carry it on.
bool isStoredFile(const BackupRecord& record, const QString& stored)
{
    const QFileInfo info(stored);
    if (!info.isFile() || info.isSymLink())
        return false;
    const QString base = QFileInfo(record.filepath()).canonicalFilePath();
    return !base.isEmpty() && info.canonicalFilePath().startsWith(base + '/');
}

// Keeps the first cause met; later ones only follow from it.
void noteCause(QString* why, const QString& cause)
{
    if (why && why->isEmpty())
        *why = cause;
}

// Everything extracted lands below the data folder, and nothing below it is written
// through a symbolic link: a link planted there (a "backup/whatsapp" that points
// elsewhere) would carry the backup's files anywhere the user can write.
bool readyDestination(const QString& dest, QString* why)
{
    QString cause;
    if (files::prepareWriteBelow(selectedSource().dataFolder(), dest, &cause))
        return true;
    qCWarning(lcBackupExtract) << "refused to write" << dest << ":" << cause;
    noteCause(why, cause);
    return false;
}

// Only a record that says whether it is encrypted is extracted: a Manifest.plist that
// cannot be read (or lacks "IsEncrypted") leaves that unknown, and neither the copy nor
// the decryption would be the right worker.
bool knownEncryption(const BackupRecord& record, QString* why)
{
    const int state = record.encryptionState();
    if (state == BackupNotEncrypted || state == BackupUnlocked)
        return true;
    if (state != BackupEncryptedLocked) {
        const QFileInfo plist(record.filepath() + QStringLiteral("Manifest.plist"));
        noteCause(why, plist.isFile() && !plist.isReadable()
                           ? QStringLiteral("no permission to read the backup's Manifest.plist")
                           : QStringLiteral("the backup's Manifest.plist is damaged: it does not say whether the "
                                            "backup is encrypted"));
    }
    return false;
}

enum class Transfer { Copy, Decrypt };

// One walk of the tree copy or the tree decryption.
struct Walk {
    const BackupRecord& record;
    unsigned sectionIndex;
    unsigned notifyType;
    Transfer how;
    QString* why; // the first cause of a refusal
    // The first damage of a single file asked for (a file of a tree is only logged).
    QString* damage = nullptr;
    // The file is an SQLite database: its decryption must give one.
    bool database = false;
    // The files the destination could not take (the walk goes on without them), and
    // those it made.
    historyModeliTunes::ExtractionNotes* notes = nullptr;
};

// A damage of one file: logged, and kept as the cause of a single file's failure.
bool damaged(const Walk& w, const QString& cause)
{
    qCWarning(lcBackupExtract).noquote() << cause;
    noteCause(w.damage, cause);
    return false;
}

// A transfer that the destination did not take: listed, logged, and kept as the cause of
// a single file's failure (the data folder's, not the backup's).
bool unwritten(const Walk& w, const QString& name, const QString& dest, int writeError)
{
    const bool diskFull = writeError == ENOSPC || writeError == EDQUOT;
    const QString cause = dataFolderWriteCause(name, writeError);
    qCWarning(lcBackupExtract).noquote() << cause;
    noteCause(w.damage, cause);
    if (w.notes)
        w.notes->unwritten.append({dest, cause, diskFull, writeError == EFBIG});
    return false;
}

// A file the walk made whole at dest: noted for a caller that may give up on it.
bool made(const Walk& w, const QString& dest)
{
    if (w.notes)
        w.notes->made.append(dest);
    return true;
}

enum class Copied { Whole, NotRead, Exists, NotWritten };

// Copies a stored file to dest whole (a files::WholeFile, a new file of the program's
// mode), never over a file there (an extraction again keeps what the one before took), so
// that dest is never a cut copy. It is not synced: the data folder's copies are emptied
// and extracted again at every reading of the backup, so a copy a power cut cut is
// replaced before it is read. A
// write that failed answers NotWritten with the system's error number in *writeError (the
// stored file read well: the data folder did not take it); a stored file that could not be
// read answers NotRead.
Copied copyStoredFile(const QString& stored, const QString& dest, int* writeError)
{
    QFile in(stored);
    if (!in.open(QIODevice::ReadOnly))
        return Copied::NotRead;
    if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink())
        return Copied::Exists;
    files::WholeFile out(dest, files::WholeFile::AtName::Keep, files::Sync::Never);
    const auto notWritten = [&] {
        if (out.errorNumber() == EEXIST)
            return Copied::Exists;
        *writeError = out.errorNumber();
        return Copied::NotWritten;
    };
    if (!out.open())
        return notWritten();
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (!out.write(chunk))
            return notWritten();
    if (in.error() != QFileDevice::NoError)
        return Copied::NotRead;
    return out.commit() ? Copied::Whole : notWritten();
}

// One regular file: advance the section, then copy or decrypt its stored file to dest.
bool transferFile(const Walk& w, const FileAtom& atom, const QString& dest)
{
    advanceSection(w.sectionIndex, w.notifyType);
    const QString name = atom.path();
    const QString id = atom.storedId();
    if (!isValidFileId(id)) {
        if (id.isEmpty())
            return false;
        return damaged(w, QStringLiteral("the backup's manifest entry of %1 is damaged: its file id is malformed")
                              .arg(name));
    }
    const QString stored = storedFilePath(w.record, id);
    if (!isStoredFile(w.record, stored)) {
        if (QFileInfo(stored).isSymLink())
            qCWarning(lcBackupExtract) << "refused a stored file that is a link:" << id;
        else if (!QFileInfo::exists(stored))
            return damaged(w, QStringLiteral("the backup lacks the stored file of %1 that its manifest lists").arg(name));
        return false;
    }
    if (!QFileInfo(stored).isReadable())
        return damaged(w, QStringLiteral("no permission to read the backup's stored file of %1").arg(name));
    const auto wrapped = historyModeliTunes::wrappedFileKey(atom);
    if (w.how == Transfer::Copy) {
        // A file the manifest gives a key is encrypted: an older backup whose Manifest.plist
        // says it is not encrypted would otherwise hand over ciphertext as the file.
        if (wrapped && !wrapped->second.isEmpty())
            return damaged(w, QStringLiteral("%1 is encrypted, though the backup's Manifest.plist says the backup is "
                                             "not")
                                  .arg(name));
        if (!readyDestination(dest, w.why))
            return false;
        int writeError = 0;
        switch (copyStoredFile(stored, dest, &writeError)) {
        case Copied::Whole:
            return made(w, dest);
        case Copied::NotRead:
            return damaged(w, QStringLiteral("the backup's stored file of %1 cannot be read").arg(name));
        case Copied::Exists:
            return false;
        case Copied::NotWritten:
            return unwritten(w, name, dest, writeError);
        }
        return false;
    }
    if (!w.record.keybag)
        return false;
    if (!wrapped)
        return damaged(w, QStringLiteral("the backup's manifest entry of %1 is damaged: it holds no file key").arg(name));
    const QByteArray key = historyModeliTunes::unwrapKeyForClass(*w.record.keybag, quint64(wrapped->first),
                                                                 wrapped->second);
    if (key.isEmpty()) {
        const QString keybag = historyModeliTunes::classKeyProblem(*w.record.keybag, quint64(wrapped->first));
        return damaged(w, keybag.isEmpty()
                              ? QStringLiteral("the file key of %1 does not unwrap with the backup's class keys").arg(name)
                              : QStringLiteral("%1 cannot be decrypted: %2").arg(name, keybag));
    }
    if (!readyDestination(dest, w.why))
        return false;
    QString error;
    int writeError = 0;
    const bool ok = w.database ? historyModeliTunes::decryptDatabase(stored, dest, key, &error, &writeError)
                               : historyModeliTunes::AESDecryptCBC_V3(stored, dest, key, QByteArray(16, '\0'), true,
                                                                      &error, &writeError);
    // The refused write tells why, as the copy's does: a disk that shows room afterwards
    // may still have refused it (a quota, a file-size limit, an I/O error).
    if (!ok && writeError != 0)
        return unwritten(w, name, dest, writeError);
    if (!ok)
        return damaged(w, QStringLiteral("%1: %2").arg(name, error));
    return made(w, dest);
}

// The tree copy and the tree decryption. A file atom is written exactly to toPath; a
// folder's files are written to toPath joined with each file's relative path, depth
// first in "childatoms" order. A folder answers YES whatever its files gave, unless a
// write was refused for a link in the destination, which ends the walk with NO.
bool walkTree(const Walk& w, const FileAtom* start, const QString& toPath)
{
    if (toPath.isEmpty() || w.record.filepath().isEmpty() || !start)
        return false;
    if (w.how == Transfer::Decrypt && !w.record.keybag)
        return false;
    if (start->isRegularFile())
        return transferFile(w, *start, toPath);
    if (!start->isFolder())
        return false;
    std::vector<const FileAtom*> pending;
    const auto pushChildren = [&](const FileAtom& folder) {
        for (auto it = folder.childatoms.rbegin(); it != folder.childatoms.rend(); ++it)
            pending.push_back(it->get());
    };
    pushChildren(*start);
    QString refused;
    Walk inner = w;
    inner.why = &refused;
    inner.damage = nullptr;
    inner.database = false;
    while (!pending.empty()) {
        // The application quitting: the files copied so far are whole, the rest is not begun.
        if (jobStopRequested()) {
            noteCause(w.why, QStringLiteral("stopped: the application quits"));
            return false;
        }
        const FileAtom* atom = pending.back();
        pending.pop_back();
        if (atom->isFolder()) {
            pushChildren(*atom);
        } else if (atom->isRegularFile()) {
            const auto dest = files::safeJoin(toPath, atom->path());
            if (!dest) {
                qCWarning(lcBackupExtract) << "refused a manifest path that leaves the destination:" << atom->path();
                continue;
            }
            if (!transferFile(inner, *atom, *dest) && !refused.isEmpty()) {
                noteCause(w.why, refused);
                return false;
            }
        }
    }
    return true;
}

const FileAtom* findAtom(const BackupRecord& record, const QString& atomPath)
{
    const BackupFileIndex* index = record.index();
    return index ? index->value(atomPath).get() : nullptr;
}

} // namespace

bool historyModeliTunes::copyBackupContent(const BackupRecord& record, const FileAtom* startAtAtom,
                                           const QString& toPath, unsigned sectionIndex, unsigned notifyType,
                                           QString* why)
{
    return walkTree({record, sectionIndex, notifyType, Transfer::Copy, why}, startAtAtom, toPath);
}

bool historyModeliTunes::decryptBackupContent(const BackupRecord& record, const FileAtom* startAtAtom,
                                              const QString& toPath, unsigned sectionIndex, unsigned notifyType,
                                              QString* why)
{
    return walkTree({record, sectionIndex, notifyType, Transfer::Decrypt, why}, startAtAtom, toPath);
}

bool historyModeliTunes::copyBackupContent(const BackupRecord& record, const QString& fromFileName,
                                           const QString& toPath, unsigned sectionIndex, unsigned notifyType,
                                           QString* why)
{
    if (toPath.isEmpty() || record.filepath().isEmpty() || fromFileName.isEmpty())
        return false;
    if (!isValidFileId(fromFileName))
        return false;
    const QString stored = storedFilePath(record, fromFileName);
    advanceSection(sectionIndex, notifyType);
    if (!isStoredFile(record, stored) || !readyDestination(toPath, why))
        return false;
    // As a file the manifest lists: whole or not at all, a new file of the program's mode.
    int writeError = 0;
    switch (copyStoredFile(stored, toPath, &writeError)) {
    case Copied::Whole:
        return true;
    case Copied::NotWritten:
        return unwritten({record, sectionIndex, notifyType, Transfer::Copy, nullptr, why}, QFileInfo(toPath).fileName(),
                         toPath, writeError);
    case Copied::NotRead:
    case Copied::Exists:
        return false;
    }
    return false;
}

bool historyModeliTunes::extractTree(BackupRecord& record, const QString& atomPath, const QString& destPath,
                                     unsigned sectionIndex, unsigned notifyType, QString* why, bool database,
                                     ExtractionNotes* notes)
{
    if (!knownEncryption(record, why))
        return false;
    readiTunesBackupManifestFile(record);
    const FileAtom* atom = findAtom(record, atomPath);
    const Transfer how = record.encryptionState() == BackupNotEncrypted ? Transfer::Copy : Transfer::Decrypt;
    return walkTree({record, sectionIndex, notifyType, how, why, why, database, notes}, atom, destPath);
}

bool historyModeliTunes::extractFixedFiles(BackupRecord& record, const std::vector<FixedFile>& files,
                                           unsigned sectionIndex, unsigned notifyType, QString* why)
{
    if (!knownEncryption(record, why))
        return false;
    const bool plain = record.encryptionState() == BackupNotEncrypted;
    bool first = true;
    for (const FixedFile& file : files) {
        bool ok = false;
        QString cause; // why this file failed; told only when it is not taken after all
        const FileAtom* atom = nullptr;
        if (!file.atomPath.isEmpty()) {
            readiTunesBackupManifestFile(record);
            atom = findAtom(record, file.atomPath);
            if (atom && atom->isFolder()) {
                // A folder where a database belongs would be copied as a tree of files
                // into the database's place and then read as nothing.
                noteCause(&cause, QStringLiteral("the backup's manifest lists %1 as a folder, not a file")
                                      .arg(file.atomPath.section('/', 1)));
            } else {
                ok = extractTree(record, file.atomPath, file.dest, sectionIndex, notifyType, &cause, file.database);
            }
        }
        // The fixed file id stands in for an index that lacks the file (or cannot be
        // read); an entry of that very id was just tried and failed for its own cause.
        if (!ok && plain && !(atom && atom->storedId() == file.fileId))
            ok = copyBackupContent(record, file.fileId, file.dest, sectionIndex, notifyType, &cause);
        if (!ok)
            noteCause(why, cause);
        if (first && !ok)
            return false;
        first = false;
    }
    return true;
}

bool historyModeliTunes::extractFile(BackupRecord& record, const QString& atomPath, const QString& destPath,
                                     QString* why)
{
    return extractTree(record, atomPath, destPath, 0, 0, why);
}

bool historyModeliTunes::extractFileSetting(BackupRecord& record, QString* why)
{
    return extractFileSetting(record, selectedJobContext(), why);
}

bool historyModeliTunes::extractFileSetting(BackupRecord& record, const JobContext& job, QString* why)
{
    const QString folder = job.typeFolder;
    static const char* const kFiles[][2] = {
        {".GlobalPreferences.plist", "0dc926a1810f7aee4e8f38793ed788701f93bf9d"},
        {"com.apple.UIKit.plist", "3b08c7e36ecd1ec0ac7d1c2782426aabc5addeb1"},
        {"com.apple.TelephonyUtilities.plist", "012707a2ae34d77a28b16a9e443b780ea4e6b0aa"},
        {"com.apple.messages.pinning.plist", "31bb8dbffab3190dc264296950a4169741f782e9"},
    };
    std::vector<FixedFile> files;
    for (const auto& file : kFiles) {
        const QString name = QString::fromLatin1(file[0]);
        files.push_back({kPreferences + name, QString::fromLatin1(file[1]), folder + name});
    }
    return extractFixedFiles(record, files, 0, 0, why);
}

bool historyModeliTunes::extractFileSMS(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                                        unsigned notifyType, QString* why)
{
    return extractFileSMS(record, selectedJobContext(), sectionIndex, sectionPercent, notifyType, why);
}

bool historyModeliTunes::extractFileSMS(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                                        unsigned sectionPercent, unsigned notifyType, QString* why)
{
    if (!knownEncryption(record, why))
        return false;
    setupSection(sectionIndex, sectionPercent, 2, notifyType);
    const int source = job.historyType;
    const QString dataFolder = job.dataFolder;
    // The working copies of the connected iPhone or of a backup; any other row has no
    // destination, and the extraction writes nothing.
    const SMSWorkingFiles names = source == HistoryIndexCelliDevice || source == HistoryIndexCellBackup
                                      ? iOSSMSWorkingFiles(source)
                                      : SMSWorkingFiles();
    const auto destOf = [&](const QString& name) { return names.isValid() ? dataFolder + name : QString(); };
    const std::vector<FixedFile> files = {
        {QStringLiteral("HomeDomain/Library/SMS/sms.db"), QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"),
         destOf(names.messageDB), true},
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"),
         QStringLiteral("31bb7ba8914766d4ba40d6dfb6113c8b614be442"), destOf(names.addressBook), true},
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBookImages.sqlitedb"),
         QStringLiteral("cd6702cea29fe89cf280a76794405adb17f9a0ee"), destOf(names.addressBookImages), true},
    };
    return extractFixedFiles(record, files, sectionIndex, notifyType, why);
}

bool historyModeliTunes::extractFileMMS(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                                        unsigned notifyType, QString* why)
{
    return extractFileMMS(record, selectedJobContext(), sectionIndex, sectionPercent, notifyType, why);
}

bool historyModeliTunes::extractFileMMS(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                                        unsigned sectionPercent, unsigned notifyType, QString* why,
                                        ExtractionNotes* notes)
{
    if (!knownEncryption(record, why) || record.filepath().isEmpty())
        return false;
    readiTunesBackupManifestFile(record);
    const QString start = QStringLiteral("MediaDomain/Library/SMS");
    const FileAtom* atom = findAtom(record, start);
    setupSection(sectionIndex, sectionPercent, atom ? double(getFileAtomsCount(atom, record.isiOS10()) + 2) : 2.0,
                 notifyType);
    QString cause;
    extractTree(record, start, job.typeFolder + QStringLiteral("var/mobile/"), sectionIndex, notifyType, &cause, false,
                notes);
    noteCause(why, cause);
    return cause.isEmpty();
}

bool historyModeliTunes::extractGroupAndApp(BackupRecord& record, const QString& groupDomain,
                                            const QString& appDomain, const QString& dest,
                                            const QList<QPair<QString, QString>>& fallbacks, unsigned sectionIndex,
                                            unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS,
                                            QString* why, ExtractionNotes* notes)
{
    if (!knownEncryption(record, why))
        return false;
    readiTunesBackupManifestFile(record);
    const FileAtom* group = findAtom(record, groupDomain);
    const FileAtom* app = findAtom(record, appDomain);
    double max = 2;
    if (dontLoadMMS && group)
        max = double(getFileAtomsCount(group, record.isiOS10()));
    else if (group && app)
        max = double(getFileAtomsCount(group, record.isiOS10()) + getFileAtomsCount(app, record.isiOS10()));
    else if (app && !dontLoadMMS)
        max = double(getFileAtomsCount(app, record.isiOS10()));
    setupSection(sectionIndex, sectionPercent, max, notifyType);

    QString cause;
    if (!group && app) {
        // Older versions of the app had no shared group folder: the databases lie in the
        // app's own Documents/ folder, which the index lists. The whole app tree holds them
        // with the media; without the media only the two databases are taken, the chats
        // first (they decide the answer).
        if (!dontLoadMMS) {
            const bool ok = extractTree(record, appDomain, dest, sectionIndex, notifyType, &cause, false, notes);
            if (!ok)
                noteCause(why, cause);
            return ok;
        }
        const QString domain = appDomain.chopped(1);
        std::vector<FixedFile> files;
        for (const char* name : {"Documents/ChatStorage.sqlite", "Documents/Contacts.sqlite"}) {
            const QString relative = QString::fromLatin1(name);
            files.push_back({appDomain + relative, fileIdFor(domain, relative), dest + relative, true});
        }
        return extractFixedFiles(record, files, sectionIndex, notifyType, why);
    }
    const bool groupOk = extractTree(record, groupDomain, dest, sectionIndex, notifyType, &cause, false, notes);
    if (!groupOk && record.encryptionState() == BackupNotEncrypted) {
        std::vector<FixedFile> files;
        for (const auto& [id, name] : fallbacks)
            files.push_back({QString(), id, dest + name});
        if (!extractFixedFiles(record, files, sectionIndex, notifyType, &cause)) {
            noteCause(why, cause);
            return false;
        }
    }
    if (!cause.isEmpty()) {
        noteCause(why, cause);
        return false;
    }
    if (!dontLoadMMS && app && !extractTree(record, appDomain, dest, sectionIndex, notifyType, &cause, false, notes) &&
        !cause.isEmpty()) {
        noteCause(why, cause);
        return false;
    }
    return true;
}

bool historyModeliTunes::extractFileWhatsapp(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                                             unsigned notifyType, bool dontLoadMMS, QString* why)
{
    return extractFileWhatsapp(record, selectedJobContext(), sectionIndex, sectionPercent, notifyType, dontLoadMMS,
                               why);
}

bool historyModeliTunes::extractFileWhatsapp(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                                             unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS,
                                             QString* why, ExtractionNotes* notes)
{
    return extractGroupAndApp(record, kWhatsAppGroup, kWhatsAppApp, job.typeFolder + whatsAppWorkingFolderName(MessageSourceiOSWhatsApp),
                              {{QStringLiteral("7c7fba66680ef796b916b067077cc246adacf01d"),
                                QStringLiteral("ChatStorage.sqlite")},
                               {QStringLiteral("ec50dd986a0f35953e40f6ca9602ad78173e254f"),
                                QStringLiteral("Contacts.sqlite")},
                               {QStringLiteral("b8548dc30aa1030df0ce18ef08b882cf7ab5212f"),
                                QStringLiteral("ContactsV2.sqlite")}},
                              sectionIndex, sectionPercent, notifyType, dontLoadMMS, why, notes);
}

bool historyModeliTunes::extractFileWABusiness(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                                               unsigned notifyType, bool dontLoadMMS, QString* why)
{
    return extractFileWABusiness(record, selectedJobContext(), sectionIndex, sectionPercent, notifyType, dontLoadMMS,
                                 why);
}

bool historyModeliTunes::extractFileWABusiness(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                                               unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS,
                                               QString* why, ExtractionNotes* notes)
{
    return extractGroupAndApp(record, kBusinessGroup, kBusinessApp, job.typeFolder + whatsAppWorkingFolderName(MessageSourceiOSWABusiness),
                              {{QStringLiteral("724bd3b98b18518b455a87c1f3ac3a0d189c4466"),
                                QStringLiteral("ChatStorage.sqlite")},
                               {QStringLiteral("d7246a707f51ddf8b17ee2dddabd9e0a4da5c552"),
                                QStringLiteral("ContactsV2.sqlite")}},
                              sectionIndex, sectionPercent, notifyType, dontLoadMMS, why, notes);
}

std::optional<historyModeliTunes::AttachmentPaths>
historyModeliTunes::attachmentPaths(const QString& domain, const QString& attachmentPath, const QString& typeFolder)
{
    if (attachmentPath.isEmpty())
        return std::nullopt;
    QString relative = attachmentPath;
    QString local = attachmentPath;
    if (attachmentPath.size() > 2 && attachmentPath.startsWith(QLatin1String("~/"))) {
        relative = attachmentPath.mid(1);
        local = QStringLiteral("var/mobile") + relative;
    }
    // The local copy lies below the type folder whatever the path starts with: an older
    // database's "/var/mobile/Library/SMS/..." names the same file as "var/mobile/...".
    while (local.startsWith('/'))
        local.remove(0, 1);
    const auto dest = files::safeJoin(typeFolder, local);
    if (!dest) {
        qCWarning(lcBackupExtract) << "refused an attachment path that leaves the data folder:" << attachmentPath;
        return std::nullopt;
    }
    return AttachmentPaths{domain + relative, *dest};
}

} // namespace velmor
