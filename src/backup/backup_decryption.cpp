// Decryption of the files of an encrypted backup: AES-256-CBC, zero IV, streamed in
// 0x80000-byte chunks; the encrypted "Manifest.db" opens with the manifest key.
#include "backup/history_model_itunes.h"

#include "platform/crypto.h"

#include <QFile>
#include <QSaveFile>

#include <functional>

namespace velmor {

namespace {

constexpr qint64 kChunk = 0x80000;
constexpr qsizetype kBlock = 16;

using HeadCheck = std::function<bool(const QByteArray& head, QString* error)>;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The last block of the output is held back until the input ends, so that its padding
// (n bytes of value n, 1 <= n <= 16) can be left out; a last block whose bytes do not
// form a valid padding is written whole.
bool decryptStream(const QString& inputPath, const QString& outputPath, const QByteArray& key, const QByteArray& iv,
                   bool stripPadding, const HeadCheck& checkHead, QString* error)
{
    crypto::AesCbcDecryptor decryptor;
    if (!decryptor.init(key, iv))
        return fail(error, QStringLiteral("the key or IV has the wrong size"));
    QFile in(inputPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(inputPath, in.errorString()));
    QSaveFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));

    QByteArray held;
    QByteArray head;
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                return fail(error, QStringLiteral("cannot read %1: %2").arg(inputPath, in.errorString()));
            }
            break;
        }
        const auto plain = decryptor.update(chunk);
        if (!plain) {
            out.cancelWriting();
            return fail(error, QStringLiteral("the decryption failed"));
        }
        if (plain->isEmpty())
            continue;
        if (head.size() < kBlock)
            head += plain->left(kBlock - head.size());
        const qsizetype now = plain->size() - kBlock;
        if (out.write(held) != held.size() || out.write(plain->constData(), now) != now) {
            out.cancelWriting();
            return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));
        }
        held = plain->right(kBlock);
    }
    // Bytes that do not fill a last block cannot be decrypted and are dropped.
    decryptor.finish();

    if (checkHead && !checkHead(head, error)) {
        out.cancelWriting();
        return false;
    }
    if (stripPadding && !held.isEmpty()) {
        const int n = quint8(held.back());
        bool valid = n >= 1 && n <= kBlock;
        for (int i = 1; valid && i <= n; ++i)
            valid = quint8(held[held.size() - i]) == n;
        if (valid)
            held.chop(n);
    }
    if (out.write(held) != held.size() || !out.commit())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));
    return true;
}

} // namespace

bool historyModeliTunes::AESDecryptCBC_V3(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                          const QByteArray& iv, bool removePkcs5Padding, QString* error)
{
    return decryptStream(inputPath, outputPath, key, iv, removePkcs5Padding, {}, error);
}

bool historyModeliTunes::decryptManifestDB(const QString& inputPath, const QString& outputPath,
                                           const BackupRecord& record, QString* error)
{
    // "ManifestKey": a 4-byte protection class (not used), then the 40-byte wrapped key.
    const QByteArray manifestKey = record.values.value(QStringLiteral("plist")).toMap()
                                       .value(QStringLiteral("ManifestKey")).toByteArray();
    if (manifestKey.size() < 44)
        return fail(error, QStringLiteral("the backup has no usable ManifestKey"));
    if (!record.keybag)
        return fail(error, QStringLiteral("the backup is not unlocked"));
    const QByteArray wrapped = manifestKey.mid(4, 40);
    QByteArray key = unwrapKeyForClass(*record.keybag, 3, wrapped);
    if (key.isEmpty())
        key = unwrapKeyForClass(*record.keybag, 4, wrapped);
    if (key.isEmpty())
        return fail(error, QStringLiteral("the manifest key does not unwrap with the backup's class keys"));
    const HeadCheck isSqlite = [](const QByteArray& head, QString* why) {
        if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
            return true;
        return fail(why, QStringLiteral("the decrypted manifest is no SQLite database (wrong key or damaged file)"));
    };
    return decryptStream(inputPath, outputPath, key, QByteArray(16, '\0'), true, isSqlite, error);
}

} // namespace velmor
