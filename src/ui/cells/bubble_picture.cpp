#include "ui/cells/bubble_picture.h"

#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/picture_cache.h"
#include "platform/dispatch.h"
#include "platform/image_decode.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace velmor {

QSize BubblePicture::previewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF resolution)
{
    QSize size;
    dispatchMainSync([&] { size = attachmentLoaders().attachmentPreviewSize(path, destPath, mime, resolution); });
    return size;
}

namespace {

// The clipped picture of p: its preview (made when missing) decoded and clipped.
QImage makeUpright(const BubblePicture& p)
{
    QString preview;
    // On the thread that asks (the shared cache makes one picture at a time): a worker of
    // the window's queue, a PDF's or a print's, or the main thread of a tool. Never a hop to
    // the main thread, which would make the preview (a decode of the whole photo) there.
    attachmentLoaders().loadAttachmentPreview(p.path, p.destPath, p.mime, &preview, p.resolution);
    const QImage decoded = imagedecode::decodeFile(preview).image;
    if (decoded.isNull())
        return QImage();
    // Prepared upside down for the flipped views, as every bubble picture is, and
    // turned once here rather than at every paint.
    return bubbleClipImage(decoded, p.tail, true, true, p.received, p.background, p.size.width(), p.size.height(),
                           p.radius)
        .mirrored(false, true);
}

} // namespace

std::optional<QImage> BubblePicture::uprightOrPending() const
{
    if (isNull())
        return QImage();
    if (keyKept.isEmpty()) {
        // Everything the pixels depend on: the files' own names and the scale pick the preview,
        // and the source's identity tells a file written again under its name.
        const QChar sep(0x1f);
        keyKept = QStringList{QStringLiteral("bubble"), path, PictureCache::fileIdentity(path), destPath, mime,
                              QString::number(resolution.width()), QString::number(resolution.height()),
                              QString::number(size.width()), QString::number(size.height()),
                              QString::number(tail), QString::number(int(received)),
                              QString::number(background.rgba()), QString::number(radius)}
                      .join(sep);
    }
    // A copy: the cell may be gone when a worker makes it.
    return PictureCache::shared().pictureOrPending(keyKept, [picture = *this] { return makeUpright(picture); });
}

void drawPendingPicture(QPainter& painter, const QRectF& bubble)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(229, 229, 234));
    const double radius = std::min({14.0, bubble.width() / 2, bubble.height() / 2});
    painter.drawRoundedRect(bubble, radius, radius);
    painter.restore();
}

} // namespace velmor
