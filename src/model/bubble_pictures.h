#pragma once
// Drawing functions shared by the bubble cells, the conversation list and the attachment
// loaders: pictures with rounded corners, pictures clipped to a chat bubble, drawn bubble
// backgrounds, and thumbnails of pictures and videos. Everything works on QImage and
// QPainter only, keeps no state and is safe on worker threads.
//
// Coordinates and orientation. Lengths are points, one pixel a point; a canvas of w x h
// points is a QImage of round(w) x round(h) pixels. Geometry is given as the drawing code
// has always described it: on an unflipped canvas y grows upward from the bottom edge, on
// a flipped one y grows downward from the top edge (QImage row 0 is the top edge as the
// picture is stored). A picture drawn onto a flipped canvas lands upside down, which is
// what the flipped list and conversation views expect: they keep prepared pictures upside
// down and turn them when they paint. Source rectangles in a picture are in the picture's
// own upward units (y = 0 is its bottom edge).
#include "model/enums.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;

namespace velmor {

// A picture's area with borders around it; size is the total, borders included.
struct CGRect2 {
    double leftBorder = 0;
    double rightBorder = 0;
    double topBorder = 0;
    double bottomBorder = 0;
    QSizeF size{0, 0};
};

inline CGRect2 CGRect2Make(double left, double right, double top, double bottom, double width, double height)
{
    return CGRect2{left, right, top, bottom, QSizeF(width, height)};
}

// A w x h picture holding image, clipped to a rectangle whose corners in mask
// (RoundedCornerMask bits) are rounded with radius; the other corners stay square. With
// stretch the image fills the canvas; without it a part of the image cut to the canvas's
// proportions does (the right-hand part of a landscape picture, the bottom of a portrait
// one). Null for a null or empty image or a canvas without area.
QImage roundCornerImage(const QImage& image, uint64_t mask, bool stretch, bool flipped, double width, double height,
                        double radius);

// A w x h picture filled with background and holding image clipped to a bubble outline of
// corner radius radius, with a tail on the left (tailMask bit 4, which wins) or on the right
// (bit 16); received tells a tail-less bubble to leave the tail's room on the left. Null
// for a null or empty image or a canvas without area.
QImage bubbleClipImage(const QImage& image, uint64_t tailMask, bool stretch, bool flipped, bool received,
                       const QColor& background, double width, double height, double radius);

// A drawn bubble background of w x h points on a flipped canvas: the back colour over the
// whole picture (when valid), the outline filled with fill and stroked with stroke (each
// when valid) at round(resolution.width() / 72 x 2) points, a tail at the right end of the
// top edge as stored unless noTail is set or the mask has neither bit 4 nor 16, and the
// whole picture mirrored left to right for bit 4. Invalid colours stand for "none". Null
// only for a canvas without area.
QImage drawBubbleImage(const QColor& fill, const QColor& stroke, const QColor& back, uint64_t tailMask, bool noTail,
                       double width, double height, double radius, QSizeF resolution);

// Writes the video's last frame, upright, at its own pixel size, as JPEG (quality 30) to
// destPath. mimeType helps to open files whose bytes do not tell the container. False
// for an empty path, a video that does not open or has no frame, or a failed write. The
// file is written whole or not at all; a write the disk refused sets *writeError to its
// error number (ENOSPC, EFBIG...).
bool makeVideoThumbnail(const QString& videoPath, const QString& destPath, const QString& mimeType = {},
                        int* writeError = nullptr);

// Fits the picture at imagePath into maxWidth x maxHeight points at the integer scale and
// writes it as PNG to destPath (creating its folder). A picture that already fits gets
// destPath cleared and true without anything written (told by the file's header, nothing
// decoded). False when the picture is missing, does not decode or the write fails. The
// file is written whole or not at all; a write the disk refused sets *writeError to its
// error number (ENOSPC, EFBIG...). One decode of a picture serves its previews of every
// scale (ReducedCopies): a preview is made from a larger one made before, or from a decode
// made for a print's scale as well where that costs the decoder no more.
bool makeImageThumbnail(const QString& imagePath, QString& destPath, int scale, double maxWidth, double maxHeight,
                        int* writeError = nullptr);
// The size makeImageThumbnail gives a picture of this (upright) size; nullopt when the
// picture already fits and nothing is written.
std::optional<QSize> thumbnailSize(QSize picture, int scale, double maxWidth, double maxHeight);

// A bubble picture loaded from a file (capped at 320 x 390 points, corners rounded) or, while
// none is loaded, a resource picture drawn in its place, inside the borders of destRect2.
class TMessageBitmap {
public:
    uint64_t corners() const { return corners_; }
    void setCorners(uint64_t corners) { corners_ = corners; cacheKey_.clear(); }
    double cornerRoundSize() const { return cornerRoundSize_; }
    void setCornerRoundSize(double size) { cornerRoundSize_ = size; cacheKey_.clear(); }
    // The picture: one set, or the file's decoded when asked (through the shared bounded
    // PictureCache); null when none is loaded or the file's pixels do not decode.
    QImage image() const { return imageOrPending().value_or(QImage()); }
    // The same; while the thread draws without waiting (PictureCache::DrawingWithoutWaiting),
    // nullopt for a file's picture not decoded yet (it is being decoded on a worker).
    std::optional<QImage> imageOrPending() const;
    void setImage(const QImage& image) { image_ = image; }
    // Whether a picture is set or a file's picture was found (its size read from its header).
    bool hasPicture() const { return !image_.isNull() || !pictureSize_.isEmpty(); }
    const CGRect2& destRect2() const { return destRect2_; }
    void setDestRect2(const CGRect2& rect) { destRect2_ = rect; }
    const QString& imageFileName() const { return imageFileName_; }
    void setImageFileName(const QString& name) { imageFileName_ = name; }
    const QString& imageResourceName() const { return imageResourceName_; }
    void setImageResourceName(const QString& name) { imageResourceName_ = name; }

    // Takes the picture of a file, its size read from the file's header (the pixels are
    // decoded when drawn); true at once when one is loaded already. cornerRoundSizeValue
    // above 1 is the radius in display points, up to 1 a part of the picture's width. Sets
    // destRect2's size to the display size plus the borders.
    bool loadImageFromFile(const QString& path, double cornerRoundSizeValue);
    // Takes the picture of an attachment at path as loadImageFromFile does, drawn from the
    // preview the attachment loaders make of it for destPath at this resolution (a reduced
    // copy of a large photo), or from the file itself when they give none. previewSize is
    // the preview's size as they tell it from the headers (empty: none, the file's own size
    // is read); the preview itself is made, when missing, with the pixels when the picture
    // is drawn (on a worker in the window), never while the row is measured.
    bool loadAttachmentPicture(const QString& path, const QString& destPath, QSizeF resolution, QSize previewSize,
                               double cornerRoundSizeValue);
    // Remembers a "png" resource to draw while no picture is loaded; true only when a
    // picture is loaded already.
    bool loadImageFromResource(const QString& name);
    // Draws the picture (or the remembered resource) with its box's top-left corner at (x, y)
    // of a downward painter, inside destRect2's borders; a grey box while the file's picture
    // is being decoded.
    void drawImage(QPainter& painter, double x, double y) const;
    void freeImage() {}

private:
    // Takes a picture of this size (as decoded), fitted into the bubble.
    bool takePicture(QSize picture, double cornerRoundSizeValue);

    uint64_t corners_ = 30;
    double cornerRoundSize_ = 0;
    QImage image_;
    QSize pictureSize_; // the file's picture, as decoded (empty: none)
    CGRect2 destRect2_;
    QString imageFileName_;
    QString imageResourceName_;
    // For an attachment's picture: what the attachment loaders make its preview of.
    bool fromAttachment_ = false;
    QString previewDest_;
    QSizeF previewResolution_;
    mutable QString cacheKey_; // the picture's in the shared cache, made at the first draw
};

} // namespace velmor
