// Time to decode a 48-megapixel camera photo (8064 x 6048) and to make its bubble preview
// (320 x 390 points at scale 2), for JPEG and PNG. Prints one line per figure, each the
// best of N runs (3).
//
//   picture_decode [--runs N]
//   picture_decode --write-hostile DIR
//   picture_decode --each DIR [--budget MB]
//   picture_decode --one FILE [--budget MB] [--out PNG]
//   picture_decode --write-grid IN OUT [--tile N] [--bits 8|10] [--quality Q]
//   picture_decode --write-content W H OUT.png [--bits 8|16]
//   picture_decode --touch MB
//
// --write-hostile writes small pictures that ask a decoder for gigabytes (a progressive
// JPEG of zeros, a lossless WebP of one-symbol codes, a Deflate TIFF bomb, a TIFF strip
// claiming 4 GB, a GIF with an empty LZW body, a GIF of 10,000 frames of one pixel on an
// 8000 x 8000 screen, a progressive JPEG of 200 scans, HEIC grids naming one tile thousands of times,
// a HEIC whose alpha item declares 11584 x 11584, a HEIC declaring 64 x 64 whose data codes
// 2048 x 2048 in band) and two photos shaped as a phone writes
// them (an 8000 x 6000 JPEG, a 48-megapixel HEIC grid of 512 x 512 tiles). --each decodes
// every file of DIR as a bubble does (header, then pixels, reduced to 4 megapixels), each
// in a child process of its own, and prints its CPU time and peak memory (getrusage);
// --budget sets the decode budget (0: none), to measure what a decode really takes.
// --write-grid lays the picture IN (any format Qt reads; a 16-bit PNG keeps its depth for
// 10 bits; several joined by commas are laid side by side) out as a phone does: a HEIC grid
// of N x N tiles (512), each encoded by libheif at quality Q (80; heif-enc's default is
// 50). --write-content writes a photograph's kind of content as a PNG of 8 or 16 bits (for
// heif-enc and --write-grid): a gradient between four corners' colours and grain (noise
// softened over two pixels, as a sensor's is). --touch writes a byte in every page of MB
// megabytes of fresh memory, in 4 KiB pages and then with huge pages advised, and prints the
// CPU time (user and system) each took a megabyte: what the machine charges for memory a
// decoder touches first, at the moment it is measured.
#include "bench_args.h"
#include "kit/hostile_pictures.h"
#include "model/bubble_pictures.h"
#include "platform/huge_pages.h"
#include "platform/image_decode.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace velmor;

namespace {

QImage cameraLikePicture()
{
    QImage image(8064, 6048, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 8064, 6048);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 180, 60));
    p.fillRect(image.rect(), gradient);
    return image;
}

template <typename F>
double bestOf(int runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

int writeHostile(const QString& dir)
{
    QDir().mkpath(dir);
    QImage photo(8000, 6000, QImage::Format_RGB32);
    {
        QPainter p(&photo);
        QLinearGradient gradient(0, 0, 8000, 6000);
        gradient.setColorAt(0, QColor(30, 90, 160));
        gradient.setColorAt(1, QColor(220, 180, 60));
        p.fillRect(photo.rect(), gradient);
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(photo);
    }
    const std::pair<const char*, QByteArray> files[] = {
        {"jpeg-progressive-15000x15000.jpg", kit::progressiveJpegOfZeros({15000, 15000})},
        {"jpeg-progressive-65500x3800.jpg", kit::progressiveJpegOfZeros({65500, 3800})},
        {"webp-lossless-11000x11000.webp", kit::losslessWebpOfOneSymbol({11000, 11000})},
        {"tiff-deflate-11000x11000.tiff", kit::deflateTiffOfZeros({11000, 11000})},
        {"tiff-strip-claims-4gb.tiff", kit::tiffWithStripClaiming(0xFFFFFFFFu)},
        {"gif-11000x11000-empty-lzw.gif", kit::gifWithEmptyBody({11000, 11000})},
        {"gif-8000x8000-10000-frames-of-1x1.gif", kit::gifOfTinyFrames({8000, 8000}, 10000)},
        {"jpeg-progressive-8000x6000-200-scans.jpg", kit::progressiveJpegOfZeros({8000, 6000}, 200)},
        {"heic-grid-180x180-one-tile.heic", kit::heicGrid({11520, 11520}, 64, 180, 180, false)},
        {"heic-grid-100x100-one-tile.heic", kit::heicGrid({1600, 1600}, 16, 100, 100, false)},
        {"heic-grid-30x30-one-tile-15000x15000.heic", kit::heicGrid({15000, 15000}, 512, 30, 30, false)},
        {"heic-grid-30x30-items-sharing-one-coded-tile.heic", kit::heicGrid({15000, 15000}, 512, 30, 30, true)},
        {"heic-alpha-declaring-11584.heic", kit::heicWithAlphaDeclaring(11584)},
        {"heic-declaring-2147483647-square.heic", kit::heicDeclaring({0x7FFFFFFF, 0x7FFFFFFF}, 64)},
        {"heic-64-coding-2048-in-band.heic", kit::heicWithInBandParameterSet(64, 2048)},
        {"photo-8000x6000.jpg", jpeg},
        {"photo-8064x6048-grid.heic", kit::heicGrid({8064, 6048}, 512, 12, 16, true)},
    };
    for (const auto& [name, bytes] : files) {
        QFile f(QDir(dir).filePath(QString::fromLatin1(name)));
        if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            std::printf("%s: not written\n", name);
        else
            std::printf("%s: %lld bytes\n", name, static_cast<long long>(bytes.size()));
    }
    return 0;
}

// Decodes one file as a bubble does (with budgetMB as the budget when not negative, 0 for
// none); prints what it gave, and writes it as a PNG to `out` when one is named.
int decodeOne(const QString& path, qint64 budgetMB, const QString& out)
{
    velmor::imagedecode::Limits limits;
    limits.maxPixels = 4'000'000;
    if (budgetMB >= 0)
        limits.budgetBytes = budgetMB << 20;
    const QSize header = velmor::imagedecode::readHeader(path, limits).size;
    const QImage picture = header.isEmpty() ? QImage() : velmor::imagedecode::decodeFile(path, limits).image;
    const QSize decoded = picture.isNull() ? QSize() : picture.size();
    std::printf("header %dx%d, decoded %dx%d", header.width(), header.height(), decoded.width(), decoded.height());
    if (!out.isEmpty() && !picture.isNull() && !picture.save(out, "png", 100))
        std::fprintf(stderr, "%s: not written\n", qPrintable(out));
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int touchFresh(qint64 megabytes)
{
    if (megabytes <= 0 || megabytes > 65536)
        return 2;
    const size_t size = size_t(megabytes) << 20;
    for (const bool huge : {false, true}) {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return 1;
        if (huge)
            velmor::adviseHugePages(memory, size);
        else
            ::madvise(memory, size, MADV_NOHUGEPAGE);
        const double before = cpuSeconds();
        auto* bytes = static_cast<volatile char*>(memory);
        for (size_t at = 0; at < size; at += 4096)
            bytes[at] = 1;
        const double spent = cpuSeconds() - before;
        std::printf("%s%lld MB fresh, %s: %.2f ms a MB", huge ? ", " : "", static_cast<long long>(megabytes),
                    huge ? "huge pages advised" : "4 KiB pages", spent * 1000 / double(megabytes));
        ::munmap(memory, size);
    }
    std::printf("\n");
    return 0;
}

int writeContent(int width, int height, const QString& out, int bits)
{
    if (width <= 0 || height <= 0)
        return 2;
    const QColor corners[4] = {QColor(0x1e, 0x5a, 0xa0), QColor(0xdc, 0xb4, 0x3c), QColor(0x20, 0x40, 0x10),
                               QColor(0xf0, 0xe0, 0xd0)};
    // Grain: noise on a grid of half the picture's size, interpolated between its points.
    const int gw = width / 2 + 2, gh = height / 2 + 2;
    std::vector<float> grain(size_t(gw) * size_t(gh));
    quint32 state = 2463534242u;
    for (float& g : grain) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        g = float(int(state % 25) - 12) / 255.0f;
    }
    QImage image(width, height, bits > 8 ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const float fy = float(y) / float(height);
        const float gy = y / 2.0f;
        const int iy = int(gy);
        const float ty = gy - float(iy);
        for (int x = 0; x < width; ++x) {
            const float fx = float(x) / float(width);
            const float gx = x / 2.0f;
            const int ix = int(gx);
            const float tx = gx - float(ix);
            const float* g0 = &grain[size_t(iy) * size_t(gw) + size_t(ix)];
            const float* g1 = g0 + gw;
            const float n = (g0[0] * (1 - tx) + g0[1] * tx) * (1 - ty) + (g1[0] * (1 - tx) + g1[1] * tx) * ty;
            float c[3];
            for (int k = 0; k < 3; ++k) {
                const auto channel = [k](const QColor& q) { return float(k == 0 ? q.redF() : k == 1 ? q.greenF() : q.blueF()); };
                const float top = channel(corners[0]) * (1 - fx) + channel(corners[1]) * fx;
                const float bottom = channel(corners[2]) * (1 - fx) + channel(corners[3]) * fx;
                c[k] = std::clamp(top * (1 - fy) + bottom * fy + n, 0.0f, 1.0f);
            }
            if (bits > 8) {
                auto* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
                row[x] = QRgba64::fromRgba64(quint16(c[0] * 65535), quint16(c[1] * 65535), quint16(c[2] * 65535), 65535);
            } else {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                row[x] = qRgb(int(c[0] * 255 + 0.5f), int(c[1] * 255 + 0.5f), int(c[2] * 255 + 0.5f));
            }
        }
    }
    QImageWriter writer(out, "png");
    writer.setQuality(90); // little compression: the file is read once, by the encoder
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: not written\n", qPrintable(out));
        return 1;
    }
    return 0;
}

int writeGrid(const QString& in, const QString& out, int tile, int bits, int quality)
{
    QImageReader::setAllocationLimit(0); // panoramas of 64 megapixels, 16 bits a sample
    // Pictures named with commas between are laid side by side (ImageMagick's policy here
    // makes none wider than 16000 pixels).
    QImage picture;
    for (const QString& name : in.split(QLatin1Char(','))) {
        const QImage part(name);
        if (part.isNull() || (!picture.isNull() && part.height() != picture.height())) {
            std::fprintf(stderr, "%s: not a picture of the others' height\n", qPrintable(name));
            return 1;
        }
        if (picture.isNull()) {
            picture = part;
            continue;
        }
        QImage joined(picture.width() + part.width(), picture.height(), picture.format());
        QPainter p(&joined);
        p.drawImage(0, 0, picture);
        p.drawImage(picture.width(), 0, part);
        p.end();
        picture = joined;
    }
    const QByteArray bytes = kit::heicGridOf(picture, tile, bits, 0, quality);
    QFile f(out);
    if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "%s: not written\n", qPrintable(out));
        return 1;
    }
    std::printf("%s: %dx%d in tiles of %d, %d bits, %lld bytes\n", qPrintable(out), picture.width(), picture.height(), tile,
                bits, static_cast<long long>(bytes.size()));
    return 0;
}

int decodeEach(const char* self, const QString& dir, qint64 budgetMB)
{
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    const QByteArray budget = QByteArray::number(budgetMB);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
        char* argv[] = {const_cast<char*>(self), const_cast<char*>("--one"), const_cast<char*>(path.constData()),
                        const_cast<char*>("--budget"), const_cast<char*>(budget.constData()), nullptr};
        std::printf("%-36s ", qPrintable(name));
        std::fflush(stdout);
        pid_t pid = 0;
        if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
            std::printf("cannot start\n");
            continue;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("  %.2f s CPU, %ld MB peak\n", cpu, usage.ru_maxrss / 1024);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const velmor::bench::BenchArgs args(argc, argv, {}, {"--runs", "--write-hostile", "--each", "--one", "--write-grid", "--tile", "--bits", "--write-content", "--budget", "--quality", "--out", "--touch"});
    const bool grid = args.has(QStringLiteral("--write-grid"));
    const bool content = args.has(QStringLiteral("--write-content"));
    if (!args.ok() || args.positional().size() != (grid ? 1 : content ? 2 : 0)) {
        std::fprintf(stderr, "usage: picture_decode [--runs N] | --write-hostile DIR | --each DIR"
                             " | --write-grid IN OUT [--tile N] [--bits 8|10] | --write-content W H OUT.png [--bits 8|16] | --touch MB\n");
        return 2;
    }
    if (args.has(QStringLiteral("--touch")))
        return touchFresh(args.number(QStringLiteral("--touch"), 0));
    const qint64 budgetMB = args.number(QStringLiteral("--budget"), -1);
    const int runs = int(std::max<qint64>(1, args.number(QStringLiteral("--runs"), 3)));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (args.has(QStringLiteral("--write-hostile")))
        return writeHostile(args.value(QStringLiteral("--write-hostile")));
    if (content)
        return writeContent(int(args.number(QStringLiteral("--write-content"), 0)), args.positional().at(0).toInt(),
                            args.positional().at(1), int(args.number(QStringLiteral("--bits"), 8)));
    if (grid)
        return writeGrid(args.value(QStringLiteral("--write-grid")), args.positional().front(),
                         int(args.number(QStringLiteral("--tile"), 512)), int(args.number(QStringLiteral("--bits"), 8)),
                         int(std::clamp<qint64>(args.number(QStringLiteral("--quality"), 80), 1, 100)));
    if (args.has(QStringLiteral("--each")))
        return decodeEach(argv[0], args.value(QStringLiteral("--each")), budgetMB);
    if (args.has(QStringLiteral("--one")))
        return decodeOne(args.value(QStringLiteral("--one")), budgetMB, args.value(QStringLiteral("--out")));
    QTemporaryDir tmp;
    const QImage picture = cameraLikePicture();
    for (const char* format : {"jpeg", "png"}) {
        const QString path = tmp.filePath(QStringLiteral("photo.") + format);
        QImageWriter writer(path, format);
        if (format == QByteArray("jpeg"))
            writer.setQuality(90);
        if (!writer.write(picture)) {
            std::printf("%s: cannot write the fixture\n", format);
            continue;
        }
        QSize decoded;
        const double scaledMs = bestOf(runs, [&] { decoded = imagedecode::decodeFile(path).image.size(); });
        std::printf("%s 8064x6048: decode with the default limit (to %dx%d): %.0f ms\n", format, decoded.width(),
                    decoded.height(), scaledMs);
        imagedecode::Limits whole;
        whole.maxPixels = 0;
        const double wholeMs = bestOf(runs, [&] { decoded = imagedecode::decodeFile(path, whole).image.size(); });
        std::printf("%s 8064x6048: decode whole (%dx%d): %.0f ms\n", format, decoded.width(), decoded.height(), wholeMs);
        const double thumbMs = bestOf(runs, [&] {
            QString dest = tmp.filePath(QStringLiteral("preview-%1.png").arg(format));
            makeImageThumbnail(path, dest, 2, 320, 390);
        });
        std::printf("%s 8064x6048: preview 640x480 written: %.0f ms\n", format, thumbMs);
    }
    return 0;
}
