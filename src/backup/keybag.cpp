// The keybag of an encrypted backup ("BackupKeyBag" of Manifest.plist) and the unlock:
// the password key by PBKDF2 in the two generations backups use, and the class keys
// unwrapped with AES key wrap (RFC 3394). Nothing here logs a password or a key.
#include "backup/history_model_itunes.h"

#include "platform/byte_cursor.h"
#include "platform/crypto.h"
#include "platform/plist.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace velmor {

Q_LOGGING_CATEGORY(lcKeybag, "velmor.backup.keybag")


namespace {

// An unsigned big-endian integer of 1, 2, 4 or 8 bytes; any other size gives 0.
quint64 getIntFromData(const QByteArray& data)
{
    const qsizetype n = data.size();
    if (n != 1 && n != 2 && n != 4 && n != 8)
        return 0;
    ByteCursor c(data);
    return c.uintBE(size_t(n)).value_or(0);
}

// Files the entry under its class number. An entry without a class id of 1, 2, 4 or 8
// bytes is filed under 0, and one whose number came before replaces that entry: both
// are noted, since a file of the class then finds no key and the cause is the keybag's.
void closeClassEntry(Keybag& keybag, ClassKey& entry, int& entries)
{
    if (entry.isEmpty())
        return;
    ++entries;
    const QByteArray id = entry.value("CLAS");
    const quint64 number = getIntFromData(id);
    if (!entry.contains("CLAS"))
        keybag.classIdDamage << QStringLiteral("class entry %1 has no class id (read as 0)").arg(entries);
    else if (number == 0 && id.size() != 1 && id.size() != 2 && id.size() != 4 && id.size() != 8)
        keybag.classIdDamage << QStringLiteral("class entry %1 has a class id of %2 bytes (read as 0)")
                                    .arg(entries)
                                    .arg(id.size());
    if (keybag.classKeys.contains(number))
        keybag.classIdDamage << QStringLiteral("class entry %1 has the class id %2 of an entry before it, which it "
                                               "replaces")
                                    .arg(entries)
                                    .arg(number);
    keybag.classKeys.insert(number, entry);
    entry.clear();
}

// Zeroes a derived key when it goes out of scope.
struct WipedKey {
    QByteArray bytes;
    ~WipedKey()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// A keybag iteration count ("ITER", "DPIC"): 4 bytes big-endian, between 1 and the bound.
std::optional<quint32> iterationCount(const Keybag& keybag, const char* tag, QString* error)
{
    const QByteArray value = keybag.attrs.value(tag);
    if (value.size() < 4) {
        if (error)
            *error = QStringLiteral("the keybag has no %1").arg(QLatin1String(tag));
        return std::nullopt;
    }
    ByteCursor c(value);
    const quint32 n = c.u32be().value_or(0);
    if (n == 0 || n > historyModeliTunes::kMaxKeybagIterations) {
        if (error)
            *error = QStringLiteral("the keybag's iteration count %1 = %2 is outside 1..%3; the backup is damaged")
                         .arg(QLatin1String(tag))
                         .arg(n)
                         .arg(historyModeliTunes::kMaxKeybagIterations);
        return std::nullopt;
    }
    return n;
}

// Unwraps the class keys wrapped by the password. A wrong password unwraps none of them;
// a wrapped key of the wrong length, one that fails where others unwrap, or no key wrapped
// by the password at all (which any password would "unlock") is a damaged keybag.
bool unwrapClassKeys(Keybag& keybag, const QByteArray& passwordKey, QString* error)
{
    auto damaged = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("the keybag is damaged: %1").arg(why);
        return false;
    };
    if (!keybag.damage.isEmpty())
        return damaged(keybag.damage);
    int wrapped = 0;
    for (auto it = keybag.classKeys.cbegin(); it != keybag.classKeys.cend(); ++it) {
        if (!(getIntFromData(it->value("WRAP")) & 2))
            continue;
        ++wrapped;
        const qsizetype size = it->value("WPKY").size();
        if (size != 40)
            return damaged(QStringLiteral("class key %1 is %2 bytes long, not 40").arg(it.key()).arg(size));
    }
    if (wrapped == 0)
        return damaged(QStringLiteral("no class key is wrapped by the password"));
    QList<quint64> failed;
    int unwrapped = 0;
    for (auto it = keybag.classKeys.begin(); it != keybag.classKeys.end(); ++it) {
        ClassKey& entry = it.value();
        if (!(getIntFromData(entry.value("WRAP")) & 2))
            continue;
        const QByteArray key = historyModeliTunes::AESUnwrap(passwordKey, entry.value("WPKY"));
        if (key.isEmpty()) {
            failed << it.key();
            continue;
        }
        entry.insert("KEY", key);
        ++unwrapped;
    }
    if (failed.isEmpty())
        return true;
    for (ClassKey& entry : keybag.classKeys)
        entry.remove("KEY");
    if (unwrapped > 0)
        return damaged(QStringLiteral("class key %1 does not unwrap with the password that unwraps the others")
                           .arg(failed.first()));
    if (error)
        *error = QStringLiteral("wrong password: class key %1 does not unwrap").arg(failed.first());
    return false;
}

} // namespace

Keybag historyModeliTunes::readiTunesBackupManifestPlistKeybag(const QByteArray& data)
{
    Keybag keybag;
    ClassKey current;
    int entries = 0;
    bool haveUuid = false;
    ByteCursor c(data);
    // Items: 4-byte tag, 4-byte big-endian length, value. An item running past the end
    // ends the parse; the items before it count.
    while (!c.atEnd()) {
        const auto tag = c.byteArray(4);
        const auto length = c.u32be();
        if (!tag || !length) {
            keybag.damage = QStringLiteral("a record is cut short");
            break;
        }
        const auto value = c.byteArray(*length);
        if (!value) {
            keybag.damage = QStringLiteral("record %1 is cut short").arg(QString::fromLatin1(*tag));
            break;
        }
        if (*tag == "TYPE") {
            keybag.type = *value;
        } else if (*tag == "UUID") {
            if (!haveUuid) {
                keybag.uuid = *value;
                haveUuid = true;
            } else {
                closeClassEntry(keybag, current, entries);
                current.insert("UUID", *value);
            }
        } else if (*tag == "WRAP") {
            if (!keybag.hasWrap) {
                keybag.wrap = *value;
                keybag.hasWrap = true;
            } else {
                current.insert("WRAP", *value);
            }
        } else if (*tag == "CLAS" || *tag == "WPKY" || *tag == "KTYP" || *tag == "PBKY") {
            current.insert(*tag, *value);
        } else {
            keybag.attrs.insert(*tag, *value);
        }
    }
    closeClassEntry(keybag, current, entries);
    return keybag;
}

bool historyModeliTunes::unlockWithPasscode(Keybag& keybag, const QString& passcode, QString* error)
{
    const auto iter = iterationCount(keybag, "ITER", error);
    if (!iter)
        return false;
    if (!keybag.attrs.contains("SALT")) {
        if (error)
            *error = QStringLiteral("the keybag has no SALT");
        return false;
    }
    WipedKey password{passcode.toUtf8()};
    WipedKey key{crypto::pbkdf2HmacSha1(password.bytes, keybag.attrs.value("SALT"), *iter, 32)};
    if (key.bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("the key derivation failed");
        return false;
    }
    return unwrapClassKeys(keybag, key.bytes, error);
}

bool historyModeliTunes::unlockWithPasscodeV2(Keybag& keybag, const QString& passcode, QString* error)
{
    const auto iter = iterationCount(keybag, "ITER", error);
    if (!iter)
        return false;
    const auto dpic = iterationCount(keybag, "DPIC", error);
    if (!dpic)
        return false;
    for (const char* tag : {"SALT", "DPSL"}) {
        if (!keybag.attrs.contains(tag)) {
            if (error)
                *error = QStringLiteral("the keybag has no %1").arg(QLatin1String(tag));
            return false;
        }
    }
    WipedKey password{passcode.toUtf8()};
    WipedKey first{crypto::pbkdf2HmacSha256(password.bytes, keybag.attrs.value("DPSL"), *dpic, 32)};
    WipedKey key;
    if (!first.bytes.isEmpty())
        key.bytes = crypto::pbkdf2HmacSha1(first.bytes, keybag.attrs.value("SALT"), *iter, 32);
    if (key.bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("the key derivation failed");
        return false;
    }
    return unwrapClassKeys(keybag, key.bytes, error);
}

bool historyModeliTunes::usesKeyDerivationV2(const BackupRecord& record)
{
    const auto it = record.values.find(QStringLiteral("statusversion"));
    if (it == record.values.end())
        return true;
    // The numeric value of a text: the number it starts with after leading white space
    // ("4.0.1" is 4, "3.1 beta" 3.1), 0 when it starts with none.
    const QByteArray text = it->toString().toLatin1();
    const char* begin = text.constData();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n')
        ++begin;
    qsizetype n = (*begin == '+' || *begin == '-') ? 1 : 0;
    while (begin[n] >= '0' && begin[n] <= '9')
        ++n;
    if (begin[n] == '.')
        for (++n; begin[n] >= '0' && begin[n] <= '9'; ++n) {
        }
    bool ok = false;
    const double version = QByteArray(begin, n).toDouble(&ok);
    return (ok ? version : 0.0) > 3.0;
}

bool historyModeliTunes::usesKeyDerivationV2(const BackupRecord& record, const Keybag& keybag)
{
    const bool status = usesKeyDerivationV2(record);
    const bool dpsl = keybag.attrs.contains("DPSL");
    const bool dpic = keybag.attrs.contains("DPIC");
    const bool own = dpsl && dpic ? true : (!dpsl && !dpic ? false : status);
    if (own != status)
        qCWarning(lcKeybag) << "the keybag is of generation" << (own ? 2 : 1) << "though Status.plist says"
                            << (status ? 2 : 1);
    return own;
}

bool historyModeliTunes::unlockBackupKeybag(const BackupRecord& record, Keybag& keybag, const QString& passcode,
                                            QString* error)
{
    return usesKeyDerivationV2(record, keybag) ? unlockWithPasscodeV2(keybag, passcode, error)
                                               : unlockWithPasscode(keybag, passcode, error);
}

QByteArray historyModeliTunes::AESUnwrap(const QByteArray& kek, const QByteArray& wrapped)
{
    // RFC 3394 section 2.2.2, index form: A = C[0], R[i] = C[i]; for j = 5..0 and
    // i = n..1: B = AES-1(K, (A ^ t) | R[i]) with t = n*j+i, A = MSB64(B), R[i] = LSB64(B).
    // Single-block AES-256 decryptions in ECB mode under one key schedule.
    if (kek.size() != 32 || wrapped.size() % 8 != 0 || wrapped.size() < 24)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char*>(kek.constData()), nullptr) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    const int n = int(wrapped.size() / 8) - 1;
    unsigned char a[8];
    std::memcpy(a, wrapped.constData(), 8);
    QByteArray r = wrapped.mid(8);
    unsigned char block[16];
    unsigned char out[32];
    bool ok = true;
    for (int j = 5; ok && j >= 0; --j) {
        for (int i = n; ok && i >= 1; --i) {
            quint64 t = quint64(n) * quint64(j) + quint64(i);
            for (int b = 7; b >= 0; --b, t >>= 8)
                a[b] ^= quint8(t & 0xff);
            std::memcpy(block, a, 8);
            std::memcpy(block + 8, r.constData() + (i - 1) * 8, 8);
            int length = 0;
            ok = EVP_DecryptUpdate(ctx.get(), out, &length, block, 16) == 1 && length == 16;
            if (ok) {
                std::memcpy(a, out, 8);
                r.replace((i - 1) * 8, 8, reinterpret_cast<const char*>(out) + 8, 8);
            }
        }
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(out, sizeof out);
    static const unsigned char kInitialValue[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
    if (!ok || std::memcmp(a, kInitialValue, 8) != 0) {
        OPENSSL_cleanse(r.data(), size_t(r.size()));
        return {};
    }
    return r.left(32);
}

QByteArray historyModeliTunes::unwrapKeyForClass(const Keybag& keybag, quint64 protectClass,
                                                 const QByteArray& persistentKey)
{
    if (persistentKey.size() != 40)
        return {};
    const auto entry = keybag.classKeys.constFind(protectClass);
    if (entry == keybag.classKeys.constEnd() || !entry->contains("KEY"))
        return {};
    return AESUnwrap(entry->value("KEY"), persistentKey);
}

QString historyModeliTunes::classKeyProblem(const Keybag& keybag, quint64 protectClass)
{
    const auto entry = keybag.classKeys.constFind(protectClass);
    if (entry != keybag.classKeys.constEnd() && entry->contains("KEY"))
        return {};
    QString problem = entry == keybag.classKeys.constEnd()
        ? QStringLiteral("the backup's keybag holds no class %1 key").arg(protectClass)
        : QStringLiteral("the class %1 key of the backup's keybag is not unlocked (the password does not wrap it)")
              .arg(protectClass);
    if (!keybag.classIdDamage.isEmpty())
        problem += QStringLiteral("; its class ids are damaged: ") + keybag.classIdDamage.join(QStringLiteral("; "));
    return problem;
}

std::optional<QPair<int, QByteArray>> historyModeliTunes::wrappedFileKey(const FileAtom& atom)
{
    if (atom.source == FileAtom::Source::ManifestMbdb) {
        // "unknown1": 4-byte protection class, then the wrapped key.
        if (atom.unknown1.size() < 4)
            return std::nullopt;
        return QPair<int, QByteArray>(atom.flag, atom.unknown1.mid(4));
    }
    // "file": a keyed archive. $objects[1] is the file's metadata: "ProtectionClass"
    // and "EncryptionKey", a UID naming the $objects entry whose "NS.data" ends in the
    // 40-byte wrapped key (after a 4-byte class).
    if (!atom.hasFile)
        return std::nullopt;
    const auto root = plist::parse(atom.file);
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant objectsValue = root->toMap().value(QStringLiteral("$objects"));
    if (objectsValue.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList objects = objectsValue.toList();
    if (objects.size() < 2 || objects[1].metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap metadata = objects[1].toMap();
    const QVariant protection = metadata.value(QStringLiteral("ProtectionClass"));
    const int type = protection.metaType().id();
    if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::ULongLong &&
        type != QMetaType::UInt)
        return std::nullopt;
    const auto uid = plist::uidValue(metadata.value(QStringLiteral("EncryptionKey")));
    if (!uid || *uid == 0 || *uid >= quint64(objects.size()))
        return std::nullopt;
    const QVariant keyObject = objects[qsizetype(*uid)];
    if (keyObject.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant data = keyObject.toMap().value(QStringLiteral("NS.data"));
    if (data.metaType().id() != QMetaType::QByteArray || data.toByteArray().size() < 40)
        return std::nullopt;
    return QPair<int, QByteArray>(int(protection.toLongLong()), data.toByteArray().right(40));
}

} // namespace velmor
