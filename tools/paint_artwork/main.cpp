// Paints the application's own bubble, reaction and notice pictures at build time and
// writes them, with a Qt resource list, into the folder given as the only argument:
//
//   paint_artwork OUTDIR      -> OUTDIR/<name>.<type> ... and OUTDIR/artwork.qrc
//
// Every picture is drawn here from shapes and colours; nothing is copied from elsewhere.
// The list of names is the one the code asks for (tests load each through the resource
// cache). Pictures are read back as ":/resources/<name>.<type>".
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

QString g_out;
QStringList g_files;

// Qt writes BMP files without their alpha channel; the bubble parts need it (their corners
// are transparent), so they are written here as 32-bit BMP with an alpha mask (a version 4
// header with BI_BITFIELDS), which readers take back with its alpha.
bool writeBmpWithAlpha(const QImage& source, const QString& path)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const quint32 w = quint32(image.width()), h = quint32(image.height());
    const quint32 headers = 14 + 108, pixels = w * h * 4;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    // BITMAPFILEHEADER
    out << quint8('B') << quint8('M') << quint32(headers + pixels) << quint16(0) << quint16(0) << quint32(headers);
    // BITMAPV4HEADER: size, width, height (bottom-up), planes, 32 bits, BI_BITFIELDS, image
    // size, 72 dots per inch, no palette; the red, green, blue and alpha masks; sRGB.
    out << quint32(108) << qint32(w) << qint32(h) << quint16(1) << quint16(32) << quint32(3) << quint32(pixels)
        << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    out << quint32(0x00FF0000) << quint32(0x0000FF00) << quint32(0x000000FF) << quint32(0xFF000000)
        << quint32(0x73524742);
    for (int i = 0; i < 12; ++i) // colour space end points and gammas, unused for sRGB
        out << quint32(0);
    for (int y = int(h) - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (quint32 x = 0; x < w; ++x)
            out << quint32(line[x]);
    }
    return out.status() == QDataStream::Ok;
}

void save(const QImage& image, const QString& name, const char* type)
{
    const QString file = name + QLatin1Char('.') + QLatin1String(type);
    const QString path = g_out + QLatin1Char('/') + file;
    const bool bmp = QLatin1String(type) == QLatin1String("bmp");
    if (!(bmp ? writeBmpWithAlpha(image, path) : image.save(path, "PNG"))) {
        std::fprintf(stderr, "paint_artwork: cannot write %s\n", qPrintable(file));
        std::exit(1);
    }
    g_files.append(file);
}

QImage canvas(int w, int h, const QColor& fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// ---------------------------------------------------------------- picture-look bubbles
//
// One bubble of 45 x 37 pixels cut into nine parts: corners 22 wide, the top ones 16 high
// and the bottom ones (with the tail) 20 high; the middle column and row are one pixel.
// Outside the bubble the pictures are transparent, so they sit on the table's background
// of that look on the screen and on white paper.
constexpr int kCornerW = 22, kTopH = 16, kBottomH = 20;
constexpr int kBubbleW = kCornerW * 2 + 1, kBubbleH = kTopH + 1 + kBottomH;

// The outline of a bubble with its tail at the bottom left, in a kBubbleW x kBubbleH box.
QPainterPath bubbleOutline()
{
    const double left = 6.5, right = kBubbleW - 1.0, top = 1.0, bottom = kBubbleH - 2.0, r = 13;
    QPainterPath p;
    p.moveTo(left + r, top);
    p.lineTo(right - r, top);
    p.quadTo(right, top, right, top + r);
    p.lineTo(right, bottom - r);
    p.quadTo(right, bottom, right - r, bottom);
    p.lineTo(left + 10, bottom);
    // The tail: a short curl out to the lower left corner and back up the left edge.
    p.cubicTo(left + 6, bottom + 1, left + 1, bottom + 1.5, 0.5, bottom + 0.5);
    p.cubicTo(left - 1, bottom - 2, left, bottom - 5, left, bottom - 9);
    p.lineTo(left, top + r);
    p.quadTo(left, top, left + r, top);
    p.closeSubpath();
    return p;
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

QImage glossyBubble(const QColor& base, bool tailRight)
{
    QImage image = canvas(kBubbleW, kBubbleH);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (tailRight) {
        p.translate(kBubbleW, 0);
        p.scale(-1, 1);
    }
    const QPainterPath outline = bubbleOutline();
    // A soft shadow one pixel below, then the body with light from above.
    p.fillPath(outline.translated(0, 1), QColor(0, 0, 0, 40));
    QLinearGradient body(0, 0, 0, kBubbleH);
    body.setColorAt(0.0, mix(base, Qt::white, 0.55));
    body.setColorAt(0.45, base);
    body.setColorAt(1.0, mix(base, Qt::black, 0.12));
    p.fillPath(outline, body);
    p.setPen(QPen(mix(base, Qt::black, 0.28), 1));
    p.drawPath(outline);
    return image;
}

void paintPictureLookBubbles()
{
    struct Set {
        const char* prefix;
        const char* suffix;
        QColor base;
        bool tailRight;
    };
    const Set sets[] = {
        {"i", "", QColor(236, 236, 238), false},
        {"o", "", QColor(130, 214, 96), true},
        {"o", "_i", QColor(104, 170, 248), true},
    };
    for (const Set& set : sets) {
        // Selected bubbles (edit mode) are paler, pressed ones darker.
        const QColor selected = mix(set.base, Qt::white, 0.45);
        const QColor states[4] = {
            set.base,                        // n
            mix(set.base, Qt::black, 0.22),  // p
            mix(selected, Qt::black, 0.22),  // ep
            selected,                        // s
        };
        const char* const names[4] = {"n", "p", "ep", "s"};
        for (int s = 0; s < 4; ++s) {
            const QImage whole = glossyBubble(states[s], set.tailRight);
            const QRect parts[9] = {
                {0, 0, kCornerW, kTopH},          {kCornerW, 0, 1, kTopH},          {kCornerW + 1, 0, kCornerW, kTopH},
                {0, kTopH, kCornerW, 1},          {kCornerW, kTopH, 1, 1},          {kCornerW + 1, kTopH, kCornerW, 1},
                {0, kTopH + 1, kCornerW, kBottomH}, {kCornerW, kTopH + 1, 1, kBottomH},
                {kCornerW + 1, kTopH + 1, kCornerW, kBottomH},
            };
            for (int n = 0; n < 9; ++n)
                save(whole.copy(parts[n]),
                     QStringLiteral("%1%2%3%4")
                         .arg(QLatin1String(set.prefix))
                         .arg(n + 1)
                         .arg(QLatin1String(names[s]), QLatin1String(set.suffix)),
                     "bmp");
        }
    }
}

// ---------------------------------------------------------------- edit mode

void paintEditPictures()
{
    for (int selected = 0; selected < 2; ++selected) {
        QImage image = canvas(22, 22, Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 122, 255));
            p.drawEllipse(QRectF(1.5, 1.5, 19, 19));
            QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(QPolygonF({QPointF(6.5, 11.5), QPointF(9.5, 14.5), QPointF(15.5, 7.5)}));
        } else {
            p.setPen(QPen(QColor(199, 199, 204), 1.4));
            p.drawEllipse(QRectF(1.5, 1.5, 19, 19));
        }
        p.end();
        save(image, selected ? QStringLiteral("ecs") : QStringLiteral("ecn"), "bmp");
    }
    save(canvas(1, 1, QColor(200, 199, 204)), QStringLiteral("el"), "bmp");
    save(canvas(1, 1, QColor(222, 234, 250)), QStringLiteral("backe"), "bmp");
}

// ---------------------------------------------------------------- shading of sent bubbles

// A light from the top of the visible area: sent bubbles near the top are a little
// lighter than those further down. Drawn over the bubble's rectangle, so it is white with
// little opacity (the white corners around a bubble stay white).
void paintSentShading()
{
    const int h = 1600;
    QImage image = canvas(16, h);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0.0, QColor(255, 255, 255, 64));
    g.setColorAt(0.6, QColor(255, 255, 255, 16));
    g.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), g);
    p.end();
    save(image, QStringLiteral("SMSBACKMASK"), "png");
}

// ---------------------------------------------------------------- tapbacks

constexpr int kTapback = 78; // 26 points drawn from three pixels a point

QPainterPath heart(double s)
{
    QPainterPath p;
    p.moveTo(s * 0.5, s * 0.82);
    p.cubicTo(s * 0.12, s * 0.56, s * 0.14, s * 0.22, s * 0.33, s * 0.22);
    p.cubicTo(s * 0.43, s * 0.22, s * 0.48, s * 0.29, s * 0.5, s * 0.34);
    p.cubicTo(s * 0.52, s * 0.29, s * 0.57, s * 0.22, s * 0.67, s * 0.22);
    p.cubicTo(s * 0.86, s * 0.22, s * 0.88, s * 0.56, s * 0.5, s * 0.82);
    p.closeSubpath();
    return p;
}

QPainterPath thumbUp(double s)
{
    QPainterPath p;
    // The cuff
    p.addRoundedRect(QRectF(s * 0.2, s * 0.46, s * 0.13, s * 0.34), s * 0.03, s * 0.03);
    // The hand: a rounded block with the thumb rising at its top left.
    QPainterPath hand;
    hand.moveTo(s * 0.37, s * 0.47);
    hand.lineTo(s * 0.47, s * 0.3);
    hand.cubicTo(s * 0.5, s * 0.22, s * 0.52, s * 0.18, s * 0.56, s * 0.19);
    hand.cubicTo(s * 0.61, s * 0.2, s * 0.6, s * 0.3, s * 0.57, s * 0.41);
    hand.lineTo(s * 0.74, s * 0.41);
    hand.cubicTo(s * 0.8, s * 0.41, s * 0.82, s * 0.47, s * 0.79, s * 0.51);
    hand.cubicTo(s * 0.82, s * 0.55, s * 0.8, s * 0.6, s * 0.77, s * 0.61);
    hand.cubicTo(s * 0.79, s * 0.65, s * 0.77, s * 0.7, s * 0.74, s * 0.7);
    hand.cubicTo(s * 0.75, s * 0.75, s * 0.72, s * 0.79, s * 0.68, s * 0.79);
    hand.lineTo(s * 0.37, s * 0.79);
    hand.closeSubpath();
    return p.united(hand);
}

QPainterPath textPath(const QString& text, double s, double size, double dy = 0)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(int(size));
    QPainterPath p;
    p.addText(0, 0, font, text);
    const QRectF b = p.boundingRect();
    return p.translated(s / 2 - b.center().x(), s / 2 - b.center().y() + dy);
}

void paintTapbacks()
{
    struct Kind {
        const char* base;
        std::function<QPainterPath(double)> shape;
    };
    const Kind kinds[] = {
        {"AssociateMessageheart", heart},
        {"AssociateMessageliked", thumbUp},
        {"AssociateMessagedisliked",
         [](double s) {
             QTransform t;
             t.translate(s, s);
             t.rotate(180);
             return t.map(thumbUp(s));
         }},
        {"AssociateMessagelaughed",
         [](double s) {
             return textPath(QStringLiteral("HA"), s, s * 0.3, -s * 0.13).united(
                 textPath(QStringLiteral("HA"), s, s * 0.3, s * 0.15));
         }},
        {"AssociateMessageemphasized", [](double s) { return textPath(QStringLiteral("!!"), s, s * 0.56); }},
        {"AssociateMessagequestioned", [](double s) { return textPath(QStringLiteral("?"), s, s * 0.6); }},
    };
    for (const Kind& kind : kinds) {
        for (int out = 0; out < 2; ++out) {
            QImage image = canvas(kTapback, kTapback);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            const bool isHeart = QLatin1String(kind.base) == QLatin1String("AssociateMessageheart");
            // On the light reaction bubble of a received message the marks are grey (the
            // heart red); on the blue or green bubble of a sent one they are white.
            const QColor colour = out ? QColor(Qt::white) : isHeart ? QColor(255, 45, 85) : QColor(132, 132, 138);
            p.fillPath(kind.shape(kTapback), colour);
            p.end();
            save(image, QStringLiteral("%1%2").arg(QLatin1String(kind.base), out ? "out" : "in") + "6x", "png");
        }
    }
}

// ---------------------------------------------------------------- notice boxes

// Four equal bands stacked vertically, each a rounded box: from the picture's bottom edge
// the pressed look, then the normal look (the two upper bands repeat the normal look).
void paintNoticeBoxes()
{
    struct Box {
        const char* name;
        QColor normal;
        QColor border;
    };
    const Box boxes[] = {
        {"whatsappblue", QColor(222, 240, 250), QColor(196, 222, 238)},
        {"whatsapppurple", QColor(229, 227, 246), QColor(206, 202, 236)},
        {"whatsappyellow", QColor(253, 244, 192), QColor(236, 222, 150)},
    };
    const int w = 40, band = 30;
    for (const Box& box : boxes) {
        QImage image = canvas(w, band * 4);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 4; ++i) {
            const bool pressed = i == 3; // the bottom band as stored
            const QColor fill = pressed ? mix(box.normal, Qt::black, 0.15) : box.normal;
            p.setPen(QPen(pressed ? mix(box.border, Qt::black, 0.15) : box.border, 1));
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(0.5, i * band + 0.5, w - 1, band - 1), 7, 7);
        }
        p.end();
        save(image, QString::fromLatin1(box.name), "png");
    }
}

// ---------------------------------------------------------------- conversation list
//
// Row backgrounds (stretched over a 61-point row), the arrow at a row's right end, and the
// default pictures of contacts and groups. The arrows lie over whichever row background
// the look has, so they keep their transparency.

QImage listRowBack(bool pressed)
{
    const int w = 40, h = 61;
    QImage image = canvas(w, h, Qt::white);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, pressed ? QColor(84, 148, 240) : QColor(Qt::white));
    g.setColorAt(1, pressed ? QColor(26, 92, 214) : QColor(236, 239, 244));
    p.fillRect(QRect(0, 0, w, h), g);
    // The separator under the row.
    p.fillRect(QRect(0, h - 1, w, 1), QColor(190, 196, 206));
    return image;
}

QImage listArrow(bool pressed, bool flat)
{
    const int w = 10, h = 14;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = flat ? QColor(196, 196, 200) : (pressed ? QColor(Qt::white) : QColor(128, 134, 146));
    p.setPen(QPen(ink, flat ? 2.0 : 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(2.5, 2), QPointF(7.5, 7), QPointF(2.5, 12)}));
    return image;
}

// A head and shoulders in a box of side s at (x, y).
void silhouette(QPainter& p, double x, double y, double s, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(x + s * 0.32, y + s * 0.16, s * 0.36, s * 0.38));
    QPainterPath body;
    body.moveTo(x + s * 0.14, y + s * 0.98);
    body.cubicTo(x + s * 0.14, y + s * 0.62, x + s * 0.86, y + s * 0.62, x + s * 0.86, y + s * 0.98);
    body.closeSubpath();
    p.drawPath(body);
}

QImage contactDisc(const QColor& top, const QColor& bottom, int people, const QColor& ink)
{
    const int s = 50;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, s, s));
    p.setClipPath(disc);
    p.fillRect(QRect(0, 0, s, s), g);
    if (people == 1)
        silhouette(p, 4, 6, 42, ink);
    else if (people == 2) {
        silhouette(p, 14, 6, 34, ink.darker(112));
        silhouette(p, 2, 12, 34, ink);
    }
    return image;
}

void paintListArtwork()
{
    // The flat look's row backgrounds are the history list's too and are painted with it.
    save(listRowBack(false), QStringLiteral("indexback1"), "bmp");
    save(listRowBack(true), QStringLiteral("indexback2"), "bmp");
    for (bool flat : {false, true}) {
        const QString suffix = flat ? QStringLiteral("_ios7") : QString();
        save(listArrow(false, flat), QStringLiteral("indexarrow1") + suffix, "bmp");
        save(listArrow(true, flat), QStringLiteral("indexarrow2") + suffix, "bmp");
    }
    const QColor greyTop(196, 200, 208), greyBottom(150, 156, 166);
    save(contactDisc(greyTop, greyBottom, 1, QColor(250, 250, 252)), QStringLiteral("smscontact1.2x"), "png");
    save(contactDisc(greyTop, greyBottom, 0, Qt::white), QStringLiteral("smscontact2.2x"), "png");
    save(contactDisc(QColor(214, 217, 224), QColor(178, 183, 192), 2, QColor(250, 250, 252)),
         QStringLiteral("smscontact3.2x"), "png");
    save(contactDisc(QColor(223, 229, 233), QColor(206, 213, 218), 1, Qt::white), QStringLiteral("whatsappcontact2x"),
         "png");
    save(contactDisc(QColor(223, 229, 233), QColor(206, 213, 218), 2, Qt::white), QStringLiteral("whatsappgroup2x"),
         "png");
    // The picture look's group mark: two people, no disc.
    QImage group = canvas(50, 50);
    {
        QPainter p(&group);
        p.setRenderHint(QPainter::Antialiasing);
        silhouette(p, 16, 4, 34, QColor(120, 128, 142));
        silhouette(p, 0, 12, 36, QColor(82, 90, 106));
    }
    save(group, QStringLiteral("GROUPMSG"), "png");

    // The contact card bubble's chevron: grey, 9 x 15.
    QImage chevron = canvas(9, 15);
    {
        QPainter p(&chevron);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(142, 142, 147), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2, 2), QPointF(7, 7.5), QPointF(2, 13)}));
    }
    save(chevron, QStringLiteral("whatsappcontactarrow2x"), "png");
}

// ---------------------------------------------------------------- WhatsApp bubbles
//
// The picture look of the WhatsApp bubbles: a flat bubble with a soft corner and, for the
// last bubble of a run, a small pointed tail at its lower outer corner. Each picture holds
// its looks in equal bands: as shown (upside down against the stored picture) the normal
// look is the band at the top, the pressed look the one below (a reply box: a third band
// repeats the pressed look). Bubbles are an even number of pixels wide and high per band
// (cut at the middle), reply boxes an odd number.

QImage shownAsStored(const QImage& shown)
{
    return shown.mirrored(false, true);
}

void flatBubble(QPainter& p, const QRectF& band, const QColor& fill, const QColor& edge, bool tail, bool tailRight)
{
    const double tailRoom = 6;
    QRectF body = band.adjusted(tailRoom, 0.5, -tailRoom, -1.5);
    QPainterPath path;
    path.addRoundedRect(body, 9, 9);
    if (tail) {
        QPainterPath point;
        const double bottom = body.bottom();
        if (tailRight) {
            point.moveTo(body.right() - 10, bottom);
            point.quadTo(body.right() + 1, bottom, band.right() - 0.5, bottom + 0.5);
            point.quadTo(body.right() - 1, bottom - 4, body.right(), bottom - 12);
        } else {
            point.moveTo(body.left() + 10, bottom);
            point.quadTo(body.left() - 1, bottom, band.left() + 0.5, bottom + 0.5);
            point.quadTo(body.left() + 1, bottom - 4, body.left(), bottom - 12);
        }
        point.closeSubpath();
        path = path.united(point);
    }
    // A faint shadow under the bubble, as on the phone's chat wallpaper.
    p.fillPath(path.translated(0, 1), QColor(0, 0, 0, 28));
    p.fillPath(path, fill);
    p.setPen(QPen(edge, 0.8));
    p.drawPath(path);
}

void paintWhatsAppBubbles()
{
    const int w = 46, band = 38;
    struct Set {
        const char* name;
        QColor fill;
        bool out;
        bool tail;
    };
    const Set sets[] = {
        {"whatsappin", QColor(250, 250, 250), false, false},
        {"whatsapparrowin", QColor(250, 250, 250), false, true},
        {"whatsappout", QColor(215, 254, 231), true, false},
        {"whatsapparrowout", QColor(215, 254, 231), true, true},
    };
    for (const Set& set : sets) {
        QImage shown = canvas(w, band * 2);
        QPainter p(&shown);
        p.setRenderHint(QPainter::Antialiasing);
        for (int b = 0; b < 2; ++b) {
            const QColor fill = b == 0 ? set.fill : mix(set.fill, Qt::black, 0.08);
            flatBubble(p, QRectF(0, b * band, w, band), fill, mix(set.fill, Qt::black, 0.14), set.tail, set.out);
        }
        p.end();
        save(shownAsStored(shown), QString::fromLatin1(set.name), "png");
    }
    // Reply boxes: a rounded box a shade darker than the bubble it sits on.
    const int rw = 41, rband = 33;
    const struct {
        const char* name;
        QColor fill;
    } replies[] = {{"whatsappreplyin", QColor(239, 239, 239)}, {"whatsappreplyout", QColor(215, 242, 201)}};
    for (const auto& reply : replies) {
        QImage shown = canvas(rw, rband * 3);
        QPainter p(&shown);
        p.setRenderHint(QPainter::Antialiasing);
        for (int b = 0; b < 3; ++b) {
            p.setPen(Qt::NoPen);
            p.setBrush(b == 0 ? reply.fill : mix(reply.fill, Qt::black, 0.08));
            p.drawRoundedRect(QRectF(0.5, b * rband + 0.5, rw - 1, rband - 1), 7, 7);
        }
        p.end();
        save(shownAsStored(shown), QString::fromLatin1(reply.name), "png");
    }
}

// The kind icons in front of a quoted text, drawn at twice their size in the quote's grey.
void paintReplyKindIcons()
{
    const QColor grey(140, 140, 140);
    const int side = 32;
    const auto icon = [&](const char* name, const std::function<void(QPainter&)>& draw) {
        QImage image = canvas(side, side);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(grey);
        draw(p);
        p.end();
        save(image, QString::fromLatin1(name), "png");
    };
    icon("whatsappreplyphoto2x", [&](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 8, 26, 19), 3, 3);
        p.drawRoundedRect(QRectF(10, 5, 12, 5), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 17.5), 6, 6);
        p.setBrush(grey);
        p.drawEllipse(QPointF(16, 17.5), 3.5, 3.5);
    });
    icon("whatsappreplycontact2x", [&](QPainter& p) {
        p.drawEllipse(QPointF(16, 11), 6, 6);
        QPainterPath body;
        body.moveTo(5, 28);
        body.cubicTo(5, 19, 27, 19, 27, 28);
        body.closeSubpath();
        p.drawPath(body);
    });
    const auto pin = [&](QPainter& p, double dx) {
        QPainterPath path;
        path.moveTo(16 + dx, 29);
        path.cubicTo(9 + dx, 20, 7 + dx, 16, 7 + dx, 12);
        path.cubicTo(7 + dx, 6.5, 11 + dx, 3, 16 + dx, 3);
        path.cubicTo(21 + dx, 3, 25 + dx, 6.5, 25 + dx, 12);
        path.cubicTo(25 + dx, 16, 23 + dx, 20, 16 + dx, 29);
        path.addEllipse(QPointF(16 + dx, 12), 3.5, 3.5);
        path.setFillRule(Qt::OddEvenFill);
        p.drawPath(path);
    };
    icon("whatsappreplylocation2x", [&](QPainter& p) { pin(p, 0); });
    icon("whatsappreplylivelocation2x", [&](QPainter& p) {
        pin(p, -3);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(grey, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(18, 5, 10, 12), -60 * 16, 120 * 16);
        p.drawArc(QRectF(20, 1, 11, 20), -60 * 16, 120 * 16);
    });
    icon("whatsappreplydoc2x", [&](QPainter& p) {
        QPainterPath page;
        page.moveTo(7, 3);
        page.lineTo(19, 3);
        page.lineTo(25, 9);
        page.lineTo(25, 29);
        page.lineTo(7, 29);
        page.closeSubpath();
        p.drawPath(page);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(11, 14, 10, 1.8));
        p.drawRect(QRectF(11, 19, 10, 1.8));
        p.drawRect(QRectF(11, 24, 7, 1.8));
    });
    icon("whatsappreplyaudio2x", [&](QPainter& p) {
        p.drawRoundedRect(QRectF(11, 3, 10, 17), 5, 5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(grey, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(7, 8, 18, 16), 180 * 16, 180 * 16);
        p.drawLine(QPointF(16, 24), QPointF(16, 29));
    });
    icon("whatsappreplyvideo2x", [&](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 9, 18, 15), 3, 3);
        QPainterPath lens;
        lens.moveTo(22, 14);
        lens.lineTo(29, 10);
        lens.lineTo(29, 23);
        lens.lineTo(22, 19);
        lens.closeSubpath();
        p.drawPath(lens);
    });
}

// The contact card's picture (at twice its size), the stand-in map of a location and the
// shade behind the time over a picture.
void paintWhatsAppContentPictures()
{
    save(contactDisc(QColor(223, 229, 233), QColor(206, 213, 218), 1, Qt::white), QStringLiteral("whatsappcontact22x"),
         "png");

    QImage map = canvas(240, 150, QColor(236, 232, 222));
    {
        QPainter p(&map);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 226, 188));
        p.drawEllipse(QRectF(-30, 90, 120, 90));
        p.setBrush(QColor(170, 210, 238));
        p.drawEllipse(QRectF(170, -40, 110, 90));
        p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-10, 40), QPointF(250, 110));
        p.drawLine(QPointF(90, -10), QPointF(140, 160));
        p.setPen(QPen(QColor(250, 222, 140), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-10, 130), QPointF(250, 20));
        QPainterPath pin;
        pin.moveTo(120, 78);
        pin.cubicTo(110, 64, 106, 58, 106, 50);
        pin.cubicTo(106, 42, 112, 36, 120, 36);
        pin.cubicTo(128, 36, 134, 42, 134, 50);
        pin.cubicTo(134, 58, 130, 64, 120, 78);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(224, 68, 60));
        p.drawPath(pin);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(120, 50), 5, 5);
    }
    save(map, QStringLiteral("whatsappunknownlocation"), "png");

    QImage shade = canvas(72, 26);
    {
        QPainter p(&shade);
        QLinearGradient g(0, 0, 0, 26);
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 110));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, 72, 26), 9, 9);
    }
    save(shade, QStringLiteral("whatsappbubblemask"), "png");
}

// Icons drawn as SVG on a 16-unit grid: delivery ticks, star, player parts, forward
// arrow, file, clock, and the circles and symbols of the music and call pictures.
void saveSvg(const char* name, const QString& body)
{
    const QString file = QString::fromLatin1(name) + QStringLiteral(".svg");
    QFile out(g_out + QLatin1Char('/') + file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "paint_artwork: cannot write %s\n", qPrintable(file));
        std::exit(1);
    }
    QTextStream(&out) << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" width=\"16\" height=\"16\">"
                      << body << "</svg>\n";
    g_files.append(file);
}

void paintWhatsAppIcons()
{
    const QString tick = QStringLiteral("<path fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" stroke-linecap=\"round\" "
                                        "stroke-linejoin=\"round\" d=\"%2\"/>");
    saveSvg("check2", tick.arg("#8a9499", "M3 8.5l3 3 6.5-7"));
    saveSvg("check2-all", tick.arg("#8a9499", "M0.8 8.4l3 3 6.2-7M5.2 9.9l1.5 1.5 6.2-7"));
    saveSvg("check2-all-blue", tick.arg("#35a8e8", "M0.8 8.4l3 3 6.2-7M5.2 9.9l1.5 1.5 6.2-7"));
    saveSvg("stopwatch", QStringLiteral("<circle cx=\"8\" cy=\"9\" r=\"5.5\" fill=\"none\" stroke=\"#8a9499\" "
                                        "stroke-width=\"1.3\"/><path stroke=\"#8a9499\" stroke-width=\"1.3\" "
                                        "stroke-linecap=\"round\" d=\"M8 9V6M6.5 1.8h3\"/>"));
    saveSvg("exclamation-circle-fill",
            QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"7.5\" fill=\"#e5484d\"/><rect x=\"7.1\" y=\"3.5\" width=\"1.8\" "
                           "height=\"6\" rx=\".9\" fill=\"#fff\"/><circle cx=\"8\" cy=\"11.8\" r=\"1\" fill=\"#fff\"/>"));
    saveSvg("star-fill", QStringLiteral("<path fill=\"#9aa3a8\" d=\"M8 1.2l2 4.3 4.7.5-3.5 3.2 1 4.6L8 11.5l-4.2 2.3 "
                                        "1-4.6L1.3 6l4.7-.5z\"/>"));
    saveSvg("play-fill", QStringLiteral("<path fill=\"#8a9499\" d=\"M5 3.2v9.6a.6.6 0 0 0 .9.5l7.4-4.8a.6.6 0 0 0 0-1L5.9 "
                                        "2.7a.6.6 0 0 0-.9.5z\"/>"));
    saveSvg("arect-c8c8c8", QStringLiteral("<rect x=\"0\" y=\"6.5\" width=\"16\" height=\"3\" rx=\"1.5\" "
                                           "fill=\"#c8c8c8\"/>"));
    saveSvg("circle-64b1f8", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#64b1f8\"/>"));
    saveSvg("circle-c8c8c8", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#000\" fill-opacity=\".35\"/>"));
    saveSvg("circle-music", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#f5a35c\"/>"));
    saveSvg("music-note-beamed", QStringLiteral("<path fill=\"#fff\" d=\"M5 3.5l8-2v9.3a2 1.7 0 1 1-1.3-1.6V4.3L6.3 "
                                                "5.6v6.7a2 1.7 0 1 1-1.3-1.6z\"/>"));
    saveSvg("circle-ffffff", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#ffffff\"/>"));
    saveSvg("circle-effae9", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#effae9\"/>"));
    saveSvg("link-out", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#000\" fill-opacity=\".12\"/><path "
                                       "fill=\"#fff\" d=\"M9 4.2l3.8 3.4L9 11V9C6.6 9 5 9.7 3.6 11.6 4 8.8 5.6 6.6 9 "
                                       "6.2z\"/>"));
    saveSvg("play-circle-fill", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"8\" fill=\"#000\" fill-opacity=\".45\"/>"
                                               "<path fill=\"#fff\" d=\"M6.3 4.8v6.4L11.3 8z\"/>"));
    saveSvg("chevron-right", QStringLiteral("<path fill=\"none\" stroke=\"#9aa3a8\" stroke-width=\"1.6\" "
                                            "stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M6 3l5 5-5 5\"/>"));
    saveSvg("file", QStringLiteral("<path fill=\"#e6eaed\" stroke=\"#c1c8cd\" stroke-width=\".5\" d=\"M3.5 .8h6l3.5 "
                                   "3.5v10.9h-9.5z\"/><path fill=\"#c1c8cd\" d=\"M9.5 .8v3.5H13z\"/>"));
    saveSvg("clock-fill", QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"7.5\" fill=\"#9aa3a8\"/><path fill=\"none\" "
                                         "stroke=\"#fff\" stroke-width=\"1.4\" stroke-linecap=\"round\" d=\"M8 4v4.3l2.8 "
                                         "1.6\"/>"));
    const QString camera = QStringLiteral("<rect x=\"1\" y=\"5\" width=\"9.5\" height=\"7.5\" rx=\"1.6\" fill=\"%1\"/>"
                                          "<path fill=\"%1\" d=\"M11.2 8 15 5.8v6L11.2 9.6z\"/>");
    const QString phone = QStringLiteral("<path fill=\"%1\" d=\"M4.2 1.5l1.9 2.6c.3.4.2 1-.2 1.3l-1 .8c.7 1.8 2.4 3.6 "
                                         "4.3 4.4l.8-1c.3-.4.9-.5 1.3-.2l2.6 1.9c.4.3.5.9.2 1.3l-1.1 1.5c-.5.7-1.4.9-2.2.6"
                                         "C6.8 13.3 3 9.5 1.6 5.7c-.3-.8-.1-1.7.6-2.2l1.3-1.1c.2-.2.5-.1.7.1z\"/>");
    const QString arrowIn = QStringLiteral("<path fill=\"none\" stroke=\"%1\" stroke-width=\"1.3\" stroke-linecap=\"round\" "
                                           "stroke-linejoin=\"round\" d=\"M15 1l-4 4M11 2.4V5h2.6\"/>");
    const QString arrowOut = QStringLiteral("<path fill=\"none\" stroke=\"%1\" stroke-width=\"1.3\" "
                                            "stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M11 5l4-4M12.4 "
                                            "1H15v2.6\"/>");
    saveSvg("camera-video-fill-in", camera.arg("#1fa855"));
    saveSvg("camera-video-fill-out", camera.arg("#1fa855"));
    saveSvg("telephone-inbound-fill", phone.arg("#1fa855") + arrowIn.arg("#1fa855"));
    saveSvg("telephone-outbound-fill", phone.arg("#1fa855") + arrowOut.arg("#1fa855"));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: paint_artwork OUTDIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    paintPictureLookBubbles();
    paintEditPictures();
    paintSentShading();
    paintTapbacks();
    paintNoticeBoxes();
    paintListArtwork();
    paintWhatsAppBubbles();
    paintReplyKindIcons();
    paintWhatsAppContentPictures();
    paintWhatsAppIcons();

    QFile qrc(g_out + QStringLiteral("/artwork.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/resources\">\n";
    for (const QString& file : g_files)
        out << "  <file>" << file << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    return 0;
}
