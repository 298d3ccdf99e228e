#pragma once
// historyModeliTunes: the catalogue of the iPhone backups the application can read
// (the system backup folder and the fast-backup folder), the file index of each
// backup's manifest, the keybag and unlock of encrypted backups, and the extractors
// that copy or decrypt the files the readers need into the data folder.
#include "backup/backup_record.h"
#include "model/job_context.h"
#include "platform/files.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace velmor {

class historyModeliTunes {
public:
    historyModeliTunes();

    // ---- catalogue --------------------------------------------------------------

    // Works out what lies at the system backup folder's path and stores it in the
    // field and in the settings ("CONST_iTunesBackupSymLinkStatus", and the link's
    // target in "CONST_iTunesBackupSymLinkTargetDir").
    void checkiTunesBackupPathSymLinkStatus();
    // Rebuilds the catalogue from both folders. flag turns NO when the system folder
    // cannot be listed or created for lack of permission. Always answers YES.
    bool readiTunesBackups(bool* flag);
    // Builds the record of one backup folder (path ending in "/"), mode "0" system
    // folder or "1" fast-backup folder; stores it when the folder is a readable backup.
    bool readiTunesBackup(const QString& path, const QString& backupMode);

    static QVariantMap readiTunesBackupInfoPlist(const QString& path);
    static QVariantMap readiTunesBackupManifestPlist(const QString& path);
    static QVariantMap readiTunesBackupStatusPlist(const QString& path);
    static bool GetiOSVersion(const BackupRecord& record, qint64* iOSVersionMajor, qint64* iOSVersionMinor);

    QMap<QString, BackupRecordPtr> backups() const { return backups_; }
    void setBackups(const QMap<QString, BackupRecordPtr>& backups) { backups_ = backups; }
    BackupRecordPtr backup(const QString& path) const { return backups_.value(path); }
    int iTunesBackupSymLinkStatus() const { return iTunesBackupSymLinkStatus_; }
    void setITunesBackupSymLinkStatus(int status) { iTunesBackupSymLinkStatus_ = status; }

    // Where the catalogue reads and writes its settings: commonController's store
    // unless replaced (tests give their own).
    std::function<QVariant(const QString& key, const QVariant& defaultValue)> getVar;
    std::function<void(const QString& key, const QVariant& value)> setVar;

    // The system backup folder (tests point it elsewhere).
    QString systemBackupFolder;

    // ---- file index -------------------------------------------------------------

    // Builds the record's index ("db" or "mbdb" by layout) unless it has one; callers on
    // several threads read it once.
    static void readiTunesBackupManifestFile(BackupRecord& record);
    // Whether the record's index is a Manifest.db: the two-level layout, and a flat folder
    // that holds a Manifest.db and no Manifest.mbdb (the layout some copying tools leave).
    static bool indexedByManifestDB(const BackupRecord& record);
    // Drops the index, to be read anew (the decrypted manifest of a backup just unlocked).
    static void forgetManifest(BackupRecord& record);
    // The index of a "Manifest.db"; nullopt when it cannot be opened or queried.
    // A file whose header still says WAL, or that carries a trailing padding block, is
    // read from a private copy: the backup folder itself is never written. A table "Files"
    // SQLite stops reading on an error is read around the damage, and report says so.
    static std::optional<BackupFileIndex> readiTunesBackupManifestDB(const QString& path, QString* error = nullptr,
                                                                     ReadReport* report = nullptr);
    // The index of a "Manifest.mbdb" of size bytes; nullopt when the magic differs.
    static std::optional<BackupFileIndex> readiTunesBackupManifestMBDB(const QString& path, quint64 size);
    static std::optional<BackupFileIndex> parseManifestMBDB(const QByteArray& bytes);
    // Regular files in an atom's tree.
    static qint64 getFileAtomsCount(const FileAtom* atom, bool isiOS10);
    // The stored file of an AtomPath; empty when unknown or its id is not a file id.
    static QString GetAtomFileName(const BackupRecord& record, const QString& atomPath);

    // ---- keybag and unlock ------------------------------------------------------

    static Keybag readiTunesBackupManifestPlistKeybag(const QByteArray& data);
    // Generation 1: PBKDF2-HMAC-SHA1(password, SALT, ITER). The password is taken as
    // its UTF-8 bytes. Answers YES when every unwrappable class key was unwrapped.
    static bool unlockWithPasscode(Keybag& keybag, const QString& passcode, QString* error = nullptr);
    // Generation 2: PBKDF2-HMAC-SHA256(password, DPSL, DPIC), then
    // PBKDF2-HMAC-SHA1(that, SALT, ITER).
    static bool unlockWithPasscodeV2(Keybag& keybag, const QString& passcode, QString* error = nullptr);
    // Generation 2 unless "statusversion" is a number of 3.0 or below.
    static bool usesKeyDerivationV2(const BackupRecord& record);
    // The generation to unlock keybag with: the one Status.plist gives, unless the keybag
    // itself can only be of the other (a keybag with "DPSL" and "DPIC" is of generation 2,
    // one with neither of generation 1). A Status.plist of the other generation (a backup
    // copied together from two) then never passes for a wrong password.
    static bool usesKeyDerivationV2(const BackupRecord& record, const Keybag& keybag);
    // Unlocks keybag with the password in the generation above.
    static bool unlockBackupKeybag(const BackupRecord& record, Keybag& keybag, const QString& passcode,
                                   QString* error = nullptr);
    // The largest iteration count taken from a keybag ("ITER", "DPIC").
    static constexpr quint32 kMaxKeybagIterations = 50'000'000;
    // RFC 3394 AES key unwrap; the first 32 bytes of the key, empty when the
    // integrity check fails or the sizes are wrong.
    static QByteArray AESUnwrap(const QByteArray& kek, const QByteArray& wrapped);
    static QByteArray unwrapKeyForClass(const Keybag& keybag, quint64 protectClass, const QByteArray& persistentKey);
    // Why the keybag gives no key for a protection class (no entry of that class, or one
    // the password does not unlock, with any damage of the keybag's class ids); empty when
    // it gives one, so that a key that still does not unwrap is the file's own.
    static QString classKeyProblem(const Keybag& keybag, quint64 protectClass);
    // The wrapped per-file key and protection class of an atom (two-level: the keyed
    // archive in "file"; flat: "unknown1" and "flag"). nullopt when the entry holds none.
    static std::optional<QPair<int, QByteArray>> wrappedFileKey(const FileAtom& atom);

    // Decrypts a whole file with AES-256-CBC in 0x80000-byte chunks, leaving out a
    // valid trailing padding when removePkcs5Padding is set. The output is written
    // through a temporary file, so a failure leaves no partial output. When the output
    // could not be written (the file was read and decrypted well), writeError gets the
    // system's error number of the call that failed; it is left alone otherwise.
    static bool AESDecryptCBC_V3(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                 const QByteArray& iv, bool removePkcs5Padding, QString* error = nullptr,
                                 int* writeError = nullptr);
    // Decrypts an SQLite database (the manifest, the message database): NO (with a reason,
    // nothing written) when the result does not start with the SQLite header; a trailing
    // padding is left out only when the decrypted length is not already whole pages.
    // writeError as above. sync: when the output reaches the disk (a working copy in the
    // data folder, extracted again at every reading, never).
    static bool decryptDatabase(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                QString* error = nullptr, int* writeError = nullptr,
                                files::Sync sync = files::Sync::Never);
    // Decrypts "Manifest.db" into "Manifest.Decrypted.db" with the manifest key; NO
    // (with a reason) when the key cannot be unwrapped, the files cannot be read or
    // written, or the result is no SQLite database.
    static bool decryptManifestDB(const QString& inputPath, const QString& outputPath, const BackupRecord& record,
                                  QString* error = nullptr);

    // ---- extraction -------------------------------------------------------------

    // Each extractor answers NO for a locked backup and writes nothing; why (when given)
    // receives the cause of a failure that is not a plain absence: a Manifest.plist that
    // does not say whether the backup is encrypted, a manifest that makes a database a
    // folder, a destination below the data folder that is a symbolic link.
    // Where they write comes from the job's snapshot: the settings, the attachments and
    // the WhatsApp folders go below its type folder, the message databases into its data
    // folder under the working names of its history type.
    // A file of a tree the data folder could not take (its disk full, a write refused)
    // leaves the tree's answer as it was, the rest of the tree is still taken, and it is
    // listed in notes' unwritten (when given): a reader shows the file as one to download, but
    // an archive made of the tree would lack it.
    struct UnwrittenFile {
        QString dest;   // where it belonged
        QString cause;
        bool diskFull = false; // its disk was full (no space left for it)
        bool tooLarge = false; // it is larger than the process may write (its file-size limit)
    };
    // What an extraction of trees did to the data folder (when given): the files it could
    // not write, and the files it made there (a caller that gives up on the extraction
    // removes them; files already there are never replaced, so none of them is listed).
    struct ExtractionNotes {
        QList<UnwrittenFile> unwritten;
        QStringList made;
    };
    bool extractFile(BackupRecord& record, const QString& atomPath, const QString& destPath, QString* why = nullptr);
    bool extractFileSetting(BackupRecord& record, const JobContext& job, QString* why = nullptr);
    bool extractFileSMS(BackupRecord& record, const JobContext& job, unsigned sectionIndex, unsigned sectionPercent,
                        unsigned notifyType, QString* why = nullptr);
    bool extractFileMMS(BackupRecord& record, const JobContext& job, unsigned sectionIndex, unsigned sectionPercent,
                        unsigned notifyType, QString* why = nullptr, ExtractionNotes* notes = nullptr);
    bool extractFileWhatsapp(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                             unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS, QString* why = nullptr,
                             ExtractionNotes* notes = nullptr);
    bool extractFileWABusiness(BackupRecord& record, const JobContext& job, unsigned sectionIndex,
                               unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS, QString* why = nullptr,
                               ExtractionNotes* notes = nullptr);
    // The same under their fixed signatures, for a caller without a job (a test, a tool):
    // over the selected row's snapshot (selectedJobContext, model/app_services.h).
    bool extractFileSetting(BackupRecord& record, QString* why = nullptr);
    bool extractFileSMS(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType,
                        QString* why = nullptr);
    bool extractFileMMS(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType,
                        QString* why = nullptr);
    bool extractFileWhatsapp(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                             unsigned notifyType, bool dontLoadMMS, QString* why = nullptr);
    bool extractFileWABusiness(BackupRecord& record, unsigned sectionIndex, unsigned sectionPercent,
                               unsigned notifyType, bool dontLoadMMS, QString* why = nullptr);

    bool copyBackupContent(const BackupRecord& record, const FileAtom* startAtAtom, const QString& toPath,
                           unsigned sectionIndex, unsigned notifyType, QString* why = nullptr);
    bool copyBackupContent(const BackupRecord& record, const QString& fromFileName, const QString& toPath,
                           unsigned sectionIndex, unsigned notifyType, QString* why = nullptr);
    bool decryptBackupContent(const BackupRecord& record, const FileAtom* startAtAtom, const QString& toPath,
                              unsigned sectionIndex, unsigned notifyType, QString* why = nullptr);

    // The local copy and the AtomPath of an attachment path from the message database
    // ("~/Library/SMS/Attachments/..." -> typeFolder "var/mobile/Library/SMS/..."; any
    // other path below typeFolder as it is, leading "/" dropped), joined safely below
    // typeFolder; nullopt for a path that would leave it.
    struct AttachmentPaths {
        QString atomPath;
        QString destPath;
    };
    static std::optional<AttachmentPaths> attachmentPaths(const QString& domain, const QString& attachmentPath,
                                                          const QString& typeFolder);

private:
    // database: a single file that must be an SQLite database once decrypted.
    bool extractTree(BackupRecord& record, const QString& atomPath, const QString& destPath, unsigned sectionIndex,
                     unsigned notifyType, QString* why, bool database = false,
                     ExtractionNotes* notes = nullptr);
    // A file the readers need: its manifest entry (atomPath, may be empty) and, for a
    // plain backup, the stored file of its fixed file id when the entry gives nothing.
    struct FixedFile {
        QString atomPath;
        QString fileId;
        QString dest;
        bool database = false; // an SQLite database (checked once decrypted)
    };
    // Extracts each file in turn; the first decides the answer, the others are taken
    // when they can be.
    bool extractFixedFiles(BackupRecord& record, const std::vector<FixedFile>& files, unsigned sectionIndex,
                           unsigned notifyType, QString* why);
    bool extractGroupAndApp(BackupRecord& record, const QString& groupDomain, const QString& appDomain,
                            const QString& dest, const QList<QPair<QString, QString>>& fallbacks,
                            unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType, bool dontLoadMMS,
                            QString* why, ExtractionNotes* notes);
    void scanFolder(const QString& folder, const QString& mode);
    QVariant setting(const QString& key, const QVariant& def) const;
    void storeSetting(const QString& key, const QVariant& value) const;

    QMap<QString, BackupRecordPtr> backups_;
    int iTunesBackupSymLinkStatus_ = BackupFolderMissing;
};

} // namespace velmor
