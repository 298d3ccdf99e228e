// Time to decode a 48-megapixel camera photo (8064 x 6048) and to make its bubble preview
// (320 x 390 points at scale 2), for JPEG and PNG. Prints one line per figure, each the
// best of N runs (3).
//
//   picture_decode [--runs N]
#include "bench_args.h"
#include "model/bubble_pictures.h"
#include "platform/image_decode.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    const velmor::bench::BenchArgs args(argc, argv, {}, {"--runs"});
    if (!args.ok() || !args.positional().isEmpty()) {
        std::fprintf(stderr, "usage: picture_decode [--runs N]\n");
        return 2;
    }
    const int runs = int(std::max<qint64>(1, args.number(QStringLiteral("--runs"), 3)));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
