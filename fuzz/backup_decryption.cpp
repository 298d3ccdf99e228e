// The stored files of an encrypted backup are untrusted: decrypting arbitrary bytes (the
// first 32 of an input are the key) with the padding check of a plain file and with the
// SQLite checks of a database must never crash, and what is written is the input's whole
// blocks, less at most one block of padding, or nothing at all.
#include "backup/history_model_itunes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Setup {
    QTemporaryDir dir;
    QString input;
    QString output;
    Setup() : input(dir.filePath("stored")), output(dir.filePath("plain")) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s;
    if (size < 32)
        return 0;
    const QByteArray key(reinterpret_cast<const char*>(data), 32);
    QFile f(s.input);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data + 32), qint64(size - 32));
    f.close();
    const qint64 blocks = qint64(size - 32) / 16 * 16;
    for (const bool database : {false, true}) {
        QFile::remove(s.output);
        const bool ok = database ? velmor::historyModeliTunes::decryptDatabase(s.input, s.output, key)
                                 : velmor::historyModeliTunes::AESDecryptCBC_V3(s.input, s.output, key,
                                                                                 QByteArray(16, '\0'), true);
        const QFileInfo out(s.output);
        if (!ok) {
            if (out.exists())
                std::abort(); // a failure leaves nothing behind
            continue;
        }
        if (out.size() > blocks || out.size() < blocks - 16)
            std::abort();
    }
    return 0;
}
