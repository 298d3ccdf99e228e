// Paints the window's theme pictures (our own artwork) into a folder and writes the
// resource list that rcc builds into the application. Run at build time:
//   paint_shell_artwork <output folder>
// Every name of ui/shell/shell_artwork_names.h gets a picture; a name without a recipe
// here stops the build.
#include "ui/shell/shell_artwork_names.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>

namespace {

using namespace velmor::artwork;

// Height of the button pictures; the caps and the middle column are cut at full height, so the
// three parts line up.
constexpr int kButtonHeight = 30;
const QColor kBlue(45, 118, 217);

// A new QImage holds uninitialised pixels, so the fill is needed: what a recipe does not paint
// must stay see-through.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

struct Look {
    QColor top, bottom, border;
};

// The colours of a button set: kind 'b' plain, 'r' delete; state n, p, s, d; flat or not.
Look buttonLook(char kind, char state, bool flat)
{
    // The delete set has no colours of its own for 's': that state, like an unknown one, gets the
    // normal colours.
    if (kind == 'r') {
        if (flat) {
            switch (state) {
            case 'p':
                return {QColor(200, 40, 40), QColor(200, 40, 40), QColor(170, 30, 30)};
            case 'd':
                return {QColor(240, 170, 170), QColor(240, 170, 170), QColor(230, 150, 150)};
            default:
                return {QColor(235, 64, 52), QColor(235, 64, 52), QColor(205, 50, 42)};
            }
        }
        switch (state) {
        case 'p':
            return {QColor(170, 20, 20), QColor(120, 10, 10), QColor(90, 10, 10)};
        case 'd':
            return {QColor(220, 160, 160), QColor(200, 140, 140), QColor(170, 120, 120)};
        default:
            return {QColor(230, 90, 80), QColor(180, 25, 25), QColor(110, 15, 15)};
        }
    }
    if (flat) {
        switch (state) {
        case 'p':
            return {QColor(214, 226, 244), QColor(214, 226, 244), QColor(150, 180, 225)};
        case 's':
            return {QColor(232, 240, 252), QColor(232, 240, 252), QColor(150, 180, 225)};
        case 'd':
            return {QColor(246, 246, 246), QColor(246, 246, 246), QColor(220, 220, 220)};
        default:
            return {QColor(255, 255, 255), QColor(250, 250, 251), QColor(196, 202, 212)};
        }
    }
    switch (state) {
    case 'p':
        return {QColor(70, 95, 135), QColor(45, 65, 100), QColor(30, 45, 70)};
    case 's':
        return {QColor(90, 140, 220), QColor(40, 90, 180), QColor(30, 55, 110)};
    case 'd':
        return {QColor(170, 180, 195), QColor(150, 160, 175), QColor(120, 130, 145)};
    default:
        return {QColor(140, 160, 190), QColor(90, 112, 148), QColor(50, 65, 90)};
    }
}

// A whole rounded button, of which a slice is cut: left cap, middle column or right cap.
QImage buttonSlice(char kind, char state, char part, bool flat, int leftWidth, bool chevron)
{
    // Sixty wide leaves room for both caps and a straight stretch between them: the left cap is 6
    // or 15 wide, the middle column is 30 and the right cap starts at 54.
    const int whole = 60;
    QImage full = canvas(whole, kButtonHeight);
    {
        // The inner block ends the painter before the slices are copied.
        QPainter p(&full);
        p.setRenderHint(QPainter::Antialiasing);
        const Look look = buttonLook(kind, state, flat);
        QPainterPath shape;
        // The half-pixel edges put the one pixel pen right on a pixel row or column, which keeps
        // straight lines sharp. The shape runs from 1.5 to 28.5 in height, leaving rows 0 and 29
        // clear.
        const QRectF r(0.5, 1.5, whole - 1, kButtonHeight - 3);
        if (chevron) {
            // The back button's pointed left end.
            const double mid = r.center().y();
            // The point takes 12 pixels and so lies wholly inside the 15 wide left slice; the
            // right corners keep the size of 5 that the plain buttons have, so they fit the 6 wide
            // right cap.
            shape.moveTo(r.left(), mid);
            shape.lineTo(r.left() + 12, r.top());
            shape.lineTo(r.right() - 5, r.top());
            shape.quadTo(r.right(), r.top(), r.right(), r.top() + 5);
            shape.lineTo(r.right(), r.bottom() - 5);
            shape.quadTo(r.right(), r.bottom(), r.right() - 5, r.bottom());
            shape.lineTo(r.left() + 12, r.bottom());
            shape.closeSubpath();
        } else {
            shape.addRoundedRect(r, 5, 5);
        }
        QLinearGradient g(0, r.top(), 0, r.bottom());
        g.setColorAt(0, look.top);
        g.setColorAt(1, look.bottom);
        p.fillPath(shape, g);
        if (!flat) { // the older look's gloss on the upper half
            QPainterPath gloss;
            gloss.addRect(QRectF(0, 0, whole, kButtonHeight / 2.0));
            p.fillPath(shape.intersected(gloss), QColor(255, 255, 255, 40));
        }
        // The outline goes on last, or the fill and the gloss would cover its inner half.
        p.setPen(QPen(look.border, 1));
        p.drawPath(shape);
    }
    // The middle column at 30 is far from both ends, so it can be stretched sideways without
    // distorting a corner. A part other than '1' or '2' gives the right cap.
    switch (part) {
    case '1':
        return full.copy(0, 0, leftWidth, kButtonHeight);
    case '2':
        return full.copy(whole / 2, 0, 1, kButtonHeight);
    default:
        return full.copy(whole - 6, 0, 6, kButtonHeight);
    }
}

// The stretched panels: three-slice pictures of odd width.
QImage panel(bool top, bool flat)
{
    // An odd width gives two equal sides of 10 around one middle column, the split that
    // SmsPanelView::slices() makes.
    const int w = 21, h = top ? 42 : 30;
    QImage image = canvas(w, h);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    if (flat) {
        g.setColorAt(0, QColor(250, 250, 251));
        g.setColorAt(1, QColor(236, 238, 241));
    } else {
        g.setColorAt(0, QColor(176, 188, 205));
        g.setColorAt(1, QColor(109, 132, 162));
    }
    p.fillRect(image.rect(), g);
    p.setPen(flat ? QColor(200, 204, 210) : QColor(60, 75, 100));
    if (top)
        p.drawLine(0, h - 1, w, h - 1);
    else
        p.drawLine(0, 0, w, 0);
    return image;
}

// The argument is the last digit of the name: 3 is the 28 high group header, 2 the blue tinted row
// with a bar at its left, and another value the plain white row. Rows are 50 high.
QImage historyBack(int which)
{
    if (which == 3) { // group header
        QImage image = canvas(280, 28);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, 28);
        g.setColorAt(0, QColor(236, 238, 242));
        g.setColorAt(1, QColor(222, 226, 232));
        p.fillRect(image.rect(), g);
        p.setPen(QColor(205, 209, 216));
        p.drawLine(0, 27, 280, 27);
        return image;
    }
    QImage image = canvas(280, 50);
    QPainter p(&image);
    p.fillRect(image.rect(), which == 2 ? QColor(214, 228, 248) : QColor(255, 255, 255));
    if (which == 2) {
        p.fillRect(QRect(0, 0, 4, 50), kBlue);
    }
    p.setPen(QColor(232, 234, 238));
    // The separator on the last row starts at 36, so the left part of the row stays without a
    // line.
    p.drawLine(36, 49, 280, 49);
    return image;
}

QImage deleteBubble(bool open)
{
    QImage image = canvas(22, 22);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(235, 64, 52));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 18, 18));
    p.setBrush(Qt::white);
    // A bar across; turned upright while the row shows its Remove button.
    p.translate(11, 11);
    if (open)
        p.rotate(90);
    // The origin was moved to the centre (11, 11), so a bar drawn around (0, 0) turns in place.
    p.drawRoundedRect(QRectF(-5, -1.25, 10, 2.5), 1, 1);
    return image;
}

// Takes the flat colours in both looks, so the flat flag of paint() has no effect on these names.
QImage removeSlice(char part, bool pressed)
{
    // Remove parts: 30 high, left cap 6, middle 1, right cap 6.
    return buttonSlice('r', pressed ? 'p' : 'n', part, true, 6, false);
}

// History row icons, 26 x 34: blue when selected, grey otherwise.
QImage rowIcon(const QString& kind, bool selected)
{
    QImage image = canvas(26, 34);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = selected ? kBlue : QColor(120, 126, 136);
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    // The kind must already be free of the N mark and the 15X ending. A kind not tested for here
    // is drawn as the FACEBOOK bubble, without an error.
    if (kind == QLatin1String("IPHONE")) {
        p.drawRoundedRect(QRectF(6, 2, 14, 26), 3, 3);
        p.drawLine(QPointF(11, 5), QPointF(15, 5));
        // The brush is set only now, so the body above stays hollow and just the button disc is
        // filled.
        p.setBrush(ink);
        p.drawEllipse(QPointF(13, 24.5), 1.3, 1.3);
    } else if (kind == QLatin1String("FAST")) {
        p.drawRoundedRect(QRectF(3, 4, 20, 22), 3, 3);
        QPainterPath bolt;
        bolt.moveTo(14.5, 7);
        bolt.lineTo(8.5, 16);
        bolt.lineTo(12.5, 16);
        bolt.lineTo(11.5, 23);
        bolt.lineTo(17.5, 13.5);
        bolt.lineTo(13.5, 13.5);
        bolt.closeSubpath();
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        p.drawPath(bolt);
    } else if (kind == QLatin1String("ITUNES")) {
        // A backup: a folder with a phone inside.
        QPainterPath folder;
        folder.moveTo(3, 8);
        folder.lineTo(10, 8);
        folder.lineTo(12, 10.5);
        folder.lineTo(23, 10.5);
        folder.lineTo(23, 26);
        folder.lineTo(3, 26);
        folder.closeSubpath();
        p.drawPath(folder);
        p.drawRoundedRect(QRectF(10.5, 13, 5, 10), 1.2, 1.2);
    } else if (kind == QLatin1String("ARCHIVE")) {
        p.drawRect(QRectF(4, 9, 18, 16));
        p.drawRect(QRectF(3, 5, 20, 4));
        p.drawLine(QPointF(10, 14), QPointF(16, 14));
    } else { // FACEBOOK: a speech bubble with two lines
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 20, 16), 7, 7);
        // The tail starts a second, open subpath: its stroke does not run back to the start.
        bubble.moveTo(8, 19);
        bubble.lineTo(6, 25);
        bubble.lineTo(13, 20);
        p.drawPath(bubble);
        p.drawLine(QPointF(8, 10), QPointF(18, 10));
        p.drawLine(QPointF(8, 14), QPointF(15, 14));
    }
    return image;
}

QImage warningIcon()
{
    QImage image = canvas(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    tri.moveTo(32, 5);
    tri.lineTo(60, 56);
    tri.lineTo(4, 56);
    tri.closeSubpath();
    // The pen is 4 wide and adds 2 pixels around the triangle; with its corners at 4 and 60 the
    // sign still fits the 64 wide canvas.
    p.setPen(QPen(QColor(230, 160, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(250, 190, 20));
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 45, 0));
    p.drawRoundedRect(QRectF(29, 20, 6, 22), 3, 3);
    p.drawEllipse(QPointF(32, 48), 3.5, 3.5);
    return image;
}

// The copy popup: a dark rounded box with "Copy" in white and a point under its middle
// towards the bubble; pressed, the box is lighter.
QImage copyPopup(bool pressed, bool flat, const QString& word)
{
    QImage image = canvas(64, 44);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(1, 1, 62, 32), flat ? 8 : 6, flat ? 8 : 6);
    QPainterPath point;
    // The point's base at 32.5 lies half a pixel inside the box, which ends at 33, so united()
    // merges both into one outline without a line between them.
    point.moveTo(24, 32.5);
    point.lineTo(32, 42);
    point.lineTo(40, 32.5);
    point.closeSubpath();
    box = box.united(point);
    if (flat) {
        p.setPen(Qt::NoPen);
        p.setBrush(pressed ? QColor(90, 90, 94, 240) : QColor(38, 38, 40, 235));
    } else {
        // Ends at 42, the tip of the point, so the colours run through box and point together.
        QLinearGradient g(0, 0, 0, 42);
        g.setColorAt(0, pressed ? QColor(110, 140, 200) : QColor(85, 85, 85));
        g.setColorAt(1, pressed ? QColor(40, 70, 150) : QColor(10, 10, 10));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1));
        p.setBrush(g);
    }
    p.drawPath(box);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::white);
    // Centred in the box alone, so the point below does not pull the word down.
    p.drawText(QRectF(1, 1, 62, 32), Qt::AlignCenter, word);
    return image;
}

// The page header's logo, four times as wide as high: a blue rounded square with a speech
// bubble, and the name.
QImage pageLogo()
{
    QImage image = canvas(240, 60);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 2, 56, 56), 13, 13);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(12, 14, 36, 26));
    QPainterPath tail;
    tail.moveTo(18, 34);
    tail.lineTo(14, 47);
    tail.lineTo(27, 38);
    tail.closeSubpath();
    p.drawPath(tail);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(60, 64, 72));
    // The name starts at 68, 10 pixels right of the square, and has the remaining 172 to the edge
    // at 240.
    p.drawText(QRectF(68, 0, 172, 60), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Velmor"));
    return image;
}

QImage greyRule()
{
    QImage image(8, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 200, 200));
    return image;
}

// A page of the Facebook guide: a schematic browser window (grey frame, address bar,
// blocks for text and pictures) with the one control the step is about marked in blue and
// a pointer on it, and the step's number. Only boxes and lines: no page of any site.
QImage guidePage(const QString& name)
{
    const int w = 560, h = 330;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool encrypted = name.contains(QLatin1String("encrypted"));
    // The page number: the place in the table (eight information pages, then six).
    int n = 0;
    // Indexes 0 to 7 become pages 1 to 8, and the count starts again at index 8: index 13 gives 13
    // - 7 = 6. The number relies on the order of kFacebookGuidePages; a name missing from it keeps
    // 0.
    for (size_t i = 0; i < kFacebookGuidePages.size(); ++i)
        if (name == QLatin1String(kFacebookGuidePages[i].data(), qsizetype(kFacebookGuidePages[i].size())))
            n = int(i < 8 ? i + 1 : i - 7);
    // The window and its address bar.
    p.setPen(QPen(QColor(200, 204, 212), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10, 10, w - 20, h - 20), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(232, 235, 240));
    p.drawRoundedRect(QRectF(20, 20, w - 40, 26), 13, 13);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(i == 0 ? 237 : 200, i == 1 ? 190 : 200, i == 2 ? 90 : 200));
        p.drawEllipse(QRectF(30 + i * 16, 28, 10, 10));
    }
    // A column of grey lines (text) and a picture block, different per page.
    const int seed = n * 37 + (encrypted ? 11 : 0);
    p.setBrush(QColor(222, 226, 232));
    // The seed is worked out from the page, so each build paints the same picture. Page 1 of the
    // plain pages has seed 37: its first line is 150 + 111 % 120 = 261 wide, the second 150 + 148
    // % 120 = 178. At most 269 wide from x 40, the lines end before the picture block at 330.
    for (int i = 0; i < 6; ++i)
        p.drawRoundedRect(QRectF(40, 70 + i * 28, 150 + (seed * (i + 3)) % 120, 10), 5, 5);
    p.setBrush(QColor(214, 226, 245));
    p.drawRoundedRect(QRectF(330, 70, 190, 120), 8, 8);
    // The control of the step: a blue rounded button with a pointer.
    const QRectF target(encrypted ? 300 : 60, 240 - (n % 3) * 20, 170, 36);
    // The button's top follows the page number: 220 for page 1, 200 for page 2, 240 for page 3,
    // then again from 220. Encrypted pages have it further right and in violet.
    p.setBrush(encrypted ? QColor(123, 79, 216) : QColor(47, 111, 214));
    p.drawRoundedRect(target, 18, 18);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRoundedRect(target.adjusted(24, 13, -24, -13), 5, 5);
    QPainterPath pointer;
    // The tip is 40 right of and 10 below the middle of a 170 by 36 button, so it stays on the
    // button while the arrow hangs below.
    const QPointF tip = target.center() + QPointF(40, 10);
    pointer.moveTo(tip);
    pointer.lineTo(tip + QPointF(0, 30));
    pointer.lineTo(tip + QPointF(8, 23));
    pointer.lineTo(tip + QPointF(14, 36));
    pointer.lineTo(tip + QPointF(19, 33));
    pointer.lineTo(tip + QPointF(13, 21));
    pointer.lineTo(tip + QPointF(23, 21));
    pointer.closeSubpath();
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(40, 40, 40));
    p.drawPath(pointer);
    // The step number in a disc.
    p.setPen(Qt::NoPen);
    p.setBrush(encrypted ? QColor(123, 79, 216) : QColor(47, 111, 214));
    // The disc and its number share one rectangle, 490 to 534 across and 260 to 304 down, inside
    // the window frame.
    p.drawEllipse(QRectF(w - 70, h - 70, 44, 44));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(w - 70, h - 70, 44, 44), Qt::AlignCenter, QString::number(n));
    return image;
}

// Chooses the recipe from the spelling of the name. The name must come without the flat suffix,
// since several recipes read the last letter or the length; the caller adds the suffix to the file
// name. The flat flag matters only to the b, r2 and a buttons, the panels and the popups. A name
// that fits nothing gives a null image, which write() reports as an error.
QImage paint(const QString& name, bool flat)
{
    if (name.startsWith(QLatin1String("facebook")) && name.endsWith(QLatin1String("15x")))
        return guidePage(name);
    if (name == QLatin1String("copyn") || name == QLatin1String("copyp"))
        return copyPopup(name.back() == QLatin1Char('p'), flat, QStringLiteral("Copy"));
    if (name == QLatin1String("saven") || name == QLatin1String("savep"))
        return copyPopup(name.back() == QLatin1Char('p'), flat, QStringLiteral("Save"));
    if (name == QLatin1String("logo.x6"))
        return pageLogo();
    if (name == QLatin1String("gray"))
        return greyRule();
    // Three-slice buttons: b (plain), r2 (delete), a (back); last letter the state.
    if (name.size() == 3 && name[0] == QLatin1Char('b'))
        return buttonSlice('b', name[2].toLatin1(), name[1].toLatin1(), flat, 6, false);
    // For example r21d is part '1' in state 'd', the delete button's left cap when disabled.
    if (name.size() == 4 && name.startsWith(QLatin1String("r2")))
        return buttonSlice('r', name[3].toLatin1(), name[2].toLatin1(), flat, 6, false);
    // Borrows the plain colours and paints just a left cap: the digit in the name is not read.
    if (name.size() == 3 && name[0] == QLatin1Char('a'))
        return buttonSlice('b', name[2].toLatin1(), '1', flat, 15, true);
    if (name.size() == 4 && name.startsWith(QLatin1String("r1")))
        return removeSlice(name[2].toLatin1(), name[3] == QLatin1Char('p'));
    if (name == QLatin1String("panelbacktop"))
        return panel(true, flat);
    if (name == QLatin1String("panelbackbottom"))
        return panel(false, flat);
    if (name.startsWith(QLatin1String("indexback")))
        return historyBack(name.back().digitValue());
    if (name.startsWith(QLatin1String("indexdeletebubble")))
        return deleteBubble(name.back() == QLatin1Char('2'));
    if (name.startsWith(QLatin1String("TREEVIEWPANEL"))) {
        // TREEVIEWPANELIPHONEN15X loses the 13 letters of the prefix and the 15X, leaving IPHONEN;
        // the N means not selected and is cut, leaving IPHONE for rowIcon(). A new kind ending in
        // N would be misread here.
        QString kind = name.mid(13);
        kind.chop(3); // "15X"
        const bool notSelected = kind.endsWith(QLatin1Char('N')); // no base kind ends in N
        if (notSelected)
            kind.chop(1);
        return rowIcon(kind, !notSelected);
    }
    if (name == QLatin1String("warning2x"))
        return warningIcon();
    return {};
}

} // namespace

// Returns 2 for a wrong argument count, 1 when a picture failed or the list could not be opened, 0
// otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: paint_shell_artwork <output folder>\n");
        return 2;
    }
    // Text drawing with QPainter needs a QGuiApplication, so it is created before the first
    // picture.
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QStringList files;
    auto write = [&](const QString& name, const QString& type, const QImage& image) {
        if (image.isNull()) {
            std::fprintf(stderr, "paint_shell_artwork: no recipe for %s.%s\n", qPrintable(name), qPrintable(type));
            return false;
        }
        const QString file = name + QLatin1Char('.') + type;
        // BMP keeps no alpha in every reader: "bmp" pictures are written as PNG data,
        // which the decoders recognise by content whatever the name says.
        if (!image.save(out + QLatin1Char('/') + file, "PNG")) {
            std::fprintf(stderr, "paint_shell_artwork: cannot write %s\n", qPrintable(file));
            return false;
        }
        files << file;
        return true;
    };
    bool ok = true;
    for (std::string_view n : kBothLooks) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        // The &= still calls write() after an earlier failure, where && would skip it, so one run
        // reports all the names that fail.
        ok &= write(name, QStringLiteral("bmp"), paint(name, false));
        ok &= write(name + QLatin1String(kFlatSuffix.data(), qsizetype(kFlatSuffix.size())), QStringLiteral("bmp"),
                    paint(name, true));
    }
    for (std::string_view n : kFlatOnly) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name + QLatin1String(kFlatSuffix.data(), qsizetype(kFlatSuffix.size())), QStringLiteral("bmp"),
                    paint(name, true));
    }
    for (std::string_view n : kRowIcons) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name, QStringLiteral("png"), paint(name, true));
    }
    for (std::string_view n : kCopyPopup) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name, QStringLiteral("png"), paint(name, false));
        ok &= write(name + QLatin1String(kFlatSuffix.data(), qsizetype(kFlatSuffix.size())), QStringLiteral("png"),
                    paint(name, true));
    }
    for (std::string_view n : kPagePng) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name, QStringLiteral("png"), paint(name, true));
    }
    for (std::string_view n : kFacebookGuidePages) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name, QStringLiteral("png"), paint(name, true));
    }
    for (std::string_view n : kOtherPng) {
        const QString name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        ok &= write(name, QStringLiteral("png"), paint(name, true));
    }
    // The list is left unwritten when a picture failed; the pictures already saved stay in the
    // folder.
    if (!ok)
        return 1;
    QFile qrc(out + QStringLiteral("/shell_artwork.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream s(&qrc);
    // The entries are bare file names, read relative to the list, so it has to lie in the same
    // folder as the pictures. With the prefix, b1n.bmp is reached as :/resources/b1n.bmp. The
    // names go in unescaped and must not contain XML characters such as an ampersand.
    s << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/resources\">\n";
    for (const QString& f : files)
        s << "  <file>" << f << "</file>\n";
    s << "</qresource>\n</RCC>\n";
    // The stream was declared after the file, so it is destroyed first and flushes its text while
    // the file is still open.
    return 0;
}
