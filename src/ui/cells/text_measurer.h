#pragma once
// Fonts and text measuring of the row cells.
//
// Every cell measures and draws its texts through one TextMeasurer, so that a test can put
// in a fake whose numbers are round (6 points a character, 15 a line) and reproduce worked
// layouts exactly, while the application measures with Qt's text layout. Layout is in
// points: the real measurer lays text out for a 72 dots-per-inch device, so one point is
// one unit of a painter that paints the screen or a QImage, and a printer or PDF painter
// only needs a scale of resolution / 72.
//
// The families the cells call "system font" and "bold system font" are pinned here.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;

namespace velmor {

// The cells' fonts. The family is the desktop's sans-serif unless pinned (tests pin
// "DejaVu Sans" so layouts are the same on every machine); glyphs it lacks (emoji,
// Arabic, Japanese) come from the system's fallback fonts.
namespace cellfonts {
void setFamily(const QString& family);
QString family();
// The system font of a point size (at least 1 point).
QFont systemFont(double pointSize);
QFont boldSystemFont(double pointSize);
// The grey of secondary texts (sender and date columns, date rows).
QColor grey();
} // namespace cellfonts

// One run of text in one font, colour and paragraph form.
struct TextStyle {
    QFont font;
    QColor color = Qt::black;
    bool underline = false;
    Qt::Alignment alignment = Qt::AlignLeft;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The size of text laid out from the line-fragment origin, wrapped at word boundaries
    // (inside a word when one word is wider) within maxWidth; lines are added until the
    // text ends (the box height only bounds what is drawn). Not rounded.
    virtual QSizeF measure(const QString& text, const TextStyle& style, double maxWidth) const = 0;
    // Draws text into rect, wrapped at rect's width as measure() wraps it, top-aligned.
    virtual void draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect) const = 0;
};

// Keeps what a painter draws inside rect (and inside any clip it had) while it lives. A
// bubble's texts are drawn under one, so that a bubble draws inside itself: a letter that
// carries thousands of combining marks piles them far above its line, over the rows above,
// and no measured size tells.
class ClipTo {
public:
    ClipTo(QPainter& painter, const QRectF& rect);
    ~ClipTo();
    ClipTo(const ClipTo&) = delete;
    ClipTo& operator=(const ClipTo&) = delete;

private:
    QPainter& painter_;
};

// Qt's text layout on a 72 dots-per-inch reference device.
class QtTextMeasurer : public TextMeasurer {
public:
    QSizeF measure(const QString& text, const TextStyle& style, double maxWidth) const override;
    void draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect) const override;
};

// The beginning of text a cell lays out: the text itself when it has at most maxUnits
// UTF-16 units, else its longest start of at most maxUnits units that ends between two
// grapheme clusters, followed by "…". A message may hold megabytes (a damaged database
// keeps a blob where its text was), and laying that out whole on the window's thread
// takes minutes, while no box of a cell shows more than its beginning.
QString boundedBeginning(const QString& text, qsizetype maxUnits);
// The most of a message's text a bubble lays out: longer than any message a person
// writes, and a bubble of it (a few screens tall) is measured and drawn in milliseconds.
inline constexpr qsizetype kBubbleTextUnits = 20000;

// The longest start of text, cut between grapheme clusters and followed by "…", that
// measures within maxWidth and maxHeight (wrapped at maxWidth); the text itself when it
// fits, and "" when not even "…" does. Only the text's bounded beginning is measured (a
// box of a few lines holds far fewer than kElideUnits units).
inline constexpr qsizetype kElideUnits = 4096;
QString elideToFit(const TextMeasurer& measurer, const QString& text, const TextStyle& style, double maxWidth,
                   double maxHeight);

// Round numbers for tests: every UTF-16 unit is 6 points wide and every line 15 points
// high; lines break at "\n", "\r" and every floor(maxWidth / 6) units. Draws nothing.
class FakeTextMeasurer : public TextMeasurer {
public:
    QSizeF measure(const QString& text, const TextStyle& style, double maxWidth) const override;
    void draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect) const override {}
};

// Lays texts out on worker threads ahead of the code that will measure them on the main
// thread, so that most of its measures are answered from what is already measured. The
// texts are taken in order, a batch at a time, so the workers stay ahead of a caller that
// goes through them in the same order. Stops (and waits for its workers) when destroyed.
// Does nothing unless Qt's measurer is the installed one.
class TextPremeasure {
public:
    TextPremeasure(QStringList texts, TextStyle style, double maxWidth);
    ~TextPremeasure();
    TextPremeasure(const TextPremeasure&) = delete;
    TextPremeasure& operator=(const TextPremeasure&) = delete;

private:
    struct Run;
    class Worker;
    std::shared_ptr<Run> run_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

// The installed measurer (the Qt one unless a test installed another).
const TextMeasurer& textMeasurer();
// Installs a measurer (not owned; nullptr restores the Qt one); answers the previous one.
const TextMeasurer* installTextMeasurer(const TextMeasurer* measurer);

} // namespace velmor
