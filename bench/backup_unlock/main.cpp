// Unlocks an iPhone backup, decrypts its manifest and extracts the message, address
// book and settings files into OUT_FOLDER, printing how long the key derivation took
// against a bare OpenSSL PBKDF2 with the same parameters, and the decryption throughput
// against `openssl speed -evp aes-256-cbc -decrypt`.
//
//   backup_unlock BACKUP_FOLDER PASSWORD OUT_FOLDER
//
// Exit status: 0 done, 1 usage, 2 no readable backup at BACKUP_FOLDER, 3 damaged
// backup, 4 wrong password, 5 extraction failed. An empty PASSWORD serves a plain
// backup. Neither the password nor any key is printed.
#include "backup/history_model_itunes.h"
#include "model/app_services.h"
#include "platform/crypto.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <cstdio>

using namespace velmor;

namespace {

// The data folder is OUT_FOLDER, read as a backup row.
class BenchServices : public AppServices {
public:
    explicit BenchServices(QString folder) : folder_(std::move(folder)) {}
    QString dataFolder() const override { return folder_; }
    QString getDeviceTypeDataDir(int) const override { return folder_; }
    int getCurrentSource() const override { return HistoryIndexCellBackup; }

private:
    QString folder_;
};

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

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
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
    BenchServices services(out);
    installAppServices(&services);

    historyModeliTunes catalogue;
    catalogue.getVar = [](const QString&, const QVariant& d) { return d; };
    catalogue.setVar = [](const QString&, const QVariant&) {};
    catalogue.readiTunesBackup(folder, QStringLiteral("0"));
    const BackupRecordPtr record = catalogue.backup(folder);
    if (!record)
        return fail(2, QStringLiteral("%1 is no iPhone backup (none of its fixed files is there)").arg(folder));

    if (record->encryptionState() == BackupEncryptedLocked) {
        const QByteArray bag =
            record->values.value(QStringLiteral("plist")).toMap().value(QStringLiteral("BackupKeyBag")).toByteArray();
        auto keybag = std::make_shared<Keybag>(historyModeliTunes::readiTunesBackupManifestPlistKeybag(bag));
        if (keybag->classKeys.isEmpty())
            return fail(3, QStringLiteral("the backup's keybag is missing or damaged"));
        const bool v2 = historyModeliTunes::usesKeyDerivationV2(*record);
        QString error;
        QElapsedTimer t;
        t.start();
        const bool ok = v2 ? historyModeliTunes::unlockWithPasscodeV2(*keybag, password, &error)
                           : historyModeliTunes::unlockWithPasscode(*keybag, password, &error);
        const double ours = seconds(t);
        if (!ok)
            return fail(error.startsWith(QLatin1String("wrong password")) ? 4 : 3, error);
        const double bare = barePbkdf2Seconds(*keybag, password.toUtf8(), v2);
        std::printf("key derivation (generation %d, DPIC %u, ITER %u): %.3f s; bare OpenSSL PBKDF2: %.3f s; "
                    "ratio %.3f\n",
                    v2 ? 2 : 1, be32(keybag->attrs.value("DPIC")), be32(keybag->attrs.value("ITER")), ours, bare,
                    ours / bare);
        record->keybag = keybag;

        if (record->isiOS10()) {
            // Decrypted into OUT_FOLDER, so that the backup folder stays as it was.
            const QString decrypted = out + QStringLiteral("Manifest.Decrypted.db");
            t.restart();
            if (!historyModeliTunes::decryptManifestDB(folder + QStringLiteral("Manifest.db"), decrypted, *record,
                                                       &error))
                return fail(3, error);
            std::printf("manifest: %.1f MiB decrypted in %.3f s\n", double(sizeOf(decrypted)) / (1 << 20),
                        seconds(t));
            const auto index = historyModeliTunes::readiTunesBackupManifestDB(decrypted, &error);
            if (!index)
                return fail(3, QStringLiteral("the decrypted manifest cannot be read: %1").arg(error));
            record->db = std::make_shared<BackupFileIndex>(*index);
        }
        record->setEncryptionState(BackupUnlocked);
    } else if (!password.isEmpty()) {
        std::printf("the backup is not encrypted; the password is not used\n");
    }

    historyModeliTunes::readiTunesBackupManifestFile(*record);
    const BackupFileIndex* index = record->index();
    if (!index || index->isEmpty())
        return fail(3, QStringLiteral("the backup's manifest is missing or damaged"));

    for (const char* name : {"su.bws", "au.bws", "iu.bws"})
        QFile::remove(out + QLatin1String(name));
    QElapsedTimer t;
    t.start();
    const bool settings = catalogue.extractFileSetting(*record);
    const bool sms = catalogue.extractFileSMS(*record, 1, 100, ProgressNotifyNone);
    const double took = seconds(t);
    if (!sms)
        return fail(5, QStringLiteral("the message database could not be extracted"));
    if (!settings)
        std::printf("no phone settings in this backup\n");
    qint64 bytes = 0;
    for (const char* name : {"su.bws", "au.bws", "iu.bws", ".GlobalPreferences.plist", "com.apple.UIKit.plist",
                             "com.apple.TelephonyUtilities.plist", "com.apple.messages.pinning.plist"})
        bytes += sizeOf(out + QLatin1String(name));
    const double rate = double(bytes) / took;
    std::printf("extraction: %.1f MiB in %.3f s = %.0f MB/s (%s)\n", double(bytes) / (1 << 20), took, rate / 1e6,
                record->encryptionState() == BackupNotEncrypted ? "copied" : "decrypted");
    if (record->encryptionState() != BackupNotEncrypted) {
        const double reference = opensslSpeed();
        const double inMemory = decryptorSpeed(qint64(1) << 30);
        if (reference > 0)
            std::printf("openssl speed -evp aes-256-cbc -decrypt (0x80000-byte blocks): %.0f MB/s; decryptor of the "
                        "extraction, in memory: %.0f MB/s = %.0f %% of it; whole extraction with file I/O: %.0f %%\n",
                        reference / 1e6, inMemory / 1e6, 100.0 * inMemory / reference, 100.0 * rate / reference);
        else
            std::printf("openssl speed could not be run; decryptor in memory %.0f MB/s\n", inMemory / 1e6);
    }
    return 0;
}
