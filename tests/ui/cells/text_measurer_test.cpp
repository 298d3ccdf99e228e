// Qt's text measurer: sizes kept for reuse must be those a fresh layout gives, for every
// font, width and form, whether measured here or laid out ahead on other threads.
#include "ui/cells/text_measurer.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <optional>

namespace velmor {
namespace {

// The size of a fresh layout of a text without emoji, without anything kept: one line at a
// time, as the measurer lays text out.
QSizeF freshSize(const QString& text, const TextStyle& style, double width)
{
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    QFont font = style.font;
    font.setUnderline(style.underline);
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font, &device);
    QTextOption option(style.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0, widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + qMax(0.0, line.leading());
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, y};
}

TEST(QtTextMeasurer, KeptSizesBelongToTheirFontWidthAndForm)
{
    cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    const QString text = QStringLiteral("A message long enough to wrap at the narrower of the two widths");
    const TextStyle plain{cellfonts::systemFont(12)};
    const TextStyle bold{cellfonts::boldSystemFont(12)};
    const TextStyle larger{cellfonts::systemFont(20)};
    const TextStyle centred{cellfonts::systemFont(12), Qt::black, false, Qt::AlignHCenter};
    struct Case {
        const TextStyle* style;
        double width;
    } cases[] = {{&plain, 260}, {&plain, 90}, {&bold, 260}, {&larger, 260}, {&centred, 90}, {&plain, 260}};
    const QtTextMeasurer measurer;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(measurer.measure(text, *c.style, c.width), freshSize(text, *c.style, c.width))
                << "round " << round << ", width " << c.width << ", size " << c.style->font.pointSizeF();
        }
    }
    EXPECT_NE(measurer.measure(text, plain, 260), measurer.measure(text, plain, 90));
    EXPECT_NE(measurer.measure(text, plain, 260), measurer.measure(text, bold, 260));
}

TEST(QtTextMeasurer, TextsLaidOutAheadMeasureAsFreshOnes)
{
    cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    const TextStyle style{cellfonts::systemFont(13)};
    QStringList texts;
    for (int i = 0; i < 400; ++i)
        texts << QStringLiteral("ahead %1 %2").arg(i).arg(QString(i % 37, QLatin1Char('w')));
    texts << QStringLiteral("مرحبا بالعالم") << QStringLiteral("こんにちは世界");
    {
        const TextPremeasure ahead(texts, style, 120);
    }
    {
        // Stopped while it runs: nothing waits for it to finish its list.
        const TextPremeasure stopped(texts, style, 77);
    }
    const QtTextMeasurer measurer;
    for (const QString& text : texts) {
        ASSERT_EQ(measurer.measure(text, style, 120), freshSize(text, style, 120)) << text.toStdString();
        ASSERT_EQ(measurer.measure(text, style, 77), freshSize(text, style, 77)) << text.toStdString();
    }
}

// The cells' text style at 14 points, with the colour emoji font the cells fall back to;
// nothing when that font is not installed.
std::optional<TextStyle> emojiTextStyle()
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        return std::nullopt;
    cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    TextStyle style;
    style.font = cellfonts::systemFont(14);
    return style;
}

} // namespace
TEST(QtTextMeasurer, EmojiSequencesAreShapedWholeInTheColourFont)
{
    const std::optional<TextStyle> emoji = emojiTextStyle();
    if (!emoji)
        GTEST_SKIP() << "the colour emoji font is not installed";
    const TextStyle& style = *emoji;
    QtTextMeasurer m;
    const double one = m.measure(QStringLiteral("\U0001F600"), style, 1000).width();
    // Each of these is one emoji glyph as wide as any other: a flag, a skin tone, a family
    // joined by zero-width joiners, a heart asking for the emoji form, keycaps and the
    // rainbow flag (U+FE0F inside the sequence).
    const QString sequences[] = {QStringLiteral("\U0001F1EF\U0001F1F5"), QStringLiteral("\U0001F44D\U0001F3FD"),
                                 QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                                 QStringLiteral("\u2764\uFE0F"), QStringLiteral("1\uFE0F\u20E3"),
                                 QStringLiteral("#\uFE0F\u20E3"), QStringLiteral("*\uFE0F\u20E3"),
                                 QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308")};
    for (const QString& s : sequences)
        EXPECT_NEAR(m.measure(s, style, 1000).width(), one, 0.5) << s.toStdString();
    // A digit alone stays a letter of the text; the emoji is no smaller than the text's
    // widest letters beside it.
    EXPECT_LT(m.measure(QStringLiteral("1"), style, 1000).width(), one * 0.75);
    EXPECT_GT(one, m.measure(QStringLiteral("M"), style, 1000).width() * 1.2);
}

// A text with emoji goes into a PDF as a picture. Drawn under a clip (a printed page shows a
// slice of a long bubble) only the part inside the clip is made: the picture of the whole
// text on every page a long bubble crosses made its PDF grow with the square of its length.
TEST(QtTextMeasurer, AnEmojiTextPrintedUnderAClipIsAPictureOfThatPartOnly)
{
    const std::optional<TextStyle> emoji = emojiTextStyle();
    if (!emoji)
        GTEST_SKIP() << "the colour emoji font is not installed";
    const TextStyle& style = *emoji;
    QtTextMeasurer m;
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("line %1 \U0001F600 \u0645\u0631\u062D\u0628\u0627 \u571F\u66DC\u65E5\n").arg(i);
    const QSizeF size = m.measure(text, style, 260);
    ASSERT_GT(size.height(), 3000);
    const auto pdfBytes = [&](std::optional<QRectF> clip) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        QPainter painter(&writer);
        painter.scale(300 / 72.0, 300 / 72.0);
        if (clip)
            painter.setClipRect(*clip);
        m.draw(painter, text, style, QRectF(QPointF(20, 20), size));
        painter.end();
        return buffer.size();
    };
    const qint64 whole = pdfBytes(std::nullopt);
    const qint64 slice = pdfBytes(QRectF(0, 1000, 400, 100));
    EXPECT_GT(slice, 0);
    EXPECT_LT(slice * 10, whole) << slice << " bytes for a slice of a text of " << whole;
}

namespace {

// The fake's sizes, and the longest text it was asked to lay out.
class LongestMeasured : public FakeTextMeasurer {
public:
    QSizeF measure(const QString& text, const TextStyle& style, double maxWidth) const override
    {
        longest = std::max(longest, text.size());
        return FakeTextMeasurer::measure(text, style, maxWidth);
    }
    mutable qsizetype longest = 0;
};

} // namespace

// A message of megabytes (a damaged database's blob) is elided from its beginning: the
// layouts never take more of it than a box can show, and a cut never splits a character
// or a cluster.
TEST(ElideToFit, AHugeTextIsMeasuredFromItsBeginningOnly)
{
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5"); // one cluster of four units
    const QString word = QStringLiteral("station ");
    const QString huge = word.repeated(500000); // 4,000,000 units
    LongestMeasured m;
    const TextStyle style;
    // 41 units a line in 250 points, two lines: the words that fit, and "…".
    const QString shown = elideToFit(m, huge, style, 250, 30);
    EXPECT_LE(m.longest, kElideUnits + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(huge.startsWith(shown.chopped(1)));
    EXPECT_GE(shown.size(), 70);
    // A box that would hold all of the beginning still shows that the text goes on (after
    // the beginning's last word: the space before the cut is dropped).
    const QString all = elideToFit(m, huge, style, 1e6, 1e6);
    EXPECT_EQ(all, huge.left(kElideUnits - 1) + QChar(0x2026));

    const struct {
        const char* name;
        QString text;
        qsizetype kept; // units before "…"
    } cases[] = {
        {"short enough", QString(100, 'a'), -1},
        {"a flag across the bound", QString(kElideUnits - 2, 'a') + flag + "b", kElideUnits - 2},
        {"a flag ending at the bound", QString(kElideUnits - 4, 'a') + flag + "b", kElideUnits},
        {"marks piled past the bound", "a" + QString(kElideUnits + 10, QChar(0x301)), kElideUnits},
        {"a cluster of marks ending in a pair of surrogates across the bound",
         "a" + QString(kElideUnits - 2, QChar(0x301)) + "\U000E0061b", kElideUnits - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString b = boundedBeginning(c.text, kElideUnits);
        if (c.kept < 0) {
            EXPECT_EQ(b, c.text);
        } else {
            EXPECT_EQ(b, c.text.left(c.kept) + QChar(0x2026));
        }
    }
}

} // namespace velmor
