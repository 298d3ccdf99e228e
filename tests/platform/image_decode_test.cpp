#include "platform/heif_layout.h"
#include "platform/image_decode.h"
#include "platform/picture_cost.h"

#include "kit/hostile_pictures.h"
#include "kit/jpeg_shapes.h"
#include "kit/media_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

using namespace velmor;

namespace {

QByteArray encoded(const QImage& image, const char* format, QImageIOHandler::Transformations t = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(t);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// The JPEG with an EXIF block (APP1, big-endian TIFF, one IFD entry) whose Orientation
// (tag 0x0112) is orientation: 6 turns the stored picture a quarter clockwise. (Qt's JPEG
// writer turns the pixels themselves and writes no orientation.)
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation)
{
    QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray::fromHex("4d4d002a00000008" "0001" "0112000300000001");
    exif += char(0);
    exif += char(orientation);
    exif += QByteArray(2, '\0') + QByteArray(4, '\0'); // the value's padding, no next IFD
    QByteArray app1 = QByteArray::fromHex("ffe1");
    app1 += char((exif.size() + 2) >> 8);
    app1 += char((exif.size() + 2) & 0xff);
    return jpeg.left(2) + app1 + exif + jpeg.mid(2);
}

// A 1 x 1 red GIF (Qt reads GIF but does not write it).
const QByteArray kRedGif = QByteArray::fromHex("474946383961010001008000"
                                               "00ff000000000021f90401000000"
                                               "002c00000000010001000002024401003b");

} // namespace

TEST(ImageDecode, PhoneFormatsDecodeWithTheirSizeAndColours)
{
    // Left half red, right half blue: a decoder that swaps channels or mirrors shows it.
    const QImage picture = kit::twoColourImage(64, 32, Qt::red, Qt::blue);
    for (const char* format : {"png", "jpeg", "bmp", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        const imagedecode::Decoded d = imagedecode::decodeData(encoded(picture, format));
        ASSERT_FALSE(d.image.isNull());
        EXPECT_EQ(d.image.size(), QSize(64, 32));
        EXPECT_EQ(d.sourceSize, QSize(64, 32));
        EXPECT_TRUE(kit::nearColour(d.image.pixelColor(8, 16), Qt::red));
        EXPECT_TRUE(kit::nearColour(d.image.pixelColor(56, 16), Qt::blue));
    }
    const imagedecode::Decoded gif = imagedecode::decodeData(kRedGif);
    ASSERT_FALSE(gif.image.isNull());
    EXPECT_EQ(gif.image.size(), QSize(1, 1));
    EXPECT_TRUE(kit::nearColour(gif.image.pixelColor(0, 0), Qt::red, 0));
}

TEST(ImageDecode, IcnsResourcesDecode)
{
    const QImage icon = kit::twoColourImage(32, 32, Qt::green, Qt::green);
    const QByteArray icns = encoded(icon.convertToFormat(QImage::Format_ARGB32), "icns");
    // Outside data never reaches the ICNS reader, which trusts the lengths in the file.
    EXPECT_TRUE(imagedecode::decodeData(icns).image.isNull());
    imagedecode::Limits resources;
    resources.allowIcns = true;
    const imagedecode::Decoded d = imagedecode::decodeData(icns, resources);
    ASSERT_FALSE(d.image.isNull());
    EXPECT_EQ(d.image.size(), QSize(32, 32));
    EXPECT_TRUE(kit::nearColour(d.image.pixelColor(16, 16), Qt::green));
}

TEST(ImageDecode, HeicDecodesThroughLibheif)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    QTemporaryDir tmp;
    const QString path = tmp.filePath("IMG_0001.HEIC");
    ASSERT_TRUE(kit::writeHeic(path, kit::twoColourImage(64, 48, Qt::red, Qt::blue)));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(imagedecode::looksLikeHeif(f.read(64)));

    const imagedecode::Decoded d = imagedecode::decodeFile(path);
    ASSERT_FALSE(d.image.isNull());
    EXPECT_EQ(d.image.size(), QSize(64, 48));
    EXPECT_TRUE(kit::nearColour(d.image.pixelColor(8, 24), Qt::red));
    EXPECT_TRUE(kit::nearColour(d.image.pixelColor(56, 24), Qt::blue));

    // Cut short anywhere, it gives no picture (and no crash).
    const QByteArray whole = [&] {
        QFile again(path);
        again.open(QIODevice::ReadOnly);
        return again.readAll();
    }();
    for (qsizetype cut : {qsizetype(16), whole.size() / 3, whole.size() / 2, whole.size() - 10})
        EXPECT_TRUE(imagedecode::decodeData(whole.left(cut)).image.isNull()) << cut;

    imagedecode::Limits small;
    small.maxPixels = 64 * 48 / 4;
    EXPECT_EQ(imagedecode::decodeFile(path, small).image.size(), QSize(32, 24));
    imagedecode::Limits refuse;
    refuse.refusePixels = 100;
    EXPECT_TRUE(imagedecode::decodeFile(path, refuse).image.isNull());
}

namespace {

QByteArray keptFuzzInput(const char* name)
{
    QFile f(QStringLiteral(VELMOR_SOURCE_DIR "/fuzz/image_decode/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// libheif allocates what a grid's descriptor or an HEVC parameter set asks for, whatever the
// 'ispe' box declares: such a picture is refused before any pixel is decoded, its header
// included, so that it shows as its file. The seed is a grid of one 64 x 64 tile declaring
// 16 x 16 pixels; the kept inputs are that seed with a canvas of 18761 x 10752 (which took
// minutes and gigabytes to decode), and its tile made the primary picture, declaring 64 x 64
// pixels while its parameter set codes 4096 x 4096.
TEST(ImageDecode, AHeifDecodingLargerThanItDeclaresIsRefusedBeforeItsPixels)
{
    QTemporaryDir tmp;
    const auto written = [&tmp](const QByteArray& bytes) {
        const QString path = tmp.filePath(QStringLiteral("picture.heic"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        return path;
    };
    const QByteArray seed = keptFuzzInput("seed.heic");
    ASSERT_FALSE(seed.isEmpty());
    EXPECT_EQ(imagedecode::readHeader(written(seed)).size, QSize(16, 16));
    EXPECT_EQ(imagedecode::decodeData(seed).image.size(), QSize(16, 16));

    for (const char* name : {"oom-heic-stream-larger-than-declared", "oom-heic-coded-larger-than-declared"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = keptFuzzInput(name);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = written(bytes);
        ASSERT_EQ(imagedecode::readHeader(path).size, QSize());
        EXPECT_TRUE(imagedecode::decodeData(bytes).image.isNull());
        EXPECT_TRUE(imagedecode::decodeFile(path).image.isNull());
    }
}

TEST(ImageDecode, HeicRotationAndMirrorBoxesTurnThePictureUpright)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    // Stored 64 x 48, red left and blue right, with the turn beside the pixels.
    struct Case {
        int exifOrientation;
        QSize size;
        QPoint redAt;
        QPoint blueAt;
    } cases[] = {
        {1, {64, 48}, {8, 24}, {56, 24}},
        {6, {48, 64}, {24, 8}, {24, 56}}, // a phone held upright: turned clockwise, left goes up
        {8, {48, 64}, {24, 56}, {24, 8}},
        {3, {64, 48}, {56, 24}, {8, 24}},
        {2, {64, 48}, {56, 24}, {8, 24}}, // mirrored
    };
    QTemporaryDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exifOrientation);
        const QString path = tmp.filePath(QStringLiteral("o%1.heic").arg(c.exifOrientation));
        ASSERT_TRUE(kit::writeHeic(path, kit::twoColourImage(64, 48, Qt::red, Qt::blue), c.exifOrientation));
        const imagedecode::Decoded d = imagedecode::decodeFile(path);
        ASSERT_FALSE(d.image.isNull());
        EXPECT_EQ(d.image.size(), c.size);
        EXPECT_EQ(d.sourceSize, c.size);
        EXPECT_TRUE(kit::nearColour(d.image.pixelColor(c.redAt), Qt::red)) << d.image.pixelColor(c.redAt).name().toStdString();
        EXPECT_TRUE(kit::nearColour(d.image.pixelColor(c.blueAt), Qt::blue));
    }
}

TEST(ImageDecode, ExifOrientationTurnsThePictureUpright)
{
    // Stored 40 x 20 with "rotate 90" in its EXIF data, as a phone held upright writes it.
    const QImage stored = kit::twoColourImage(40, 20, Qt::red, Qt::blue);
    const imagedecode::Decoded d =
        imagedecode::decodeData(encoded(stored, "jpeg", QImageIOHandler::TransformationRotate90));
    ASSERT_FALSE(d.image.isNull());
    EXPECT_EQ(d.image.size(), QSize(20, 40));
    EXPECT_EQ(d.sourceSize, QSize(20, 40));
    // Turned clockwise: the left (red) half is now on top.
    EXPECT_TRUE(kit::nearColour(d.image.pixelColor(10, 5), Qt::red));
    EXPECT_TRUE(kit::nearColour(d.image.pixelColor(10, 35), Qt::blue));

    // Decoded scaled down: the scale applies to the stored picture, the turn after it.
    imagedecode::Limits limits;
    limits.maxPixels = 2'000'000;
    const imagedecode::Decoded big = imagedecode::decodeData(
        encoded(kit::twoColourImage(4000, 2000, Qt::red, Qt::blue), "jpeg", QImageIOHandler::TransformationRotate90),
        limits);
    EXPECT_EQ(big.sourceSize, QSize(2000, 4000));
    EXPECT_EQ(big.image.size(), QSize(1000, 2000));
    EXPECT_TRUE(kit::nearColour(big.image.pixelColor(500, 10), Qt::red));
    EXPECT_TRUE(kit::nearColour(big.image.pixelColor(500, 1990), Qt::blue));
}

TEST(ImageDecode, FortyEightMegapixelPhotoDecodes)
{
    // 8064 x 6048 decoded whole is 195 MB, above Qt's default allocation limit.
    QTemporaryDir tmp;
    const QString path = tmp.filePath("big.png");
    ASSERT_TRUE(kit::writeSolidPng(path, 8064, 6048, QColor(10, 200, 30)));

    const imagedecode::Decoded scaled = imagedecode::decodeFile(path);
    ASSERT_FALSE(scaled.image.isNull());
    EXPECT_EQ(scaled.sourceSize, QSize(8064, 6048));
    EXPECT_LE(qint64(scaled.image.width()) * scaled.image.height(), imagedecode::Limits{}.maxPixels);
    EXPECT_NEAR(double(scaled.image.width()) / scaled.image.height(), 8064.0 / 6048.0, 0.01);
    EXPECT_TRUE(kit::nearColour(scaled.image.pixelColor(100, 100), QColor(10, 200, 30), 2));

    // Needed only to fill a 640 x 780 preview: reduced to an eighth, still covering 640 x 480.
    imagedecode::Limits preview;
    preview.fitBox = QSize(640, 780);
    const imagedecode::Decoded small = imagedecode::decodeFile(path, preview);
    EXPECT_EQ(small.sourceSize, QSize(8064, 6048));
    EXPECT_EQ(small.image.size(), QSize(1008, 756));

    imagedecode::Limits whole;
    whole.maxPixels = 0;
    const imagedecode::Decoded full = imagedecode::decodeFile(path, whole);
    ASSERT_FALSE(full.image.isNull());
    EXPECT_EQ(full.image.size(), QSize(8064, 6048));
}

TEST(ImageDecode, FormatsPhonesDoNotSendAreNotRead)
{
    const QImage picture = kit::twoColourImage(16, 16, Qt::red, Qt::blue);
    for (const char* format : {"ico", "xpm", "ppm", "xbm"}) {
        const QByteArray bytes = encoded(picture, format);
        EXPECT_TRUE(imagedecode::decodeData(bytes).image.isNull()) << format;
    }
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>)";
    EXPECT_TRUE(imagedecode::decodeData(svg).image.isNull());
}

TEST(ImageDecode, BytesThatAreNoPictureGiveNoPicture)
{
    const QByteArray png = encoded(kit::twoColourImage(64, 32, Qt::red, Qt::blue), "png");
    QByteArray heifHeader = QByteArray::fromHex("00000018667479706865696300000000") + QByteArray(40, '\0');
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a picture at all"), png.left(20),
                                    QByteArray(5000, '\xff'), heifHeader}) {
        EXPECT_TRUE(imagedecode::decodeData(bytes).image.isNull()) << bytes.toHex().left(40).toStdString();
    }
    EXPECT_TRUE(imagedecode::decodeFile(QStringLiteral("/nonexistent/x.jpg")).image.isNull());
    EXPECT_TRUE(imagedecode::decodeFile(QString()).image.isNull());
}

TEST(ImageDecode, DeclaredSizeAboveTheRefusalLimitIsNotDecoded)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("wide.png");
    ASSERT_TRUE(kit::writeSolidPng(path, 4000, 10, Qt::red));
    imagedecode::Limits limits;
    limits.refusePixels = 39'999;
    EXPECT_TRUE(imagedecode::decodeFile(path, limits).image.isNull());
    limits.refusePixels = 40'000;
    EXPECT_FALSE(imagedecode::decodeFile(path, limits).image.isNull());
}

// Sizes near 2^31 are clamped before any product: a 66-byte PNG declaring 2147483647 x
// 2147483647 pixels is counted far over any budget (its bytes once overflowed a 64-bit
// count), and is kept as a fuzz input.
TEST(ImageDecode, ASizeNear2To31IsCountedWithoutOverflow)
{
    QFile f(QStringLiteral(VELMOR_SOURCE_DIR "/fuzz/image_decode/oom-png-declaring-2147483647-square"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray png = f.readAll();
    const auto read = [&png](qint64 offset, qint64 length) { return png.mid(offset, length); };
    for (const QSize target : {QSize(), QSize(1000, 1000)}) {
        const imagedecode::DecodeCost cost
            = imagedecode::decodeCost("png", read, png.size(), {}, [&target](QSize s) { return target.isValid() ? target : s; });
        EXPECT_EQ(cost.stored, QSize(2147483647, 2147483647));
        EXPECT_GT(cost.bytes, imagedecode::kDecodeBudgetBytes);
    }
    EXPECT_TRUE(imagedecode::decodeData(png).image.isNull());
}

// A HEIF whose 'ispe' declares 2147483647 pixels a side (kept as a fuzz input): every side
// read from its boxes is clamped before any sum (a side and a coding block once overflowed
// an int into a negative size limit), its layout read, its picture refused by its size.
TEST(ImageDecode, AHeifDeclaringASideOf2To31IsMeasuredWithoutOverflow)
{
    const QByteArray heic = keptFuzzInput("ub-heic-declaring-2147483647-square");
    ASSERT_FALSE(heic.isEmpty());
    const heif::Layout layout = heif::readLayout(heic);
    ASSERT_TRUE(layout.ok()) << layout.why.toStdString();
    EXPECT_GT(layout.declared.width(), 1 << 20);
    EXPECT_GE(layout.largestSide, layout.declared.width());
    EXPECT_TRUE(imagedecode::decodeData(heic).image.isNull());
}

TEST(ImageDecode, KeptFuzzInputsDecodeSafely)
{
    // The fuzzer's seeds and the inputs that once exhausted its memory or its time, under
    // its limits.
    const QDir kept(QStringLiteral(VELMOR_SOURCE_DIR "/fuzz/image_decode"));
    const QStringList names = kept.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    imagedecode::Limits limits;
    limits.maxPixels = 1 << 18;
    limits.refusePixels = 1 << 22;
    for (const QString& name : names) {
        QFile f(kept.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const imagedecode::Decoded d = imagedecode::decodeData(f.readAll(), limits);
        // "slow-": a progressive JPEG of 20,000 scans, refused by its scan count; "ub-": sizes
        // that once overflowed, refused by their size.
        if (name.startsWith(QLatin1String("oom-")) || name.startsWith(QLatin1String("slow-"))
            || name.startsWith(QLatin1String("ub-"))) {
            EXPECT_TRUE(d.image.isNull()) << name.toStdString();
        } else if (!name.endsWith(QLatin1String(".icns"))) {
            EXPECT_FALSE(d.image.isNull()) << name.toStdString();
        }
    }
}

// The header answers what a decode of the same file gives, without the pixels: the size
// of a picture that decodes, nothing for one that does not. A view measures its bubbles
// with it, and a picture it promised that then decodes to nothing leaves an empty box
// where a file or a thumbnail showed.
TEST(ImageDecode, TheHeaderAnswersWhatADecodeGives)
{
    QTemporaryDir tmp;
    const QImage picture = kit::twoColourImage(64, 32, Qt::red, Qt::blue);
    const QByteArray png = encoded(picture, "png"), webp = encoded(picture, "webp"), jpeg = encoded(picture, "jpeg");
    QByteArray pngWithTrailer = png + QByteArray(300, 'x'); // bytes after IEND, which readers skip
    QByteArray pngHugeChunk = png.left(33);                 // the signature and IHDR, then a chunk past the end
    pngHugeChunk += QByteArray::fromHex("7fffffff") + "IDAT" + QByteArray(40, '\0');
    const struct {
        const char* name;
        QByteArray bytes;
        QSize size; // what both answer; invalid: no picture
        QSize fitBox = {};
    } cases[] = {
        {"png", png, {64, 32}},
        {"png with bytes after its end", pngWithTrailer, {64, 32}},
        {"png cut in its pixels", png.left(png.size() - 20), {}},
        {"png cut after its header", png.left(40), {}},
        {"png whose chunk claims 2 GB", pngHugeChunk, {}},
        {"webp", webp, {64, 32}},
        {"webp cut in its pixels", webp.left(webp.size() / 2), {}},
        {"jpeg", jpeg, {64, 32}},
        {"jpeg turned by its EXIF", withExifOrientation(jpeg, 6), {32, 64}},
        // Needed to fill a box that is not square: the stored picture is reduced to cover
        // it (64 x 32 into 32 x 64: by half), then turned.
        {"jpeg turned by its EXIF, for a box", withExifOrientation(jpeg, 6), {16, 32}, {32, 64}},
        {"gif", kRedGif, {1, 1}},
        {"gif cut", kRedGif.left(20), {}},
        {"no picture", QByteArray("not a picture at all"), {}},
        {"empty", QByteArray(), {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QStringLiteral("%1.bin").arg(++n));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        imagedecode::Limits limits;
        limits.fitBox = c.fitBox;
        const imagedecode::Header header = imagedecode::readHeader(path, limits);
        const imagedecode::Decoded decoded = imagedecode::decodeFile(path, limits);
        const QSize decodedSize = decoded.image.isNull() ? QSize() : decoded.image.size();
        EXPECT_EQ(decodedSize, c.size);
        EXPECT_EQ(header.size, decodedSize);
        EXPECT_EQ(header.sourceSize, decoded.image.isNull() ? QSize() : decoded.sourceSize);
    }
}

// A small file may declare a picture whose decode takes gigabytes however far it is reduced:
// libjpeg keeps every coefficient of a progressive picture (drawn instead from its DC scans
// alone), libwebp every pixel of a
// lossless one, GIF and TIFF are decoded whole (a TIFF strip as stored and unpacked besides),
// and a HEIF decodes every item its picture needs, each tile reference once. The cost is
// worked out from the header and held to the budget: over it, the header answers nothing and
// nothing is decoded, so that the picture shows as its file. A phone's own photos stay
// within it.
TEST(ImageDecode, APictureWhoseDecodeTakesMoreThanTheBudgetIsRefusedByItsHeader)
{
    QTemporaryDir tmp;
    const QImage photo = [] {
        QImage image(8000, 6000, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        return image;
    }();
    const bool heic = kit::canWriteHeic();
    const struct {
        const char* name;
        QByteArray bytes;
        QSize admitted; // the size a picture within the budget decodes at; invalid: refused
    } cases[] = {
        {"lossless WebP of 11000 x 11000", kit::losslessWebpOfOneSymbol({11000, 11000}), {}},
        {"TIFF of 11000 x 11000, one Deflate strip of zeros", kit::deflateTiffOfZeros({11000, 11000}), {}},
        {"TIFF whose strip claims 4 GB", kit::tiffWithStripClaiming(0xFFFFFFFFu), {}},
        {"GIF of 11000 x 11000, an empty LZW body", kit::gifWithEmptyBody({11000, 11000}), {}},
        {"HEIC grid of 180 x 180 references to one tile", heic ? kit::heicGrid({11520, 11520}, 64, 180, 180, false) : QByteArray(), {}},
        {"HEIC grid of 100 x 100 references to one tile", heic ? kit::heicGrid({1600, 1600}, 16, 100, 100, false) : QByteArray(), {}},
        {"HEIC of 16 x 16 whose alpha declares 11584 x 11584", heic ? kit::heicWithAlphaDeclaring(11584) : QByteArray(), {}},
        {"HEIC of 64 x 64 whose data codes 2048 x 2048 in band", heic ? kit::heicWithInBandParameterSet(64, 2048) : QByteArray(), {}},
        // Within it: a 48-megapixel photo as phones write it, reduced as a preview wants it.
        {"baseline JPEG of 8000 x 6000", encoded(photo, "jpeg"), {2000, 1500}},
        {"progressive JPEG of 4000 x 3000", kit::progressiveJpegOfZeros({4000, 3000}), {2000, 1500}},
        // Drawn from their DC scans at an eighth, two bytes a block, whatever libjpeg would keep.
        {"progressive JPEG declaring 15000 x 15000", kit::progressiveJpegOfZeros({15000, 15000}), {1875, 1875}},
        {"progressive JPEG declaring 65500 x 3800", kit::progressiveJpegOfZeros({65500, 3800}), {8188, 475}},
        {"TIFF of 1000 x 1000, one Deflate strip of zeros", kit::deflateTiffOfZeros({1000, 1000}), {1000, 1000}},
        {"lossless WebP of 1000 x 1000", kit::losslessWebpOfOneSymbol({1000, 1000}), {1000, 1000}},
        {"HEIC grid of 16 x 12 tiles of 512 x 512 declaring 8064 x 6048",
         heic ? kit::heicGrid({8064, 6048}, 512, 12, 16, true) : QByteArray(), {2016, 1512}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.isEmpty()) {
            ADD_FAILURE() << "no fixture (libheif without an HEVC encoder?)";
            continue;
        }
        const QString path = tmp.filePath(QStringLiteral("%1.bin").arg(++n));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        imagedecode::Limits limits;
        limits.maxPixels = 4'000'000; // as a bubble decodes
        const imagedecode::Header header = imagedecode::readHeader(path, limits);
        EXPECT_EQ(header.size, c.admitted);
        // With the default limits too (reduced to 24 megapixels at most).
        EXPECT_EQ(imagedecode::readHeader(path).size.isEmpty(), !c.admitted.isValid());
        if (!c.admitted.isValid()) {
            const quint64 decodes = imagedecode::decodeCount();
            EXPECT_TRUE(imagedecode::decodeFile(path, limits).image.isNull());
            EXPECT_TRUE(imagedecode::decodeData(c.bytes, limits).image.isNull());
            EXPECT_EQ(imagedecode::decodeCount(), decodes + 2);
        } else {
            EXPECT_EQ(imagedecode::decodeFile(path, limits).image.size(), c.admitted);
        }
    }
}

// A picture whose header reads but whose pixels do not decode: once decodeFile has found so,
// its header answers nothing, so that a view measures it again as its file (a file written
// again under its name is read anew).
TEST(ImageDecode, AFileWhosePixelsDidNotDecodeHasNoHeaderAfterwards)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("broken.tiff"));
    QByteArray tiff = kit::deflateTiffOfZeros({64, 64});
    tiff.replace(tiff.size() - 12, 12, QByteArray(12, '\xff')); // the Deflate stream's end
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tiff);
    file.close();
    ASSERT_EQ(imagedecode::readHeader(path).size, QSize(64, 64));
    ASSERT_TRUE(imagedecode::decodeFile(path).image.isNull());
    EXPECT_EQ(imagedecode::readHeader(path).size, QSize());

    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
    again.write(kit::deflateTiffOfZeros({64, 32}));
    again.close();
    EXPECT_EQ(imagedecode::readHeader(path).size, QSize(64, 32));
}

// A header is read once a file: a view measures a picture, makes its preview and decodes it,
// and shows a conversation again, each asking for it. A file written again (its size, time of
// change or inode another) is read anew.
TEST(ImageDecode, AFilesHeaderIsReadOnceUntilTheFileIsWrittenAgain)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("photo.png"));
    const QByteArray png = encoded(QImage(QSize(64, 48), QImage::Format_RGB32), "png");
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(png);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    ASSERT_EQ(imagedecode::readHeader(path).size, QSize(64, 48));

    // The same bytes' place overwritten, its time of change put back: the header is not read again.
    write(QByteArray(png.size(), '\0'));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(imagedecode::readHeader(path).size, QSize(64, 48));

    // Changed at another time: read again (and it is no picture now).
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    EXPECT_EQ(imagedecode::readHeader(path).size, QSize());
}

namespace {

// A photograph's kind of content: gradients each way and noise, so that every tile differs
// and a tile out of place, a colour matrix or a turn gone wrong shows.
QImage photoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 28) - 8;
            const int r = 30 + 190 * x / size.width() + n;
            const int g = 40 + 170 * y / size.height() + n;
            const int b = 210 - 160 * (x + y) / (size.width() + size.height()) + n;
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// The picture libheif itself decodes from the bytes (whole, turned upright), reduced to
// `size` as Qt reduces it.
QImage libheifReference(const QByteArray& bytes, QSize size)
{
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    QImage out;
    if (heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok
        && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const QImage borrowed(plane, heif_image_get_width(image, heif_channel_interleaved),
                              heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGB888);
        out = borrowed.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// The mean difference of two pictures of one size, in levels of a sample (0-255).
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

QString writtenTo(const QTemporaryDir& tmp, const QString& name, const QByteArray& bytes)
{
    const QString path = tmp.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    return path;
}

} // namespace

// A phone lays a large photo out as a grid of small tiles. Its decode holds the picture at the
// size wanted and the tiles in the decoder, never the whole canvas: a grid whose whole
// picture takes more than the budget is drawn within it, each tile in its place, at 8 and 10
// bits a sample, turned as its boxes say; and so is one coded picture of 10 bits. What it
// gives matches libheif's own decode, reduced.
TEST(ImageDecode, AHeifGridIsDecodedTileByTileWithinABudgetItsWholePictureIsOver)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    const QImage picture = photoLike({2048, 512});
    // The whole picture's planes alone take 1.5 MB at 8 bits (3 MB at 10), what libheif
    // converts them into three times that; tiles in the decoder (or one coded picture's
    // planes) and the file take less than these budgets.
    constexpr qint64 kTiles = 3 << 20, kOnePicture = 6 << 20;
    const struct {
        const char* name;
        QByteArray bytes;
        QSize source; // upright
        QSize reduced;
        qint64 budget;
    } cases[] = {
        {"grid of 8 x 2 tiles of 256, 8 bits", kit::heicGridOf(picture, 256), {2048, 512}, {1024, 256}, kTiles},
        {"grid of 8 x 2 tiles of 256, 10 bits", kit::heicGridOf(picture, 256, 10), {2048, 512}, {1024, 256}, kTiles},
        {"grid of 8 x 2 tiles of 256, turned a quarter", kit::heicGridOf(picture, 256, 8, 1), {512, 2048}, {256, 1024},
         kTiles},
        {"grid of 7 x 3 tiles of 300, the last row and column cut", kit::heicGridOf(picture.copy(0, 0, 2000, 700), 300),
         {2000, 700}, {500, 175}, kTiles},
        {"one coded picture of 10 bits", kit::heicOf(picture, 10), {2048, 512}, {1024, 256}, kOnePicture},
    };
    QTemporaryDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = writtenTo(tmp, QStringLiteral("%1.heic").arg(++n), c.bytes);
        imagedecode::Limits limits;
        limits.maxPixels = 2048 * 512 / 4;
        limits.budgetBytes = c.budget;
        EXPECT_EQ(imagedecode::readHeader(path, limits).size, c.reduced);
        const imagedecode::Decoded decoded = imagedecode::decodeFile(path, limits);
        ASSERT_EQ(decoded.image.size(), c.reduced);
        EXPECT_EQ(decoded.sourceSize, c.source);
        EXPECT_LT(meanDifference(decoded.image, libheifReference(c.bytes, c.reduced)), 2.0);
    }
}

namespace {

// The largest difference of a sample (0-255) between two pictures of one size, over the
// columns [from, to).
int largestDifference(const QImage& a, const QImage& b, int from, int to)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = std::max(0, from); col < std::min(to, x.width()); ++col)
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
    return largest;
}

} // namespace

// Each tile of a grid shows its own pixels, those at the picture's edges too: the tiles of
// the last column (narrower than the others), converted into their place, once wrote a few
// pixels past the picture's right edge, over the first pixels of the next line, and the last
// line past the picture's end. Every column of the picture, the first and last few of each
// tile included, matches libheif's decode, whole and reduced, at 8 and 10 bits, and a grid
// whose tiles were coded with two encoders' settings (two configurations, each tile decoded
// with its own parameter sets).
TEST(ImageDecode, EveryTileOfAHeifGridShowsItsOwnPixelsToItsEdges)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    // Dark at the left, light at the right: the right edge's pixels at the left edge differ
    // by 150 levels and more.
    const QImage picture = photoLike({1500, 700});
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 maxPixels;
        QSize size;
        size_t configurations;
    } cases[] = {
        {"tiles of 256, the last column 220 wide, whole", kit::heicGridOf(picture, 256), 0, {1500, 700}, 1},
        {"the same halved", kit::heicGridOf(picture, 256), 1500 * 700 / 4, {750, 350}, 1},
        {"10 bits, whole", kit::heicGridOf(picture, 256, 10), 0, {1500, 700}, 1},
        {"tiles coded with two encoders' settings", kit::heicGridOfTwoEncodings(picture, 256), 0, {1500, 700}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const heif::Layout layout = heif::readLayout(c.bytes);
        ASSERT_TRUE(layout.hevc);
        EXPECT_EQ(layout.hevc->configurations.size(), c.configurations);
        imagedecode::Limits limits;
        limits.maxPixels = c.maxPixels;
        const QImage decoded = imagedecode::decodeData(c.bytes, limits).image;
        ASSERT_EQ(decoded.size(), c.size);
        const QImage reference = libheifReference(c.bytes, c.size);
        EXPECT_LT(meanDifference(decoded, reference), 2.0);
        // Decoded alike, converted and reduced a little differently: a few levels apart.
        EXPECT_LT(largestDifference(decoded, reference, 0, c.size.width()), 16);
    }
}

// What a decode takes is counted once for the file: a view that wants it whole, one that
// wants it reduced for a bubble and one that wants a small preview all get the picture, or
// none of them does. (The reduced copy each view makes is its own, bounded by its limits.)
TEST(ImageDecode, AHeifIsCountedOnceWhateverSizeAViewWantsOfIt)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    QTemporaryDir tmp;
    const QImage picture = photoLike({1024, 768});
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"one coded picture of 10 bits", kit::heicOf(picture, 10)},
        {"grid of tiles of 128, 8 bits", kit::heicGridOf(picture, 128)},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_FALSE(file.bytes.isEmpty());
        const QString path = writtenTo(tmp, QStringLiteral("view.heic"), file.bytes);
        // Within this budget, whatever the view: its planes take 2.4 MB at most.
        const qint64 budget = 11 << 20;
        const struct {
            qint64 maxPixels;
            QSize fitBox;
            QSize size;
        } views[] = {
            {0, {}, {1024, 768}},              // whole
            {24'000'000, {}, {1024, 768}},     // the default
            {4'000'000, {}, {1024, 768}},      // a WhatsApp or Messenger bubble
            {0, {640, 780}, {1024, 768}},      // an SMS bubble's preview
            {0, {64, 64}, {64, 48}},           // a small preview
            {1024 * 768 / 4, {}, {512, 384}},
        };
        for (const auto& view : views) {
            imagedecode::Limits limits;
            limits.maxPixels = view.maxPixels;
            limits.fitBox = view.fitBox;
            limits.budgetBytes = budget;
            EXPECT_EQ(imagedecode::readHeader(path, limits).size, view.size) << view.maxPixels;
            EXPECT_EQ(imagedecode::decodeFile(path, limits).image.size(), view.size) << view.maxPixels;
        }
    }
}

// Every turn and mirror a phone writes gives what libheif gives, and so do the fuzzer's seeds
// of a grid and of 10 bits a sample written by heif-enc.
TEST(ImageDecode, HeicTurnsAndMirrorsMatchLibheif)
{
    for (const char* name : {"seed-10-bit.heic", "seed-grid-of-tiles.heic", "seed.heic"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = keptFuzzInput(name);
        const imagedecode::Decoded decoded = imagedecode::decodeData(bytes);
        ASSERT_FALSE(decoded.image.isNull());
        EXPECT_LT(meanDifference(decoded.image, libheifReference(bytes, decoded.image.size())), 2.0);
    }
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    QTemporaryDir tmp;
    const QImage picture = photoLike({96, 64});
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString path = tmp.filePath(QStringLiteral("o%1.heic").arg(orientation));
        ASSERT_TRUE(kit::writeHeic(path, picture, orientation));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const imagedecode::Decoded decoded = imagedecode::decodeFile(path);
        const QSize upright = orientation >= 5 ? QSize(64, 96) : QSize(96, 64);
        ASSERT_EQ(decoded.image.size(), upright);
        EXPECT_EQ(imagedecode::readHeader(path).size, upright);
        EXPECT_LT(meanDifference(decoded.image, libheifReference(bytes, upright)), 2.0);
    }
}

namespace {

// The picture reduced by `factor` as the means of its blocks (the last ones partial).
QImage blockMeans(const QImage& picture, int factor)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const int w = (rgb.width() + factor - 1) / factor, h = (rgb.height() + factor - 1) / factor;
    QImage out(w, h, QImage::Format_RGB32);
    for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx) {
            double sum[3] = {0, 0, 0};
            int n = 0;
            for (int y = by * factor; y < std::min(rgb.height(), (by + 1) * factor); ++y)
                for (int x = bx * factor; x < std::min(rgb.width(), (bx + 1) * factor); ++x, ++n) {
                    const QRgb p = rgb.pixel(x, y);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            out.setPixel(bx, by, qRgb(int(sum[0] / n + 0.5), int(sum[1] / n + 0.5), int(sum[2] / n + 0.5)));
        }
    return out;
}

struct Difference {
    double mean = 0;
    int most = 0;
};

Difference difference(const QImage& a, const QImage& b)
{
    Difference d;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qint64 total = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            for (const int e : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                total += e;
                d.most = std::max(d.most, e);
            }
        }
    d.mean = double(total) / (3.0 * x.width() * x.height());
    return d;
}

QString written(const QTemporaryDir& tmp, const QString& name, const QByteArray& bytes)
{
    const QString path = tmp.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << name.toStdString();
    return path;
}

} // namespace

// Drawn at a quarter of its side or less, a HEIF picture is decoded without the in-loop
// filters (their smoothing of block edges is averaged away by the reduction): what it gives
// equals its whole decode reduced by block means within a small error, for one coded picture
// at 8 and 10 bits coded coarsely (where the filters change most) and finely, a grid of
// tiles, and one turned a quarter.
TEST(ImageDecode, AHeifDrawnAtAQuarterOrLessMatchesItsWholeDecodeReduced)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    QImage picture = photoLike({1536, 1024});
    {
        // Sharp edges as well as gradients: the deblocking filter leaves edges of the
        // picture alone and smooths those of the coding blocks.
        QPainter p(&picture);
        p.setPen(QPen(Qt::black, 3));
        for (int x = 40; x < picture.width(); x += 97)
            p.drawLine(x, 0, x + 300, picture.height());
        p.fillRect(QRect(500, 300, 400, 250), QColor(250, 250, 240));
    }
    const struct {
        const char* name;
        QByteArray bytes;
        int factor;
        QSize upright;
    } cases[] = {
        {"one coded picture, 8 bits, coarse, at a quarter", kit::heicOf(picture, 8, 20), 4, {1536, 1024}},
        {"one coded picture, 10 bits, coarse, at an eighth", kit::heicOf(picture, 10, 20), 8, {1536, 1024}},
        {"one coded picture, 8 bits, fine, at a quarter", kit::heicOf(picture, 8, 90), 4, {1536, 1024}},
        {"grid of tiles of 256, coarse, at a quarter", kit::heicGridOf(picture, 256, 8, 0, 20), 4, {1536, 1024}},
        {"grid turned a quarter, at a quarter", kit::heicGridOf(picture, 256, 8, 1), 4, {1024, 1536}},
    };
    QTemporaryDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = writtenTo(tmp, QStringLiteral("q%1.heic").arg(++n), c.bytes);
        imagedecode::Limits limits;
        limits.maxPixels = qint64(c.upright.width()) * c.upright.height() / (c.factor * c.factor);
        const QSize reduced = c.upright / c.factor;
        const imagedecode::Decoded decoded = imagedecode::decodeFile(path, limits);
        ASSERT_EQ(decoded.image.size(), reduced);
        EXPECT_EQ(decoded.sourceSize, c.upright);
        imagedecode::Limits whole;
        whole.maxPixels = 0;
        const QImage full = imagedecode::decodeFile(path, whole).image;
        ASSERT_EQ(full.size(), c.upright);
        const Difference d = difference(decoded.image, blockMeans(full, c.factor));
        // Reduced as the decode reduces and as block means differ by 1.5 levels on average
        // with the filters on; without them, by a tenth or two more.
        EXPECT_LT(d.mean, 2.0);
    }
}

// A coded picture whose frame in the decoder, or whose picture decoded, takes more than a few
// megabytes is held in memory of its own rather than in the decoder's pools: whole, halved
// and at a quarter it gives what libheif gives, reduced.
TEST(ImageDecode, ALargeCodedPictureDecodesAsLibheifDecodesIt)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    // 2048 x 1536: its planes take 4.7 MB at 8 bits, 9.4 MB at 10; its picture whole 12.6 MB.
    const QImage picture = photoLike({2048, 1536});
    for (const int bits : {8, 10}) {
        SCOPED_TRACE(bits);
        const QByteArray bytes = kit::heicOf(picture, bits);
        ASSERT_FALSE(bytes.isEmpty());
        const QImage reference = libheifReference(bytes, picture.size());
        for (const int factor : {1, 2, 4}) {
            SCOPED_TRACE(factor);
            imagedecode::Limits limits;
            limits.maxPixels = factor == 1 ? 0 : qint64(picture.width()) * picture.height() / (factor * factor);
            const imagedecode::Decoded decoded = imagedecode::decodeData(bytes, limits);
            ASSERT_EQ(decoded.image.size(), picture.size() / factor);
            EXPECT_LT(meanDifference(decoded.image, reference.scaled(decoded.image.size(), Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation)),
                      2.0);
        }
    }
}

// A progressive JPEG holds its DC coefficients (each 8 x 8 block's mean) in scans of their
// own: drawn at an eighth of its size or less, the picture is read from them alone and
// equals the whole decode reduced by block means, within a small error (chroma sampled at
// half is spread between its blocks). A picture libjpeg would keep every coefficient of,
// over the budget, is drawn so in every view, at an eighth when the view wants more.
TEST(ImageDecode, AProgressiveJpegIsDrawnFromItsDcScans)
{
    QTemporaryDir tmp;
    const QImage photo = kit::photoLikePicture({2043, 1529}, 3); // no whole number of blocks
    const struct {
        const char* name;
        kit::JpegShape shape;
    } cases[] = {
        {"4:2:0", {}},
        {"4:4:4", {.lumaH = 1, .lumaV = 1}},
        {"4:2:2", {.lumaH = 2, .lumaV = 1}},
        {"grey", {.grey = true}},
        {"RGB components", {.lumaH = 1, .lumaV = 1, .rgb = true}},
        {"4:2:0 with restart markers every two rows", {.restartRows = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = kit::libjpegEncoded(photo, c.shape);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = written(tmp, QString::fromLatin1(c.name) + ".jpg", bytes);
        QImage whole;
        ASSERT_TRUE(whole.loadFromData(bytes, "jpeg"));
        const QImage expected = blockMeans(whole, 8);
        ASSERT_EQ(expected.size(), QSize(256, 192));
        // libjpeg would keep 6 to 12 MB of coefficients; the DC scans take under 2 MB.
        imagedecode::Limits limits;
        limits.budgetBytes = 4 << 20;
        for (const QSize box : {QSize(200, 150), QSize()}) {
            limits.fitBox = box;
            const imagedecode::Header header = imagedecode::readHeader(path, limits);
            const imagedecode::Decoded decoded = imagedecode::decodeFile(path, limits);
            ASSERT_EQ(decoded.image.size(), expected.size());
            EXPECT_EQ(header.size, expected.size());
            EXPECT_EQ(decoded.sourceSize, photo.size());
            EXPECT_EQ(decoded.image.isGrayscale(), c.shape.grey);
            const Difference d = difference(decoded.image, expected);
            EXPECT_LT(d.mean, 2.0);
            EXPECT_LE(d.most, 40);
        }
        // Asked for a sixteenth: the DC picture reduced by half again.
        limits.fitBox = QSize(100, 75);
        const QImage sixteenth = imagedecode::decodeFile(path, limits).image;
        ASSERT_EQ(sixteenth.size(), QSize(128, 96));
        EXPECT_LT(difference(sixteenth, blockMeans(whole, 16)).mean, 3.0);
    }
}

// An 8000 x 6000 progressive JPEG of 200 scans, its EXIF turning it a quarter: drawn from
// its DC scans as a bubble wants it, upright; a file of more than 500 scans does not decode.
TEST(ImageDecode, AProgressiveJpegOfManyScansIsDrawnFromItsDcScans)
{
    QTemporaryDir tmp;
    const QString path = written(tmp, "scans.jpg", withExifOrientation(kit::progressiveJpegOfZeros({8000, 6000}, 200), 6));
    imagedecode::Limits bubble;
    bubble.maxPixels = 4'000'000;
    bubble.budgetBytes = 64 << 20; // the coefficients take 144 MB
    EXPECT_EQ(imagedecode::readHeader(path, bubble).size, QSize(750, 1000));
    const imagedecode::Decoded decoded = imagedecode::decodeFile(path, bubble);
    EXPECT_EQ(decoded.image.size(), QSize(750, 1000));
    EXPECT_EQ(decoded.sourceSize, QSize(6000, 8000));
    const QString many = written(tmp, "many.jpg", kit::progressiveJpegOfZeros({800, 600}, 501));
    EXPECT_TRUE(imagedecode::decodeFile(many, bubble).image.isNull());
    bubble.fitBox = QSize(50, 50);
    EXPECT_TRUE(imagedecode::decodeFile(many, bubble).image.isNull());
}

namespace {

// Where each marker segment of a JPEG's headers starts (its 0xFF), up to the first scan
// whose header is named by `code` and the ones after it: entropy-coded data holds no 0xFF
// but a stuffed one (FF 00) or a restart marker, so markers are found by their bytes.
std::vector<qsizetype> markersOf(const QByteArray& jpeg, uchar code)
{
    std::vector<qsizetype> out;
    for (qsizetype at = jpeg.indexOf(char(0xFF)); at >= 0 && at + 1 < jpeg.size(); at = jpeg.indexOf(char(0xFF), at + 1)) {
        if (uchar(jpeg[at + 1]) == code)
            out.push_back(at);
    }
    return out;
}

} // namespace

// A progressive JPEG cut inside its first scan (the DC coefficients of every component) is
// drawn at an eighth as libjpeg's whole decode draws it: what the scan reached, and
// mid-grey where its data is missing (coefficients never read are zero), not the code of
// zero bits decoded again and again into a drift of colour down the picture.
TEST(ImageDecode, AProgressiveJpegCutInItsFirstScanIsGreyWhereItsDataIsMissing)
{
    QTemporaryDir tmp;
    const QImage photo = kit::photoLikePicture({1600, 1200}, 5);
    const struct {
        const char* name;
        kit::JpegShape shape;
    } cases[] = {
        {"4:2:0", {}},
        {"4:4:4", {.lumaH = 1, .lumaV = 1}},
        {"grey", {.grey = true}},
        {"4:2:0 with restart markers every two rows", {.restartRows = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray full = kit::libjpegEncoded(photo, c.shape);
        const std::vector<qsizetype> scans = markersOf(full, 0xDA);
        ASSERT_GE(scans.size(), 2u);
        const qsizetype data = scans[0] + 2 + ((uchar(full[scans[0] + 2]) << 8) | uchar(full[scans[0] + 3]));
        const QByteArray cut = full.left(data + (scans[1] - data) * 2 / 5);
        const QString path = written(tmp, QString::fromLatin1(c.name) + ".jpg", cut);
        QImage whole;
        ASSERT_TRUE(whole.loadFromData(cut, "jpeg"));
        const QImage expected = blockMeans(whole, 8);
        imagedecode::Limits limits;
        limits.fitBox = QSize(200, 150);
        const QImage decoded = imagedecode::decodeFile(path, limits).image;
        ASSERT_EQ(decoded.size(), expected.size());
        // Its last quarter lies below the cut: mid-grey in the whole decode.
        const QRect below(0, expected.height() * 3 / 4, expected.width(), expected.height() - expected.height() * 3 / 4);
        EXPECT_TRUE(kit::nearColour(expected.pixelColor(below.center()), QColor(128, 128, 128), 2));
        EXPECT_LT(difference(decoded.copy(below), expected.copy(below)).mean, 1.0);
        EXPECT_LT(difference(decoded, expected).mean, 2.0);
    }
}

// A progressive JPEG whose components repeat one id (libjpeg gives the repeats ids of their
// own and reads it; the DC scans' decoder does not) is decoded whole when drawn at a quarter
// or less, as Qt's reader draws it, its header answering the same size; a budget below
// its coefficients shows it as its file.
TEST(ImageDecode, AProgressiveJpegWithRepeatedComponentIdsIsDecodedWhole)
{
    QTemporaryDir tmp;
    QByteArray bytes = kit::libjpegEncoded(kit::photoLikePicture({1600, 1200}, 7), {});
    const std::vector<qsizetype> frames = markersOf(bytes, 0xC2);
    ASSERT_EQ(frames.size(), 1u);
    for (int i = 0; i < 3; ++i)
        bytes[frames[0] + 10 + i * 3] = char(1);
    for (const qsizetype scan : markersOf(bytes, 0xDA)) {
        for (int i = 0; i < uchar(bytes[scan + 4]); ++i)
            bytes[scan + 5 + i * 2] = char(1);
    }
    const QString path = written(tmp, "ids.jpg", bytes);
    imagedecode::Limits limits;
    limits.fitBox = QSize(400, 300);
    QImageReader reader(path);
    reader.setScaledSize(QSize(400, 300));
    const QImage expected = reader.read();
    ASSERT_FALSE(expected.isNull());
    const imagedecode::Decoded decoded = imagedecode::decodeFile(path, limits);
    ASSERT_EQ(decoded.image.size(), QSize(400, 300));
    EXPECT_EQ(decoded.sourceSize, QSize(1600, 1200));
    EXPECT_EQ(imagedecode::readHeader(path, limits).size, QSize(400, 300));
    EXPECT_LT(difference(decoded.image, expected).mean, 1.0);
    limits.budgetBytes = 4 << 20; // the coefficients take 5.8 MB
    EXPECT_TRUE(imagedecode::decodeFile(path, limits).image.isNull());
    EXPECT_EQ(imagedecode::readHeader(path, limits).size, QSize());
}

// An animation is drawn from its first frame, and costs that frame: a GIF of 10,000 frames
// of one pixel on an 8000 x 8000 screen is drawn at its screen's size (Qt's reader tells the
// first frame's 1 x 1, while its decode makes the whole screen: a bubble of one point that
// showed nothing), the pixel on the screen's background, within a budget below the 256 MB
// of the whole screen.
TEST(ImageDecode, AnAnimatedGifIsDrawnFromItsFirstFrameAtItsScreensSize)
{
    QTemporaryDir tmp;
    const QString path = written(tmp, "dots.gif", kit::gifOfTinyFrames({8000, 8000}, 10000));
    imagedecode::Limits bubble;
    bubble.maxPixels = 4'000'000;
    bubble.budgetBytes = 160 << 20;
    const imagedecode::Header header = imagedecode::readHeader(path, bubble);
    EXPECT_EQ(header.size, QSize(2000, 2000));
    EXPECT_EQ(header.sourceSize, QSize(8000, 8000));
    const imagedecode::Decoded decoded = imagedecode::decodeFile(path, bubble);
    ASSERT_EQ(decoded.image.size(), QSize(2000, 2000));
    EXPECT_EQ(decoded.sourceSize, QSize(8000, 8000));
    EXPECT_EQ(QColor(decoded.image.pixel(1000, 1000)), QColor(Qt::black)); // the background colour

    // A small one, whole: the same picture as Qt's reader makes of the whole screen (the
    // frame's white pixel included).
    const QByteArray small = kit::gifOfTinyFrames({40, 30}, 5);
    const QString smallPath = written(tmp, "small.gif", small);
    QImage whole;
    ASSERT_TRUE(whole.loadFromData(small, "gif"));
    const QImage first = imagedecode::decodeFile(smallPath).image;
    ASSERT_EQ(first.size(), QSize(40, 30));
    EXPECT_EQ(difference(first, whole).most, 0);
}

// An animated WebP is drawn from its first frame too: decoded alone, reduced by libwebp as it
// decodes, and laid on its canvas (transparent around it), where Qt's reader makes the whole
// canvas and libwebp two more. A canvas of 6000 x 6000 whose frames are 600 x 600.
TEST(ImageDecode, AnAnimatedWebpIsDrawnFromItsFirstFrame)
{
    QTemporaryDir tmp;
    const QByteArray bytes = kit::animatedWebp({6000, 6000}, QRect(1200, 2400, 600, 600), QColor(200, 30, 30), 3);
    ASSERT_FALSE(bytes.isEmpty());
    const QString path = written(tmp, "animated.webp", bytes);
    imagedecode::Limits bubble;
    bubble.maxPixels = 4'000'000;
    bubble.budgetBytes = 100 << 20; // Qt's reader: 288 MB
    EXPECT_EQ(imagedecode::readHeader(path, bubble).size, QSize(1500, 1500));
    const imagedecode::Decoded decoded = imagedecode::decodeFile(path, bubble);
    ASSERT_EQ(decoded.image.size(), QSize(1500, 1500));
    EXPECT_EQ(decoded.sourceSize, QSize(6000, 6000));
    EXPECT_EQ(qAlpha(decoded.image.pixel(100, 100)), 0);
    EXPECT_TRUE(kit::nearColour(decoded.image.pixelColor(375, 675), QColor(200, 30, 30), 12));
    EXPECT_EQ(qAlpha(decoded.image.pixel(375, 760)), 0); // below the frame
}

// What a picture's decode is counted is one figure for the file, whatever the view asks
// (a bubble, a preview fitted to a box, the default limits): a file is drawn in all of them
// or in none, never as a picture in one and as its file in another.
TEST(ImageDecode, OneFileIsCountedTheSameInEveryView)
{
    QTemporaryDir tmp;
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"GIF of 3000 x 2000", kit::gifWithEmptyBody({3000, 2000})},
        {"TIFF of 3000 x 2000", kit::deflateTiffOfZeros({3000, 2000})},
        {"progressive JPEG of 6000 x 4000", kit::progressiveJpegOfZeros({6000, 4000})},
        {"PNG of 3000 x 2000", encoded(QImage(3000, 2000, QImage::Format_RGB32), "png")},
    };
    imagedecode::Limits bubble;
    bubble.maxPixels = 4'000'000;
    imagedecode::Limits preview;
    preview.fitBox = QSize(640, 780);
    const imagedecode::Limits views[] = {imagedecode::Limits{}, bubble, preview};
    for (const qint64 budgetMB : {20, 50, 448}) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.name) + ", budget " + std::to_string(budgetMB) + " MB");
            const QString path = written(tmp, QString::fromLatin1(f.name), f.bytes);
            std::vector<bool> drawn;
            for (imagedecode::Limits view : views) {
                view.budgetBytes = budgetMB << 20;
                drawn.push_back(!imagedecode::readHeader(path, view).size.isEmpty());
            }
            EXPECT_EQ(drawn[1], drawn[0]);
            EXPECT_EQ(drawn[2], drawn[0]);
        }
    }
}
