// The fast backup's device-link messages come from the phone: an array whose first item
// names the message, received as a property list (binary or XML) and, for uploads,
// followed by the raw file stream. Any message of any shape must be answered without a
// crash, without touching anything outside the backup folder and without running away.
//
// Input: a 4-byte little-endian length n, n bytes of property list, then the raw stream
// the phone sends after the message (file records of an upload).
#include "backup/fast_backup_transfer.h"
#include "platform/plist.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace velmor::fastbackup;

struct BytesLink : Link {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    int64_t receiveRaw(char* buf, uint32_t len) override
    {
        if (pos >= size)
            return -1;
        const size_t n = std::min<size_t>(len, size - pos);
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
    if (size < 4)
        return 0;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = n << 8 | data[i];
    n = uint32_t(std::min<size_t>(n, size - 4));
    const auto parsed = velmor::plist::parse(QByteArray(reinterpret_cast<const char*>(data + 4), qsizetype(n)));
    if (!parsed || parsed->typeId() != QMetaType::QVariantList)
        return 0;
    const QVariantList message = parsed->toList();
    const QString name = message.value(0).toString();

    static QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/b/");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("U/Snapshot/ab"));
    QFile file(folder + QStringLiteral("U/Snapshot/ab/abcd"));
    if (file.open(QIODevice::WriteOnly))
        file.write("backed up");
    file.close();

    BytesLink link;
    link.data = data + 4 + n;
    link.size = size - 4 - n;
    State state;
    state.ignoreAttachments = size % 2;
    if (name == QLatin1String("DLMessageUploadFiles"))
        receiveFiles(link, state, message, folder);
    else if (name == QLatin1String("DLMessageDownloadFiles"))
        sendFiles(link, state, message, folder);
    else if (name == QLatin1String("DLMessageCreateDirectory"))
        createDirectory(link, message, folder);
    else if (name == QLatin1String("DLMessageMoveFiles") || name == QLatin1String("DLMessageMoveItems"))
        moveItems(link, message, folder);
    else if (name == QLatin1String("DLMessageRemoveFiles") || name == QLatin1String("DLMessageRemoveItems"))
        removeItems(link, message, folder);
    else if (name == QLatin1String("DLMessageCopyItem"))
        copyItem(link, message, folder);
    else if (name == QLatin1String("DLContentsOfDirectory"))
        contentsOfDirectory(link, state, message, folder);
    return 0;
}
