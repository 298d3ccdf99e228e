#pragma once
// The values the backup catalogue keeps per backup folder: the record itself, the
// file index built from its manifest and the keybag of an encrypted backup.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "model/enums.h"
#include "model/read_report.h"

#include <memory>
#include <vector>

namespace velmor {

// One file or folder of a backup's manifest. A "Manifest.db" row fills fileID, domain,
// relativePath, flags and file; a "Manifest.mbdb" record fills domain, filename,
// unknown1, mode, filelen, flag, properties, filenameinbackup and backupfiletype.
struct FileAtom {
    enum class Source { ManifestDb, ManifestMbdb };
    Source source = Source::ManifestDb;

    // Manifest.db: flags 1 regular file, 2 folder, 4 symbolic link.
    QString fileID;
    QString domain;
    QString relativePath;
    int flags = 0;
    QByteArray file; // keyed archive with the file's metadata; empty when none
    bool hasFile = false;

    // Manifest.mbdb: backupfiletype 3 regular file, 2 folder, 4 symbolic link, 0 other.
    QString filename;
    QByteArray unknown1; // 4-byte protection class, then the wrapped key
    quint64 mode = 0;
    quint64 filelen = 0;
    int flag = 0;
    QList<QPair<QString, QString>> properties;
    QString filenameinbackup;
    int backupfiletype = 0;

    // Files and folders held by a folder, in the order the tree pass met them.
    std::vector<std::shared_ptr<FileAtom>> childatoms;

    bool isRegularFile() const { return source == Source::ManifestDb ? flags == 1 : backupfiletype == 3; }
    bool isFolder() const { return source == Source::ManifestDb ? flags == 2 : backupfiletype == 2; }
    // The domain-relative path ("relativePath" or "filename").
    const QString& path() const { return source == Source::ManifestDb ? relativePath : filename; }
    // The stored file's name in the backup folder ("fileID" or "filenameinbackup").
    const QString& storedId() const { return source == Source::ManifestDb ? fileID : filenameinbackup; }
};
using FileAtomPtr = std::shared_ptr<FileAtom>;

// BackupFileIndex: AtomPath (domain, "/", relative path) -> atom.
using BackupFileIndex = QHash<QString, FileAtomPtr>;

// ClassKey: tag ("UUID", "CLAS", "WRAP", "WPKY", "KTYP", "PBKY", and "KEY" once
// unwrapped) -> value.
using ClassKey = QMap<QByteArray, QByteArray>;

struct Keybag {
    QByteArray type;
    QByteArray uuid;
    QByteArray wrap;
    bool hasWrap = false;
    // Keybag attributes ("SALT", "ITER", "DPSL", "DPIC", ...).
    QMap<QByteArray, QByteArray> attrs;
    // Class number -> entry.
    QMap<quint64, ClassKey> classKeys;
    // Why the keybag cannot be trusted (a record cut short); empty when it parsed whole.
    QString damage;
    // Class entries filed under another number than they name ("class entry 2 has a class
    // id of 3 bytes, read as 0"): their keys are missing where files look for them.
    QStringList classIdDamage;
};

// One backup of the catalogue. values holds the keys read from the folder's property
// lists ("filepath", "alias", "alias2", "lastbackupdate", "ProductType",
// "ProductVersion", "iTunesVersion", "UniqueDeviceID", "createdate", "plist",
// "statusversion", "backupmode", "isiOS10"); the file index ("db" or "mbdb") and the
// keybag are added later by the jobs that need them.
struct BackupRecord {
    QVariantMap values;
    std::shared_ptr<BackupFileIndex> db;
    std::shared_ptr<BackupFileIndex> mbdb;
    std::shared_ptr<Keybag> keybag;
    // What the reading of the manifest's file list met (complete, or where it was damaged).
    ReadReport manifestReport;

    QString filepath() const { return values.value(QStringLiteral("filepath")).toString(); }
    bool isiOS10() const { return values.value(QStringLiteral("isiOS10")).toBool(); }
    // The index of the record's layout (null until built).
    const BackupFileIndex* index() const { return isiOS10() ? db.get() : mbdb.get(); }
    // A record without "plist" counts as not encrypted; a "plist" without
    // "IsEncrypted" answers 0, which the extractors treat like an unlocked backup.
    int encryptionState() const;
    void setEncryptionState(int state);
};
using BackupRecordPtr = std::shared_ptr<BackupRecord>;

// A stored file's name: exactly 40 lower-case hexadecimal digits.
bool isValidFileId(const QString& id);

// The file id of a domain and relative path: SHA-1 of "domain-path" in lower-case hex.
QString fileIdFor(const QString& domain, const QString& relativePath);

} // namespace velmor
