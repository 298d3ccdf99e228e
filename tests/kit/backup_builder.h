#pragma once
// Builds iPhone backup folders for tests and benchmarks: Info.plist, Manifest.plist,
// Status.plist, the file index ("Manifest.db" in the two-level layout, "Manifest.mbdb"
// in the flat one) and the stored files, plain or encrypted. Encrypted backups are made
// with OpenSSL alone (PKCS5_PBKDF2_HMAC, EVP_aes_256_wrap, AES-256-CBC with padding),
// independently of the code under test.
#include <QByteArray>
#include <QString>
#include <QSet>
#include <QVariantMap>

#include <vector>

namespace velmor::kit {

class BackupBuilder {
public:
    enum class Layout { TwoLevel, Flat };

    struct Entry {
        QString domain;
        QString relativePath;
        int kind = 1; // 1 file, 2 folder, 4 symbolic link (Manifest.db numbering)
        QByteArray contents;
        int protectionClass = 3;
        // Overrides for hostile entries: the file id written in the index (empty: the
        // real SHA-1), the stored file's name in the folder (empty: the file id), and the
        // "file" keyed archive (used as given when set).
        QString fileId;
        QString storedName;
        QByteArray fileBlob;
        bool customBlob = false;
        bool noStoredFile = false;
    };

    explicit BackupBuilder(Layout layout = Layout::TwoLevel) : layout_(layout) {}

    // A regular file; its folders and domain root are added as folder entries.
    BackupBuilder& file(const QString& domain, const QString& relativePath, const QByteArray& contents,
                        int protectionClass = 3);
    BackupBuilder& folder(const QString& domain, const QString& relativePath);
    BackupBuilder& link(const QString& domain, const QString& relativePath);
    // An entry taken as it is (no folders added).
    BackupBuilder& entry(const Entry& e);

    // Encrypts the backup with the password: generation 2 (DPSL/DPIC, then SALT/ITER)
    // or generation 1 (SALT/ITER only). Small iteration counts unless set.
    BackupBuilder& encrypted(const QString& password, int generation = 2);
    quint32 iter = 3;
    quint32 dpic = 5;

    // Status.plist "Version" (default "3.3" for generation 2, "2.4" otherwise).
    QString statusVersion;
    // Info.plist and Manifest.plist "Lockdown" values.
    QVariantMap info;
    QVariantMap lockdown;
    // The manifest database's header says WAL (write and read versions 2).
    bool walHeader = false;
    // 16 bytes that are no valid padding after the manifest database's last page.
    bool trailingBlock = false;
    // A named pipe in Manifest.db's place (Manifest.plist still names the manifest key).
    bool manifestIsPipe = false;
    // Leave out Manifest.plist / write a Manifest.mbdb whose magic is wrong.
    bool noManifestPlist = false;
    // The flat layout indexed by a Manifest.db and no Manifest.mbdb, as some copying
    // tools leave a backup; no index at all.
    bool manifestDbInFlatFolder = false;
    bool noIndex = false;
    // An encrypted backup whose Manifest.plist says "IsEncrypted" false.
    bool claimNotEncrypted = false;
    // Replaces the keybag bytes written to Manifest.plist.
    QByteArray keybagOverride;
    bool overrideKeybag = false;

    // Writes the backup into folder (created); answers false with a reason.
    bool writeTo(const QString& folder, QString* error = nullptr);

    // After writeTo: what a test may compare against.
    const QByteArray& keybagBytes() const { return keybag_; }
    QByteArray classKey(int protectionClass) const;
    // The plain Manifest.db bytes written (before encryption).
    const QByteArray& manifestDbBytes() const { return manifestDb_; }

    // The file id of domain and path: SHA-1 of "domain-path", lower-case hex.
    static QString fileIdOf(const QString& domain, const QString& relativePath);
    // OpenSSL's own RFC 3394 wrap (EVP_aes_256_wrap).
    static QByteArray opensslWrap(const QByteArray& kek, const QByteArray& key);
    // AES-256-CBC, zero IV, PKCS#7 padding: how the phone encrypts a backup file.
    static QByteArray encryptFile(const QByteArray& key, const QByteArray& plain);
    // A database as far as an encrypted database's decryption checks it: a 100-byte header
    // (its magic and 512-byte pages), then tail, zero-filled to whole pages.
    static QByteArray databaseBytes(const QByteArray& tail);
    // Big-endian keybag item.
    static QByteArray keybagItem(const char* tag, const QByteArray& value);
    static QByteArray be32(quint32 v);

private:
    void addFolders(const QString& domain, const QString& relativePath);
    bool hasEntry(const QString& domain, const QString& relativePath) const;
    QByteArray makeKeybag();
    QByteArray fileKeyedArchive(const Entry& e, const QByteArray& wrappedKey) const;
    bool writeManifestDb(const QString& folder, const std::vector<QByteArray>& wrappedKeys, QString* error);
    bool writeManifestMbdb(const QString& folder, const std::vector<QByteArray>& wrappedKeys, QString* error);

    Layout layout_;
    std::vector<Entry> entries_;
    QSet<QString> keys_;
    bool encrypted_ = false;
    int generation_ = 2;
    QString password_;
    QByteArray keybag_;
    QByteArray classKeys_[12];
    QByteArray manifestDb_;
    QByteArray manifestKeyField_;
};

} // namespace velmor::kit
