#pragma once
// Pictures a cell makes from what it measured and draws at every paint, made once and made
// again only when their source changes: the upright copy of a prepared picture (kept upside
// down for the flipped views), and the round photo of a contact card (decoded from the
// card's photo bytes). A conversation repaints its rows at every scroll step.
#include "model/bubble_pictures.h"
#include "platform/image_decode.h"

#include <QByteArray>
#include <QImage>

namespace velmor {

class UprightPicture {
public:
    const QImage& of(const QImage& prepared)
    {
        if (prepared.cacheKey() != key_) {
            key_ = prepared.cacheKey();
            upright_ = prepared.isNull() ? QImage() : prepared.mirrored(false, true);
        }
        return upright_;
    }

private:
    qint64 key_ = 0;
    QImage upright_;
};

class ContactCardPhoto {
public:
    // The photo rounded to a circle of side points; null without a readable photo.
    const QImage& of(const QByteArray& photo, double side)
    {
        if (photo != bytes_ || side != side_) {
            bytes_ = photo;
            side_ = side;
            round_ = photo.isEmpty() ? QImage()
                                     : roundCornerImage(imagedecode::decodeData(photo).image, 30, true, false, side,
                                                        side, side / 2);
        }
        return round_;
    }

private:
    QByteArray bytes_;
    double side_ = 0;
    QImage round_;
};

} // namespace velmor
