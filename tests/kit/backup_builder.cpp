/*
 * Writes a phone backup folder from a list of entries, optionally encrypted, with switches for
 * unusual variants. Calls such as file(), folder(), link() and encrypted() only record what is
 * wanted; writeTo() does the work. It makes the keybag first, because that fills the class keys
 * which wrap each file's own key, then stores the files, writes the index and ends with the
 * property lists. The wrapped keys travel in a vector parallel to entries_, so entry i and key i
 * must stay aligned. The index comes before Manifest.plist because writing Manifest.db produces
 * the ManifestKey value stored there.
 */
#include "kit/backup_builder.h"

#include "platform/plist.h"
#include "platform/sqlite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include <sys/stat.h>

namespace velmor::kit {

namespace {

// Lets unique_ptr release the cipher context on the early returns too.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// Least significant byte first: 3 becomes 03 00 00 00. The class number in front of a wrapped key
// uses this order in Manifest.db and ManifestKey, whereas the keybag and Manifest.mbdb use be32().
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// Derives 32 bytes, the key size that AES-256 wrapping needs. The digest is a parameter because
// makeKeybag() chains a SHA-256 round into a SHA-1 round.
QByteArray pbkdf2(const EVP_MD* md, const QByteArray& password, const QByteArray& salt, quint32 iterations)
{
    QByteArray out(32, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), int(iterations), md,
                      32, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Creates missing parent folders first, which the two-level layout relies on for its two-character
// subfolders. An existing file is overwritten, and error may be null.
bool writeBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

QByteArray be16(quint16 v)
{
    QByteArray out(2, '\0');
    out[0] = char(v >> 8);
    out[1] = char(v & 0xff);
    return out;
}

// A field is a two-byte big-endian length and its bytes, so "1" becomes 00 01 31. With empty set,
// the length is ff ff and no bytes follow, which marks an absent value as distinct from a
// zero-length one (00 00). Values must therefore be shorter than 65535 bytes.
QByteArray mbdbField(const QByteArray& value, bool empty = false)
{
    if (empty)
        return QByteArray("\xff\xff", 2);
    return be16(quint16(value.size())) + value;
}

} // namespace

// The id is the SHA-1 of "domain-relativePath" in UTF-8, written as 40 lowercase hex digits. It
// serves as both the key in Manifest.db and the default name of the stored file, so both sides
// must compute it here.
QString BackupBuilder::fileIdOf(const QString& domain, const QString& relativePath)
{
    const QByteArray text = domain.toUtf8() + '-' + relativePath.toUtf8();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH).toHex());
}

QByteArray BackupBuilder::be32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[3 - i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// Tag, big-endian length, value: "VERS" with be32(3) takes 4 + 4 + 4 = 12 bytes. The tag must have
// at least four characters, since exactly four are copied.
QByteArray BackupBuilder::keybagItem(const char* tag, const QByteArray& value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

// AES key wrap, whose result is 8 bytes longer than its input: a 32-byte key gives 40 bytes. The
// kek must be 32 bytes and the key a multiple of 8. Any failing step returns an empty array.
QByteArray BackupBuilder::opensslWrap(const QByteArray& kek, const QByteArray& key)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // OpenSSL refuses wrap modes on a context without this flag, so it has to be set before the
    // init call.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Larger than the 8 bytes of growth need; the truncate below cuts it to the real length.
    QByteArray out(key.size() + 16, '\0');
    int len = 0;
    int fin = 0;
    if (!EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr,
                            reinterpret_cast<const unsigned char*>(kek.constData()), nullptr) ||
        !EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(key.constData()), int(key.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin))
        return {};
    out.truncate(len + fin);
    return out;
}

// AES-256-CBC with a zero IV and the default padding, which adds 1 to 16 bytes: 10 bytes become
// 16, 16 become 32, and empty content becomes one block of 16. The IV isn't stored anywhere, so a
// reader has to assume the same one. Returns an empty array on failure.
QByteArray BackupBuilder::encryptFile(const QByteArray& key, const QByteArray& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const unsigned char iv[16] = {};
    QByteArray out(plain.size() + 32, '\0');
    int len = 0;
    int fin = 0;
    if (!EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.constData()), iv) ||
        !EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin))
        return {};
    out.truncate(len + fin);
    return out;
}

// Keys join domain and path with a slash, so a domain's root folder is found under "HomeDomain/".
bool BackupBuilder::hasEntry(const QString& domain, const QString& relativePath) const
{
    return keys_.contains(domain + '/' + relativePath);
}

// Adds the folders above a path, outermost first, skipping those already recorded. For
// "Library/SMS/sms.db" that is the domain root (empty path), "Library" and "Library/SMS"; the last
// part is left to the caller. The path must have at least one part, because removeLast() needs a
// non-empty list.
void BackupBuilder::addFolders(const QString& domain, const QString& relativePath)
{
    QStringList parts = relativePath.split('/', Qt::SkipEmptyParts);
    parts.removeLast();
    QString path;
    if (!hasEntry(domain, path))
        entry(Entry{domain, path, 2});
    for (const QString& part : parts) {
        path = path.isEmpty() ? part : path + '/' + part;
        if (!hasEntry(domain, path))
            entry(Entry{domain, path, 2});
    }
}

// Adding the same path twice records two entries. Both have the same default id, so the later one
// wins in Manifest.db and on disk, while Manifest.mbdb lists both.
BackupBuilder& BackupBuilder::file(const QString& domain, const QString& relativePath, const QByteArray& contents,
                                   int protectionClass)
{
    addFolders(domain, relativePath);
    entry(Entry{domain, relativePath, 1, contents, protectionClass});
    return *this;
}

BackupBuilder& BackupBuilder::folder(const QString& domain, const QString& relativePath)
{
    // An empty path means the domain root, which has no parents and would leave addFolders()
    // without a part to remove.
    if (!relativePath.isEmpty())
        addFolders(domain, relativePath);
    if (!hasEntry(domain, relativePath))
        entry(Entry{domain, relativePath, 2});
    return *this;
}

BackupBuilder& BackupBuilder::link(const QString& domain, const QString& relativePath)
{
    addFolders(domain, relativePath);
    entry(Entry{domain, relativePath, 4});
    return *this;
}

// Records the entry exactly as given, without adding parents or looking for duplicates, so a
// caller can describe an index that the other methods wouldn't produce.
BackupBuilder& BackupBuilder::entry(const Entry& e)
{
    entries_.push_back(e);
    keys_.insert(e.domain + '/' + e.relativePath);
    return *this;
}

BackupBuilder& BackupBuilder::encrypted(const QString& password, int generation)
{
    encrypted_ = true;
    password_ = password;
    generation_ = generation;
    return *this;
}

// Empty for a number outside 0 to 11 and for a class without a key. The keys come from
// makeKeybag(), so they exist only after writeTo() has run with encryption on.
QByteArray BackupBuilder::classKey(int protectionClass) const
{
    return protectionClass >= 0 && protectionClass < 12 ? classKeys_[protectionClass] : QByteArray();
}

// Builds the keybag and, as a side effect, fills classKeys_, which writeTo() and writeManifestDb()
// then use. Everything random is drawn anew, so two runs give different bags.
QByteArray BackupBuilder::makeKeybag()
{
    const QByteArray salt = randomBytes(20);
    const QByteArray dpsl = randomBytes(20);
    const QByteArray password = password_.toUtf8();
    // Generation 2 first stretches the password with SHA-256, dpsl and dpic, then feeds the
    // 32-byte result into the SHA-1 round as its password. Other generations use the SHA-1 round
    // alone. The bag must carry the same salts and counts, or a reader couldn't repeat this.
    const QByteArray passwordKey = generation_ == 2
        ? pbkdf2(EVP_sha1(), pbkdf2(EVP_sha256(), password, dpsl, dpic), salt, iter)
        : pbkdf2(EVP_sha1(), password, salt, iter);

    QByteArray bag = keybagItem("VERS", be32(3)) + keybagItem("TYPE", be32(1)) + keybagItem("UUID", randomBytes(16)) +
                     keybagItem("HMCK", randomBytes(40)) + keybagItem("WRAP", be32(0)) + keybagItem("SALT", salt) +
                     keybagItem("ITER", be32(iter));
    if (generation_ == 2)
        bag += keybagItem("DPWT", be32(1)) + keybagItem("DPIC", be32(dpic)) + keybagItem("DPSL", dpsl);
    // Each class contributes one group that starts with its own UUID item, after the header items
    // above. Class 5 keeps an empty key, so writeTo() stores its files unencrypted.
    for (int cls = 1; cls <= 11; ++cls) {
        if (cls == 5)
            continue; // no class 5 in backup keybags
        classKeys_[cls] = randomBytes(32);
        // Class 6 stands for an entry only the device can unwrap (WRAP 1).
        const quint32 wrap = cls == 6 ? 1 : 2;
        // Class 6 gets 40 random bytes, as long as a real wrapped key. Its files are still
        // encrypted with classKeys_[6], but the password can't recover that key from the bag.
        const QByteArray wrapped = wrap & 2 ? opensslWrap(passwordKey, classKeys_[cls]) : randomBytes(40);
        bag += keybagItem("UUID", randomBytes(16)) + keybagItem("CLAS", be32(quint32(cls))) +
               keybagItem("WRAP", be32(wrap)) + keybagItem("KTYP", be32(0)) + keybagItem("WPKY", wrapped);
    }
    return bag;
}

QByteArray BackupBuilder::fileKeyedArchive(const Entry& e, const QByteArray& wrappedKey) const
{
    // An MBFile keyed archive: $objects[1] holds the metadata; "EncryptionKey" names
    // the NSData object whose "NS.data" is the 4-byte class and the wrapped key.
    QVariantMap metadata{
        {QStringLiteral("$class"), QVariant::fromValue(PlistUid{3})},
        {QStringLiteral("RelativePath"), QVariant::fromValue(PlistUid{2})},
        {QStringLiteral("Size"), qint64(e.contents.size())},
        {QStringLiteral("Mode"), qint64(e.kind == 2 ? 040755 : e.kind == 4 ? 0120755 : 0100644)},
        {QStringLiteral("ProtectionClass"), qint64(e.protectionClass)},
        {QStringLiteral("LastModified"), qint64(1700000000)},
    };
    // The PlistUid numbers are positions in this list, so the order matters: 0 is "$null", 1 the
    // metadata, 2 the path and 3 the class description. An encrypted file adds 4 for the key data
    // and 5 for its class. Inserting an object earlier would shift every reference after it.
    QVariantList objects{QStringLiteral("$null"), metadata, e.relativePath,
                         QVariantMap{{QStringLiteral("$classname"), QStringLiteral("MBFile")},
                                     {QStringLiteral("$classes"), QVariantList{QStringLiteral("MBFile"),
                                                                               QStringLiteral("NSObject")}}}};
    if (!wrappedKey.isEmpty()) {
        // toMap() returns a copy, so the changed map has to be put back into the list.
        QVariantMap meta = objects[1].toMap();
        meta.insert(QStringLiteral("EncryptionKey"), QVariant::fromValue(PlistUid{4}));
        objects[1] = meta;
        // With a 32-byte file key this holds 4 + 40 = 44 bytes. The class is little-endian here,
        // unlike in Manifest.mbdb.
        objects.append(QVariantMap{{QStringLiteral("NS.data"), le32(quint32(e.protectionClass)) + wrappedKey},
                                   {QStringLiteral("$class"), QVariant::fromValue(PlistUid{5})}});
        objects.append(QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSMutableData")},
                                   {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSMutableData"),
                                                                             QStringLiteral("NSData"),
                                                                             QStringLiteral("NSObject")}}});
    }
    const QVariantMap archive{
        {QStringLiteral("$version"), qint64(100000)},
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PlistUid{1})}}},
        {QStringLiteral("$objects"), objects},
    };
    return plist::serialize(archive, plist::Format::Binary);
}

// Builds the database in a scratch folder, reads it back as bytes, applies the header and
// encryption variants, and writes the result to the backup folder. wrappedKeys must have one
// element per entry, empty for an unencrypted one.
bool BackupBuilder::writeManifestDb(const QString& folder, const std::vector<QByteArray>& wrappedKeys,
                                    QString* error)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("Manifest.db"));
    {
        // The inner block closes the statement and the database before the file is read back
        // below.
        SqliteDb db = SqliteDb::openReadWrite(path, true, error);
        if (!db)
            return false;
        // The page size only takes effect if it is set before the first table is created.
        db.exec(QStringLiteral("PRAGMA page_size=4096"));
        db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.exec(QStringLiteral("PRAGMA journal_mode=MEMORY"));
        if (!db.exec(QStringLiteral("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
                                    "flags INTEGER, file BLOB); CREATE TABLE Properties (key TEXT PRIMARY KEY, "
                                    "value BLOB); BEGIN"),
                     error))
            return false;
        SqliteStatement insert(db, QStringLiteral("INSERT OR REPLACE INTO Files VALUES (?, ?, ?, ?, ?)"));
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            // An entry's own fileId takes precedence over the computed one, here and in writeTo(),
            // so that row and stored file agree.
            const QString id = e.fileId.isEmpty() ? fileIdOf(e.domain, e.relativePath) : e.fileId;
            // A custom blob replaces the archive even when it is empty, and an empty one is stored
            // as NULL.
            const QByteArray blob = e.customBlob ? e.fileBlob : fileKeyedArchive(e, wrappedKeys[i]);
            insert.reset();
            insert.bind(1, id).bind(2, e.domain).bind(3, e.relativePath).bind(4, qint64(e.kind));
            if (blob.isEmpty())
                insert.bindNull(5);
            else
                insert.bind(5, blob);
            insert.step();
        }
        if (!db.exec(QStringLiteral("COMMIT"), error))
            return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    manifestDb_ = f.readAll();
    // Bytes 18 and 19 of an SQLite header are the write and read versions, where 2 means WAL. Only
    // the header changes; no -wal file is made.
    if (walHeader) {
        manifestDb_[18] = 2;
        manifestDb_[19] = 2;
    }
    // manifestDb_ keeps the plain database, without the trailing block or encryption added to this
    // copy.
    QByteArray bytes = manifestDb_;
    if (trailingBlock)
        bytes += QByteArray(16, char(0x5a));
    if (encrypted_) {
        const QByteArray manifestKey = randomBytes(32);
        // The trailing block stands for padding the phone left in place: encrypted as
        // it is, so that it survives decryption.
        if (trailingBlock) {
            std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
            const unsigned char iv[16] = {};
            QByteArray out(bytes.size(), '\0');
            int len = 0;
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(manifestKey.constData()), iv);
            // Without padding the input must be a multiple of 16. It is: whole 4096-byte pages
            // plus the 16-byte block. The update call therefore returns all the output, and no
            // final call is needed.
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
            bytes = out.left(len);
        } else {
            bytes = encryptFile(manifestKey, bytes);
        }
        // The manifest key is wrapped with the class 3 key and prefixed with that class number in
        // little-endian order. writeTo() puts the field into Manifest.plist later.
        manifestKeyField_ = le32(3) + opensslWrap(classKeys_[3], manifestKey);
    }
    // A named pipe takes the place of the file and nothing is written to it, so opening it for
    // reading can block. mkfifo fails if the name already exists.
    if (manifestIsPipe) {
        const QString pipe = folder + QStringLiteral("/Manifest.db");
        if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0) {
            if (error)
                *error = QStringLiteral("cannot make the pipe %1").arg(pipe);
            return false;
        }
        return true;
    }
    return writeBytes(folder + QStringLiteral("/Manifest.db"), bytes, error);
}

// Writes the older single-file index: a six-byte header, then the records back to back with no
// count, so one wrong field length would misplace all that follows.
bool BackupBuilder::writeManifestMbdb(const QString& folder, const std::vector<QByteArray>& wrappedKeys,
                                      QString* error)
{
    QByteArray out = QByteArrayLiteral("mbdb") + be16(0x0500);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const quint16 mode = e.kind == 1 ? 0100644 : e.kind == 2 ? 040755 : 0120755;
        out += mbdbField(e.domain.toUtf8());
        out += mbdbField(e.relativePath.toUtf8());
        // A link gets a zero-length target (00 00), while files and folders get the absent marker
        // (ff ff).
        out += mbdbField({}, e.kind != 4);                         // link target
        out += mbdbField({}, true);                                // data hash
        out += wrappedKeys[i].isEmpty() ? mbdbField({}, true)      // encryption key
                                        : mbdbField(be32(quint32(e.protectionClass)) + wrappedKeys[i]);
        out += be16(mode);
        // These fields carry no lengths and are found by position alone: 8 + 5 × 4 = 28 bytes.
        out += QByteArray(8, '\1') + be32(501) + be32(501) + be32(1700000000) + be32(1700000000) + be32(1700000000);
        out += QByteArray(4, '\0') + be32(quint32(e.contents.size())); // file length (8 bytes)
        out += char(e.protectionClass);
        // This count must match the number of name and value pairs that follow.
        out += char(1);                                                  // one property
        out += mbdbField("com.apple.backup.test") + mbdbField("1");
    }
    return writeBytes(folder + QStringLiteral("/Manifest.mbdb"), out, error);
}

// Makes bytes that start like an SQLite file, not a database that can be queried: a 20-byte start,
// zeros up to 100, the tail, then zeros up to a full 512-byte page. A 10-byte tail gives 110 + 402
// = 512 bytes; a 412-byte tail fits exactly, and the outer modulo keeps a further page from being
// added.
QByteArray BackupBuilder::databaseBytes(const QByteArray& tail)
{
    constexpr qsizetype kPage = 512;
    QByteArray out = QByteArray("SQLite format 3\0", 16) + QByteArray("\x02\x00\x01\x01", 4);
    out += QByteArray(100 - out.size(), '\0') + tail;
    out += QByteArray((kPage - out.size() % kPage) % kPage, '\0');
    return out;
}

bool BackupBuilder::writeTo(const QString& folderIn, QString* error)
{
    const QString folder = QDir::cleanPath(folderIn);
    QDir().mkpath(folder);
    // Cleared so that a second writeTo() doesn't carry over fields from the first.
    keybag_.clear();
    manifestKeyField_.clear();
    if (encrypted_)
        keybag_ = makeKeybag();

    // Stored files, and the wrapped per-file keys.
    std::vector<QByteArray> wrappedKeys(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.kind != 1)
            continue;
        QByteArray stored = e.contents;
        // Files of class 0, of a class outside the range or of one without a key stay in plain
        // form, and their empty wrapped key tells the index so.
        if (encrypted_ && e.protectionClass > 0 && e.protectionClass < 12 && !classKeys_[e.protectionClass].isEmpty()) {
            const QByteArray fileKey = randomBytes(32);
            wrappedKeys[i] = opensslWrap(classKeys_[e.protectionClass], fileKey);
            stored = encryptFile(fileKey, e.contents);
        }
        // Tested after the key is made, so the index still describes the file fully although
        // nothing is stored for it.
        if (e.noStoredFile)
            continue;
        const QString id = e.fileId.isEmpty() ? fileIdOf(e.domain, e.relativePath) : e.fileId;
        const QString name = e.storedName.isEmpty() ? id : e.storedName;
        // In the two-level layout a file named "3d0d..." goes into the subfolder "3d"; otherwise
        // it lies directly in the backup folder.
        const QString path = layout_ == Layout::TwoLevel ? folder + '/' + name.left(2) + '/' + name
                                                         : folder + '/' + name;
        if (!writeBytes(path, stored, error))
            return false;
    }

    // The || binds tighter than the ?:, so Manifest.db is written for the two-level layout or on
    // request, and Manifest.mbdb otherwise. Each branch is negated to mean failure.
    if (!noIndex && (layout_ == Layout::TwoLevel || manifestDbInFlatFolder ? !writeManifestDb(folder, wrappedKeys, error)
                                                                          : !writeManifestMbdb(folder, wrappedKeys, error)))
        return false;

    const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    QVariantMap infoPlist{
        {QStringLiteral("Device Name"), QStringLiteral("Test iPhone")},
        {QStringLiteral("Display Name"), QStringLiteral("Test iPhone")},
        {QStringLiteral("Last Backup Date"), date},
        {QStringLiteral("Product Type"), QStringLiteral("iPhone12,1")},
        {QStringLiteral("Product Version"), QStringLiteral("16.1")},
        {QStringLiteral("iTunes Version"), QStringLiteral("12.12")},
        {QStringLiteral("Unique Identifier"), QStringLiteral("00008030-000000000000001E")},
    };
    // The caller's values come last and replace defaults of the same name.
    for (auto it = info.begin(); it != info.end(); ++it)
        infoPlist.insert(it.key(), it.value());
    if (!plist::writeFile(folder + QStringLiteral("/Info.plist"), infoPlist, plist::Format::Xml, error))
        return false;

    if (!noManifestPlist) {
        QVariantMap manifest{
            {QStringLiteral("Version"), QStringLiteral("10.0")},
            {QStringLiteral("Date"), date},
            {QStringLiteral("SystemDomainsVersion"), QStringLiteral("24.0")},
            {QStringLiteral("WasPasscodeSet"), true},
            {QStringLiteral("IsEncrypted"), encrypted_ && !claimNotEncrypted},
            {QStringLiteral("Applications"), QVariantMap{}},
        };
        if (!lockdown.isEmpty())
            manifest.insert(QStringLiteral("Lockdown"), lockdown);
        // An override is written even for an unencrypted backup. claimNotEncrypted changes only
        // the IsEncrypted flag, so the keybag still appears.
        if (encrypted_ || overrideKeybag)
            manifest.insert(QStringLiteral("BackupKeyBag"), overrideKeybag ? keybagOverride : keybag_);
        if (!manifestKeyField_.isEmpty())
            manifest.insert(QStringLiteral("ManifestKey"), manifestKeyField_);
        if (!plist::writeFile(folder + QStringLiteral("/Manifest.plist"), manifest, plist::Format::Binary, error))
            return false;
    }

    // An explicit statusVersion wins; otherwise only an encrypted generation 1 backup reports 2.4.
    const QString version = !statusVersion.isEmpty() ? statusVersion
                                                     : (encrypted_ && generation_ == 1 ? QStringLiteral("2.4")
                                                                                       : QStringLiteral("3.3"));
    const QVariantMap status{
        {QStringLiteral("Version"), version},
        {QStringLiteral("Date"), date.addSecs(60)},
        {QStringLiteral("IsFullBackup"), false},
        {QStringLiteral("SnapshotState"), QStringLiteral("finished")},
    };
    return plist::writeFile(folder + QStringLiteral("/Status.plist"), status, plist::Format::Binary, error);
}

} // namespace velmor::kit
