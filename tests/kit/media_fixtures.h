#pragma once
// Small pictures and videos made by the tests themselves: a QuickTime video written with
// the FFmpeg libraries (with the display-matrix rotation a phone stores), a HEIC picture
// written with libheif, and a PNG of any declared size written row by row (so a
// 48-megapixel fixture costs a few hundred kilobytes and no big buffer).
#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace velmor::kit {

// A picture of 16-pixel checks in two colours that follow n, so that pictures of other
// numbers differ (a conversation of many photos, each a file of its own).
QImage numberedPicture(int n, QSize size = QSize(160, 120));

// A picture whose left half is `left` and right half `right` (or top/bottom halves).
QImage twoColourImage(int width, int height, QColor first, QColor second, Qt::Orientation split = Qt::Horizontal);

struct VideoOptions {
    // Stored in the track's display matrix (a portrait iPhone video stores -90).
    double rotationCounterClockwise = 0;
    // The matrix also mirrors the turned picture left to right.
    bool mirrored = false;
    // Frames converted with the BT.709 matrix and the stream tagged BT.709, as HD phone
    // videos are; otherwise BT.601 and untagged.
    bool bt709 = false;
};

// Writes frames (all the same even size) as an MPEG-4 video in a QuickTime container at
// 10 frames a second. Answers whether the file was written.
bool writeVideo(const QString& path, const std::vector<QImage>& frames, const VideoOptions& options);
inline bool writeVideo(const QString& path, const std::vector<QImage>& frames, double rotationCounterClockwise = 0)
{
    return writeVideo(path, frames, VideoOptions{rotationCounterClockwise});
}

// Writes an MPEG-4 file (".mp4" container) holding one AAC sound track of a tone and no
// picture track, as a voice clip saved as a video is. Answers whether it was written.
bool writeSoundOnlyMp4(const QString& path, double seconds = 1);

// Whether libheif here can encode HEVC (HEIC) pictures.
bool canWriteHeic();
// Writes the picture as HEIC; answers whether it was written. exifOrientation (1 to 8, as
// the EXIF tag counts) is stored as the file's rotation and mirror boxes, the way a phone
// stores a photo taken upright: the pixels as the sensor saw them, the turn beside them.
bool writeHeic(const QString& path, const QImage& image, int exifOrientation = 1);

// Writes an RGB PNG of width x height pixels of one colour, deflating row by row.
bool writeSolidPng(const QString& path, int width, int height, QColor colour);

// Whether two colours are within tolerance on each of red, green and blue.
bool nearColour(QColor a, QColor b, int tolerance = 40);

// The window's preview rule for an attachment file on disk, for stand-in loaders: a
// picture fitting 320 x 390 is its own preview, a larger one is reduced beside destPath,
// and a video gives its still frame (kept beside destPath and reused). Answers whether
// *preview (may be null) names a picture.
bool makeAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview);
// The pixel size of the preview makeAttachmentPreview gives, from the files' headers (a
// video's still is taken first); invalid when it gives none.
QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime);

} // namespace velmor::kit
