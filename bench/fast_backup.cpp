// Runs the fast backup engine against the phone that USBMUXD_SOCKET_ADDRESS names (the
// simulated one in tests and benchmarks) and writes the backup under OUT_FOLDER.
//
//   fast_backup OUT_FOLDER [--udid UDID] [--ignore-attachments]
//
// Prints: result code, success, files received, bytes received, seconds, bytes per second.
#include "backup/fast_backup_engine.h"
#include "bench_roles.h"

#include <libimobiledevice/libimobiledevice.h>

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The engine reports its start screen to the window's views: here there are none.
    velmor::bench::BenchRoles roles;
    if (argc < 2) {
        std::fprintf(stderr, "usage: fast_backup OUT_FOLDER [--udid UDID] [--ignore-attachments]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QString udid;
    bool ignoreAttachments = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--udid") && i + 1 < argc)
            udid = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--ignore-attachments"))
            ignoreAttachments = true;
    }
    if (udid.isEmpty()) {
        char** list = nullptr;
        int count = 0;
        if (idevice_get_device_list(&list, &count) == IDEVICE_E_SUCCESS && count > 0)
            udid = QString::fromUtf8(list[0]);
        if (list)
            idevice_device_list_free(list);
    }
    if (udid.isEmpty()) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const auto r = velmor::fastbackup::runFastBackup(udid, folder, ignoreAttachments, {});
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Bytes per second over the transfer (the connection and a first pairing are left out).
    std::printf("result code: %d\nsuccess: %d\nfiles received: %d\nbytes received: %llu\nseconds: %.3f\n"
                "transfer seconds: %.3f\nbytes per second: %.0f\n",
                r.code, int(r.success), r.filesReceived, static_cast<unsigned long long>(r.bytesReceived), seconds,
                r.transferSeconds, r.transferSeconds > 0 ? r.bytesReceived / r.transferSeconds : 0.0);
    return r.success ? 0 : 1;
}
