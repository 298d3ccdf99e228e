#include "model/bubble_pictures.h"

#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/picture_cache.h"
#include "model/reduced_copies.h"
#include "platform/files.h"
#include "platform/image_decode.h"
#include "platform/video_frames.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QtMath>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

namespace velmor {

namespace {

// No bubble, avatar or thumbnail canvas comes near this; a larger request is refused.
constexpr int kMaxCanvasSide = 16384;
// Bubble pictures show at most 320 x 390 points; decoding more than this many pixels of a
// camera photo only costs memory (it still prints sharply at 300 dots per inch).
constexpr qint64 kBitmapMaxPixels = 4'000'000;

// A canvas of w x h points in the drawing code's coordinates (see the header).
struct Canvas {
    QImage image;
    bool flipped = false;

    // Drawing coordinates -> QImage pixels.
    QTransform toDevice() const
    {
        return flipped ? QTransform() : QTransform(1, 0, 0, -1, 0, image.height());
    }
};

int canvasSide(double points)
{
    if (!std::isfinite(points) || points <= 0 || points > kMaxCanvasSide)
        return 0;
    return qMax(1, qRound(points));
}

std::optional<Canvas> makeCanvas(double w, double h, bool flipped)
{
    const int pw = canvasSide(w);
    const int ph = canvasSide(h);
    if (pw == 0 || ph == 0)
        return std::nullopt;
    Canvas canvas{QImage(pw, ph, QImage::Format_ARGB32_Premultiplied), flipped};
    if (canvas.image.isNull())
        return std::nullopt;
    canvas.image.fill(Qt::transparent);
    return canvas;
}

// Appends an arc the way a Bézier path does: a line from the current point to the arc's
// start, then the arc from startDeg to endDeg in increasing angle, where the point at angle
// a is (cx + r cos a, cy + r sin a) in the path's own coordinates.
void appendArc(QPainterPath& path, QPointF c, double r, double startDeg, double endDeg)
{
    const double a0 = qDegreesToRadians(startDeg);
    const double a1 = qDegreesToRadians(endDeg);
    auto at = [&](double a) { return QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)); };
    if (path.elementCount() == 0)
        path.moveTo(at(a0));
    else
        path.lineTo(at(a0));
    const int segments = qMax(1, int(std::ceil(std::abs(a1 - a0) / (M_PI / 2) - 1e-9)));
    const double step = (a1 - a0) / segments;
    for (int i = 0; i < segments; ++i) {
        const double b0 = a0 + i * step;
        const double b1 = b0 + step;
        const double k = 4.0 / 3.0 * std::tan((b1 - b0) / 4) * r;
        const QPointF p0 = at(b0);
        const QPointF p3 = at(b1);
        path.cubicTo(p0 + QPointF(-k * std::sin(b0), k * std::cos(b0)), p3 - QPointF(-k * std::sin(b1), k * std::cos(b1)),
                     p3);
    }
}

QPainterPath unite(QPainterPath a, QPainterPath b)
{
    a.setFillRule(Qt::WindingFill);
    b.setFillRule(Qt::WindingFill);
    QPainterPath out = a.united(b);
    out.setFillRule(Qt::WindingFill);
    return out;
}

// The part of a picture (in its upward units) that fills a w x h canvas: all of it when
// stretched; else the right-hand part of a landscape picture cut to the canvas's
// proportions (a square when the canvas is taller than the picture), or for a portrait or
// square picture its bottom square when the canvas is wider than it, else its bottom part
// cut to the canvas's proportions.
QRectF sourceRect(const QImage& image, bool stretch, double w, double h)
{
    const double iw = image.width();
    const double ih = image.height();
    if (stretch)
        return QRectF(0, 0, iw, ih);
    if (iw > ih) {
        const double b = h / ih;
        const double c = b > 1 ? ih : std::round(w / b);
        return QRectF(iw - c, 0, c, ih);
    }
    const double b = w / iw;
    if (b > 1)
        return QRectF(0, 0, iw, iw);
    return QRectF(0, 0, iw, std::round(h * iw / w));
}

// Draws the src part of image (upward units) into dst (canvas coordinates), mapping src's
// origin to dst's origin with no regard to which way the canvas runs: on a flipped canvas
// the picture lands upside down. The part of src outside the picture draws nothing.
void drawPicture(QPainter& painter, const Canvas& canvas, const QImage& image, const QRectF& src, const QRectF& dst)
{
    const double ih = image.height();
    const QRectF inside = src.intersected(QRectF(0, 0, image.width(), ih));
    if (!(src.width() > 0) || !(src.height() > 0) || inside.isEmpty())
        return;
    const QTransform pictureToCanvas = QTransform(1, 0, 0, -1, 0, ih) * QTransform::fromTranslate(-src.x(), -src.y())
        * QTransform::fromScale(dst.width() / src.width(), dst.height() / src.height())
        * QTransform::fromTranslate(dst.x(), dst.y()) * canvas.toDevice();
    const QRectF pixels(inside.x(), ih - inside.y() - inside.height(), inside.width(), inside.height());
    painter.save();
    painter.setTransform(pictureToCanvas);
    painter.drawImage(pixels, image, pixels);
    painter.restore();
}

// Paints into a transparent layer, keeps what lies inside clip (pixel coordinates, with an
// antialiased edge) and lays the result over the canvas.
void composeClipped(QImage& canvas, const QPainterPath& clip, const std::function<void(QPainter&)>& paint)
{
    QImage layer(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        paint(p);
    }
    QImage mask(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.fillPath(clip, Qt::black);
    }
    {
        QPainter p(&layer);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    QPainter p(&canvas);
    p.drawImage(0, 0, layer);
}

bool usable(const QImage& image)
{
    return !image.isNull() && image.width() > 0 && image.height() > 0;
}

} // namespace

QImage roundCornerImage(const QImage& image, uint64_t mask, bool stretch, bool flipped, double width, double height,
                        double radius)
{
    if (!usable(image))
        return {};
    std::optional<Canvas> canvas = makeCanvas(width, height, flipped);
    if (!canvas)
        return {};
    const double w = width;
    const double h = height;
    const double r = qMax(0.0, radius);

    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), r, r);
    // A clear corner bit squares its corner off with the triangle between the corner and
    // the midpoints of its two sides.
    auto squareOff = [&](QPointF a, QPointF b, QPointF c) {
        QPainterPath triangle;
        triangle.moveTo(a);
        triangle.lineTo(b);
        triangle.lineTo(c);
        triangle.closeSubpath();
        clip = unite(clip, triangle);
    };
    if (!(mask & RoundedCornerUpperLeft))
        squareOff({w / 2, h}, {0, h}, {0, h / 2});
    if (!(mask & RoundedCornerLowerLeft))
        squareOff({0, h / 2}, {0, 0}, {w / 2, 0});
    if (!(mask & RoundedCornerLowerRight))
        squareOff({w / 2, 0}, {w, 0}, {w, h / 2});
    if (!(mask & RoundedCornerUpperRight))
        squareOff({w, h / 2}, {w, h}, {w / 2, h});

    const QRectF src = sourceRect(image, stretch, w, h);
    composeClipped(canvas->image, canvas->toDevice().map(clip), [&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        drawPicture(p, *canvas, image, src, QRectF(0, 0, w, h));
    });
    return canvas->image;
}

QImage bubbleClipImage(const QImage& image, uint64_t tailMask, bool stretch, bool flipped, bool received,
                       const QColor& background, double width, double height, double radius)
{
    if (!usable(image))
        return {};
    std::optional<Canvas> canvas = makeCanvas(width, height, flipped);
    if (!canvas)
        return {};
    if (background.isValid())
        canvas->image.fill(background);
    const double w = width;
    const double h = height;
    const double r = qMax(0.0, radius);
    const double k = r / 6;
    const double m = r / 3; // the tail's width
    const double u = r / 1.5;
    const double t = r / 1.8;
    const bool leftTail = tailMask & RoundedCornerLowerLeft;
    const bool rightTail = !leftTail && (tailMask & RoundedCornerLowerRight);
    const bool roomOnLeft = leftTail || (!rightTail && received);

    QPainterPath body;
    const QRectF bodyRect(roomOnLeft ? m : 1, 1, w - m - 2, h - 1);
    if (bodyRect.width() > 0 && bodyRect.height() > 0)
        body.addRoundedRect(bodyRect, r, r);
    QPainterPath tail;
    if (leftTail) {
        tail.moveTo(1, 1);
        tail.cubicTo(-10, 0, k + u + 3, 0, k + u - 1, u);
        tail.lineTo(m, r + 1);
        tail.lineTo(m, t + 1);
        tail.cubicTo(m + 1, 1, -10, -6, 1, 1);
        tail.closeSubpath();
    } else if (rightTail) {
        tail.moveTo(w - 2, 1);
        tail.cubicTo(w + 10, -6, w - m - 2, 1, w - m - 1, t + 1);
        tail.lineTo(w - m - 1, r + 1);
        tail.lineTo(w - k - u, u);
        tail.cubicTo(w - k - u - 3, 0, w + 9, 0, w - 2, 1);
        tail.closeSubpath();
    }
    const QPainterPath clip = unite(body, tail);

    const QRectF src = sourceRect(image, stretch, w, h);
    composeClipped(canvas->image, canvas->toDevice().map(clip),
                   [&](QPainter& p) { drawPicture(p, *canvas, image, src, QRectF(0, 0, w, h)); });
    return canvas->image;
}

QImage drawBubbleImage(const QColor& fill, const QColor& stroke, const QColor& back, uint64_t tailMask, bool noTail,
                       double width, double height, double radius, QSizeF resolution)
{
    std::optional<Canvas> canvas = makeCanvas(width, height, true);
    if (!canvas)
        return {};
    if (back.isValid())
        canvas->image.fill(back);
    const double w = width;
    const double h = height;
    const double r = qMax(0.0, radius);
    const double s = std::round(resolution.width() / 72.0 * 2.0);
    const bool hasTailBit = tailMask & (RoundedCornerLowerLeft | RoundedCornerLowerRight);
    const double l = hasTailBit ? r * 2.0 / 3.0 * 0.5 : 0;

    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    outline.moveTo(w - r - l - 1, h - 1);
    outline.lineTo(r + 1, h - 1);
    appendArc(outline, {r + 1, h - r - 1}, r, 90, 180);
    outline.lineTo(1, r + 1);
    appendArc(outline, {r + 1, r + 1}, r, 180, 270);
    outline.lineTo(w - r - l - 1, 1);
    if (hasTailBit && !noTail) {
        appendArc(outline, {w - r - l - 1, r + 1}, r, 270, 310);
        const double g = r / 1.2;
        appendArc(outline, {w - s, g + 1}, g, 229, 270);
        outline.lineTo(w, 2);
        outline.cubicTo(w + 12, -6, w - l - 1, 1, w - l - 1, 3 * r / 5 + 1);
    } else {
        appendArc(outline, {w - r - l - 1, r + 1}, r, 270, 360);
    }
    outline.lineTo(w - l - 1, h - r - 1);
    appendArc(outline, {w - r - l - 1, h - r - 1}, r, 0, 90);
    outline.closeSubpath();

    // Fill and stroke are clipped to the outline, so only the inner half of the stroke shows.
    composeClipped(canvas->image, canvas->toDevice().map(outline), [&](QPainter& p) {
        p.setTransform(canvas->toDevice());
        if (fill.isValid())
            p.fillRect(QRectF(0, 1, w, h), fill);
        if (stroke.isValid()) {
            QPen pen(stroke, s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(20);
            p.strokePath(outline, pen);
        }
    });
    if (tailMask & RoundedCornerLowerLeft)
        return canvas->image.mirrored(true, false);
    return canvas->image;
}

namespace {

// A preview is encoded in memory and written whole or not at all (files::WholeFile): a
// disk that refuses part of it (full, a file-size limit) leaves no cut file that a later
// look would take for the preview.
bool writeWholePicture(const QImage& picture, const QString& destPath, const char* format, int quality,
                       int* writeError)
{
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, format);
    writer.setQuality(quality);
    if (!writer.write(picture))
        return false;
    files::WholeFile file(destPath, files::WholeFile::AtName::Replace);
    if (file.open() && file.write(encoded.data()) && file.commit())
        return true;
    if (writeError)
        *writeError = file.errorNumber();
    return false;
}

} // namespace

bool makeVideoThumbnail(const QString& videoPath, const QString& destPath, const QString& mimeType, int* writeError)
{
    if (videoPath.isEmpty() || destPath.isEmpty())
        return false;
    const QImage frame = videoframes::lastFrame(videoPath, mimeType);
    if (!usable(frame))
        return false;
    return writeWholePicture(frame, destPath, "jpeg", 30, writeError);
}

std::optional<QSize> thumbnailSize(QSize picture, int scale, double maxWidth, double maxHeight)
{
    const double maxW = maxWidth * scale;
    const double maxH = maxHeight * scale;
    double w = picture.width();
    double h = picture.height();
    bool scaled = false;
    if (w > maxW) {
        // A fitted side never drops below one point, so no later step divides by zero.
        h = qMax(1.0, std::round(h * maxW / w));
        w = maxW;
        scaled = true;
    }
    QSize size;
    if (h > maxH) {
        size = QSize(int(std::round(w * maxH / h)), int(std::round(maxH)));
    } else {
        size = QSize(int(std::round(w)), int(std::round(h)));
        if (!scaled)
            return std::nullopt;
    }
    return size.expandedTo(QSize(1, 1));
}

namespace {

// The scale of a print's or a PDF's previews at 300 dots per inch, the largest a view of
// this program makes unless a larger one was asked for already.
constexpr int kPrintScale = 4;
std::atomic<int> gLargestScale{kPrintScale};

// The largest scale a preview is expected at, this one counted.
int largestPreviewScale(int scale)
{
    int largest = gLargestScale.load();
    while (scale > largest && !gLargestScale.compare_exchange_weak(largest, scale)) {
    }
    return std::max(largest, scale);
}

// The picture fitted to size, drawn smoothly. One more than twice as large is first reduced
// by averaging its pixels: drawn smoothly it would show only some of them.
QImage fittedPicture(const QImage& picture, QSize size)
{
    QImage fitted(size, QImage::Format_ARGB32_Premultiplied);
    if (fitted.isNull())
        return {};
    const bool muchLarger = picture.width() > 2 * size.width() || picture.height() > 2 * size.height();
    const QImage from = muchLarger ? picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : picture;
    fitted.fill(Qt::transparent);
    QPainter p(&fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), from);
    return fitted;
}

} // namespace

bool makeImageThumbnail(const QString& imagePath, QString& destPath, int scale, double maxWidth, double maxHeight,
                        int* writeError)
{
    if (imagePath.isEmpty() || !QFileInfo(imagePath).isFile())
        return false;
    // A picture that already fits is told by its header, without decoding it.
    const imagedecode::Header header = imagedecode::readHeader(imagePath);
    if (header.size.isEmpty())
        return false;
    if (!thumbnailSize(header.sourceSize, scale, maxWidth, maxHeight)) {
        destPath.clear();
        return true;
    }
    if (destPath.isEmpty())
        return false;

    // A decoder that reads and decodes the whole picture whatever its reduction (every
    // format but JPEG and HEVC) decodes it for the largest preview expected as well: the
    // window's decode then also makes the PDF's or the print's preview of the same photo.
    const int largest = largestPreviewScale(scale);
    const int decodeScale =
        largest > scale && !header.reducedCostsLess && thumbnailSize(header.sourceSize, largest, maxWidth, maxHeight)
        ? largest
        : scale;
    ReducedCopies::Turn turn =
        ReducedCopies::shared().begin(ReducedCopies::fileKey(imagePath, maxWidth, maxHeight), scale);
    QImage picture;
    QSize sourceSize;
    int pictureScale = 0;
    if (const std::optional<ReducedCopies::Copy>& copy = turn.found()) {
        picture = copy->picture.isNull() ? imagedecode::decodeFile(copy->path).image : copy->picture;
        sourceSize = copy->sourceSize;
        pictureScale = copy->scale;
    }
    if (!usable(picture)) { // none made before, or its file no longer decodes
        const double maxW = maxWidth * decodeScale;
        const double maxH = maxHeight * decodeScale;
        // Only the fitted size is needed: a camera photo decodes at a fraction of its size.
        imagedecode::Limits limits;
        if (maxW >= 1 && maxH >= 1 && maxW <= kMaxCanvasSide && maxH <= kMaxCanvasSide)
            limits.fitBox = QSize(int(std::ceil(maxW)), int(std::ceil(maxH)));
        const imagedecode::Decoded decoded = imagedecode::decodeFile(imagePath, limits);
        if (!usable(decoded.image) || decoded.sourceSize.isEmpty())
            return false;
        picture = decoded.image;
        sourceSize = decoded.sourceSize;
        pictureScale = decodeScale;
        if (decodeScale > scale) {
            if (const std::optional<QSize> later = thumbnailSize(sourceSize, decodeScale, maxWidth, maxHeight)) {
                // Held as the larger preview will be made, so that it is made alike.
                picture = fittedPicture(picture, *later);
                if (!usable(picture))
                    return false;
                turn.keep({sourceSize, decodeScale, picture, {}, true});
            }
        }
    }

    const std::optional<QSize> fitted = thumbnailSize(sourceSize, scale, maxWidth, maxHeight);
    if (!fitted) {
        destPath.clear();
        return true;
    }
    const QSize size = *fitted;
    if (size.width() > kMaxCanvasSide || size.height() > kMaxCanvasSide)
        return false;
    const QImage thumbnail = fittedPicture(picture, size);
    if (thumbnail.isNull())
        return false;
    QDir().mkpath(QFileInfo(destPath).absolutePath());
    if (!writeWholePicture(thumbnail, destPath, "png", -1, writeError))
        return false;
    // The preview written serves the smaller ones made later; a picture of this scale held
    // for it, or made while another thread waits for it, is handed over as well.
    if (pictureScale == scale)
        turn.keep({sourceSize, scale, thumbnail, destPath, false});
    return true;
}

namespace {

imagedecode::Limits bitmapLimits()
{
    imagedecode::Limits limits;
    limits.maxPixels = kBitmapMaxPixels;
    return limits;
}

} // namespace

bool TMessageBitmap::loadImageFromFile(const QString& path, double cornerRoundSizeValue)
{
    if (hasPicture())
        return true;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    imageFileName_ = path;
    // The size from the file's header: the pixels are decoded when the picture is drawn.
    return takePicture(imagedecode::readHeader(path, bitmapLimits()).size, cornerRoundSizeValue);
}

bool TMessageBitmap::loadAttachmentPicture(const QString& path, const QString& destPath, QSizeF resolution,
                                           QSize previewSize, double cornerRoundSizeValue)
{
    if (hasPicture())
        return true;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    imageFileName_ = path;
    fromAttachment_ = true;
    previewDest_ = destPath;
    previewResolution_ = resolution;
    return takePicture(previewSize.isEmpty() ? imagedecode::readHeader(path, bitmapLimits()).size : previewSize,
                       cornerRoundSizeValue);
}

bool TMessageBitmap::takePicture(QSize picture, double cornerRoundSizeValue)
{
    if (picture.isEmpty() || picture.width() > kMaxCanvasSide || picture.height() > kMaxCanvasSide)
        return false;

    const double pw = picture.width();
    const double ph = picture.height();
    double w = pw;
    double h = ph;
    if (w > 320) {
        h = std::round(h * 320 / w);
        w = 320;
    }
    if (h > 390) {
        w = std::round(390 / h * w);
        h = 390;
    }
    // A very thin picture still shows one point wide, and the radius below never divides by 0.
    w = qMax(1.0, std::round(w));
    h = qMax(1.0, std::round(h));
    cornerRoundSize_ = cornerRoundSizeValue > 1 ? std::round(cornerRoundSizeValue * pw / w)
                                                : std::round(pw * cornerRoundSizeValue);
    pictureSize_ = picture;
    destRect2_.size = QSizeF(w + destRect2_.leftBorder + destRect2_.rightBorder,
                             h + destRect2_.topBorder + destRect2_.bottomBorder);
    return true;
}

std::optional<QImage> TMessageBitmap::imageOrPending() const
{
    if (!image_.isNull() || pictureSize_.isEmpty())
        return image_;
    // Made at the first draw: the file's identity then.
    if (cacheKey_.isEmpty()) {
        QStringList key{QStringLiteral("bitmap"), imageFileName_, PictureCache::fileIdentity(imageFileName_),
                        QString::number(corners_), QString::number(cornerRoundSize_),
                        QString::number(pictureSize_.width()), QString::number(pictureSize_.height())};
        if (fromAttachment_)
            key << QStringLiteral("preview") << previewDest_ << QString::number(previewResolution_.width())
                << QString::number(previewResolution_.height());
        cacheKey_ = key.join(QChar(0x1f));
    }
    const QString& key = cacheKey_;
    // Copies: the bitmap may be gone when a worker decodes the file.
    return PictureCache::shared().pictureOrPending(
        key, [path = imageFileName_, corners = corners_, radius = cornerRoundSize_, attachment = fromAttachment_,
              dest = previewDest_, resolution = previewResolution_] {
            QString decoded = path;
            if (attachment) {
                // On the thread that asks, as a picture bubble's preview is made: never a hop
                // to the main thread, which would decode the whole photo there.
                QString preview;
                attachmentLoaders().loadAttachmentPreview(path, dest, QString(), &preview, resolution);
                if (!preview.isEmpty())
                    decoded = preview;
            }
            const QImage picture = imagedecode::decodeFile(decoded, bitmapLimits()).image;
            if (!usable(picture))
                return QImage();
            return roundCornerImage(picture, corners, false, false, picture.width(), picture.height(), radius);
        });
}

bool TMessageBitmap::loadImageFromResource(const QString& name)
{
    if (hasPicture())
        return true;
    if (!name.isNull())
        imageResourceName_ = name;
    return false;
}

void TMessageBitmap::drawImage(QPainter& painter, double x, double y) const
{
    const QRectF box(x + destRect2_.leftBorder, y + destRect2_.topBorder,
                     destRect2_.size.width() - destRect2_.leftBorder - destRect2_.rightBorder,
                     destRect2_.size.height() - destRect2_.topBorder - destRect2_.bottomBorder);
    if (box.isEmpty())
        return;
    const std::optional<QImage> pending = imageOrPending();
    if (!pending) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(229, 229, 234));
        painter.drawRect(box);
        painter.restore();
        return;
    }
    QImage picture = *pending;
    if (picture.isNull() && !hasPicture() && !imageResourceName_.isEmpty())
        picture = commonController::sharedInstance().getResourceByName(imageResourceName_, QStringLiteral("png"));
    if (picture.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, picture);
    painter.restore();
}

} // namespace velmor
