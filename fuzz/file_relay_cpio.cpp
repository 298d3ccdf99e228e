// The file relay dump comes from the phone: any bytes (gzip or not) must unpack without
// a crash and without writing outside the two folders. The seeds under file_relay_cpio/
// are archives in both cpio forms the phone may send (odc, newc), plain and gzip, with
// every kept kind of entry, a name that leaves its folder and a message database twice;
// from nothing the fuzzer rarely passes the cpio magic. Unpacking is held to a small
// space limit, so that a dump that inflates far stops early.
#include "backup/file_relay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/data/");
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    QFile dump(base + QStringLiteral("AppleMobileBackup.dump"));
    if (!dump.open(QIODevice::WriteOnly))
        return 0;
    dump.write(reinterpret_cast<const char*>(data), qint64(size));
    dump.close();
    (void)velmor::filerelay::unpackFileRelay(dump.fileName(), base, base + QStringLiteral("device/"), 64 << 20);
    return 0;
}
