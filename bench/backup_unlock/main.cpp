// Unlocks an iPhone backup, decrypts its manifest and extracts the message, address
// book and settings files into OUT_FOLDER, printing how long the key derivation took
// against a bare OpenSSL PBKDF2 with the same parameters, and the decryption throughput
// against `openssl speed -evp aes-256-cbc -decrypt`.
//
//   backup_unlock BACKUP_FOLDER PASSWORD OUT_FOLDER
//
// Each timing is taken VELMOR_BENCH_REPEAT times (default 3), ours and the reference in
// turn, and the best of each is reported: the machine may be shared. The decrypted
// manifest goes to OUT_FOLDER, so that the backup folder is left as it was.
//
// Exit status: 0 done, 1 usage, 2 no readable backup at BACKUP_FOLDER, 3 damaged
// backup, 4 wrong password, 5 extraction failed, 6 done, but the manifest's file list
// was damaged (its read report is printed on standard error). An empty PASSWORD serves a plain
// backup. Neither the password nor any key is printed.
#include "backup/history_model_itunes.h"
#include "../bench_roles.h"
#include "platform/crypto.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace velmor;

namespace {

int fail(int status, const QString& message)
{
    std::fprintf(stderr, "backup_unlock: %s\n", qPrintable(message));
    return status;
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

quint32 be32(const QByteArray& v)
{
    return v.size() < 4 ? 0
                        : (quint32(quint8(v[0])) << 24) | (quint32(quint8(v[1])) << 16) |
                              (quint32(quint8(v[2])) << 8) | quint32(quint8(v[3]));
}

// The same derivation done with nothing but OpenSSL.
double barePbkdf2Seconds(const Keybag& keybag, const QByteArray& password, bool v2)
{
    unsigned char first[32];
    unsigned char key[32];
    const QByteArray salt = keybag.attrs.value("SALT");
    QElapsedTimer t;
    t.start();
    const unsigned char* stage1 = reinterpret_cast<const unsigned char*>(password.constData());
    int stage1Length = int(password.size());
    if (v2) {
        const QByteArray dpsl = keybag.attrs.value("DPSL");
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(dpsl.constData()), int(dpsl.size()),
                          int(be32(keybag.attrs.value("DPIC"))), EVP_sha256(), 32, first);
        stage1 = first;
        stage1Length = 32;
    }
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(stage1), stage1Length,
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                      int(be32(keybag.attrs.value("ITER"))), EVP_sha1(), 32, key);
    return seconds(t);
}

// `openssl speed -evp aes-256-cbc -decrypt` on 0x80000-byte blocks, in bytes per second;
// 0 when it cannot be run.
double opensslSpeed()
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-cbc"),
                                        QStringLiteral("-decrypt"), QStringLiteral("-seconds"), QStringLiteral("3"),
                                        QStringLiteral("-bytes"), QString::number(0x80000)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return 0;
    const QString text = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Last line: "AES-256-CBC   5123456.78k" (thousands of bytes per second).
    const QRegularExpression last(QStringLiteral("([0-9.]+)k\\s*$"));
    const auto m = last.match(text.trimmed());
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 : 0;
}

// In-memory decryption of size bytes in 0x80000-byte chunks with the same decryptor the
// backup files go through, in bytes per second.
double decryptorSpeed(qint64 size)
{
    crypto::AesCbcDecryptor d;
    d.init(QByteArray(32, '\x01'), QByteArray(16, '\0'));
    const QByteArray chunk(0x80000, '\x5a');
    QByteArray plain(0x80000 + 16, Qt::Uninitialized);
    qsizetype length = 0;
    QElapsedTimer t;
    t.start();
    for (qint64 done = 0; done < size; done += chunk.size())
        (void)d.update(chunk.constData(), chunk.size(), plain.data(), &length);
    return double(size) / seconds(t);
}

// The bare reference for a file: read 0x80000-byte chunks, decrypt them with OpenSSL's
// EVP AES-256-CBC (padding off) and write them out, in seconds; -1 on failure.
double bareFileDecryptSeconds(const QString& input, const QString& output, const QByteArray& key)
{
    QElapsedTimer t;
    t.start();
    std::FILE* in = std::fopen(QFile::encodeName(input).constData(), "rb");
    std::FILE* out = std::fopen(QFile::encodeName(output).constData(), "wb");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    bool ok = in && out && ctx &&
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           iv) == 1;
    if (ok)
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> chunk(0x80000), plain(0x80000 + 16);
    while (ok) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got == 0)
            break;
        int length = 0;
        ok = EVP_DecryptUpdate(ctx, plain.data(), &length, chunk.data(), int(got)) == 1 &&
             std::fwrite(plain.data(), 1, size_t(length), out) == size_t(length);
    }
    EVP_CIPHER_CTX_free(ctx);
    if (in)
        std::fclose(in);
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok ? seconds(t) : -1;
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

int repeats()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VELMOR_BENCH_REPEAT", &ok);
    return ok && n > 0 ? n : 3;
}

// The message database's stored file and its wrapped key, for the file decryption timing.
struct StoredFile {
    QString path;
    QByteArray key;
};

std::optional<StoredFile> messageDatabase(const BackupRecord& record)
{
    const QString atomPath = QStringLiteral("HomeDomain/Library/SMS/sms.db");
    const QString stored = historyModeliTunes::GetAtomFileName(record, atomPath);
    const BackupFileIndex* index = record.index();
    if (stored.isEmpty() || !index || !record.keybag)
        return std::nullopt;
    const auto wrapped = historyModeliTunes::wrappedFileKey(*index->value(atomPath));
    if (!wrapped)
        return std::nullopt;
    const QByteArray key =
        historyModeliTunes::unwrapKeyForClass(*record.keybag, quint64(wrapped->first), wrapped->second);
    if (key.isEmpty())
        return std::nullopt;
    return StoredFile{stored, key};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(1, QStringLiteral("usage: backup_unlock BACKUP_FOLDER PASSWORD OUT_FOLDER"));
    const QString folder = QDir::cleanPath(QFileInfo(args[1]).absoluteFilePath()) + '/';
    const QString password = args[2];
    const QString out = QDir::cleanPath(QFileInfo(args[3]).absoluteFilePath()) + '/';
    if (!QFileInfo(folder).isDir())
        return fail(2, QStringLiteral("no backup folder at %1").arg(folder));
    if (!files::ensureFolder(out))
        return fail(1, QStringLiteral("cannot create %1").arg(out));
    // The data folder is OUT_FOLDER, read as a backup row.
    bench::BenchRoles roles(out, HistoryIndexCellBackup);
    const QString typeFolder = roles.getDeviceTypeDataDir(false);
    const int n = repeats();

    historyModeliTunes catalogue;
    catalogue.getVar = [](const QString&, const QVariant& d) { return d; };
    catalogue.setVar = [](const QString&, const QVariant&) {};
    catalogue.readiTunesBackup(folder, QStringLiteral("0"));
    const BackupRecordPtr record = catalogue.backup(folder);
    if (!record)
        return fail(2, QStringLiteral("%1 is no iPhone backup (none of its fixed files is there)").arg(folder));

    const bool encrypted = record->encryptionState() == BackupEncryptedLocked;
    if (encrypted) {
        const QByteArray bag =
            record->values.value(QStringLiteral("plist")).toMap().value(QStringLiteral("BackupKeyBag")).toByteArray();
        const Keybag parsed = historyModeliTunes::readiTunesBackupManifestPlistKeybag(bag);
        if (parsed.classKeys.isEmpty())
            return fail(3, QStringLiteral("the backup's keybag is missing or damaged"));
        const bool v2 = historyModeliTunes::usesKeyDerivationV2(*record, parsed);
        auto keybag = std::make_shared<Keybag>(parsed);
        double ours = 0, bare = 0;
        for (int i = 0; i < n; ++i) {
            Keybag attempt = parsed;
            QString error;
            QElapsedTimer t;
            t.start();
            const bool ok = historyModeliTunes::unlockBackupKeybag(*record, attempt, password, &error);
            const double took = seconds(t);
            if (!ok)
                return fail(error.startsWith(QLatin1String("wrong password")) ? 4 : 3, error);
            *keybag = attempt;
            const double reference = barePbkdf2Seconds(parsed, password.toUtf8(), v2);
            ours = i == 0 ? took : qMin(ours, took);
            bare = i == 0 ? reference : qMin(bare, reference);
        }
        const QString counts = v2 ? QStringLiteral("DPIC %1, ITER %2").arg(be32(parsed.attrs.value("DPIC")))
                                          .arg(be32(parsed.attrs.value("ITER")))
                                  : QStringLiteral("ITER %1").arg(be32(parsed.attrs.value("ITER")));
        std::printf("key derivation (generation %d, %s), best of %d: unlock %.3f s; bare OpenSSL PBKDF2 %.3f s; "
                    "ratio %.3f\n",
                    v2 ? 2 : 1, qPrintable(counts), n, ours, bare, ours / bare);
        record->keybag = keybag;

        if (historyModeliTunes::indexedByManifestDB(*record)) {
            const QString decrypted = out + QStringLiteral("Manifest.Decrypted.db");
            QString error;
            QElapsedTimer t;
            t.start();
            if (!historyModeliTunes::decryptManifestDB(folder + QStringLiteral("Manifest.db"), decrypted, *record,
                                                       &error))
                return fail(3, error);
            std::printf("manifest: %.1f MiB decrypted in %.3f s\n", double(sizeOf(decrypted)) / (1 << 20),
                        seconds(t));
            const auto index =
                historyModeliTunes::readiTunesBackupManifestDB(decrypted, &error, &record->manifestReport);
            if (!index)
                return fail(3, QStringLiteral("the decrypted manifest cannot be read: %1").arg(error));
            (record->isiOS10() ? record->db : record->mbdb) = std::make_shared<BackupFileIndex>(*index);
        }
        record->setEncryptionState(BackupUnlocked);
    } else if (!password.isEmpty()) {
        std::printf("the backup is not encrypted; the password is not used\n");
    }

    historyModeliTunes::readiTunesBackupManifestFile(*record);
    const BackupFileIndex* index = record->index();
    // A plain backup without a readable index still gives its files by their fixed ids.
    if ((!index || index->isEmpty()) && encrypted)
        return fail(3, record->manifestReport.complete() ? QStringLiteral("the backup's manifest is missing or damaged")
                                                          : record->manifestReport.text());
    if (!index || index->isEmpty())
        std::printf("the backup's manifest is missing or damaged: its files are taken by their fixed ids\n");
    if (!record->manifestReport.complete())
        std::fprintf(stderr, "damaged manifest:\n%s\n", qPrintable(record->manifestReport.text()));

    // The databases go to the data folder, the settings files to the backup type's folder.
    const QStringList written = {out + "su.bws", out + "au.bws", out + "iu.bws",
                                 typeFolder + ".GlobalPreferences.plist", typeFolder + "com.apple.UIKit.plist",
                                 typeFolder + "com.apple.TelephonyUtilities.plist",
                                 typeFolder + "com.apple.messages.pinning.plist"};
    for (const QString& path : written)
        QFile::remove(path); // the plain copy never replaces a file
    QElapsedTimer t;
    t.start();
    QString why;
    const bool settings = catalogue.extractFileSetting(*record, &why);
    if (!why.isEmpty())
        return fail(5, why);
    const bool sms = catalogue.extractFileSMS(*record, 1, 100, ProgressNotifyNone, &why);
    const double took = seconds(t);
    if (!sms)
        return fail(5, why.isEmpty() ? QStringLiteral("the backup holds no message database") : why);
    if (!settings)
        std::printf("no phone settings in this backup\n");
    qint64 bytes = 0;
    for (const QString& path : written)
        bytes += sizeOf(path);
    std::printf("extraction of the message, address book and settings files: %.1f MiB in %.3f s = %.0f MB/s (%s)\n",
                double(bytes) / (1 << 20), took, double(bytes) / took / 1e6, encrypted ? "decrypted" : "copied");
    if (!encrypted)
        return record->manifestReport.complete() ? 0 : 6;

    // Decryption proper. In memory: the decryptor the extraction uses against
    // `openssl speed`. File to file: AESDecryptCBC_V3 on the message database against
    // the same loop written with bare OpenSSL and stdio, both into OUT_FOLDER.
    const double reference = opensslSpeed();
    // The fastest of a few 1 GiB runs: `openssl speed` itself averages over three seconds.
    double inMemory = 0;
    for (int i = 0; i < n; ++i)
        inMemory = std::max(inMemory, decryptorSpeed(qint64(1) << 30));
    if (reference > 0)
        std::printf("decryption in memory (0x80000-byte chunks), best of %d: %.0f MB/s; openssl speed -evp aes-256-cbc -decrypt "
                    "-bytes 524288: %.0f MB/s; %.0f %% of it\n",
                    n, inMemory / 1e6, reference / 1e6, 100.0 * inMemory / reference);
    else
        std::printf("decryption in memory (0x80000-byte chunks): %.0f MB/s; openssl speed could not be run\n",
                    inMemory / 1e6);
    const auto stored = messageDatabase(*record);
    if (!stored)
        return record->manifestReport.complete() ? 0 : 6;
    const qint64 size = sizeOf(stored->path);
    const QString target = out + QStringLiteral("sms.decrypt-timing");
    const QString bareTarget = out + QStringLiteral("sms.bare-timing");
    double ours = 0, bare = 0;
    for (int i = 0; i < n; ++i) {
        // Both write a new file: freeing an old one's pages is not part of the timing.
        QFile::remove(target);
        QFile::remove(bareTarget);
        QElapsedTimer f;
        f.start();
        QString error;
        if (!historyModeliTunes::AESDecryptCBC_V3(stored->path, target, stored->key, QByteArray(16, '\0'), true,
                                                  &error))
            return fail(5, error);
        const double took = seconds(f);
        const double reference = bareFileDecryptSeconds(stored->path, bareTarget, stored->key);
        ours = i == 0 ? took : qMin(ours, took);
        bare = i == 0 ? reference : qMin(bare, reference);
    }
    QFile::remove(target);
    QFile::remove(bareTarget);
    std::printf("file decryption of the message database (%.1f MiB), best of %d: %.0f MB/s; bare OpenSSL "
                "read-decrypt-write loop: %.0f MB/s; %.0f %% of it; %.0f %% of openssl speed\n",
                double(size) / (1 << 20), n, double(size) / ours / 1e6, bare > 0 ? double(size) / bare / 1e6 : 0.0,
                bare > 0 ? 100.0 * bare / ours : 0.0,
                reference > 0 ? 100.0 * double(size) / ours / reference : 0.0);
    return record->manifestReport.complete() ? 0 : 6;
}
