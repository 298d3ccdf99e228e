// Runs the file relay copy's unpacking (gunzip, cpio walk, keep rules) on a dump and
// lists what it kept. The dump is consumed, as the copy does with its own.
//
//   file_relay_unpack DUMP OUT_FOLDER
//
// Kept files go to OUT_FOLDER (databases) and OUT_FOLDER/device/ (SMS parts and attachments).
#include "backup/file_relay.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: file_relay_unpack DUMP OUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    // Work on a copy so that the given dump stays.
    const QString dump = out + QStringLiteral("/AppleMobileBackup.dump");
    QFile::remove(dump);
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), dump)) {
        std::fprintf(stderr, "cannot copy the dump\n");
        return 1;
    }
    const auto r = velmor::filerelay::unpackFileRelay(dump, out + '/', out + QStringLiteral("/device/"));
    for (const QString& k : r.kept)
        std::printf("kept %s\n", qPrintable(k));
    for (const QString& k : r.refused)
        std::printf("refused %s\n", qPrintable(k));
    std::printf("usable: %s\n", r.ok ? "yes" : "no");
    return r.ok ? 0 : 1;
}
