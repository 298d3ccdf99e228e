// Throughput of the fast backup against a bare copy of the same bytes over the same kind
// of local socket, both measured in this run. A simulated phone sends files of mixed
// sizes (many small ones, a few of 100 MB) to bench/fast_backup; the bare copy streams the
// same files in 32 KiB blocks over a local socket pair into files of the same sizes.
//
//   fast_backup_speed [--megabytes N] [--tool PATH]     (default 2048 MB; the tool beside this one)
#include "../bench_roles.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
#include "platform/plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QList<QPair<QString, qint64>> mixedFiles(qint64 total)
{
    QList<QPair<QString, qint64>> files;
    qint64 left = total;
    int n = 0;
    auto add = [&](qint64 size) {
        size = std::min(size, left);
        if (size <= 0)
            return;
        const QString id = QStringLiteral("%1").arg(++n, 40, 16, QLatin1Char('0'));
        files.append({QStringLiteral("%1/%2").arg(id.left(2), id), size});
        left -= size;
    };
    // A few large files take about 60 %, the rest is small and middle-sized files.
    for (int i = 0; i < 12 && left > total * 2 / 5; ++i)
        add(100LL << 20);
    const qint64 sizes[] = {2 << 10, 9 << 10, 40 << 10, 300 << 10, 3 << 20};
    for (int i = 0; left > 0; ++i)
        add(sizes[i % 5]);
    return files;
}

double bareCopy(const QList<QPair<QString, qint64>>& files, const QString& outFolder)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    QElapsedTimer timer;
    timer.start();
    std::thread writer([&] {
        std::vector<char> block(32768 + 5, 'g');
        for (const auto& [name, size] : files)
            for (qint64 off = 0; off < size; off += 32768) {
                const size_t n = size_t(std::min<qint64>(32768, size - off)) + 5;
                velmor::sim::writeFull(sv[0], block.data(), n);
            }
        ::shutdown(sv[0], SHUT_WR);
    });
    std::vector<char> buf(32768 + 5);
    for (const auto& [name, size] : files) {
        const QString path = outFolder + '/' + name;
        QDir().mkpath(QFileInfo(path).path());
        int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (qint64 off = 0; off < size; off += 32768) {
            const size_t n = size_t(std::min<qint64>(32768, size - off));
            velmor::sim::readFull(sv[1], buf.data(), 5);
            velmor::sim::readFull(sv[1], buf.data(), n);
            (void)!::write(fd, buf.data(), n);
        }
        ::close(fd);
    }
    writer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velmor::bench::BenchRoles roles;
    qint64 megabytes = 2048;
    QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/fast_backup");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tool"))
            tool = QString::fromLocal8Bit(argv[i + 1]);
    }
    const qint64 total = megabytes << 20;
    const auto files = mixedFiles(total);
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmor-speed-XXXXXX"));
    QDir().mkpath(work.filePath(QStringLiteral("prepared")));
    QDir().mkpath(work.filePath(QStringLiteral("backup")));
    // The phone's last upload says the backup finished.
    velmor::plist::writeFile(work.filePath(QStringLiteral("prepared/Status.plist")),
                             QVariantMap{{QStringLiteral("SnapshotState"), QStringLiteral("finished")}},
                             velmor::plist::Format::Xml);

    velmor::sim::SimDevice device;
    auto log = std::make_shared<velmor::sim::ServiceLog>();
    velmor::sim::BackupScript script;
    script.sourceFolder = work.filePath(QStringLiteral("prepared"));
    script.generatedFiles = files;
    script.askFreeSpaceAndListing = false;
    velmor::sim::installBackupServices(device, script, log);
    velmor::sim::SimPhone phone;
    phone.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    phone.values = {{QStringLiteral("ProductVersion"), QStringLiteral("17.2")},
                    {QStringLiteral("DeviceName"), QStringLiteral("Speed")}};
    device.attach(phone);

    // The bare copy runs before and after the backup (each output deleted at once), so
    // that neither side gets a fresher page cache than the other.
    const double bareBefore = bareCopy(files, work.filePath(QStringLiteral("bare")));
    QDir(work.filePath(QStringLiteral("bare"))).removeRecursively();

    QProcess backup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), device.socketAddress());
    backup.setProcessEnvironment(env);
    backup.setProcessChannelMode(QProcess::SeparateChannels);
    backup.start(tool, {work.filePath(QStringLiteral("backup")), QStringLiteral("--udid"), phone.udid});
    backup.waitForFinished(-1);
    const QString out = QString::fromLocal8Bit(backup.readAllStandardOutput());
    // A backup tool that crashed or failed gives no figure: say so instead of a rate of 0.
    const bool backupOk = backup.exitStatus() == QProcess::NormalExit && backup.exitCode() == 0;
    if (!backupOk)
        std::fprintf(stderr, "the backup tool failed (%s, exit %d):\n%s\n%s\n",
                     backup.exitStatus() == QProcess::NormalExit ? "exited" : "crashed", backup.exitCode(),
                     qPrintable(out), backup.readAllStandardError().constData());
    double fastSeconds = 0;
    qint64 fastBytes = 0;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith(QLatin1String("transfer seconds: ")))
            fastSeconds = line.mid(18).toDouble();
        if (line.startsWith(QLatin1String("seconds: ")))
            std::printf("fast backup with connection and pairing: %s s\n", qPrintable(line.mid(9)));
        if (line.startsWith(QLatin1String("bytes received: ")))
            fastBytes = line.mid(16).toLongLong();
        if (line.startsWith(QLatin1String("result code")) || line.startsWith(QLatin1String("success")) ||
            line.startsWith(QLatin1String("files received")))
            std::printf("fast backup %s\n", qPrintable(line));
    }
    QDir(work.filePath(QStringLiteral("backup"))).removeRecursively();

    const double bareAfter = bareCopy(files, work.filePath(QStringLiteral("bare")));
    QDir(work.filePath(QStringLiteral("bare"))).removeRecursively();
    const double bareSeconds = (bareBefore + bareAfter) / 2;
    std::printf("bare copy before: %.2f s, after: %.2f s\n", bareBefore, bareAfter);
    const double fastRate = fastSeconds > 0 ? fastBytes / fastSeconds : 0;
    const double bareRate = bareSeconds > 0 ? total / bareSeconds : 0;
    std::printf("files: %lld, bytes: %lld\n", static_cast<long long>(files.size()), static_cast<long long>(total));
    std::printf("fast backup: %.1f MB/s (%.2f s)\n", fastRate / 1048576, fastSeconds);
    std::printf("bare copy:   %.1f MB/s (%.2f s)\n", bareRate / 1048576, bareSeconds);
    std::printf("ratio: %.0f %%\n", bareRate > 0 ? 100 * fastRate / bareRate : 0.0);
    return backupOk ? 0 : 1;
}
