/*
 * Shows a progress overlay: a line of text with an optional spinner or picture beside it, a bar, a
 * note and a start/stop button. Positions are in bottom-left coordinates and hang on one another:
 * text first, then what stands beside or below it. showLoaderView with a text sets the base text
 * and resets the progress; setProgress then accepts rising values only and appends the percentage
 * to that text. The overlay repaints synchronously, and its callers make the widget itself
 * visible.
 */
#include "ui/shell/loader_view.h"

#include "model/common_controller.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_fonts.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace velmor {

namespace {

constexpr double kNoteWidth = 460, kNoteHeight = 190;
constexpr double kTextHeight = 18;
constexpr double kBarWidth = 320, kBarHeight = 12;

// The width a one-line text cell needs for the string (a text cell keeps a small inset).
double cellWidth(const QLabel* label, const QString& text)
{
    return std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)) + 4;
}

// Sets both text roles so that the same helper works for labels and for buttons.
void setColour(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

} // namespace

// ---- Spinner

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    // Twelve steps of 80 ms make one turn in 960 ms.
    resize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::startAnimation() { timer_.start(); }
void Spinner::stopAnimation() { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = qMin(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c(0x60, 0x60, 0x60);
        // Opacity climbs from 0.15 at spoke step_ to 1.0 at the spoke before it: at step 3, spoke
        // 3 is faintest and spoke 2 strongest. Adding 12 keeps the remainder from going negative.
        c.setAlphaF(0.15f + 0.85f * float((i + 12 - step_) % 12) / 11.0f);
        p.setPen(QPen(c, qMax(1.5, r / 5), Qt::SolidLine, Qt::RoundCap));
        // Draws the spoke straight up, from 0.45 to 0.9 of the radius; turning the painter 30
        // degrees each time spreads twelve of them over the circle.
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(30);
    }
}

// ---- LoaderView

LoaderView::LoaderView(QWidget* parent)
    : QWidget(parent), spinner_(new Spinner(this)), text_(new QLabel(this)), bar_(new QProgressBar(this)),
      note_(new QLabel(this)), picture_(new QLabel(this)), button_(new QPushButton(this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    text_->setFont(systemFont(12));
    setColour(text_, QColor(0, 0, 0, 128)); // the secondary label colour
    note_->setFont(systemFont(12));
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setColour(note_, QColor(0, 0, 0, 128));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->resize(int(kBarWidth), int(kBarHeight));
    picture_->resize(24, 24);
    button_->setFont(systemFont(12));
    setColour(button_, QColor(Qt::gray));
    button_->resize(260, 28);
    for (QWidget* w : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(bar_), static_cast<QWidget*>(note_),
                       static_cast<QWidget*>(picture_), static_cast<QWidget*>(button_)})
        w->hide();
    // The signal carries the code current at the click, not one fixed at construction.
    connect(button_, &QPushButton::clicked, this, [this] { Q_EMIT startStopClicked(code_); });
    resize(600, 400);
    // A hidden widget gets its resize event only when it is about to be shown, so the first layout
    // is done by hand.
    layoutBase();
}

void LoaderView::layoutBase()
{
    // The text sits a little above the middle; the bar under it, centred.
    const double h = height();
    const double textY = std::round(h * 0.55);
    QRectF t = bottomLeftFrame(text_);
    // At height 400 the text's bottom is at 220 and the bar's at 198. The width is kept at 1 or
    // more, as it is reused for centring.
    setBottomLeftFrame(text_, QRectF(t.x(), textY, qMax(1.0, t.width()), kTextHeight));
    setBottomLeftFrame(bar_, QRectF(roundHalfAway((width() - kBarWidth) / 2), textY - 22, kBarWidth, kBarHeight));
}

void LoaderView::resizeEvent(QResizeEvent*)
{
    // The order matters: the text gets its height, then its centre, then the spinner and picture
    // follow it, then the note. The button comes last because it may move the note again.
    layoutBase();
    centreText(bottomLeftFrame(text_).width());
    placeAfterText();
    // isHidden reports the widget's own state, so the choice between bar and text also holds while
    // the overlay itself is not on screen.
    if (!note_->isHidden())
        placeNoteBelow(!bar_->isHidden() ? bottomLeftFrame(bar_).y() : bottomLeftFrame(text_).y());
    if (code_ > 0)
        showStartStopButton(code_);
}

void LoaderView::centreText(double w)
{
    const QRectF t = bottomLeftFrame(text_);
    setBottomLeftFrame(text_, QRectF(roundHalfAway((width() - w) / 2), t.y(), w, t.height()));
}

// Puts the spinner and picture 4 to the left of the text, so it must run after each change of the
// text's frame.
void LoaderView::placeAfterText()
{
    const QRectF t = bottomLeftFrame(text_);
    if (!spinner_->isHidden())
        setBottomLeftOrigin(spinner_, QPointF(t.x() - spinner_->width() - 4, t.y()));
    if (!picture_->isHidden())
        setBottomLeftOrigin(picture_, QPointF(t.x() - picture_->width() - 4, t.y() - 4));
}

// The reference is the bottom edge of the item above: with 198 and a note 60 high, the note's
// bottom is at 122 and its top at 182, a gap of 16.
void LoaderView::placeNoteBelow(double referenceY)
{
    const QRectF n = bottomLeftFrame(note_);
    setBottomLeftFrame(note_, QRectF(roundHalfAway((width() - n.width()) / 2), referenceY - n.height() - 16,
                                     n.width(), n.height()));
}

void LoaderView::redraw()
{
    // The overlay is painted at once so that it shows even while the main thread stays
    // busy with workers' hops (no nested event loop: a re-entered click must still see
    // the interface lock).
    if (isVisible())
        repaint();
}

void LoaderView::showLoaderView(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                                const QString& imageSVG)
{
    // The base text is kept apart from the label, because the label is overwritten with the
    // percentage at each progress step.
    textBackup_ = text;
    hasBackup_ = true;
    text_->setText(text);

    if (note.isEmpty()) {
        note_->hide();
    } else {
        // The note is measured against the full box, then shrunk to the wrapped text so that it
        // centres properly, never beyond 460 by 190.
        note_->resize(int(kNoteWidth), int(kNoteHeight));
        note_->setText(note);
        const QRect need = QFontMetrics(note_->font())
                               .boundingRect(QRect(0, 0, int(kNoteWidth), int(kNoteHeight)),
                                             Qt::TextWordWrap | Qt::AlignHCenter, note);
        note_->resize(qMin(int(kNoteWidth), need.width() + 4), qMin(int(kNoteHeight), need.height()));
        note_->show();
    }

    text_->show();
    // Must go back to 0 with the bar, or setProgress would refuse the new run's values until they
    // passed the last one.
    barValue_ = 0;
    bar_->setValue(0);
    bar_->setVisible(showProgress);

    if (!note.isEmpty())
        placeNoteBelow(showProgress ? bottomLeftFrame(bar_).y() : bottomLeftFrame(text_).y());

    // Each new text drops the start/stop button, so showStartStopButton has to be called after
    // this method.
    button_->hide();
    code_ = 0;

    spinner_->setVisible(showSpinner);
    if (showSpinner)
        spinner_->startAnimation();
    else
        spinner_->stopAnimation();

    if (imageSVG.isEmpty()) {
        picture_->hide();
    } else {
        picture_->show();
        const QImage image = commonController::sharedInstance().getResourceByName(
            imageSVG, QSizeF(picture_->size()), QStringLiteral("svg"));
        if (!image.isNull()) // a missing resource keeps the earlier picture
            picture_->setPixmap(QPixmap::fromImage(image));
    }

    centreText(cellWidth(text_, text));
    placeAfterText();
    redraw();
}

// Progress form: changes the text only, leaving the bar to setProgress. With no earlier text the
// percentage stands alone.
void LoaderView::showLoaderView(double value)
{
    if (!hasBackup_) {
        textBackup_.clear();
        hasBackup_ = true;
    }
    const QString s = percentText(value);
    text_->setText(s);
    // Widths in steps of 20 so that the text does not jump while the digits change.
    const double w = (std::floor(cellWidth(text_, s) / 20) + 1) * 20;
    centreText(w);
    placeAfterText();
    if (!note_->isHidden())
        placeNoteBelow(!bar_->isHidden() ? bottomLeftFrame(bar_).y() : bottomLeftFrame(text_).y());
    redraw();
}

// Takes the caller's size without measuring, and does not place the note; the next progress step
// or resize does that.
void LoaderView::showLoaderViewNote(const QString& note, QSizeF size)
{
    if (note.isEmpty()) {
        note_->hide();
        return;
    }
    note_->setText(note);
    note_->resize(size.toSize());
    note_->show();
}

// Note, picture, button and code keep their state; the next showLoaderView with a text sets them
// anew.
void LoaderView::hideLoaderView()
{
    hide(); // out of the container: views leave the right-hand area by being hidden
    spinner_->stopAnimation();
    spinner_->hide();
    text_->hide();
    bar_->hide();
}

void LoaderView::showStartStopButton(qint64 code)
{
    code_ = code;
    // A negative code shows the button but returns before placing or naming it, so it keeps its
    // last position and caption.
    button_->setVisible(code != 0);
    if (code <= 0)
        return;
    const QRectF ref = !bar_->isHidden() ? bottomLeftFrame(bar_) : bottomLeftFrame(text_);
    // With the bar at 198 and 12 high the reference is 186, and a button 28 high lands at 186 - 6
    // + 28 - 68 = 140, its top 30 below the bar.
    const double referenceY = ref.y() - ref.height();
    const double bh = button_->height();
    const double by = referenceY - 6 + bh - 68;
    setBottomLeftOrigin(button_, QPointF(roundHalfAway((width() - button_->width()) / 2), by));
    button_->setText(code == 1 ? QStringLiteral("Start Reading Deleted Message")
                               : QStringLiteral("Stop Reading Deleted Message"));
    if (!note_->text().isEmpty() && !note_->isHidden()) {
        const double nw = note_->width();
        setBottomLeftOrigin(note_, QPointF(roundHalfAway((width() - nw) / 2), by - bh - 6));
    }
}

// Clears the accepted value along with the bar so that a second pass can start from low values;
// the text is left as it is.
void LoaderView::initProgress()
{
    bar_->setRange(0, 100);
    bar_->setValue(0);
    barValue_ = 0;
    redraw();
}

bool LoaderView::setProgress(int value) { return setProgress(double(value)); }

QString LoaderView::percentText(double value) const
{
    // Rounded down, so 41.9 shows as 41% and 100% appears only once the value reaches 100.
    return textBackup_ + QString::asprintf(" %d%%", int(std::floor(value)));
}

bool LoaderView::setProgress(double value)
{
    // Written as a negated comparison so that NaN is refused too, along with equal and lower
    // values.
    if (!(value > barValue_))
        return false;
    // Stored before the early return below, so small steps still count: after 41.2, 41.7 returns
    // true without drawing, and a later 41.5 returns false.
    barValue_ = value;
    // Capped because QProgressBar ignores a value outside its range.
    const int barValue = int(std::floor(qMin(value, 100.0)));
    // The bar and the text show whole percents. A long conversation advances the bar in
    // tens of thousands of steps, each a synchronous repaint; a step that changes neither
    // leaves the drawing as it is.
    if (hasBackup_ && bar_->value() == barValue && text_->text() == percentText(value))
        return true;
    // The bar is set first, since showLoaderView ends in the repaint that shows both.
    bar_->setValue(barValue);
    showLoaderView(value);
    return true;
}

} // namespace velmor
