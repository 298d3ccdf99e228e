#include "ui/cells/bubble_picture.h"

#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/picture_cache.h"
#include "platform/dispatch.h"
#include "platform/image_decode.h"

#include <QStringList>

namespace velmor {

QSize BubblePicture::previewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF resolution)
{
    QSize size;
    dispatchMainSync([&] { size = attachmentLoaders().attachmentPreviewSize(path, destPath, mime, resolution); });
    return size;
}

QImage BubblePicture::upright() const
{
    if (isNull())
        return {};
    // Everything the pixels depend on: the files' own names and the scale pick the preview,
    // and the source's identity tells a file written again under its name.
    const QChar sep(0x1f);
    const QString key = QStringList{QStringLiteral("bubble"), path, PictureCache::fileIdentity(path), destPath, mime,
                                    QString::number(resolution.width()), QString::number(resolution.height()),
                                    QString::number(size.width()), QString::number(size.height()),
                                    QString::number(tail), QString::number(int(received)),
                                    QString::number(background.rgba()), QString::number(radius)}
                            .join(sep);
    return PictureCache::shared().picture(key, [this] {
        QString preview;
        dispatchMainSync(
            [&] { attachmentLoaders().loadAttachmentPreview(path, destPath, mime, &preview, resolution); });
        const QImage decoded = imagedecode::decodeFile(preview).image;
        if (decoded.isNull())
            return QImage();
        // Prepared upside down for the flipped views, as every bubble picture is, and
        // turned once here rather than at every paint.
        return bubbleClipImage(decoded, tail, true, true, received, background, size.width(), size.height(), radius)
            .mirrored(false, true);
    });
}

} // namespace velmor
