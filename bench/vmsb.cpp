// VMSB archives: speed against bsdtar, and the writer and readers on any input.
//
//   vmsb [--size MB] [--runs N] [--dir FOLDER]
//        makes a backup source with MB megabytes of attachments (1024 by default: photos
//        and videos that do not compress, some text that does) and measures, in the same
//        run, writing its VMSB archive against `bsdtar --format zip -c` of the same files
//        and unpacking it against `bsdtar -x`; prints the best of N runs (3) and the ratios
//   vmsb --write SOURCE ARCHIVE
//        writes an archive of the data folder SOURCE (its source kind from the database it
//        holds: sms.db, su.bws, sh.bws or fbm.db) and lists the entries
//   vmsb --unpack ARCHIVE OUT_FOLDER [--password P]
//        unpacks a VMSB archive (ZIP or the older serialised form), or with --password a
//        ZIP file, into OUT_FOLDER and lists what it wrote and what it refused
#include "export/vmsb_reader.h"
#include "export/vmsb_writer.h"
#include "archive/zip_reader.h"
#include "model/enums.h"
// The roles a bench tool installs (no progress to show, a data folder of its own), where
// the build has them.
#include "bench_args.h"
#include "bench_roles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace velmor;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vmsb [--size MB] [--runs N] [--dir FOLDER]\n"
                         "       vmsb --write SOURCE ARCHIVE\n"
                         "       vmsb --unpack ARCHIVE OUT_FOLDER [--password P]\n");
    return 2;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fast pseudo-random bytes (incompressible like photo and video data).
void fillNoise(std::vector<char>& buf, quint64& state)
{
    auto* p = reinterpret_cast<quint64*>(buf.data());
    for (size_t i = 0; i < buf.size() / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        p[i] = state;
    }
}

bool writeSized(const QString& path, qint64 size, bool compressible, quint64& state)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<char> buf(1 << 20);
    static const char text[] = "Are you coming tonight? Yes, at eight at the station. Thanks, see you! ";
    for (qint64 left = size; left > 0;) {
        if (compressible) {
            for (size_t i = 0; i < buf.size(); ++i)
                buf[i] = text[(i + quint64(left)) % (sizeof text - 1)];
        } else {
            fillNoise(buf, state);
        }
        const qint64 n = std::min<qint64>(left, qint64(buf.size()));
        if (f.write(buf.data(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// A backup source: su.bws, au.bws and MB megabytes of attachments under backup/.
bool makeSource(const QString& data, qint64 megabytes)
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    if (!writeSized(data + "su.bws", 24 << 20, true, state) || !writeSized(data + "au.bws", 2 << 20, true, state))
        return false;
    const qint64 target = megabytes << 20;
    qint64 made = 0;
    for (int i = 0; made < target; ++i) {
        // Mostly photos of 0.5 to 3 MB, every 25th a video of 20 MB, every 10th a small text file.
        qint64 size;
        QString rel;
        bool compressible = false;
        if (i % 25 == 24) {
            size = 20 << 20;
            rel = QStringLiteral("var/mobile/Library/SMS/Attachments/%1/%2/IMG_%3.MOV").arg(i % 256, 2, 16, QChar('0')).arg(i % 16, 2, 10, QChar('0')).arg(i);
        } else if (i % 10 == 9) {
            size = 64 << 10;
            compressible = true;
            rel = QStringLiteral("var/mobile/Library/SMS/Attachments/%1/%2/note_%3.txt").arg(i % 256, 2, 16, QChar('0')).arg(i % 16, 2, 10, QChar('0')).arg(i);
        } else {
            size = (512 << 10) + qint64(i % 6) * (512 << 10);
            rel = QStringLiteral("var/mobile/Library/SMS/Attachments/%1/%2/IMG_%3.jpeg").arg(i % 256, 2, 16, QChar('0')).arg(i % 16, 2, 10, QChar('0')).arg(i);
        }
        size = std::min(size, target - made);
        if (!writeSized(data + "backup/" + rel, size, compressible, state))
            return false;
        made += size;
    }
    return true;
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(-1)) {
        std::fprintf(stderr, "%s could not run\n", qPrintable(program));
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int benchmark(qint64 megabytes, int runs, const QString& base)
{
    const QString bsdtar = QStringLiteral("bsdtar");
    QTemporaryDir dir(base + "/vmsb-bench-XXXXXX");
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    const QString data = dir.path() + "/data/";
    std::printf("making a source of %lld MB of attachments in %s\n", static_cast<long long>(megabytes), qPrintable(data));
    if (!makeSource(data, megabytes))
        return 1;
    const QString ours = dir.filePath("ours.vmsb");
    const QString theirs = dir.filePath("bsdtar.zip");
    double bestWrite = 1e9, bestBsdWrite = 1e9, bestUnpack = 1e9, bestBsdUnpack = 1e9;
    qint64 inBytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        const VmsbWriteResult w = compressiDeviceVMSB(ours, data, HistoryIndexCellBackup, false, false, 1, 100);
        if (!w.ok) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(w.error));
            return 1;
        }
        bestWrite = std::min(bestWrite, seconds(t0));
        inBytes = w.bytesIn;

        QFile::remove(theirs);
        t0 = std::chrono::steady_clock::now();
        if (!run(bsdtar, {"--format", "zip", "-cf", theirs, "-C", data, "su.bws", "au.bws", "backup"}))
            return 1;
        bestBsdWrite = std::min(bestBsdWrite, seconds(t0));

        const QString outOurs = dir.filePath(QStringLiteral("unpack-ours-%1").arg(r));
        const QString outTheirs = dir.filePath(QStringLiteral("unpack-bsdtar-%1").arg(r));
        QDir().mkpath(outTheirs);
        t0 = std::chrono::steady_clock::now();
        const UnpackResult u = unpackVmsb(ours, outOurs + '/', 1, 50);
        if (!u.ok) {
            std::fprintf(stderr, "unpack failed: %s\n", qPrintable(u.error));
            return 1;
        }
        bestUnpack = std::min(bestUnpack, seconds(t0));
        t0 = std::chrono::steady_clock::now();
        if (!run(bsdtar, {"-xf", ours, "-C", outTheirs}))
            return 1;
        bestBsdUnpack = std::min(bestBsdUnpack, seconds(t0));
        QDir(outOurs).removeRecursively();
        QDir(outTheirs).removeRecursively();
    }
    const double mb = double(inBytes) / (1 << 20);
    std::printf("input %.0f MB, archive %.0f MB (bsdtar's %.0f MB), best of %d runs\n", mb,
                double(QFileInfo(ours).size()) / (1 << 20), double(QFileInfo(theirs).size()) / (1 << 20), runs);
    std::printf("write : vmsb %.2f s (%.0f MB/s)  bsdtar -c %.2f s (%.0f MB/s)  vmsb at %.0f %% of bsdtar\n", bestWrite,
                mb / bestWrite, bestBsdWrite, mb / bestBsdWrite, 100.0 * bestBsdWrite / bestWrite);
    std::printf("unpack: vmsb %.2f s (%.0f MB/s)  bsdtar -x %.2f s (%.0f MB/s)  vmsb at %.0f %% of bsdtar\n",
                bestUnpack, mb / bestUnpack, bestBsdUnpack, mb / bestBsdUnpack, 100.0 * bestBsdUnpack / bestUnpack);
    return 0;
}

int writeOne(const QString& source, const QString& archive)
{
    const QString data = source.endsWith('/') ? source : source + '/';
    int type = 0;
    if (QFileInfo::exists(data + "fbm.db"))
        type = HistoryIndexCellFacebook;
    else if (QFileInfo::exists(data + "su.bws"))
        type = HistoryIndexCellBackup;
    else if (QFileInfo::exists(data + "sh.bws"))
        type = HistoryIndexCellArchive;
    else if (QFileInfo::exists(data + "sms.db"))
        type = HistoryIndexCelliDevice;
    else
        return usage();
    const VmsbWriteResult r = type == HistoryIndexCellFacebook
        ? compressFacebookVMSB(archive, data, type, 1, 100)
        : compressiDeviceVMSB(archive, data, type, false, false, 1, 100);
    for (const QString& e : r.entries)
        std::printf("%s\n", qPrintable(e));
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
        return 1;
    }
    return 0;
}

int unpackOne(const QString& archive, const QString& out, const char* password)
{
    UnpackResult r;
    if (password) {
        UnpackOptions o;
        o.password = QByteArray(password);
        r = unpackZip(archive, out, o);
    } else {
        if (!QFileInfo(archive).isFile())
            return usage();
        r = unpackVmsb(archive, out.endsWith('/') ? out : out + '/', 1, 50);
    }
    for (const QString& w : r.written)
        std::printf("%s\n", qPrintable(w));
    for (const QString& refused : r.refused)
        std::printf("refused: %s\n", qPrintable(refused));
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velmor::bench::BenchRoles roles;
    const velmor::bench::BenchArgs args(argc, argv, {"--write", "--unpack"}, {"--size", "--runs", "--dir", "--password"});
    if (!args.ok() || (args.has("--write") && args.has("--unpack")))
        return usage();
    const QStringList& positional = args.positional();
    const QByteArray password = args.value("--password").toLocal8Bit();
    if (args.has("--write"))
        return positional.size() == 2 ? writeOne(positional[0], positional[1]) : usage();
    if (args.has("--unpack"))
        return positional.size() == 2
            ? unpackOne(positional[0], positional[1], args.has("--password") ? password.constData() : nullptr)
            : usage();
    const qint64 megabytes = args.number("--size", 1024);
    if (!positional.isEmpty() || megabytes <= 0)
        return usage();
    return benchmark(megabytes, int(std::max<qint64>(1, args.number("--runs", 3))), args.value("--dir", QDir::tempPath()));
}
