// The iPhone SMS bubble cell: measuring, placement, hit tests, painting and reactions.
#include "kit/qt_printers.h"
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/painted_ink.h"
#include "kit/sms_cell_rows.h"
#include "model/common_controller.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

// The contact names the store would give: three participants.
class NamingServices : public kit::FakeAppServices {
public:
    QString GetContactNames(MessageSourceType, const TMessageRecord&, int flags, qsizetype) override
    {
        return flags == 11 ? QStringLiteral("Ann (1),\nBen (2),\nCy (3)") : QStringLiteral("Ann,\nBen,\nCy");
    }
};

class SmsCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        set("CONST_CURRENTIOSVERSION", 17);
        set("NSNumber_SHOWINFO_SENDER", 0);
        set("NSNumber_SHOWINFO_DATE", 0);
        set("CONST_HideMMSPanel", QStringLiteral("0"));
        view.updateiOSSMSTheme();
    }
    void TearDown() override
    {
        installTextMeasurer(nullptr);
        set("CURRENT_RESOLUTION", QString());
        set("NSNumber_SHOWINFO_SENDER", 2);
        set("NSNumber_SHOWINFO_DATE", 2);
        set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
    }

    std::shared_ptr<SSMessageCellSMS> cell(const TMessageRecordPtr& m, quint64 target = MessagePaintTargetScreen,
                                           bool withTail = true)
    {
        return kit::measuredSmsCell(view, table, m, target, withTail);
    }

    QImage paint(SSMessageCellSMS& c, double top = 40) { return kit::paintedSmsRow(c, top); }

    void addReaction(const TMessageRecordPtr& m, const QString& handle, qint64 kind, qint64 time,
                     const QString& content = {})
    {
        auto r = std::make_shared<TAssociateMessageRecord>();
        r->setMessageType(kind);
        r->setUnixTime(time);
        r->setContent(content);
        QVariantMap all = m->GetAdditionalInfo("associated_message").toMap();
        all.insert(handle, QVariant::fromValue(r));
        m->SetAdditionalInfo("associated_message", all);
    }

    NamingServices services;
    kit::FakeConversationHost host;
    kit::ConversationBuilder conv{services};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
};

TEST_F(SmsCellTest, TextBubbleSizes)
{
    const struct {
        const char* text;
        const char* subject;
        bool sent;
        QSizeF size;
        const char* shown;
    } cases[] = {
        {"", "", false, {39, 32}, "  "},          // an empty message still gives a bubble
        {" ", "", true, {39, 32}, "  "},
        {"ab", "", false, {39, 32}, "ab"},        // 12 + 21 = 33, widened to 39
        {"abcd", "", false, {45, 32}, "abcd"},    // 24 + 14 + 7
        {"abcd", "", true, {45, 32}, "abcd"},     // 24 + 9 + 12
        {"See you", "Lunch", false, {63, 47}, "Lunch\rSee you"},
        {"", "Lunch", true, {51, 32}, "Lunch"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", false, {279, 47}, nullptr}, // wraps at 260
    };
    for (const auto& c : cases) {
        const auto m = conv.add({.text = c.text, .sent = c.sent, .subject = c.subject});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size) << c.text << "|" << c.subject;
        if (c.shown) {
            EXPECT_EQ(bubble->stringValue(), c.shown);
        }
        EXPECT_EQ(bubble->getHeight(), c.size.height() + 12);
    }
}

TEST_F(SmsCellTest, OutputBubblesGrowWithTheFontSizeOffset)
{
    handWindowState({.printing = true});
    host.slider = 0; // offset -4: O = -6
    const auto m = conv.add({.text = "abcd"});
    EXPECT_EQ(cell(m, MessagePaintTargetPDF)->MainBubbleSize(), QSizeF(24 + 21 - 6, 15 + 17 - 6));
    host.slider = 3; // offset +2: O = 0
    EXPECT_EQ(cell(m, MessagePaintTargetPrinter)->MainBubbleSize(), QSizeF(45, 32));
    // The same on the screen is not enlarged, whatever the slider.
    EXPECT_EQ(cell(m, MessagePaintTargetScreen)->MainBubbleSize(), QSizeF(45, 32));
}

TEST_F(SmsCellTest, PicturesFitIn320By390AndNeverBecomeThinnerThanAPoint)
{
    QTemporaryDir dir;
    services.previewSuffix = ".preview.png";
    const struct {
        QSize picture;
        QSizeF bubble;
    } cases[] = {
        {{640, 480}, {320, 240}}, {{300, 900}, {130, 390}}, {{1000, 2000}, {195, 390}}, {{200, 100}, {200, 100}},
        {{1, 1000}, {1, 390}},    {{2000, 2}, {320, 1}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(++n));
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 40));
        ASSERT_TRUE(picture.save(path + services.previewSuffix));
        const QString key = QStringLiteral("at%1").arg(n);
        services.attachmentFiles.insert(key, QVariantMap{{"path", path}, {"mimetype", "image/jpeg"}});
        const auto m = conv.add({.type = MessageTypeImage, .attachment = key});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.bubble) << c.picture.width() << "x" << c.picture.height();
        EXPECT_FALSE(bubble->attachmentImage().isNull());
        EXPECT_EQ(m->MessageType(), quint64(MessageTypeImage));
    }
}

TEST_F(SmsCellTest, AttachmentThatCannotBeHadBecomesANeedDownloadBubble)
{
    services.attachmentFiles.insert("at1", QVariantMap{{"path", "/nowhere/IMG_0001.HEIC"}});
    services.previewSuffix.clear(); // no preview can be made
    const auto m = conv.add({.type = MessageTypeImage, .attachment = "at1"});
    const auto bubble = cell(m);
    EXPECT_EQ(bubble->shownMessageType(*m), quint64(MessageTypeNeedDownload));
    EXPECT_EQ(bubble->shownFileName(), "IMG_0001.HEIC");
    // The record keeps its kind and text: what is saved of it never hangs on the bubble.
    EXPECT_EQ(m->MessageType(), quint64(MessageTypeImage));
    EXPECT_EQ(m->MSG(), "");
    EXPECT_FALSE(bubble->withTail());
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(160, 90));
    EXPECT_EQ(bubble->rowKind(), "sms-need-download");

    set("CONST_HideMMSPanel", QStringLiteral("1"));
    const auto hidden = conv.add({.type = MessageTypeImage, .attachment = "missing"});
    EXPECT_TRUE(cell(hidden)->hide());
}

TEST_F(SmsCellTest, ReactionBandIsTwelvePointsAtEveryResolution)
{
    const auto m = conv.add({.text = "abcd"});
    addReaction(m, "0", AssociatedMessageLoved, 1600000010);
    const auto screen = cell(m);
    EXPECT_EQ(screen->FAssociatedMessageBubbleHeight(), 12);
    EXPECT_EQ(screen->getHeight(), 32 + 12 + 12);
    EXPECT_EQ(screen->bubbleRect(*m, QRectF(0, 100, 600, screen->getHeight())).y(), 112);

    // Printed at 300 dots per inch the cell is still laid out in points (the printer's
    // painter scales points to dots): the band, and the bubble below it, stay where they
    // are on screen, under the reaction circles that keep their 30 points.
    handWindowState({.printing = true});
    set("CURRENT_RESOLUTION", QStringLiteral("{300, 300}"));
    const auto printed = cell(m, MessagePaintTargetPDF);
    EXPECT_EQ(printed->FAssociatedMessageBubbleHeight(), 12);
    EXPECT_EQ(printed->bubbleRect(*m, QRectF(0, 100, 600, printed->getHeight())).y(), 112);

    const auto plain = conv.add({.text = "abcd"});
    addReaction(plain, "0", 1000, 1600000010); // counted kinds only
    EXPECT_EQ(cell(plain)->FAssociatedMessageBubbleHeight(), 0);
}

TEST_F(SmsCellTest, PlacementColumnsErrorRoomAndHitBand)
{
    const auto in = conv.add({.text = "ab"});
    const auto out = conv.add({.text = "ab", .sent = true});
    const auto failed = conv.add({.text = "ab", .sent = true, .error = 1});
    const QRectF frame(0, 0, 600, 44);
    const struct {
        int sender, date;
        double inX, outX, failedX, outHitX;
    } cases[] = {
        // Bubbles 39 wide; side margin 12; sender columns 100 + 8 or 90 + 8; date columns
        // 80 + 12 or 60 + 12; a failed sent bubble keeps 26 points for its marker.
        {0, 0, 12, 549, 523, 537},
        {2, 2, 120, 457, 431, 445},
        {1, 1, 110, 477, 451, 465},
    };
    for (const auto& c : cases) {
        set("NSNumber_SHOWINFO_SENDER", c.sender);
        set("NSNumber_SHOWINFO_DATE", c.date);
        const auto a = cell(in), b = cell(out), f = cell(failed);
        EXPECT_EQ(a->bubbleRect(*in, frame).x(), c.inX) << c.sender;
        EXPECT_EQ(b->bubbleRect(*out, frame).x(), c.outX) << c.date;
        EXPECT_EQ(f->bubbleRect(*failed, frame).x(), c.failedX) << c.date;
        EXPECT_EQ(f->errorSize(), QSizeF(26, 20));
        // The hit band ignores y; for sent bubbles it lies one side margin left of the end.
        EXPECT_TRUE(a->mouseInBubble(QPointF(c.inX, 99999)));
        EXPECT_TRUE(a->mouseInBubble(QPointF(c.inX + 39, -5)));
        EXPECT_FALSE(a->mouseInBubble(QPointF(c.inX - 1, 0)));
        EXPECT_TRUE(b->mouseInBubble(QPointF(c.outHitX, 0)));
        EXPECT_FALSE(b->mouseInBubble(QPointF(c.outHitX + 40, 0)));
    }
    // In edit mode drawing drops the columns; the hit band keeps them.
    view.setEdit(true);
    const auto a = cell(in);
    EXPECT_EQ(a->bubbleRect(*in, frame).x(), 12);
    EXPECT_TRUE(a->mouseInBubble(QPointF(110, 0)));
    view.setEdit(false);
}

TEST_F(SmsCellTest, TallSenderBlockSetsTheRowHeight)
{
    const auto m = conv.add({.text = "ab"});
    set("NSNumber_SHOWINFO_SENDER", 2); // "From:" and three lines: 60 high, taller than 32 + 12
    auto c = cell(m);
    EXPECT_EQ(c->getHeight(), 60 + 12);
    EXPECT_EQ(c->senderInfoHeightDetailSize().height(), 60);
    set("NSNumber_SHOWINFO_SENDER", 0);
    EXPECT_EQ(cell(m)->getHeight(), 44);
}

struct FillCase {
    bool sent;
    bool iMessage;
    bool pressed;
    QColor fill;
};

TEST_F(SmsCellTest, DrawnBubbleColoursPerDirectionServiceAndPress)
{
    const FillCase cases[] = {
        {false, true, false, {233, 233, 234}}, {true, true, false, {52, 120, 246}},
        {true, false, false, {110, 214, 110}}, {false, false, true, {214, 214, 215}},
        {true, true, true, {33, 101, 227}},    {true, false, true, {91, 195, 91}},
    };
    for (const FillCase& c : cases) {
        const auto m = conv.add({.text = "  ", .sent = c.sent, .iMessage = c.iMessage});
        // Printed rows have no shading, so the fill shows as it is.
        auto bubble = cell(m, MessagePaintTargetPrinter);
        bubble->setPressed(c.pressed);
        const QImage row = paint(*bubble);
        const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
        EXPECT_EQ(row.pixelColor(b.center().toPoint()), c.fill) << c.sent << c.iMessage << c.pressed;
        // The tail: just outside the rounded lower corner on its side, and not on the other.
        const QPoint tailSide = c.sent ? QPoint(int(b.right()) - 5, int(b.bottom()) - 3)
                                       : QPoint(int(b.left()) + 4, int(b.bottom()) - 3);
        const QPoint otherSide = c.sent ? QPoint(int(b.left()) + 4, int(b.bottom()) - 3)
                                        : QPoint(int(b.right()) - 5, int(b.bottom()) - 3);
        EXPECT_EQ(row.pixelColor(tailSide), c.fill) << c.sent;
        EXPECT_EQ(row.pixelColor(otherSide), QColor(Qt::white)) << c.sent;
    }
}

TEST_F(SmsCellTest, SentBubblesOnTheScreenAreShadedAndPrintedOnesAreNot)
{
    const auto out = conv.add({.text = "  ", .sent = true});
    const auto in = conv.add({.text = "  "});
    auto centre = [&](const TMessageRecordPtr& m, quint64 target) {
        auto bubble = cell(m, target);
        const QImage row = paint(*bubble);
        return row.pixelColor(bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight())).center().toPoint());
    };
    const QColor screen = centre(out, MessagePaintTargetScreen);
    EXPECT_NE(screen, QColor(52, 120, 246));
    EXPECT_GT(screen.lightness(), QColor(52, 120, 246).lightness());
    EXPECT_EQ(centre(out, MessagePaintTargetPDF), QColor(52, 120, 246));
    EXPECT_EQ(centre(in, MessagePaintTargetScreen), QColor(233, 233, 234));
}

TEST_F(SmsCellTest, PictureLookUsesTheSetOfEachKindAndState)
{
    set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("1"));
    view.updateiOSSMSTheme();
    auto centre = [&](const TMessageRecordPtr& m, bool pressed, bool selected) {
        auto bubble = cell(m);
        EXPECT_TRUE(bubble->bubbleConfigKey().isEmpty());
        bubble->setPressed(pressed);
        bubble->setSelected(selected);
        const QImage row = paint(*bubble);
        return row.pixelColor(bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight())).center().toPoint());
    };
    const auto sms = conv.add({.text = "  ", .sent = true, .iMessage = false});
    const auto imessage = conv.add({.text = "  ", .sent = true, .iMessage = true});
    const auto received = conv.add({.text = "  "});
    const QColor green = centre(sms, false, false);
    const QColor blue = centre(imessage, false, false);
    EXPECT_GT(green.green(), green.blue());
    EXPECT_GT(blue.blue(), blue.green());
    EXPECT_LT(centre(sms, true, false).lightness(), green.lightness());
    EXPECT_NE(centre(sms, false, true), green);
    EXPECT_NE(centre(sms, true, true), centre(sms, true, false));
    const QColor grey = centre(received, false, false);
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 12);
}

TEST_F(SmsCellTest, ErrorMarkerSitsRightOfTheBubble)
{
    const auto m = conv.add({.text = "  ", .sent = true, .error = 1});
    auto bubble = cell(m);
    const QImage row = paint(*bubble);
    const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
    const QColor marker = row.pixelColor(int(b.right() + 6 + 3), int(b.center().y()));
    EXPECT_GT(marker.red(), 200);
    EXPECT_LT(marker.green(), 120);
}

TEST_F(SmsCellTest, ReactionCirclesSitOnTheUpperCornerAwayFromTheTail)
{
    // One loved reaction on a received message: the coloured circle (30) over the upper
    // right corner, three fifths above the bubble, the heart 26 x 26 two points inside it.
    const auto in = conv.add({.text = "abcdefghij"});
    addReaction(in, "0", AssociatedMessageLoved, 1600000010);
    auto bubble = cell(in);
    QImage row = paint(*bubble);
    QRectF b = bubble->bubbleRect(*in, QRectF(0, 40, 600, bubble->getHeight()));
    const double right = b.right(), top = b.top();
    EXPECT_EQ(row.pixelColor(int(right + 9), int(top - 3)), QColor(229, 229, 234));
    const QColor heart = row.pixelColor(int(right - 7), int(top - 1));
    EXPECT_GT(heart.red(), 200);
    EXPECT_LT(heart.green(), 120);
    EXPECT_EQ(row.pixelColor(int(b.left() - 3), int(top - 3)), QColor(Qt::white));

    // On a sent SMS of a phone of version 18 the circle is green and on the upper left.
    set("CONST_CURRENTIOSVERSION", 18);
    const auto out = conv.add({.text = "abcdefghij", .sent = true, .iMessage = false});
    addReaction(out, "1", AssociatedMessageLiked, 1600000010);
    bubble = cell(out);
    row = paint(*bubble);
    b = bubble->bubbleRect(*out, QRectF(0, 40, 600, bubble->getHeight()));
    EXPECT_EQ(row.pixelColor(int(b.left() - 15), int(b.top() - 3)), QColor(108, 210, 109));
    // The same on an iMessage stays blue.
    const auto blue = conv.add({.text = "abcdefghij", .sent = true, .iMessage = true});
    EXPECT_EQ(SSMessageCellSMS::reactionColour(*blue), QColor(7, 127, 254));
}

TEST_F(SmsCellTest, SeveralReactionsStackAndShowTheEarliest)
{
    const auto m = conv.add({.text = "abcdefghij"});
    // Equal times keep the order of the handles; the earliest is handle "1"'s heart.
    addReaction(m, "2", AssociatedMessageLiked, 1600000020);
    addReaction(m, "1", AssociatedMessageLoved, 1600000005);
    addReaction(m, "3", AssociatedMessageQuestioned, 1600000020);
    auto bubble = cell(m);
    const QImage row = paint(*bubble);
    const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
    // Three bubbles 4 points apart, the earliest nearest the middle: the latest (drawn last,
    // on top) sits where a single one would, the earliest 8 points further left.
    EXPECT_EQ(row.pixelColor(int(b.right() + 9), int(b.top() - 3)), QColor(229, 229, 234));
    EXPECT_EQ(row.pixelColor(int(b.right() - 18 - 8 + 1), int(b.top() - 3)), QColor(229, 229, 234));
    EXPECT_EQ(row.pixelColor(int(b.right() - 18 - 8 - 3), int(b.top() - 3)), QColor(Qt::white));
    // The heart shows in the outermost bubble: final k = -4, px = right - 16.
    const QColor heart = row.pixelColor(int(b.right() - 16 + 13), int(b.top() - 16 + 15));
    EXPECT_GT(heart.red(), 200);
    EXPECT_LT(heart.green(), 120);
}

TEST_F(SmsCellTest, NeedDownloadBubbleHasNeitherShadingNorReactionMarks)
{
    const auto m = conv.add({.text = "IMG_0002.HEIC", .sent = true, .type = MessageTypeNeedDownload});
    addReaction(m, "1", AssociatedMessageLoved, 1600000010);
    auto bubble = cell(m);
    EXPECT_EQ(bubble->FAssociatedMessageBubbleHeight(), 12);
    const QImage row = paint(*bubble);
    const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
    EXPECT_EQ(row.pixelColor(int(b.left() - 9), int(b.top() - 3)), QColor(Qt::white));
    EXPECT_EQ(row.pixelColor(int(b.left() + 10), int(b.bottom() - 10)), QColor(233, 233, 234));
}

// Measures like the fake and remembers where texts were drawn.
class DrawRecordingMeasurer : public FakeTextMeasurer {
public:
    void draw(QPainter&, const QString& text, const TextStyle& style, const QRectF& rect) const override
    {
        drawn.append({text, rect, style.color});
    }
    struct Drawn {
        QString text;
        QRectF rect;
        QColor color;
    };
    mutable QList<Drawn> drawn;
};

// Printed with the font-size offset 0 (O = -2, h = -1): the text of a received bubble
// starts 13 points right of the bubble's left edge and 7 below its top, in a rectangle of
// exactly the measured text size; on the screen 14 and 8, in the sent text colour for a
// sent bubble.
TEST_F(SmsCellTest, TextSitsInsideItsBubble)
{
    DrawRecordingMeasurer recording;
    installTextMeasurer(&recording);
    set("NSColor_SMSBUBBLETEXTOUT_NORMAL", QColor(Qt::white));
    handWindowState({.printing = true});
    host.slider = 2;
    const struct {
        bool sent;
        quint64 target;
        QPointF offset;
        QColor color;
    } cases[] = {
        {false, MessagePaintTargetPrinter, {13, 7}, Qt::black},
        {false, MessagePaintTargetScreen, {14, 8}, Qt::black},
        {true, MessagePaintTargetScreen, {9, 8}, Qt::white},
    };
    for (const auto& c : cases) {
        const auto m = conv.add({.text = "abcd", .sent = c.sent});
        auto bubble = cell(m, c.target);
        recording.drawn.clear();
        paint(*bubble);
        const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
        ASSERT_FALSE(recording.drawn.isEmpty());
        EXPECT_EQ(recording.drawn[0].text, "abcd");
        EXPECT_EQ(recording.drawn[0].rect, QRectF(b.topLeft() + c.offset, QSizeF(24, 15))) << c.sent << c.target;
        EXPECT_EQ(recording.drawn[0].color, c.color);
    }
    installTextMeasurer(&measurer);
}

TEST_F(SmsCellTest, KindWithoutASizeDrawsNoBubble)
{
    const auto m = conv.add({.text = "https://example.com", .type = MessageTypeLinkText});
    auto c = cell(m);
    EXPECT_EQ(c->MainBubbleSize(), QSizeF(0, 0));
    const QImage row = paint(*c);
    for (int y = 30; y < row.height(); ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(row.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

TEST_F(SmsCellTest, MissingRecordMeasuresAndDrawsNothing)
{
    SSMessageCellSMS c(view);
    c.setControlView(&table);
    c.setMessageRecordKey("gone");
    c.CalcPanelSize();
    EXPECT_EQ(c.MainBubbleSize(), QSizeF(0, 0));
    EXPECT_EQ(c.getHeight(), 12);
    EXPECT_FALSE(c.mouseInBubble(QPointF(20, 0)));
    const QImage row = paint(c);
    EXPECT_EQ(row.pixelColor(20, 46), QColor(Qt::white));
}

// A bubble draws inside itself, on the screen and for output alike.
TEST_F(SmsCellTest, AHugeGraphemeClusterIsDrawnInsideItsBubble)
{
    kit::expectHugeGraphemeClusterInsideItsBubble([&](const QString& text, quint64 target, bool sent) {
        const auto m = conv.add({.text = text, .sent = sent});
        const auto c = cell(m, target);
        return kit::PaintedBubble{paint(*c), c->bubbleRect(*m, QRectF(0, 40, 600, c->getHeight()))};
    });
}

} // namespace
} // namespace velmor
