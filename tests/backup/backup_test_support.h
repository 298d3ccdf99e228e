#pragma once
// Shared steps of the backup tests: a backup folder made by the kit, read into a
// catalogue record, and the unlock that the password prompt performs.
#include "backup/history_model_itunes.h"
#include "kit/backup_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <unistd.h>

namespace velmor::test {

// Writes the builder's backup as "<temp>/UDID/" and reads its catalogue record.
struct BuiltBackup {
    QTemporaryDir dir;
    historyModeliTunes catalogue;
    QString folder;
    BackupRecordPtr record;

    explicit BuiltBackup(kit::BackupBuilder& builder)
    {
        folder = dir.path() + QStringLiteral("/UDID/");
        QString error;
        EXPECT_TRUE(builder.writeTo(folder, &error)) << error.toStdString();
        catalogue.systemBackupFolder = dir.path();
        catalogue.readiTunesBackup(folder, QStringLiteral("0"));
        record = catalogue.backup(folder);
        EXPECT_TRUE(record) << "no catalogue record for " << folder.toStdString();
    }
};

// What the unlock job does with the password: parse the keybag, unlock it with the
// generation the backup takes, decrypt the manifest and mark the record unlocked.
inline bool unlock(BackupRecord& record, const QString& password, QString* error = nullptr)
{
    auto keybag = std::make_shared<Keybag>(historyModeliTunes::readiTunesBackupManifestPlistKeybag(
        record.values.value(QStringLiteral("plist")).toMap().value(QStringLiteral("BackupKeyBag")).toByteArray()));
    if (!historyModeliTunes::unlockBackupKeybag(record, *keybag, password, error))
        return false;
    record.keybag = keybag;
    if (historyModeliTunes::indexedByManifestDB(record) &&
        !historyModeliTunes::decryptManifestDB(record.filepath() + QStringLiteral("Manifest.db"),
                                               record.filepath() + QStringLiteral("Manifest.Decrypted.db"), record,
                                               error))
        return false;
    record.setEncryptionState(BackupUnlocked);
    return true;
}

// Runs step, which must not wait on the named pipe at pipe. One that still runs after 20
// seconds fails the test, and a writer then opens and closes the pipe so that the step
// ends and the test program goes on.
inline bool endsWithin(const QString& pipe, const std::function<bool()>& step)
{
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "still waiting on the named pipe " << pipe.toStdString();
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return done.get();
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder, relative to it, sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace velmor::test
