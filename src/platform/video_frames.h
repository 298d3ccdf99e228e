#pragma once
// Still frames of videos through the FFmpeg libraries (libavformat, libavcodec, libswscale).
// Safe on worker threads; only local files are opened (no network protocols).
#include <QImage>
#include <QString>

namespace velmor::videoframes {

// The last frame of the file's first video stream, at its own pixel size, turned upright by
// the track's display matrix (the rotation a phone stores for portrait videos, and a mirror
// when the matrix holds one). mimeType,
// when given, names the container for files whose bytes alone do not tell it. A file that
// does not open or holds no decodable frame gives a null picture.
QImage lastFrame(const QString& path, const QString& mimeType = {});

} // namespace velmor::videoframes
