// Runs the file relay copy's unpacking (gunzip, cpio walk, keep rules) on a dump and
// lists what it kept. The dump is consumed, as the copy does with its own, so the tool
// works on a copy of DUMP in OUT_FOLDER; DUMP itself must be a regular file (a named pipe
// is refused, never waited on).
//
//   file_relay_unpack DUMP OUT_FOLDER [--bsdtar] [--quiet]
//   file_relay_unpack --make DUMP [--entries N]
//
// Kept files go to OUT_FOLDER (databases) and OUT_FOLDER/device/ (SMS parts and attachments).
// The unpacking is timed; with --bsdtar, `bsdtar -xf DUMP` into a fresh folder is timed in
// the same run as the bare counterpart (it inflates the same stream and writes every
// entry), each VELMOR_BENCH_REPEAT times (default 3) in turn, the best of each reported.
// --quiet prints the counts instead of every kept path.
//
// --make writes a gzip-compressed cpio dump shaped as a phone's: the message database
// (one message), an address book and N attachment files (default 100000) under
// ./var/mobile/Library/SMS/Attachments/, with their folders.
//
// Exit status: 0 usable, 1 not usable (no message database that opens, or a damaged
// dump), 2 usage.
#include "backup/file_relay.h"
#include "bench_args.h"
#include "bench_roles.h"
#include "platform/files.h"
#include "platform/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace velmor;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: file_relay_unpack DUMP OUT_FOLDER [--bsdtar] [--quiet]\n"
                         "       file_relay_unpack --make DUMP [--entries N]\n");
    return 2;
}

// Copies DUMP to path; only a regular file is read (a named pipe would block the copy).
bool copyDump(const QString& from, const QString& to)
{
    QFile in;
    QString why;
    if (!files::openRegularFile(in, from, &why)) {
        std::fprintf(stderr, "file_relay_unpack: cannot read the dump %s: %s\n", qPrintable(from), qPrintable(why));
        return false;
    }
    QFile::remove(to);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "file_relay_unpack: cannot write %s: %s\n", qPrintable(to), qPrintable(out.errorString()));
        return false;
    }
    QByteArray buffer(1 << 20, '\0');
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0 || (got > 0 && out.write(buffer.constData(), got) != got)) {
            std::fprintf(stderr, "file_relay_unpack: cannot copy the dump\n");
            return false;
        }
        if (got == 0)
            return true;
    }
}

// One cpio entry of the made dump (a folder when isFolder).
bool writeEntry(archive* a, const QString& name, const QByteArray& contents, bool isFolder = false)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    const QByteArray path = name.toUtf8();
    archive_entry_set_pathname(e.get(), path.constData());
    archive_entry_set_filetype(e.get(), isFolder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), isFolder ? 0755 : 0644);
    archive_entry_set_size(e.get(), isFolder ? 0 : contents.size());
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (archive_write_header(a, e.get()) != ARCHIVE_OK)
        return false;
    return isFolder || contents.isEmpty()
        || archive_write_data(a, contents.constData(), size_t(contents.size())) == contents.size();
}

QByteArray smallMessageDatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    {
        SqliteDb db = SqliteDb::openReadWrite(path, true);
        if (!db || !db.exec(QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
                                           "INSERT INTO message (text) VALUES ('hello');")))
            return {};
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int makeDump(const QString& path, qint64 entries)
{
    const QByteArray sms = smallMessageDatabase();
    if (sms.isEmpty()) {
        std::fprintf(stderr, "file_relay_unpack: cannot make the message database\n");
        return 1;
    }
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_cpio_newc(a.get());
    archive_write_add_filter_gzip(a.get());
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        std::fprintf(stderr, "file_relay_unpack: cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Names as the phone writes them: relative, from "./var/mobile/".
    const QString sms0 = QStringLiteral("./var/mobile/Library/SMS/");
    bool ok = writeEntry(a.get(), sms0 + QStringLiteral("sms.db"), sms)
        && writeEntry(a.get(), QStringLiteral("./var/mobile/Library/AddressBook/AddressBook.sqlitedb"), sms);
    // The phone's layout: Attachments/xx/NN/<guid>/IMG_n.jpg, two hex digits, then two more.
    QString lastFolder;
    for (qint64 i = 0; ok && i < entries; ++i) {
        const QString folder = sms0 + QStringLiteral("Attachments/%1/%2/%3/")
                                          .arg(i % 256, 2, 16, QLatin1Char('0'))
                                          .arg((i / 256) % 16, 2, 10, QLatin1Char('0'))
                                          .arg(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
        if (folder != lastFolder) {
            ok = writeEntry(a.get(), folder.chopped(1), {}, true);
            lastFolder = folder;
        }
        const QByteArray body = QByteArray("attachment ") + QByteArray::number(i) + QByteArray(64, 'j');
        ok = ok && writeEntry(a.get(), folder + QStringLiteral("IMG_%1.jpg").arg(i), body);
    }
    ok = archive_write_close(a.get()) == ARCHIVE_OK && ok;
    if (!ok) {
        std::fprintf(stderr, "file_relay_unpack: cannot write the dump: %s\n", archive_error_string(a.get()));
        return 1;
    }
    std::printf("made %s: the message database, an address book and %lld attachments\n", qPrintable(path),
                static_cast<long long>(entries));
    return 0;
}

// `bsdtar -xf dump` into a fresh folder below work: seconds, or -1 when it did not run.
double bsdtarSeconds(const QString& dump, const QString& work)
{
    const QString into = work + QStringLiteral("/bsdtar");
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    QProcess tar;
    tar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    tar.start(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), dump, QStringLiteral("-C"), into});
    if (!tar.waitForFinished(-1) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return -1;
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    QDir(into).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchRoles roles;
    const bench::BenchArgs args(argc, argv, {QStringLiteral("--bsdtar"), QStringLiteral("--quiet")},
                                {QStringLiteral("--make"), QStringLiteral("--entries")});
    if (!args.ok())
        return usage();
    if (args.has(QStringLiteral("--make"))) {
        const qint64 entries = args.number(QStringLiteral("--entries"), 100000);
        if (!args.positional().isEmpty() || entries < 0)
            return usage();
        return makeDump(args.value(QStringLiteral("--make")), entries);
    }
    if (args.positional().size() != 2 || args.has(QStringLiteral("--entries")))
        return usage();
    const QString given = args.positional().at(0);
    const QString out = args.positional().at(1);
    QDir().mkpath(out);
    const QString dump = out + QStringLiteral("/AppleMobileBackup.dump");
    bool compare = args.has(QStringLiteral("--bsdtar"));
    const int repeat = qEnvironmentVariableIntValue("VELMOR_BENCH_REPEAT");
    const int runs = compare ? (repeat > 0 ? repeat : 3) : 1;

    filerelay::UnpackResult r;
    double best = -1;
    double bestTar = -1;
    for (int i = 0; i < runs; ++i) {
        QDir(out + QStringLiteral("/device")).removeRecursively();
        if (!copyDump(given, dump))
            return 1;
        QElapsedTimer t;
        t.start();
        r = filerelay::unpackFileRelay(dump, out + '/', out + QStringLiteral("/device/"));
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        best = best < 0 ? seconds : std::min(best, seconds);
        if (compare) {
            const double tar = bsdtarSeconds(given, out);
            if (tar < 0) {
                std::fprintf(stderr, "file_relay_unpack: bsdtar -xf did not run on the dump\n");
                compare = false;
            } else {
                bestTar = bestTar < 0 ? tar : std::min(bestTar, tar);
            }
        }
    }
    if (args.has(QStringLiteral("--quiet"))) {
        std::printf("kept %lld files, refused %lld entries\n", static_cast<long long>(r.kept.size()),
                    static_cast<long long>(r.refused.size()));
    } else {
        for (const QString& k : r.kept)
            std::printf("kept %s\n", qPrintable(k));
        for (const QString& k : r.refused)
            std::printf("refused %s\n", qPrintable(k));
    }
    std::printf("unpacking: %.3f s", best);
    if (compare && bestTar > 0)
        std::printf("; bsdtar -xf of the same dump: %.3f s; %.2f times it (best of %d each)", bestTar,
                    best / bestTar, runs);
    std::printf("\nusable: %s\n", r.ok ? "yes" : "no");
    std::fflush(stdout);
    return r.ok ? 0 : 1;
}
