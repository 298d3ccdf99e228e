/*
 * Paints the window's own buttons, panel, segmented control and link label, and turns mouse events
 * into clicked() signals. A themed button's updateTheme chooses a name suffix, loadPictures
 * fetches three slices per state, and storeTitleColour puts the title colour in the shared
 * variable store and asks for a repaint. ThemedButton::paintEvent then asks the subclass, through
 * currentSet, titleToDraw and titleOrigin, what to draw and where. Mouse handlers change small
 * state flags and call update(), so the look follows from the flags at paint time. Until
 * updateTheme has run, a button has no pictures and draws just its title.
 */
#include "ui/shell/themed_controls.h"

#include "model/common_controller.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/shown_state.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace velmor {

namespace {

QImage themePicture(const QString& name)
{
    return commonController::sharedInstance().getResourceByName(name, QStringLiteral("bmp"));
}

QString currentSmsLook()
{
    return commonController::sharedInstance()
        .getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2"))
        .toString();
}

// Height of both the source slice and the drawn slice, so pictures are never scaled vertically; a
// taller button keeps empty space above them.
constexpr int kPictureHeight = 30;
// The right cap is the same width for every button, while the left cap is passed to the
// constructor.
constexpr int kRightCap = 6;

} // namespace

// force is tested first, so a forced call does not read the stored look at all. Any look other
// than "2" gives an empty suffix, which callers also read as the sign to use white titles.
QString smsLookSuffix(bool force)
{
    return force || currentSmsLook() == QLatin1String("2") ? QStringLiteral("_ios7") : QString();
}

// The shown source and the look are read at call time and not watched, so controls that use this
// suffix keep their old pictures until updateTheme is called again.
QString displayedLookSuffix()
{
    return shownWindowState().shownSource != MessageSourceiOSSMS || currentSmsLook() == QLatin1String("2") ? QStringLiteral("_ios7")
                                                                                   : QString();
}

// On a 0 to 255 scale this is about 45, 118, 217.
QColor themeBlue() { return QColor::fromRgbF(0.17647f, 0.46274f, 0.85098f, 1.0f); }

// ---- ThemedButton

ThemedButton::ThemedButton(QWidget* parent, int leftCap, QString colourKey)
    : QWidget(parent), leftCap_(leftCap), colourKey_(std::move(colourKey))
{
    resize(80, kPictureHeight);
}

void ThemedButton::setText(const QString& text)
{
    text_ = text;
    update();
}

void ThemedButton::loadPictures(const QString& suffix, const QStringList& n, const QStringList& p,
                                const QStringList& s, const QStringList& d)
{
    // A list that does not hold exactly three names clears the set to null images, so a reload
    // cannot leave slices of the previous look behind. With the suffix "_ios7", the name "b1n"
    // becomes "b1n_ios7".
    auto load = [&](Pictures& set, const QStringList& names) {
        for (int i = 0; i < 3; ++i)
            set[i] = names.size() == 3 ? themePicture(names[i] + suffix) : QImage();
    };
    load(n_, n);
    load(p_, p);
    load(s_, s);
    load(d_, d);
}

// The colour is stored under the button's key rather than in the button, so buttons with the same
// key share it, though only this one is repainted. The updateTheme methods call this after
// loadPictures, which does not repaint by itself; the update() here shows both changes.
void ThemedButton::storeTitleColour(const QColor& colour)
{
    commonController::sharedInstance().setVar(colourKey_, colour);
    update();
}

// Looked up afresh on each paint, with white as the answer while nothing is stored under the key.
QColor ThemedButton::titleColor() const
{
    const QVariant v = commonController::sharedInstance().getVar(colourKey_, QVariant());
    return v.isValid() ? v.value<QColor>() : QColor(Qt::white);
}

// An unknown letter falls back to the normal set. The reference points into the button, so its
// images change with the next loadPictures.
const ThemedButton::Pictures& ThemedButton::pictures(char set) const
{
    switch (set) {
    case 'P':
        return p_;
    case 'S':
        return s_;
    case 'D':
        return d_;
    default:
        return n_;
    }
}

void ThemedButton::setPressed(bool pressed)
{
    if (pressed_ == pressed)
        return;
    pressed_ = pressed;
    update();
}

// Once the press is dropped, moving back does not restore it, because only a mouse press sets the
// flag. Qt keeps sending moves to the widget that took the press, which is how positions outside
// the button arrive here.
void ThemedButton::dragTo(QPointF pos)
{
    if (pressed_ && !QRectF(rect()).contains(pos))
        setPressed(false);
}

void ThemedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Pictures& set = pictures(currentSet());
    const int w = width();
    // Pictures sit on the bottom edge (the views are laid out from the bottom left).
    const int y = height() - kPictureHeight;
    // Each slice is skipped on its own when its picture is null. For a button 80 wide with a left
    // cap of 6, the left part covers x 0 to 6, the middle 6 to 74 and the right 74 to 80.
    if (!set[0].isNull())
        painter.drawImage(QRect(0, y, leftCap_, kPictureHeight), set[0], QRect(0, 0, leftCap_, kPictureHeight));
    if (!set[1].isNull())
        painter.drawImage(QRect(leftCap_, y, w - leftCap_ - kRightCap, kPictureHeight), set[1],
                          QRect(0, 0, 1, kPictureHeight));
    if (!set[2].isNull())
        painter.drawImage(QRect(w - kRightCap, y, kRightCap, kPictureHeight), set[2],
                          QRect(0, 0, kRightCap, kPictureHeight));
    const QString title = titleToDraw();
    if (title.isEmpty())
        return;
    // PushButton4::titleOrigin measures its title with this same font and size; change both
    // together or the centring drifts.
    const QFont font = controlContentFont(12);
    painter.setFont(font);
    painter.setPen(titleColor());
    const QFontMetricsF fm(font);
    // The origin is the bottom-left corner of the title's line, measured from the bottom.
    const QPointF o = titleOrigin();
    // The origin counts upwards while Qt counts downwards and drawText wants the baseline. With
    // height 30, origin y 8, line height 15 and ascent 12, the line's top is 30 - 8 - 15 = 7 and
    // the baseline is 19.
    const double lineTop = height() - o.y() - fm.height();
    painter.drawText(QPointF(o.x(), lineTop + fm.ascent()), title);
}

// ---- EditToggleButton

EditToggleButton::EditToggleButton(QWidget* parent)
    : ThemedButton(parent, 6, QStringLiteral("NSColor_BUTTON1_NORMAL"))
{
    // Keeps text() in step with the drawn title before the first setEdit.
    text_ = text2_;
    resize(80, 30);
}

void EditToggleButton::updateTheme(bool force)
{
    const QString suffix = smsLookSuffix(force);
    // The last list is empty because currentSet never answers 'D' for this button.
    loadPictures(suffix, {"b1n", "b2n", "b3n"}, {"b1p", "b2p", "b3p"}, {"b1s", "b2s", "b3s"}, {});
    storeTitleColour(suffix.isEmpty() ? QColor(Qt::white) : themeBlue());
}

// Sends no signal, so code can set the state without triggering the clicked() slots; only a mouse
// release does that.
void EditToggleButton::setEdit(bool edit)
{
    edit_ = edit;
    text_ = edit ? text1_ : text2_;
    update();
}

// A press takes precedence over the edit state, so the pressed picture also shows while editing.
char EditToggleButton::currentSet() const { return pressed_ ? 'P' : edit_ ? 'S' : 'N'; }
QString EditToggleButton::titleToDraw() const { return edit_ ? text1_ : text2_; }
// Fixed offsets chosen for the two titles; they do not follow the button's width.
QPointF EditToggleButton::titleOrigin() const { return edit_ ? QPointF(28, 8) : QPointF(32, 8); }

void EditToggleButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        setPressed(true);
}

void EditToggleButton::mouseMoveEvent(QMouseEvent* e) { dragTo(e->position()); }

void EditToggleButton::mouseReleaseEvent(QMouseEvent* e)
{
    // A press that was dragged off has already cleared pressed_, so it ends here without a click.
    if (e->button() != Qt::LeftButton || !pressed_)
        return;
    setPressed(false);
    // The state flips before the signal, so a slot that reads edit() gets the new value.
    setEdit(!edit_);
    Q_EMIT clicked();
}

// ---- DeleteButton

DeleteButton::DeleteButton(QWidget* parent) : ThemedButton(parent, 6, QStringLiteral("NSColor_BUTTON2_NORMAL"))
{
    text_ = QStringLiteral("Delete");
    resize(110, 30);
}

void DeleteButton::updateTheme()
{
    loadPictures(displayedLookSuffix(), {"r21n", "r22n", "r23n"}, {"r21p", "r22p", "r23p"}, {},
                 {"r21d", "r22d", "r23d"});
    // White under both looks, unlike the other buttons, whose titles turn blue with the "_ios7"
    // set.
    storeTitleColour(Qt::white);
}

// This flag is separate from QWidget's enabled state. Switching off clears a press in progress, so
// the button does not come back pressed when it is switched on again.
void DeleteButton::setOn(bool enabled)
{
    on_ = enabled;
    if (!on_)
        pressed_ = false;
    update();
}

// Testing pressed_ first is enough, because a press is only accepted while on_ is set and
// setOn(false) clears it.
char DeleteButton::currentSet() const { return pressed_ ? 'P' : on_ ? 'N' : 'D'; }

QPointF DeleteButton::titleOrigin() const
{
    // Titles such as "Delete (7)" are placed by their length so the count stays centred.
    switch (text_.size()) {
    case 10:
        return {36, 8};
    case 11:
        return {32, 8};
    case 12:
        return {28, 8};
    case 13:
        return {24, 8};
    case 14:
        return {20, 8};
    case 15:
        return {16, 8};
    default:
        return {40, 8};
    }
}

void DeleteButton::mousePressEvent(QMouseEvent* e)
{
    if (on_ && e->button() == Qt::LeftButton)
        setPressed(true);
}

void DeleteButton::mouseMoveEvent(QMouseEvent* e)
{
    // This affects the picture only, since the release handler looks at on_ and not at pressed_.
    if (on_)
        dragTo(e->position());
}

void DeleteButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (!on_ || e->button() != Qt::LeftButton)
        return;
    setPressed(false);
    Q_EMIT clicked();
}

// ---- MessagesButton

MessagesButton::MessagesButton(QWidget* parent) : ThemedButton(parent, 15, QStringLiteral("NSColor_BUTTON3_NORMAL"))
{
    text_ = QStringLiteral("Message");
    resize(96, 30);
}

void MessagesButton::updateTheme()
{
    const QString suffix = displayedLookSuffix();
    // The "a1" pictures fill the left cap of 15 given to the constructor; the middle and right
    // slices use the same names as the Edit toggle.
    loadPictures(suffix, {"a1n", "b2n", "b3n"}, {"a1p", "b2p", "b3p"}, {"b1s", "b2s", "b3s"}, {});
    storeTitleColour(suffix.isEmpty() ? QColor(Qt::white) : themeBlue());
}

char MessagesButton::currentSet() const { return pressed_ ? 'P' : 'N'; }
QPointF MessagesButton::titleOrigin() const { return {27, 8}; }

void MessagesButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        setPressed(true);
}

void MessagesButton::mouseMoveEvent(QMouseEvent* e) { dragTo(e->position()); }

void MessagesButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_)
        return;
    setPressed(false);
    Q_EMIT clicked();
}

// ---- PushButton4

PushButton4::PushButton4(QWidget* parent) : ThemedButton(parent, 6, QStringLiteral("NSColor_BUTTON4_NORMAL"))
{
    text_ = QStringLiteral("Default");
    resize(80, 30);
}

void PushButton4::updateTheme(bool force)
{
    const QString suffix = smsLookSuffix(force);
    loadPictures(suffix, {"b1n", "b2n", "b3n"}, {"b1p", "b2p", "b3p"}, {"b1s", "b2s", "b3s"},
                 {"b1d", "b2d", "b3d"});
    storeTitleColour(suffix.isEmpty() ? QColor(Qt::white) : themeBlue());
}

// Disabled comes first. isEnabled() is also false when a parent widget is disabled, so that greys
// the button too.
char PushButton4::currentSet() const { return !isEnabled() ? 'D' : pressed_ ? 'P' : 'N'; }

QPointF PushButton4::titleOrigin() const
{
    // Centred in the bounds lowered by 3 points; the origin is that of the centred line.
    const QFontMetricsF fm(controlContentFont(12));
    const double inner = height() - 3;
    return {(width() - fm.horizontalAdvance(text_)) / 2, (inner - fm.height()) / 2};
}

void PushButton4::paintEvent(QPaintEvent* e) { ThemedButton::paintEvent(e); }

void PushButton4::mousePressEvent(QMouseEvent* e)
{
    if (isEnabled() && e->button() == Qt::LeftButton)
        setPressed(true);
}

void PushButton4::mouseMoveEvent(QMouseEvent* e)
{
    if (isEnabled())
        dragTo(e->position());
}

void PushButton4::mouseReleaseEvent(QMouseEvent* e)
{
    if (!isEnabled() || e->button() != Qt::LeftButton || !pressed_)
        return;
    setPressed(false);
    Q_EMIT clicked();
}

void PushButton4::changeEvent(QEvent* e)
{
    // Disabling in the middle of a press drops it, so the later release sends nothing and enabling
    // does not bring the pressed picture back. The base class call repaints for the new state.
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        pressed_ = false;
    QWidget::changeEvent(e);
}

// ---- SmsPanelView

SmsPanelView::SmsPanelView(QWidget* parent) : QWidget(parent) {}

void SmsPanelView::updateTheme()
{
    // Any type other than 1, including the initial 0, takes the bottom picture. setPanelType only
    // stores the number, so call updateTheme after it.
    const QString base = panelType_ == 1 ? QStringLiteral("panelbacktop") : QStringLiteral("panelbackbottom");
    panelBack_ = themePicture(base + displayedLookSuffix());
    update();
}

// The rect is expected to start at 0, 0, as paintEvent passes it. For a picture 11 wide and a view
// 100 wide, half is 5: columns 0 to 5 go to the left edge, column 5 is stretched from x 5 to 100,
// and columns 6 to 11 are drawn over its end at x 95. Heights stay those of the picture, so
// nothing is stretched vertically.
std::array<SmsPanelView::Slice, 3> SmsPanelView::slices(QSizeF pictureSize, QRectF r)
{
    const double iw = pictureSize.width(), ih = pictureSize.height();
    const double half = std::floor(iw / 2);
    return {{
        {QRectF(r.x(), r.y(), half, ih), QRectF(0, 0, half, ih)},
        {QRectF(r.x() + half, 0, r.width() - half, ih), QRectF(half, 0, 1, ih)},
        {QRectF(r.width() - half, 0, half, ih), QRectF(std::ceil(iw / 2), 0, half, ih)},
    }};
}

void SmsPanelView::paintEvent(QPaintEvent*)
{
    if (panelBack_.isNull())
        return;
    QPainter painter(this);
    const double h = height();
    for (const Slice& s : slices(QSizeF(panelBack_.size()), QRectF(0, 0, width(), h))) {
        // The picture's rows count from the bottom like the view's.
        const QRectF dest = qtRectFromBottomLeft(s.dest, h);
        const QRectF src(s.source.x(), panelBack_.height() - s.source.y() - s.source.height(), s.source.width(),
                         s.source.height());
        painter.drawImage(dest, panelBack_, src);
    }
}

// ---- SegmentedControl

SegmentedControl::SegmentedControl(const QStringList& labels, int segmentWidth, Tracking tracking, QWidget* parent)
    : QWidget(parent), labels_(labels), segmentWidth_(segmentWidth), tracking_(tracking)
{
    normal_ = {systemFont(12), QColor(0, 0, 0, 204)};
    selected_attr_ = {systemFont(12), QColor(Qt::black)};
    // A starting size only: three segments of 60 give 182. Painting and hit testing divide the
    // current width, so a layout may resize the control. With no labels it still gets the width of
    // one segment.
    resize(segmentWidth * qMax(1, int(labels.size())) + 2, 24);
}

// An index out of range is ignored; the label list never grows here.
void SegmentedControl::setLabel(int segment, const QString& label)
{
    if (segment >= 0 && segment < labels_.size())
        labels_[segment] = label;
    update();
}

void SegmentedControl::setSelectedSegment(int segment)
{
    // An index out of range clears the selection. No signal is sent, as that is left to a mouse
    // release.
    selected_ = segment >= 0 && segment < labels_.size() ? segment : -1;
    update();
}

void SegmentedControl::setAttributesNormal(const TextAttributes& a)
{
    normal_ = a;
    update();
}

void SegmentedControl::setAttributesSelected(const TextAttributes& a)
{
    selected_attr_ = a;
    update();
}

const TextAttributes& SegmentedControl::attributesFor(int segment) const
{
    return segment == selected_ ? selected_attr_ : normal_;
}

int SegmentedControl::segmentAt(QPointF pos) const
{
    if (!QRectF(rect()).contains(pos) || labels_.isEmpty())
        return -1;
    const double w = double(width()) / labels_.size();
    // QRectF::contains accepts the right edge itself, where the division gives one segment too
    // many, so the result is clamped. At width 180 with three segments, x = 180 gives 3 and
    // becomes 2.
    return qBound(0, int(pos.x() / w), int(labels_.size()) - 1);
}

void SegmentedControl::setImage(int segment, const QImage& image)
{
    // The index is not checked: a picture for a segment that does not exist is kept but not drawn.
    // A null image returns the segment to text alone.
    images_.insert(segment, image);
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-wide border on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double w = box.width() / qMax<qsizetype>(1, labels_.size());
    const QColor border = isEnabled() ? QColor(0xb8, 0xbd, 0xc6) : QColor(0xdd, 0xdd, 0xdd);
    QPainterPath outline;
    outline.addRoundedRect(box, 5, 5);
    p.fillPath(outline, QColor(0xfb, 0xfb, 0xfc));
    for (int i = 0; i < labels_.size(); ++i) {
        const QRectF seg(box.x() + i * w, box.y(), w, box.height());
        // The pressed colour wins over the selected one. The clip keeps the end segments inside
        // the rounded corners, and restore() lifts it before dividers and labels are drawn.
        if (i == selected_ || i == pressedSegment_) {
            p.save();
            p.setClipPath(outline);
            p.fillRect(seg, i == pressedSegment_ ? QColor(0xcf, 0xd4, 0xdc) : QColor(0xe3, 0xe7, 0xee));
            p.restore();
        }
        if (i > 0) {
            p.setPen(border);
            p.drawLine(QPointF(seg.x(), seg.y() + 3), QPointF(seg.x(), seg.bottom() - 3));
        }
        const TextAttributes& a = attributesFor(i);
        p.setFont(a.font);
        // Works on a copy, so dimming does not alter the stored attributes. The default normal
        // colour with alpha 0.8 drops to 0.32.
        QColor c = a.color;
        if (!isEnabled())
            c.setAlphaF(c.alphaF() * 0.4f);
        p.setPen(c);
        const QImage picture = images_.value(i);
        if (picture.isNull()) {
            p.drawText(seg, Qt::AlignCenter, labels_[i]);
            continue;
        }
        // The picture at its device-independent size, 4 points before the label.
        const QSizeF ps = picture.deviceIndependentSize();
        const double textWidth = QFontMetricsF(a.font).horizontalAdvance(labels_[i]);
        const double gap = labels_[i].isEmpty() ? 0 : 4;
        // In a segment 60 wide, a picture 16 wide and a label 24 wide with the gap of 4 leave 16
        // over, so the picture starts 8 in and the label 28 in. An empty label has no gap, which
        // centres the picture alone.
        const double left = seg.x() + (seg.width() - ps.width() - gap - textWidth) / 2;
        p.drawImage(QRectF(std::round(left), std::round(seg.center().y() - ps.height() / 2), ps.width(), ps.height()),
                    picture);
        p.drawText(QRectF(left + ps.width() + gap, seg.y(), textWidth + 1, seg.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, labels_[i]);
    }
    // Drawn last so the border covers the edges of the segment fills.
    p.setPen(border);
    p.drawPath(outline);
}

void SegmentedControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    pressedSegment_ = segmentAt(e->position());
    update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* e)
{
    // The highlight is removed on any release, before deciding whether it was a click. The click
    // counts when press and release fall in the same segment, even if the pointer left it in
    // between.
    const int pressed = pressedSegment_;
    pressedSegment_ = -1;
    update();
    if (e->button() != Qt::LeftButton || pressed < 0 || segmentAt(e->position()) != pressed)
        return;
    // Selecting before the signal lets a slot read the new selectedSegment(). Momentary controls
    // skip this and only send.
    if (tracking_ == Tracking::SelectOne)
        setSelectedSegment(pressed);
    Q_EMIT clicked(pressed);
}

// ---- LinkTextField

LinkTextField::LinkTextField(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

// QLabel paints its text with the WindowText role; current_ keeps the colour so textColor() can
// report it.
void LinkTextField::applyColour(const QColor& c)
{
    current_ = c;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c);
    setPalette(pal);
}

void LinkTextField::setTextColorMouseNormal(const QColor& c)
{
    normal_ = c;
    // While the link is disabled the colour is only remembered, and setLinkEnabled(true) applies
    // it.
    if (enabled_)
        applyColour(c);
}

void LinkTextField::setLinkEnabled(bool enabled)
{
    enabled_ = enabled;
    applyColour(enabled ? normal_ : disable_);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LinkTextField::mousePressEvent(QMouseEvent* e)
{
    // Without a down colour the press leaves the text as it is.
    if (enabled_ && down_.isValid())
        applyColour(down_);
    QLabel::mousePressEvent(e);
}

void LinkTextField::mouseReleaseEvent(QMouseEvent* e)
{
    if (enabled_) {
        // The colour comes back on release of any mouse button, but only the left one sends. The
        // event is still passed to QLabel after the signal, so a slot must not delete the label
        // directly; deleteLater() is the way.
        if (normal_.isValid())
            applyColour(normal_);
        if (e->button() == Qt::LeftButton)
            Q_EMIT clicked();
    }
    QLabel::mouseReleaseEvent(e);
}

// ---- CenteredTextField, NullView

CenteredTextField::CenteredTextField(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

NullView::NullView(QWidget* parent) : QFrame(parent), main_(new QLabel(this)), note_(new QLabel(this))
{
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    // This stretch and its twin at the end share the spare height, which keeps the two labels
    // together in the vertical middle.
    layout->addStretch();
    main_->setFont(boldSystemFont(16));
    main_->setAlignment(Qt::AlignCenter);
    note_->setFont(systemFont(12));
    note_->setAlignment(Qt::AlignCenter);
    note_->setWordWrap(true);
    QPalette pal = note_->palette();
    pal.setColor(QPalette::WindowText, QColor(Qt::gray));
    note_->setPalette(pal);
    layout->addWidget(main_);
    layout->addWidget(note_);
    layout->addStretch();
}

} // namespace velmor
