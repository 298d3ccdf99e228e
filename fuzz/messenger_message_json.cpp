// Message files of a Facebook download are untrusted JSON: reading arbitrary bytes as a
// message file of either form must never crash, whatever rows and records it makes.
#include "model/app_services.h"
#include "readers/chat/messenger_message_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

struct Setup {
    velmor::NullProgress progress;
    QTemporaryDir dir;
    velmor::MessengerMessageManager store;
    QString file;
    Setup()
    {
        velmor::installProgress(&progress);
        velmor::putMessengerTemplateInPlace(dir.path());
        store.setFMessageDBPath(dir.filePath("fbm.db"));
        store.OpenDBMessage();
        store.FMessageBackupFolder = dir.path() + "/";
        store.FEncryptedMessageBackupFolder = dir.path() + "/";
        file = dir.filePath("inbox/t/message_1.json");
        QDir().mkpath(dir.filePath("inbox/t"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s;
    if (size == 0)
        return 0;
    const quint64 kind = data[0] % 3 + 1;
    QFile f(s.file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    f.close();
    quint64 thread = 0;
    if (kind == 3)
        s.store.ReadFacebookBackup_messages_V2(s.file, &thread, kind, size, nullptr);
    else
        s.store.ReadFacebookBackup_messages_V1(s.file, &thread, kind, size, nullptr);
    s.store.clear();
    return 0;
}
