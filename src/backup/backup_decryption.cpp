// Decryption of the files of an encrypted backup: AES-256-CBC, zero IV, streamed in
// 0x80000-byte chunks; the encrypted "Manifest.db" opens with the manifest key.
#include "backup/history_model_itunes.h"

#include "platform/crypto.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>
#include <vector>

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

// The output goes to a temporary file beside the destination, renamed into place
// once everything is written: a failure leaves no partial file and an existing file
// as it was. (No fsync: these are working copies that can be extracted again.)
class OutputFile {
public:
    explicit OutputFile(const QString& path) : path_(path), file_(path + QStringLiteral(".XXXXXX")) {}
    bool open() { return file_.open(); }
    bool write(const char* data, qsizetype n) { return n == 0 || file_.write(data, n) == n; }
    QString errorString() const { return file_.errorString(); }
    bool commit()
    {
        if (!file_.flush())
            return false;
        file_.close();
        if (::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(path_).constData()) != 0)
            return false;
        file_.setAutoRemove(false);
        return true;
    }

private:
    QString path_;
    QTemporaryFile file_;
};

// The last block of the output is held back until the input ends, so that its padding
// (n bytes of value n, 1 <= n <= 16) can be left out; a last block whose bytes do not
// form a valid padding is written whole. Only the last chunk's output is examined: when
// that chunk is too short to fill a block it gives nothing and nothing is left out.
bool decryptStream(const QString& inputPath, const QString& outputPath, const QByteArray& key, const QByteArray& iv,
                   bool stripPadding, const HeadCheck& checkHead, QString* error)
{
    crypto::AesCbcDecryptor decryptor;
    if (!decryptor.init(key, iv))
        return fail(error, QStringLiteral("the key or IV has the wrong size"));
    QFile in(inputPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(inputPath, in.errorString()));
    OutputFile out(outputPath);
    if (!out.open())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));

    std::vector<char> chunk(kChunk);
    std::vector<char> plain(kChunk + kBlock);
    char held[kBlock];
    qsizetype heldLength = 0;
    QByteArray head;
    bool lastChunkGaveOutput = false;
    for (;;) {
        const qint64 got = in.read(chunk.data(), kChunk);
        if (got < 0)
            return fail(error, QStringLiteral("cannot read %1: %2").arg(inputPath, in.errorString()));
        if (got == 0)
            break;
        qsizetype length = 0;
        if (!decryptor.update(chunk.data(), got, plain.data(), &length))
            return fail(error, QStringLiteral("the decryption failed"));
        lastChunkGaveOutput = length > 0;
        if (length == 0)
            continue; // bytes that do not fill a block wait in the decryptor
        if (head.size() < kBlock)
            head.append(plain.data(), qMin(length, kBlock - head.size()));
        const qsizetype now = length - kBlock;
        if (!out.write(held, heldLength) || !out.write(plain.data(), now))
            return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));
        std::memcpy(held, plain.data() + now, kBlock);
        heldLength = kBlock;
    }
    // Bytes that do not fill a last block cannot be decrypted and are dropped.
    decryptor.finish();

    if (checkHead && !checkHead(head, error))
        return false;
    if (stripPadding && lastChunkGaveOutput && heldLength == kBlock) {
        const int n = quint8(held[kBlock - 1]);
        bool valid = n >= 1 && n <= kBlock;
        for (int i = 1; valid && i <= n; ++i)
            valid = quint8(held[kBlock - i]) == n;
        if (valid)
            heldLength -= n;
    }
    if (!out.write(held, heldLength) || !out.commit())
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
