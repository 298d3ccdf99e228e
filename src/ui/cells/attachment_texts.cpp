/*
 * Turns attachment data into what a bubble shows. No function keeps state between calls, so equal
 * input gives equal output at every paint. For an audio message, stableMessageNumber supplies the
 * v from which audioWaveBar derives each bar.
 */
#include "ui/cells/attachment_texts.h"

#include "model/message_record.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace velmor {

QString attachmentSizeText(qint64 n)
{
    // Integer division drops the remainder: 1048575 bytes give kb = 1023 and mb = 0, and so read
    // "1023 KB".
    const qint64 kb = n / 1024;
    const qint64 mb = n / 1048576;
    const qint64 gb = n / 1073741824;
    if (kb < 1)
        return QStringLiteral("%1 Bytes").arg(n);
    if (mb < 1)
        return QStringLiteral("%1 KB").arg(kb);
    if (gb < 1)
        return QStringLiteral("%1 MB").arg(mb);
    return QStringLiteral("%1 GB").arg(gb);
}

QString shortenedFileName(const QString& name, qsizetype minLength, const QString& joiner)
{
    if (name.size() < minLength)
        return name;
    return name.left(10) + joiner + QFileInfo(name).suffix();
}

QSizeF fitPictureIntoBox(QSizeF picture, QSizeF box)
{
    const double pw = picture.width(), ph = picture.height();
    // The negated tests also catch NaN, which fails every comparison, before anything divides by
    // the width.
    if (!(pw > 0) || !(ph > 0) || !(box.width() > 0) || !(box.height() > 0))
        return {0, 0};
    double w = pw, h = ph;
    if (w > box.width()) {
        h = std::max(1.0, std::round(box.width() / pw * ph));
        w = box.width();
    }
    if (h > box.height()) {
        // Works from the w and h already clamped above: 4000 x 3000 in a 200 x 100 box becomes 200
        // x 150, then 133 x 100.
        w = std::max(1.0, std::round(box.height() / h * w));
        h = box.height();
    }
    return {std::max(1.0, std::round(w)), std::max(1.0, std::round(h))};
}

QString linkSiteText(const QVariantMap& balloon, bool withHost)
{
    QString site;
    for (const char* key : {"originalURL", "url", "host"}) {
        if (!withHost && QLatin1String(key) == QLatin1String("host"))
            break;
        const QVariant v = balloon.value(QLatin1String(key));
        if (v.isValid() && !v.isNull()) {
            site = v.toString();
            break;
        }
    }
    // The scheme has to go first, since the cut at the first slash would otherwise stop inside
    // "://".
    const qsizetype scheme = site.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        site = site.mid(scheme + 3);
    const qsizetype slash = site.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        site = site.left(slash);
    return site;
}

quint32 stableMessageNumber(const TMessageRecord& message)
{
    // FNV-1a of the key's UTF-16 units: the same on every run, unlike a pointer.
    quint32 h = 2166136261u;
    for (const QChar c : message.Key()) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}

int audioWaveBar(quint32 v, int i)
{
    // For v = 100 and i = 1, 100 / 3 rounds to 33, and 33 % 8 gives 1.
    return int(qint64(std::llround(double(v) / double(i + 2))) % 8);
}

} // namespace velmor
