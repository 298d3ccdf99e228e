// Decryption of the files of an encrypted backup: AES-256-CBC, zero IV, streamed in
// 0x80000-byte chunks; the encrypted "Manifest.db" opens with the manifest key.
#include "backup/history_model_itunes.h"

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/sqlite.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace velmor {

namespace {

constexpr qint64 kChunk = 0x80000;
constexpr qsizetype kBlock = 16;
// The first decrypted bytes kept for the checks: a database's whole header.
constexpr qsizetype kHeadLength = 100;

// Looks at the first decrypted bytes (up to kHeadLength) once the input is read; false
// (with a reason) makes the decryption fail and leave nothing behind.
using HeadCheck = std::function<bool(const QByteArray& head, QString* error)>;
// The same for the length of the result, once the padding is left out.
using LengthCheck = std::function<bool(const QByteArray& head, qint64 length, QString* error)>;
// Says whether a valid padding at the end of plainLength decrypted bytes is padding
// indeed; without a rule it always is.
using PaddingRule = std::function<bool(const QByteArray& head, qint64 plainLength)>;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The output is a files::WholeFile at the destination (whatever is there is replaced, a
// link too, never written through): a failure leaves no partial file and an existing file
// as it was; the data reach the disk as sync says. Every write is
// the system's own, so that a write the disk refused keeps its cause (no room, a quota, a
// file-size limit, an I/O error): a QFile answers a short write with the count alone, and
// its text is then "Unknown error".
class OutputFile {
public:
    OutputFile(const QString& path, files::Sync sync) : file_(path, files::WholeFile::AtName::Replace, sync) {}
    bool open() { return file_.open(); }
    bool write(const char* data, qsizetype n) { return file_.write(data, n); }
    bool commit() { return file_.commit(); }
    // The system's error number of the call that failed.
    int errorNumber() const { return file_.errorNumber(); }
    QString errorString() const { return qt_error_string(file_.errorNumber()); }

private:
    files::WholeFile file_;
};

// The last block of the output is held back until the input ends, so that its padding
// (n bytes of value n, 1 <= n <= 16) can be left out; a last block whose bytes do not
// form a valid padding is written whole. The cipher's output is whole 16-byte blocks: an
// input that is not (a stored file cut short) is refused, never decrypted in part.
bool decryptStream(const QString& inputPath, const QString& outputPath, const QByteArray& key, const QByteArray& iv,
                   bool stripPadding, const HeadCheck& checkHead, const PaddingRule& paddingRule,
                   const LengthCheck& checkLength, QString* error, int* writeError, files::Sync sync)
{
    crypto::AesCbcDecryptor decryptor;
    if (!decryptor.init(key, iv))
        return fail(error, QStringLiteral("the key or IV has the wrong size"));
    // A named pipe in a stored file's place would block an ordinary open for ever.
    QFile in;
    QString why;
    if (!files::openRegularFile(in, inputPath, &why))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(inputPath, why));
    OutputFile out(outputPath, sync);
    const auto notWritten = [&] {
        if (writeError)
            *writeError = out.errorNumber();
        return fail(error, QStringLiteral("cannot write %1: %2").arg(outputPath, out.errorString()));
    };
    if (!out.open())
        return notWritten();

    // plain: the held block at [0, 16), each chunk's output from 16 on, so that the held
    // block and all of the new output but its last block go out in one write.
    std::vector<char> chunk(kChunk);
    std::vector<char> plain(kBlock + kChunk + kBlock);
    char* const held = plain.data();
    char* const output = plain.data() + kBlock;
    qsizetype heldLength = 0;
    qint64 plainLength = 0;
    qint64 inputLength = 0;
    QByteArray head;
    bool lastChunkGaveOutput = false;
    for (;;) {
        const qint64 got = in.read(chunk.data(), kChunk);
        if (got < 0)
            return fail(error, QStringLiteral("cannot read %1: %2").arg(inputPath, in.errorString()));
        if (got == 0)
            break;
        inputLength += got;
        qsizetype length = 0;
        if (!decryptor.update(chunk.data(), got, output, &length))
            return fail(error, QStringLiteral("the decryption failed"));
        lastChunkGaveOutput = length > 0;
        if (length == 0)
            continue; // bytes that do not fill a block wait in the decryptor
        plainLength += length;
        if (head.size() < kHeadLength)
            head.append(output, qMin(length, kHeadLength - head.size()));
        if (!out.write(output - heldLength, heldLength + length - kBlock))
            return notWritten();
        std::memmove(held, output + length - kBlock, kBlock);
        heldLength = kBlock;
    }
    const bool wholeBlocks = decryptor.finish();

    // What the file is (a database's header) is looked at first: a wrong file is not
    // called cut short.
    if (checkHead && !checkHead(head, error))
        return false;
    if (!wholeBlocks)
        return fail(error, QStringLiteral("the stored file is cut short: its %1 bytes are no whole number of "
                                          "%2-byte blocks")
                               .arg(inputLength)
                               .arg(kBlock));
    if (stripPadding && lastChunkGaveOutput && heldLength == kBlock && (!paddingRule || paddingRule(head, plainLength))) {
        const int n = quint8(held[kBlock - 1]);
        bool valid = n >= 1 && n <= kBlock;
        for (int i = 1; valid && i <= n; ++i)
            valid = quint8(held[kBlock - i]) == n;
        if (valid) {
            heldLength -= n;
            plainLength -= n;
        }
    }
    if (checkLength && !checkLength(head, plainLength, error))
        return false;
    if (!out.write(held, heldLength) || !out.commit())
        return notWritten();
    return true;
}

} // namespace

bool historyModeliTunes::AESDecryptCBC_V3(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                          const QByteArray& iv, bool removePkcs5Padding, QString* error,
                                          int* writeError)
{
    // The backup's files extracted into the data folder: made again at every reading.
    return decryptStream(inputPath, outputPath, key, iv, removePkcs5Padding, {}, {}, {}, error, writeError,
                         files::Sync::Never);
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
    if (key.isEmpty()) {
        // Class 3 is the class the phone wraps the manifest key with.
        const QString keybag = classKeyProblem(*record.keybag, 3);
        return fail(error, keybag.isEmpty()
                               ? QStringLiteral("the manifest key does not unwrap with the backup's class keys")
                               : QStringLiteral("the manifest cannot be decrypted: %1").arg(keybag));
    }
    // Kept in the backup's folder beside the manifest: synced as a file of its own.
    if (!decryptDatabase(inputPath, outputPath, key, error, nullptr, files::Sync::EachFile)) {
        if (error)
            error->replace(QStringLiteral("the decrypted file"), QStringLiteral("the decrypted manifest"));
        return false;
    }
    return true;
}

bool historyModeliTunes::decryptDatabase(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                         QString* error, int* writeError, files::Sync sync)
{
    const HeadCheck isSqlite = [](const QByteArray& head, QString* why) {
        if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
            return true;
        return fail(why, head.isEmpty()
                             ? QStringLiteral("the decrypted file is empty (the stored file is cut short or empty)")
                             : QStringLiteral("the decrypted file is no SQLite database (wrong key or damaged file)"));
    };
    // A database is whole pages. Encrypted with padding it gains 1 to 16 bytes, so a
    // decrypted length that is already whole pages carries no padding, and its last
    // bytes stay even when they happen to look like one.
    const PaddingRule notWholePages = [](const QByteArray& head, qint64 plainLength) {
        const SqliteFileHeader header = parseSqliteFileHeader(head);
        return !header.valid || plainLength % header.pageSize != 0;
    };
    // A database is at least its 100-byte header, and, where the header gives its page
    // size, whole pages and no shorter than the size its header gives: anything less was
    // cut off the stored file. One block beyond whole pages is padding the phone left in
    // place (it holds no page data, and the readers leave it out).
    const LengthCheck wholeDatabase = [](const QByteArray& head, qint64 length, QString* why) {
        const auto cut = [&](const QString& how) {
            return fail(why, QStringLiteral("the stored file is cut short: the decrypted database %1").arg(how));
        };
        if (length < kHeadLength)
            return cut(QStringLiteral("is %1 bytes, less than its %2-byte header").arg(length).arg(kHeadLength));
        const SqliteFileHeader header = parseSqliteFileHeader(head);
        if (!header.valid)
            return true; // no page size to measure by; SQLite itself refuses such a header
        if (length < header.pageSize)
            return cut(QStringLiteral("is %1 bytes, less than one page of %2").arg(length).arg(header.pageSize));
        if (length % header.pageSize > kBlock)
            return cut(QStringLiteral("is %1 bytes, no whole number of %2-byte pages").arg(length).arg(header.pageSize));
        if (length < header.expectedSize)
            return cut(QStringLiteral("is %1 of the %2 bytes its header gives").arg(length).arg(header.expectedSize));
        return true;
    };
    return decryptStream(inputPath, outputPath, key, QByteArray(16, '\0'), true, isSqlite, notWholePages,
                         wholeDatabase, error, writeError, sync);
}

} // namespace velmor
