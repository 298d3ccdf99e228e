#pragma once
// The picture of an image or video bubble. Measuring takes only its size, from the file
// headers (attachmentPreviewSize), so a conversation of thousands of photos is measured
// without decoding one; the picture itself is made when its row is drawn: the preview
// (made by the attachment loaders when missing), decoded, clipped to the bubble outline
// (bubbleClipImage at the preview's own size) and kept upright in the shared bounded
// PictureCache. A cell holds only this description, never the pixels. The window draws
// without waiting (PictureCache::DrawingWithoutWaiting): a picture not made yet is made on a
// worker while its bubble shows a placeholder of its size.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;
class QRectF;

namespace velmor {

struct BubblePicture {
    // What loadAttachmentPreview takes.
    QString path;
    QString destPath;
    QString mime;
    QSizeF resolution;
    // The preview's pixel size; empty when no preview can be had.
    QSize size;
    // The clip: bubbleClipImage's tail mask, side, background and corner radius (pixels).
    uint64_t tail = 0;
    bool received = false;
    QColor background = Qt::white;
    double radius = 0;

    // The preview's size for these files, asked of the attachment loaders (on the main thread).
    static QSize previewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF resolution);

    bool isNull() const { return size.isEmpty(); }
    // The clipped picture, upright, size pixels; null when the preview does not decode.
    QImage upright() const { return uprightOrPending().value_or(QImage()); }
    // The same; while the thread draws without waiting, nullopt for a picture not made yet
    // (it is being made on a worker).
    std::optional<QImage> uprightOrPending() const;

    // The cache key, made at the first draw (the source file's identity then).
    mutable QString keyKept;
};

// What a picture bubble shows while its picture is being made: its rounded box, in grey.
void drawPendingPicture(QPainter& painter, const QRectF& bubble);

} // namespace velmor
