// The raw upload stream of a fast backup comes from the phone: any bytes must be read
// without a crash, without writing outside the backup folder and without running away.
#include "backup/fast_backup_transfer.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct BytesLink : velmor::fastbackup::Link {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    int64_t receiveRaw(char* buf, uint32_t len) override
    {
        if (pos >= size)
            return -1;
        size_t n = std::min<size_t>(len, size - pos);
        std::memcpy(buf, data + pos, n);
        pos += n;
        return int64_t(n);
    }
    int64_t sendRaw(const char*, uint32_t len) override { return len; }
    void sendStatus(int, const QString&, const QVariant&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/b/");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("U/Snapshot"));
    BytesLink link;
    link.data = data;
    link.size = size;
    velmor::fastbackup::State state;
    state.ignoreAttachments = size % 2;
    velmor::fastbackup::receiveFiles(link, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0, 100ull},
                                     folder);
    return 0;
}
