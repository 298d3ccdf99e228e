// Decodes arbitrary bytes as a picture, as an attachment is decoded: the Qt readers of the
// formats phones send (PNG, JPEG, GIF, BMP, TIFF, WebP) and libheif. ICNS stays out here as
// it does for every outside file. Decoded sizes are capped so that each input stays fast.
#include "platform/image_decode.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool configured = [] {
        velmor::imagedecode::setAllocationLimitMB(64);
        return true;
    }();
    (void)configured;

    velmor::imagedecode::Limits limits;
    limits.maxPixels = 1 << 18;
    limits.refusePixels = 1 << 22;
    limits.budgetBytes = qint64(64) << 20; // as the allocation limit above
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const velmor::imagedecode::Decoded decoded = velmor::imagedecode::decodeData(bytes, limits);
    if (!decoded.image.isNull())
        (void)decoded.image.pixel(0, 0);
    return 0;
}
