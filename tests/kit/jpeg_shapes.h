#pragma once
// JPEG files of chosen shapes written with libjpeg itself (Qt's writer offers neither the
// sampling nor restart intervals nor scan scripts), and a picture of photographic content
// to fill them: a colour gradient with noise, deterministic.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace velmor::kit {

struct JpegShape {
    bool progressive = true;
    int lumaH = 2, lumaV = 2; // the luma's sampling: 2 x 2 is 4:2:0, 1 x 1 is 4:4:4
    bool grey = false;        // one component
    bool rgb = false;         // three components stored as RGB (an Adobe marker says so)
    int restartRows = 0;      // a restart marker every this many MCU rows (0: none)
    int quality = 90;
};

// The picture encoded as the shape says; empty when libjpeg refuses it.
QByteArray libjpegEncoded(const QImage& picture, const JpegShape& shape);

// A photo-like picture: smooth colour gradients, a few soft shapes and noise of the seed.
QImage photoLikePicture(QSize size, int seed = 1);

} // namespace velmor::kit
