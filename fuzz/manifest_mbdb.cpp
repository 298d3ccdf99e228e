// Manifest.mbdb is read from a backup folder and is untrusted: any bytes must give an
// index or nothing, never a crash, and the folder trees built from it must be walkable.
#include "backup/history_model_itunes.h"

#include <cstddef>
#include <cstdint>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto index = historyModeliTunes::parseManifestMBDB(bytes);
    if (!index)
        return 0;
    BackupRecord record;
    record.values.insert(QStringLiteral("filepath"), QStringLiteral("/nonexistent/"));
    record.mbdb = std::make_shared<BackupFileIndex>(*index);
    for (auto it = index->cbegin(); it != index->cend(); ++it) {
        (void)historyModeliTunes::getFileAtomsCount(it.value().get(), false);
        (void)historyModeliTunes::GetAtomFileName(record, it.key());
        (void)historyModeliTunes::wrappedFileKey(*it.value());
    }
    return 0;
}
