// The backup catalogue: one record per readable backup folder, built from the
// folder's Info.plist, Manifest.plist and Status.plist.
#include "backup/history_model_itunes.h"

#include "model/common_controller.h"
#include "platform/files.h"
#include "platform/plist.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace velmor {

namespace {

// Stored files every readable backup holds at least one of: the message database
// ("HomeDomain", "Library/SMS/sms.db") and two more of the home domain.
const char* const kMarkerIds[] = {
    "3d0d7e5fb2ce288813306e4d4636395e047a3d28",
    "be7e71b773c6d7d4114a8acf0529f623f3884bfb",
    "681840b90e793135c38aafed9c9694011cfe95e0",
};

// A missing path, a folder, an unreadable plist and one whose root is not a dictionary all come
// back as an empty map, so callers cannot tell these cases apart and simply find no keys.
QVariantMap readPlistMap(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    const auto root = plist::readFile(path);
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return {};
    return root->toMap();
}

// A key absent from the source gets no entry at all, not even a null one. readiTunesBackup depends
// on that: its copying skips absent keys and so keeps a value taken from an earlier plist.
QVariantMap pick(const QVariantMap& from, std::initializer_list<const char*> keys)
{
    QVariantMap out;
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        const auto it = from.find(k);
        if (it != from.end())
            out.insert(k, *it);
    }
    return out;
}

// The type is tested before the text because toString() also converts numbers: an integer 15 would
// read as "15" and pass for text.
bool isNonEmptyText(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QString && !v.toString().isEmpty();
}

// Lets unique_ptr close the folder on every return path. It does not call the deleter for a null
// pointer, so a failed opendir never leads to closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// errno of opening a folder for listing (0 when it can be listed).
int listingErrno(const QString& path)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(path).constData()));
    return dir ? 0 : errno;
}

} // namespace

// The default hooks look up the shared controller at each call, not while this object is being
// built.
historyModeliTunes::historyModeliTunes()
    : getVar([](const QString& key, const QVariant& def) { return commonController::sharedInstance().getVar(key, def); }),
      setVar([](const QString& key, const QVariant& value) { commonController::sharedInstance().setVar(key, value); }),
      systemBackupFolder(files::systemBackupFolder())
{
}

QVariant historyModeliTunes::setting(const QString& key, const QVariant& def) const
{
    return getVar ? getVar(key, def) : def;
}

void historyModeliTunes::storeSetting(const QString& key, const QVariant& value) const
{
    if (setVar)
        setVar(key, value);
}

void historyModeliTunes::checkiTunesBackupPathSymLinkStatus()
{
    const QFileInfo info(systemBackupFolder);
    int status;
    // The link test has to come first: isDir() follows links, so a link to a folder would
    // otherwise count as a real folder. The target is stored even when nothing exists there.
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        status = QFileInfo::exists(target) ? BackupFolderLinkTargetExists : BackupFolderLinkTargetMissing;
        storeSetting(QStringLiteral("CONST_iTunesBackupSymLinkTargetDir"), target);
    } else {
        status = info.isDir() ? BackupFolderRealFolder : BackupFolderMissing;
    }
    iTunesBackupSymLinkStatus_ = status;
    storeSetting(QStringLiteral("CONST_iTunesBackupSymLinkStatus"), status);
}

void historyModeliTunes::scanFolder(const QString& folder, const QString& mode)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                       QDir::Name);
    for (const QString& entry : entries) {
        // The trailing slash passed on below is required: readiTunesBackup appends file names
        // straight to the path, and the same text becomes the record's key. Since isDir() follows
        // links, a link to a backup folder is read too.
        const QString path = folder + '/' + entry;
        if (QFileInfo(path).isDir())
            readiTunesBackup(path + '/', mode);
    }
}

// Rebuilds the catalogue from nothing: the system folder is scanned as mode "0", then the folder
// named in the settings as mode "1". The return value is true in every case; only flag reports
// trouble, and only a permission refused on the system folder.
bool historyModeliTunes::readiTunesBackups(bool* flag)
{
    if (flag)
        *flag = true;
    backups_.clear();

    const QString system = QDir::cleanPath(systemBackupFolder);
    // exists() follows links and is false for a link whose target is gone. The second test catches
    // that link, so that mkdir is not tried on a name already taken. Listing it then fails with an
    // error that is no permission error, so it is neither scanned nor reported through flag.
    if (QFileInfo::exists(system) || QFileInfo(system).isSymLink()) {
        const int err = listingErrno(system);
        if (err == EACCES || err == EPERM) {
            if (flag)
                *flag = false;
        } else if (err == 0) {
            scanFolder(system, QStringLiteral("0"));
        }
    } else if (::mkdir(QFile::encodeName(system).constData(), 0755) != 0) {
        if ((errno == EACCES || errno == EPERM) && flag) // no permission to write; a read-only volume is another error
            *flag = false;
    }

    QString fast = setting(QStringLiteral("CONST_FastBackupDir"), QString()).toString();
    // scanFolder puts its own slash between folder and entry, so "/a/b/" is cut to "/a/b" and
    // gives "/a/b/X/" rather than "/a/b//X/".
    if (fast.endsWith('/'))
        fast.chop(1);
    if (!fast.isEmpty() && QFileInfo::exists(fast) && listingErrno(fast) == 0)
        scanFolder(fast, QStringLiteral("1"));
    return true;
}

QVariantMap historyModeliTunes::readiTunesBackupInfoPlist(const QString& path)
{
    return pick(readPlistMap(path), {"Device Name", "Display Name", "Last Backup Date", "Product Type",
                                     "Product Version", "iTunes Version", "Unique Identifier",
                                     "Target Identifier"});
}

QVariantMap historyModeliTunes::readiTunesBackupManifestPlist(const QString& path)
{
    QVariantMap out = pick(readPlistMap(path), {"SystemDomainsVersion", "Date", "Version", "IsEncrypted",
                                                "BackupKeyBag", "WasPasscodeSet", "Lockdown", "ManifestKey"});
    // The plist's boolean becomes a state number here. An encrypted backup starts as locked, and a
    // manifest without the key keeps no entry.
    const auto encrypted = out.find(QStringLiteral("IsEncrypted"));
    if (encrypted != out.end())
        *encrypted = encrypted->toBool() ? int(BackupEncryptedLocked) : int(BackupNotEncrypted);
    return out;
}

QVariantMap historyModeliTunes::readiTunesBackupStatusPlist(const QString& path)
{
    return pick(readPlistMap(path), {"Date", "Version"});
}

// The plists are read in order of rising precedence, Info, Manifest, Status, each overwriting what
// an earlier one gave under the same name. True is returned even when the folder holds no marker
// file and its record is dropped, so the result does not say whether a backup was added.
bool historyModeliTunes::readiTunesBackup(const QString& path, const QString& backupMode)
{
    auto record = std::make_shared<BackupRecord>();
    QVariantMap& v = record->values;
    v.insert(QStringLiteral("filepath"), path);

    const auto copy = [&](const QVariantMap& from, const char* fromKey, const char* toKey) {
        const auto it = from.find(QString::fromLatin1(fromKey));
        if (it != from.end())
            v.insert(QString::fromLatin1(toKey), *it);
    };

    const QString infoPath = path + QStringLiteral("Info.plist");
    if (QFileInfo::exists(infoPath)) {
        const QVariantMap info = readiTunesBackupInfoPlist(infoPath);
        copy(info, "Device Name", "alias");
        copy(info, "Display Name", "alias2");
        copy(info, "Last Backup Date", "lastbackupdate");
        copy(info, "Product Type", "ProductType");
        copy(info, "Product Version", "ProductVersion");
        copy(info, "iTunes Version", "iTunesVersion");
        // "Target Identifier" comes second and therefore wins when both are non-empty text. An
        // identifier in the manifest's Lockdown replaces either of them later.
        for (const char* key : {"Unique Identifier", "Target Identifier"}) {
            const QVariant id = info.value(QString::fromLatin1(key));
            if (isNonEmptyText(id))
                v.insert(QStringLiteral("UniqueDeviceID"), id);
        }
    }

    const QString manifestPath = path + QStringLiteral("Manifest.plist");
    if (QFileInfo::exists(manifestPath)) {
        const QVariantMap manifest = readiTunesBackupManifestPlist(manifestPath);
        copy(manifest, "Date", "createdate");
        // Without a Lockdown dictionary this is an empty map, and the four copies below leave the
        // values from Info.plist alone.
        const QVariantMap lockdown = manifest.value(QStringLiteral("Lockdown")).toMap();
        copy(lockdown, "DeviceName", "alias");
        copy(lockdown, "ProductType", "ProductType");
        copy(lockdown, "ProductVersion", "ProductVersion");
        copy(lockdown, "UniqueDeviceID", "UniqueDeviceID");
        // The whole picked manifest is kept because decryptManifestDB later takes "ManifestKey"
        // from this entry.
        v.insert(QStringLiteral("plist"), manifest);
    }

    const QString statusPath = path + QStringLiteral("Status.plist");
    if (QFileInfo::exists(statusPath)) {
        const QVariantMap status = readiTunesBackupStatusPlist(statusPath);
        // Replaces the manifest's date when the status file has one.
        copy(status, "Date", "createdate");
        const QVariant version = status.value(QStringLiteral("Version"));
        if (isNonEmptyText(version))
            v.insert(QStringLiteral("statusversion"), version);
    }
    v.insert(QStringLiteral("backupmode"), backupMode);

    // One marker is enough. With twoLevel the file is sought in a subfolder named after its first
    // two characters, as in "3d/3d0d7e5f…"; otherwise directly in the backup folder.
    const auto anyMarker = [&](bool twoLevel) {
        for (const char* id : kMarkerIds) {
            const QString name = QString::fromLatin1(id);
            if (QFileInfo::exists(path + (twoLevel ? name.left(2) + '/' : QString()) + name))
                return true;
        }
        return false;
    };
    // The two-level layout is tried first, so a folder holding both layouts is recorded as true.
    // With neither, the record is discarded before it reaches backups_.
    if (anyMarker(true))
        v.insert(QStringLiteral("isiOS10"), true);
    else if (anyMarker(false))
        v.insert(QStringLiteral("isiOS10"), false);
    else
        return true;
    backups_.insert(path, record);
    return true;
}

// Either pointer may be null, and both results are zeroed before anything can fail. "16.4.1" gives
// 16 and 4, "17" gives 17 and 0; false means only that the record has no version text.
bool historyModeliTunes::GetiOSVersion(const BackupRecord& record, qint64* iOSVersionMajor, qint64* iOSVersionMinor)
{
    if (iOSVersionMajor)
        *iOSVersionMajor = 0;
    if (iOSVersionMinor)
        *iOSVersionMinor = 0;
    const QVariant version = record.values.value(QStringLiteral("ProductVersion"));
    if (!isNonEmptyText(version))
        return false;
    const QStringList parts = version.toString().split('.');
    // The integer value of a leading run of digits, as a text's integerValue reads it.
    const auto integerValue = [](const QString& s) {
        qint64 n = 0;
        int i = 0;
        while (i < s.size() && s[i].isSpace())
            ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            negative = s[i++] == '-';
        // The bound is tested before each multiplication: n is then below 2^53, about 9.0e15, so n
        // * 10 + 9 stays near 9.0e16, well inside qint64. Further digits of an overlong number are
        // ignored. "4beta" gives 4, and text without leading digits gives 0.
        for (; i < s.size() && s[i].isDigit() && n < (qint64(1) << 53); ++i)
            n = n * 10 + s[i].digitValue();
        return negative ? -n : n;
    };
    // Splitting non-empty text yields at least one part, so parts[0] exists, though it may be
    // empty: ".4" leaves the major number 0 and sets the minor to 4.
    if (!parts[0].isEmpty() && iOSVersionMajor)
        *iOSVersionMajor = integerValue(parts[0]);
    if (parts.size() > 1 && !parts[1].isEmpty() && iOSVersionMinor)
        *iOSVersionMinor = integerValue(parts[1]);
    return true;
}

} // namespace velmor
