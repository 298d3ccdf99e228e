#pragma once
// Small rules the iPhone SMS bubble shares between its attachment kinds and link previews:
// size texts, shortened file names, fitting a picture into a box, the site shown for a
// link, and the stable number behind an audio message's wave.
#include <QSizeF>
#include <QString>
#include <QVariantMap>

namespace velmor {

class TMessageRecord;

// "%ld Bytes", "%ld KB", "%ld MB" or "%ld GB" of a byte count, each cut to a whole number
// (1024 steps); a negative count reads as bytes.
QString attachmentSizeText(qint64 bytes);

// A name of at least minLength characters becomes its first 10 characters, the joiner
// ("..." or "..") and its extension (without its dot); a shorter one stays whole.
QString shortenedFileName(const QString& name, qsizetype minLength, const QString& joiner);

// The size a w x h picture takes in a box: the width clamped first (the height following
// the proportions), then the height. Whole points, and never thinner than one point, so a
// 1 x 10000 or 10000 x 1 picture still has an area and a finite corner scale. (0, 0) for a
// picture without area.
QSizeF fitPictureIntoBox(QSizeF picture, QSizeF box);

// The site of a link preview: the first of "originalURL", "url" and (withHost) "host"
// present in the balloon, without its scheme and cut before the first "/" after it.
QString linkSiteText(const QVariantMap& balloon, bool withHost);

// A number fixed for a message (from its key), feeding the heights of its audio wave.
quint32 stableMessageNumber(const TMessageRecord& message);
// Half height of wave bar i (1 to 7): round(v / (i + 2)) modulo 8.
int audioWaveBar(quint32 v, int i);

} // namespace velmor
