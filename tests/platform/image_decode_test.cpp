#include "platform/image_decode.h"

#include "kit/hostile_pictures.h"
#include "kit/media_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        // "slow-": a progressive JPEG of 20,000 scans, refused by its scan count.
        if (name.startsWith(QLatin1String("oom-")) || name.startsWith(QLatin1String("slow-"))) {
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
// libjpeg keeps every coefficient of a progressive picture, libwebp every pixel of a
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
        {"progressive JPEG declaring 15000 x 15000", kit::progressiveJpegOfZeros({15000, 15000}), {}},
        {"progressive JPEG declaring 65500 x 3800", kit::progressiveJpegOfZeros({65500, 3800}), {}},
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
