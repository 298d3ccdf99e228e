// The drawn-bubble cache: bubble templates rendered once per look and drawn stretched.
#include "model/bubble_pictures.h"
#include "ui/conversation/message_view_controller.h"

#include <QPainter>

#include <charconv>
#include <cmath>

namespace velmor {

namespace {

// A number as "%f" writes it (six decimals), without the cost of a format string: the key
// is made twice for every bubble of a conversation.
void appendFixed(QString& out, double v)
{
    // Unlike a format string with a locale, to_chars always writes a point. A number too long for
    // the buffer adds nothing to the key.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 6);
    out += QLatin1StringView(digits, end.ec == std::errc() ? end.ptr - digits : 0);
}

void appendColourField(QString& out, const QColor& c)
{
    // An invalid colour needs a mark of its own, because its components would read like those of
    // black.
    if (!c.isValid()) {
        out += QLatin1String("__");
        return;
    }
    appendFixed(out, c.redF());
    out += QLatin1Char('_');
    appendFixed(out, c.greenF());
    out += QLatin1Char('_');
    appendFixed(out, c.blueF());
}

// The nine parts of a w x h template whose corners are c x d.
NineRects slices(double c, double d, double w, double h)
{
    // The right and bottom parts are measured back from the far edges, so the template must be
    // larger than two corners each way; otherwise the corners overlap the one-unit middle.
    return NineRects{
        QRectF(0, 0, c, d),         QRectF(c, 0, 1, d),         QRectF(w - c, 0, c, d),
        QRectF(0, d, c, 1),         QRectF(c, d, 1, 1),         QRectF(w - c, d, c, 1),
        QRectF(0, h - d, c, d),     QRectF(c, h - d, 1, d),     QRectF(w - c, h - d, c, d),
    };
}

} // namespace

// Names a look by all that changes its template, except the bubble size: bubbles of different
// sizes share one template and are stretched from it. Of the message only the direction counts,
// "n" without one.
QString SSMessageViewController::getBubbleConfigKey(const QColor& fill, const QColor& border, const QColor& back,
                                                    quint64 tail, bool hideTail, const TMessageRecord* message,
                                                    QSizeF resolution, double cornerRadius)
{
    const QString direction = !message                                        ? QStringLiteral("n")
                              : message->Direction() == MessageDirectionReceived ? QStringLiteral("i")
                                                                                 : QStringLiteral("o");
    // The lower left corner is tested first, so a mask with both corners gives "l".
    const QString side = (tail & RoundedCornerLowerLeft)    ? QStringLiteral("l")
                         : (tail & RoundedCornerLowerRight) ? QStringLiteral("r")
                                                            : QStringLiteral("n");
    QString key;
    // Room for the whole key in one allocation: three valid colours, 72 dpi and radius 18 make 116
    // characters.
    key.reserve(160);
    key += direction;
    key += QLatin1Char('-');
    appendColourField(key, fill);
    key += QLatin1Char('-');
    appendColourField(key, border);
    key += QLatin1Char('-');
    appendColourField(key, back);
    key += QLatin1Char('-');
    key += side;
    key += QLatin1Char('-');
    key += hideTail ? QLatin1Char('t') : QLatin1Char('n');
    key += QLatin1Char('-');
    appendFixed(key, resolution.width());
    key += QLatin1Char('-');
    appendFixed(key, resolution.height());
    key += QLatin1Char('-');
    appendFixed(key, cornerRadius);
    return key;
}

// Renders the template and stores it under its key, replacing an entry already there. The
// reference returned points into the cache, so don't keep it across a later insertion.
const BubbleConfigEntry& SSMessageViewController::setupBubblesConfig(const QColor& fill, const QColor& border,
                                                                     const QColor& back, quint64 tail, bool hideTail,
                                                                     const TMessageRecord* message,
                                                                     QSizeF resolution, QSizeF bubbleSize,
                                                                     double cornerRadius)
{
    const double r = cornerRadius;
    const double w = bubbleSize.width();
    const double h = bubbleSize.height();
    BubbleConfigEntry entry;
    // Corner sizes in points, used for the destination. A radius of 18 gives corners 25 wide (6 +
    // 18 + 1) and 19 high.
    entry.pointRects = slices(std::ceil(r / 3 + r + 1), std::ceil(r + 1), w, h);

    const QString key = getBubbleConfigKey(fill, border, back, tail, hideTail, message, resolution, r);
    // Pixels per point, taken from the horizontal resolution for both directions. At 144 dpi it is
    // 2: radius 18 becomes 36 pixels, and the pixel corners are 49 x 37 against 25 x 19 points.
    const double s = resolution.width() / 72.0;
    const double rs = std::round(r * s);
    const double ws = std::round(w * s);
    const double hs = std::round(h * s);
    entry.image = drawBubbleImage(fill, border, back, tail, hideTail, ws, hs, rs, resolution);
    // drawBubbleEntry draws from this vertically flipped copy, so pixelRects apply to it: its top
    // left part lands at the top left of the destination.
    entry.shown = entry.image.mirrored(false, true);
    entry.pixelRects = slices(std::ceil(rs / 3 + rs + 1), std::ceil(rs + 1), ws, hs);
    return bubblesConfig_.insert(key, entry).value();
}

// Makes the template on first use only; bubbleSize matters just then, and later calls with the
// same look get the template as it is.
QString SSMessageViewController::useBubblesConfig(const QColor& fill, const QColor& border, const QColor& back,
                                                  quint64 tail, bool hideTail, const TMessageRecord* message,
                                                  QSizeF resolution, QSizeF bubbleSize, double cornerRadius)
{
    const QString key = getBubbleConfigKey(fill, border, back, tail, hideTail, message, resolution, cornerRadius);
    auto it = bubblesConfig_.constFind(key);
    if (it == bubblesConfig_.constEnd()) {
        setupBubblesConfig(fill, border, back, tail, hideTail, message, resolution, bubbleSize, cornerRadius);
        // Looked up again because the iterator from before the insertion still stands at the end.
        it = bubblesConfig_.constFind(key);
    }
    // Returns the cache's own string, so that the bubbles of one look share its text instead of
    // each holding a copy.
    return it.key();
}

const BubbleConfigEntry* SSMessageViewController::bubbleConfig(const QString& key) const
{
    auto it = bubblesConfig_.constFind(key);
    return it == bubblesConfig_.constEnd() ? nullptr : &it.value();
}

bool SSMessageViewController::drawBubbleConfig(QPainter& painter, const QString& key, const QRectF& dest) const
{
    const BubbleConfigEntry* entry = bubbleConfig(key);
    // False tells the caller that nothing was drawn: the key is unknown or its picture could not
    // be made.
    if (!entry || entry->image.isNull())
        return false;
    drawBubbleEntry(painter, *entry, dest);
    return true;
}

// Draws the four corners at their size in points and stretches the other parts between them.
// Source rectangles are in pixels and destinations in points, which keeps the corners the same
// size at any resolution.
void drawBubbleEntry(QPainter& painter, const BubbleConfigEntry& entry, const QRectF& dest)
{
    const double X = dest.x(), Y = dest.y(), W = dest.width(), H = dest.height();
    auto so = [&](int n) { return entry.pointRects[size_t(n - 1)]; };
    auto part = [&](int n, double x, double y, double w, double h, bool always) {
        // In a bubble too small for a middle, the stretched parts have no positive size and are
        // left out; the corners are drawn regardless. With corners 25 wide, a width of 48 gives 48
        // - 25 - 25 + 2 = 0.
        if (!always && (w <= 0 || h <= 0))
            return;
        painter.drawImage(QRectF(x, y, w, h), entry.shown, entry.pixelRects[size_t(n - 1)]);
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    part(1, X, Y, so(1).width(), so(1).height(), true);
    // Stretched parts reach one point under each neighbour, so that smoothing leaves no seam. For
    // W = 100 and corners of 25, this one runs from 24 to 76, while the right corner starts at 75.
    part(2, X + so(1).width() - 1, Y, W - so(1).width() - so(3).width() + 2, so(2).height(), false);
    part(3, X + W - so(3).width(), Y, so(3).width(), so(3).height(), true);
    part(4, X, Y + so(1).height() - 1, so(4).width(), H - so(1).height() - so(7).height() + 2, false);
    part(5, X + so(4).width() - 1, Y + so(2).height() - 1, W - so(4).width() - so(6).width() + 2,
         H - so(2).height() - so(8).height() + 2, false);
    part(6, X + W - so(6).width(), Y + so(3).height() - 1, so(6).width(), H - so(3).height() - so(9).height() + 2,
         false);
    part(7, X, Y + H - so(7).height(), so(7).width(), so(7).height(), true);
    part(8, X + so(7).width() - 1, Y + H - so(8).height(), W - so(7).width() - so(9).width() + 2, so(8).height(),
         false);
    part(9, X + W - so(9).width(), Y + H - so(9).height(), so(9).width(), so(9).height(), true);
    painter.restore();
}

// An unknown style or colour key gives an invalid colour, as does any call before
// ApplySettings_Messenger has filled the tables.
QColor SSMessageViewController::getBubbleColorFrom(const QString& style, const QString& colourKey) const
{
    auto it = currentBubbleStyle_.constFind(style);
    if (it == currentBubbleStyle_.constEnd())
        return {};
    return it->value(colourKey);
}

} // namespace velmor
