// A VMSB archive, a Facebook download or the Messenger template is an untrusted ZIP file:
// unpacking arbitrary bytes must never crash, never write outside the destination and
// never leave more than the space it was given.
#include "archive/zip_reader.h"
#include "model/app_services.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Setup {
    velmor::NullProgress progress;
    QTemporaryDir dir;
    QString zip;
    QString dest;
    Setup()
    {
        velmor::installProgress(&progress);
        zip = dir.filePath("input.zip");
        dest = dir.filePath("out");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s;
    QFile f(s.zip);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    QDir(s.dest).removeRecursively();
    velmor::UnpackOptions options;
    options.spaceLimit = 1 << 20;
    // Every second input with a passphrase: the decryption paths of the library too.
    if (size % 2)
        options.password = QByteArray("passphrase");
    const velmor::UnpackResult r = velmor::unpackZip(s.zip, s.dest, options);
    if (r.bytesWritten > options.spaceLimit)
        std::abort();
    qint64 onDisk = 0;
    QDirIterator it(s.dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != s.zip && !path.startsWith(s.dest + '/'))
            std::abort(); // written outside the destination
        if (path != s.zip)
            onDisk += QFileInfo(path).size();
    }
    if (onDisk > options.spaceLimit)
        std::abort();
    return 0;
}
