// The WhatsApp bubble cell: placement and hit band, borders, row heights, the text and its
// time room, ticks and star, quoted replies, reactions, content kinds and painting.
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/painted_ink.h"
#include "kit/whatsapp_conversation.h"
#include "model/common_controller.h"
#include "model/picture_cache.h"
#include "ui/cells/message_cell_whatsapp.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The window's printing flag, the rest of the shown state kept.
void setPrinting(bool printing)
{
    // The state is copied, one field is changed and the whole is handed back. Handing over a
    // freshly built WindowState instead would reset the fields other code reads from it.
    WindowState state = shownWindowState();
    state.printing = printing;
    handWindowState(state);
}


// The variables live in one process-wide controller, so a value set here outlasts the test that
// set it. The fixture's TearDown puts the theme, the two column settings and the resolution to
// fixed values for that reason.
void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

// The participants' names as the store would give them: the sender's key.
class NamingServices : public kit::FakeAppServices {
public:
    // Every record's name is its account key, so a sender "anna" is shown as "anna" above a group
    // bubble, while a quoted author comes from the conversation's participants and reads "Anna".
    // The difference tells the two sources apart in the tests below.
    QString GetContactNames(MessageSourceType, const TMessageRecord& m, int, qsizetype) override
    {
        return m.MessageAccountRecordKey();
    }
};

// Each test gets a fresh fixture. A test adds a record to the conversation, lets cell() build and
// lay out a cell for it, and then reads the cell's sizes and icon boxes or paints it with paint().
// The settings come from the shared controller, so they have to be set before cell() is called.
class WhatsAppCellTest : public ::testing::Test {
protected:
    // Both side columns are switched off, so a bubble starts 12 points from its edge of the table
    // unless a test asks for columns. The theme is "2", the one with forward buttons and reaction
    // pills.
    void SetUp() override
    {
        // Installed before any cell is laid out: the widths expected below rest on the fake's
        // fixed 6 points a unit and 15 points a line, which a real font would not give.
        installTextMeasurer(&measurer);
        set("CONST_CURRENTTHEME_IOSWHATSAPP", QStringLiteral("2"));
        set("NSNumber_SHOWINFO_SENDER", 0);
        set("NSNumber_SHOWINFO_DATE", 0);
        set("CURRENT_RESOLUTION", QString());
        // Called once the theme variable is in place. Tests that go over to theme "1" later only
        // change the variable and do not call this again.
        view.updateiOSWhatsAppTheme();
        chat.participant("anna", "Anna");
    }
    void TearDown() override
    {
        // The installed pointer leads to a member of this fixture, or to a test's own local
        // measurer, and neither outlives the test. Clearing it here keeps the global from pointing
        // at a destroyed object.
        installTextMeasurer(nullptr);
        set("CURRENT_RESOLUTION", QString());
        set("NSNumber_SHOWINFO_SENDER", 2);
        set("NSNumber_SHOWINFO_DATE", 2);
        set("CONST_CURRENTTHEME_IOSWHATSAPP", QStringLiteral("2"));
    }

    // Gives a cell ready to be read or painted. The target defaults to the screen and the source
    // to that of the fixture's conversation; a record from another conversation needs its own
    // source passed in.
    std::shared_ptr<SSMessageCellWhatsApp> cell(const TMessageRecordPtr& m, quint64 target = MessagePaintTargetScreen,
                                                std::optional<quint64> source = std::nullopt)
    {
        auto c = std::make_shared<SSMessageCellWhatsApp>(view);
        c->setControlView(&table);
        c->setPaintTarget(target);
        c->setMessageSource(source.value_or(chat.source()));
        c->setMessageDBTypeMain(m->DBTypeMain());
        c->setMessageRecordKey(m->Key());
        // Last on purpose: the layout is worked out from the table, target, source and record set
        // above. A test that changes a setting therefore builds a new cell instead of reading an
        // old one.
        c->CalcPanelSize();
        return c;
    }

    // The row painted on white as the table paints it, 600 points wide, 40 points down.
    QImage paint(SSMessageCellWhatsApp& c)
    {
        // The canvas has 40 points above the row and 60 below, so a 39-point row gets a picture
        // 139 high. The painter is not scaled, so one point is one pixel, and a bubbleRect asked
        // with the frame (0, 40, 600, height) can be used directly as pixel coordinates.
        QImage canvas(600, int(40 + c.getHeight() + 60), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        c.drawWithFrame(p, QRectF(0, 40, 600, c.getHeight()));
        return canvas;
    }

    // Writes a plain blue picture into the fixture's temporary folder and returns its path.
    // QImage::save takes the format from the name's suffix, so the name needs one. The file goes
    // away with the folder when the test ends.
    QString picture(const QString& name, QSize size = {200, 100})
    {
        const QString path = dir.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 200));
        image.save(path);
        return path;
    }

    static QVariantMap status(int s) { return {{"MessageStatus", s}}; }

    // Declared before the conversation, which is built with a reference to it: members are
    // constructed in the order of their declaration and destroyed in reverse.
    NamingServices services;
    kit::FakeConversationHost host;
    kit::WhatsAppConversation chat{services};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    // The same 600 points as the frames and the canvas, so hit tests, which take their width from
    // the table, agree with the rectangles asked for directly.
    FixedControlView table{600};
    QTemporaryDir dir;
};

// Places a received, a sent and a failed bubble for each setting of the side columns. The columns
// push the bubbles inwards from 12 points: by 108 or 98 on the left, by 92 or 72 on the right. For
// a PDF the bare margin is 18 instead of 12.
TEST_F(WhatsAppCellTest, BubblesSitBesideTheColumnsAndTheHitBandIsTheDrawnBubble)
{
    const auto in = chat.add({.text = "ab"});
    const auto out = chat.add({.text = "ab", .sent = true, .info = status(1)});
    const auto failed = chat.add({.text = "ab", .sent = true, .info = status(0)});
    const struct {
        int sender, date;
        quint64 target;
        double inLeft, outRight;
    } cases[] = {
        {2, 2, MessagePaintTargetScreen, 120, 600 - 104}, // 12 + 108; 12 + 92 from the right
        {1, 1, MessagePaintTargetScreen, 110, 600 - 84},
        {0, 0, MessagePaintTargetScreen, 12, 600 - 12},
        {0, 0, MessagePaintTargetPDF, 18, 600 - 18},
    };
    for (const auto& c : cases) {
        set("NSNumber_SHOWINFO_SENDER", c.sender);
        set("NSNumber_SHOWINFO_DATE", c.date);
        const QRectF frame(0, 0, 600, 50);
        // Built anew in every round, after the column settings have changed, so that the layout
        // sees them.
        const auto inCell = cell(in, c.target);
        const auto outCell = cell(out, c.target);
        const auto failedCell = cell(failed, c.target);
        const QRectF inBubble = inCell->bubbleRect(*in, frame);
        const QRectF outBubble = outCell->bubbleRect(*out, frame);
        EXPECT_EQ(inBubble.left(), c.inLeft) << c.sender;
        EXPECT_EQ(outBubble.right(), c.outRight) << c.date;
        // A sent row with status 0 keeps 24 points for its error mark.
        EXPECT_EQ(failedCell->bubbleRect(*failed, frame).right(), c.outRight - 24);
        // The hit band is the drawn bubble, the error room included.
        if (c.target == MessagePaintTargetScreen) {
            // With the columns off the failed bubble ends at 600 - 12 - 24 = 564, so x = 563 hits
            // it and x = 566, already in the room for the error mark, does not. The first pair
            // spells out its type so that the second can be given in bare braces.
            for (const auto& [cellPtr, bubble] : {std::pair{outCell, outBubble}, {failedCell, failedCell->bubbleRect(*failed, frame)}}) {
                EXPECT_TRUE(cellPtr->mouseInBubble({bubble.left() + 1, 5}));
                EXPECT_TRUE(cellPtr->mouseInBubble({bubble.right() - 1, 5}));
                EXPECT_FALSE(cellPtr->mouseInBubble({bubble.right() + 2, 5}));
                EXPECT_FALSE(cellPtr->mouseInBubble({bubble.left() - 2, 5}));
            }
        }
    }
    // A call row never keeps the error room.
    const auto call = chat.add({.sent = true, .type = MessageTypeOther, .info = {{"MessageType", 59}}});
    // The columns are still off from the last case, so the expected edge is the plain 12-point
    // margin, with no 24 points taken away.
    EXPECT_EQ(cell(call)->bubbleRect(*call, QRectF(0, 0, 600, 50)).right(), 600 - 12);
}

// The full borders are 13 on the side of the bubble's tail, 8 on the other and 9 at the top.
// Output shrinks them by h: the rows fit h = -3 for slider 0, -1 for slider 2 and 0 for slider 3.
// The same slider 2 leaves the screen's borders whole.
TEST_F(WhatsAppCellTest, BordersByDirectionAndOutputOffset)
{
    const auto in = chat.add({.text = "a"});
    const auto out = chat.add({.text = "a", .sent = true});
    // The cases below include output targets, so the window is put into its printing state before
    // the first cell is built.
    setPrinting(true);
    const struct {
        int slider;          // print font-size offset -4, -2, 0, +2
        quint64 target;
        // For the printer at slider 2, h = -1 gives 13 - 1 = 12 and 8 - 2 = 6 for a received
        // bubble, and 8 - 1 = 7 and 13 - 2 = 11 for a sent one. The right side takes h twice in
        // both directions.
        double inLeft, inRight, inRightShrink0, outLeft, outRight, top;
    } cases[] = {
        {2, MessagePaintTargetScreen, 13, 8, 8, 8, 13, 9},
        {0, MessagePaintTargetPDF, 10, 2, 5, 5, 7, 6},  // h = -3: the right side counts it twice
        {2, MessagePaintTargetPrinter, 12, 6, 7, 7, 11, 8},
        {3, MessagePaintTargetPrinter, 13, 8, 8, 8, 13, 9},
    };
    for (const auto& c : cases) {
        host.slider = c.slider;
        const auto inCell = cell(in, c.target);
        const auto outCell = cell(out, c.target);
        EXPECT_EQ(inCell->GetBorderInBubbleLeft(*in), c.inLeft) << c.slider;
        EXPECT_EQ(inCell->GetBorderInBubbleRight(*in), c.inRight) << c.slider;
        // With 0 as the second argument the right border takes h once: for the PDF row 8 - 3 = 5,
        // against 8 - 6 = 2 without it.
        EXPECT_EQ(inCell->GetBorderInBubbleRight(*in, 0), c.inRightShrink0) << c.slider;
        EXPECT_EQ(outCell->GetBorderInBubbleLeft(*out), c.outLeft) << c.slider;
        EXPECT_EQ(outCell->GetBorderInBubbleRight(*out), c.outRight) << c.slider;
        EXPECT_EQ(inCell->GetBorderInBubbleTop(*in), c.top);
        // The second argument is taken off the bottom border, which otherwise equals the top one:
        // 6 - 2 = 4 in the PDF row.
        EXPECT_EQ(inCell->GetBorderInBubbleBottom(*in, 2), c.top - 2);
    }
}

// Room for the time is made by measuring the text with a suffix of letters A, so that the last
// line wraps early enough to leave the time free space. A received row gets a space and four
// letters, a sent one a space and seven, since its ticks stand there too.
TEST_F(WhatsAppCellTest, TextIsMeasuredWithRoomForTheTime)
{
    const struct {
        const char* text;
        bool sent;
        quint64 type;
        const char* measured; // nullptr: no text box
        // "ab AAAA" is 7 units of 6 points, 42, and with the borders 13 and 8 the bubble is 63
        // wide; its height is one line of 15 between two borders of 9. A width of 0 means that the
        // size is not checked in that row.
        QSizeF bubble;
    } cases[] = {
        {"ab", false, MessageTypeText, "ab AAAA", {13 + 42 + 8, 33}},
        {"ab", true, MessageTypeText, "ab AAAAAAA", {8 + 60 + 13, 33}},
        {"", false, MessageTypeText, nullptr, {13, 0}},             // no text box: L + R - 8
        {"Ann", false, MessageTypeContact, "Ann AAAA\r\n", {0, 0}},  // the time on a line of its own
        {"", true, MessageTypeFile, " AAAAAAA", {0, 0}},
        {"", false, 0, nullptr, {13, 0}},                            // no known kind bit
    };
    for (const auto& c : cases) {
        const auto m = chat.add({.text = c.text, .sent = c.sent, .type = c.type});
        const auto bubble = cell(m);
        // A null QString equals an empty one, so a row with nullptr asks that there be no text to
        // measure, without asking which of the two the cell returns.
        EXPECT_EQ(bubble->measuredText(), c.measured ? QString::fromUtf8(c.measured) : QString()) << c.text;
        if (c.bubble.width() > 0) {
            EXPECT_EQ(bubble->MainBubbleSize(), c.bubble) << c.text;
        }
        // Painting draws the message without its suffix.
        EXPECT_EQ(bubble->stringValue(), QString::fromUtf8(c.text));
    }
}

// The fake measurer's sizes, remembering the longest text it was asked to draw.
class DrawnTextMeasurer : public FakeTextMeasurer {
public:
    // Nothing is painted; the length is noted and the sizes stay those of the base class. The
    // method is const, hence the mutable counter. It keeps the longest text since it was last set
    // to 0, not the latest one.
    void draw(QPainter&, const QString& text, const TextStyle&, const QRectF&) const override
    {
        longestDrawn = std::max(longestDrawn, text.size());
    }
    mutable qsizetype longestDrawn = 0;
};

// A text of megabytes (a damaged database's blob) is a bubble of its beginning, as the SMS
// and Messenger bubbles are: laying the whole out took a minute and a half for 3 MB, and
// drawing it as long again, with the window's thread held all that time. A quoted copy of
// such a text is bounded the same way.
TEST_F(WhatsAppCellTest, AHugeTextIsABubbleOfItsBeginning)
{
    DrawnTextMeasurer drawn;
    // Takes the place of the fixture's measurer for the rest of this test. It has to be installed
    // before cell(), because the layout already measures through it.
    installTextMeasurer(&drawn);
    const QString huge = QStringLiteral("station ").repeated(500000);
    // The expected beginning comes from the same function and the same bound as the bubble's text,
    // so the test holds if the bound is changed.
    const QString shown = boundedBeginning(huge, kBubbleTextUnits);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));

    const auto text = cell(chat.add({.text = huge}));
    // (Compared as booleans: a failure would print the texts, megabytes of them.)
    EXPECT_TRUE(text->measuredText() == shown + QStringLiteral(" AAAA")) << text->measuredText().size();
    // 43 units a line in 260 points, 15 points a line: the whole would be 1.4 million points.
    EXPECT_LE(text->MainBubbleSize().height(), (kBubbleTextUnits + 5) / 43 * 15 + 15 + 33);
    paint(*text);
    // Exactly the shortened text, without the 5 units of " AAAA": the suffix takes part in
    // measuring and is left out of drawing.
    EXPECT_EQ(drawn.longestDrawn, shown.size());
    EXPECT_TRUE(text->stringValue() == huge) << "the message itself is whole";

    // Without this reset the length left by the first bubble would satisfy the last check even if
    // the quote were never drawn.
    drawn.longestDrawn = 0;
    const auto reply =
        cell(chat.add({.text = "ok", .info = {{"Reply_Type", "<0a>"}, {"Reply_Content_Caption", huge}}}));
    // Asserted, not just expected, because the next lines read through the pointer.
    ASSERT_TRUE(reply->AttributedStringReplyText());
    EXPECT_TRUE(reply->AttributedStringReplyText()->text == shown) << reply->AttributedStringReplyText()->text.size();
    EXPECT_LT(reply->FBubbleInBubbleRect2().size.height(), 10000);
    paint(*reply);
    // The row draws "ok" as well as the quote; the maximum is the quote's length, which shows that
    // it was cut at the same bound as a message's own text.
    EXPECT_EQ(drawn.longestDrawn, shown.size());
}

// A single line gives 33 + 6 = 39. A reaction pill with text is 15 + 12 = 27 high and its full
// height is added to the row, giving 33 + 27 + 6 = 66, although it is painted over the bubble's
// lower edge.
TEST_F(WhatsAppCellTest, RowHeightIsContentPlusSixAndThePill)
{
    const auto plain = chat.add({.text = "ab"});
    const auto reacted = chat.add({.text = "ab", .info = {{"MessageReaction", QVariantMap{{"x", 1}}}}});
    const auto a = cell(plain);
    EXPECT_EQ(a->getHeight(), 33 + 6);
    const auto b = cell(reacted);
    EXPECT_EQ(b->FReactionBubbleSize().height(), 15 + 12);
    EXPECT_EQ(b->getHeight(), 33 + b->FReactionBubbleSize().height() + 6);
    // The side column keeps the row at least as high as its text.
    set("NSNumber_SHOWINFO_SENDER", 2);
    services.contactNames = "x";
    // The same record is laid out again: the sender column was switched on after the first cell
    // had taken its height. The bubble may now be lower than the column's text, so the check is a
    // lower bound.
    const auto withColumn = cell(plain);
    EXPECT_GE(withColumn->getHeight(), withColumn->senderInfoHeightDetailSize().height() + 6);
    EXPECT_GT(withColumn->senderInfoHeightDetailSize().width(), 0);
}

// Minutes are unpadded until there are hours, then they take two digits: 65 gives "1:05", while
// 3725 = 3600 + 2 * 60 + 5 gives "1:02:05". The values 59 and 3600 stand at the edges where the
// form could go wrong.
TEST_F(WhatsAppCellTest, DurationTexts)
{
    const std::pair<quint64, const char*> cases[] = {
        {0, "0:00"}, {59, "0:59"}, {65, "1:05"}, {600, "10:00"}, {3600, "1:00:00"}, {3725, "1:02:05"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SSMessageCellWhatsApp::SecondToDateTimeString(seconds), text) << seconds;
}

TEST_F(WhatsAppCellTest, DeliveryStatusIcons)
{
    // A sent "ab": bubble 81 x 33, time box 30 x 15; icons start at W - R - 16 = 52.
    const struct {
        int status;
        int type;
        const char* icon; // nullptr: none
        // In the bubble's own coordinates, with its top left corner at 0, 0. The ticks start at 81
        // - 13 - 16 = 52; the error mark starts at 81 + 2 = 83, outside the bubble, in the room
        // kept for it.
        QRectF rect;
    } cases[] = {
        {1, 0, "svg:check2", {52, 7, 21, 21}},
        {2, 0, "svg:check2-all", {52, 7, 21, 21}},
        {6, 0, "svg:check2-all", {52, 7, 21, 21}},
        {5, 0, "svg:check2-all-blue", {52, 7, 21, 21}},
        {8, 0, "svg:check2-all-blue", {52, 7, 21, 21}},
        {9, 0, "svg:stopwatch", {52, 7, 19, 19}},
        {0, 0, "svg:exclamation-circle-fill", {83, 9, 16, 16}}, // right of the bubble
        {3, 0, "svg:exclamation-circle-fill", {83, 9, 16, 16}},
        {4, 0, nullptr, {}},
        {7, 0, nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto m = chat.add({.text = "ab", .sent = true, .info = status(c.status)});
        const auto bubble = cell(m);
        // The rectangles in the table are worked out from this very size, so a different bubble
        // would make the checks below meaningless.
        ASSERT_EQ(bubble->MainBubbleSize(), QSizeF(81, 33));
        const auto& icons = bubble->FPngIconDictionary();
        // For a status without a mark the whole dictionary must be empty, which also rules out a
        // mark under some other key.
        if (!c.icon) {
            EXPECT_TRUE(icons.isEmpty()) << c.status;
            continue;
        }
        ASSERT_TRUE(icons.contains(c.icon)) << c.status;
        EXPECT_EQ(icons.value(c.icon).destrect, c.rect) << c.status;
    }
    // A call row with status 0 shows no mark; a received row never shows ticks.
    const auto call = chat.add({.sent = true, .type = MessageTypeOther, .info = {{"MessageType", 59}}});
    EXPECT_FALSE(cell(call)->FPngIconDictionary().contains("svg:exclamation-circle-fill"));
    const auto in = chat.add({.text = "ab", .info = status(1)});
    EXPECT_TRUE(cell(in)->FPngIconDictionary().isEmpty());
}

TEST_F(WhatsAppCellTest, StarEndsTwoPointsLeftOfTheTime)
{
    for (const bool sent : {false, true}) {
        const auto m = chat.add({.text = "ab", .sent = sent, .info = {{"Starred", 1}, {"MessageStatus", 1}}});
        const auto bubble = cell(m);
        // A missing key gives a default entry with an empty rectangle, so a star that was not made
        // fails the size check below.
        const QRectF star = bubble->FPngIconDictionary().value("svg:star-fill").destrect;
        const double W = bubble->MainBubbleSize().width();
        const double R = bubble->GetBorderInBubbleRight(*m);
        // For the sent row this is 81 - 13 - 16 - 30 = 22, so the star spans 5 to 20. The received
        // row also carries a status, yet it shows no ticks and so leaves 4 points after the time
        // instead of 16.
        const double timeLeft = W - R - (sent ? 16 : 4) - bubble->FTimeOriRect2().size.width();
        EXPECT_EQ(star.right(), timeLeft - 2) << sent;
        EXPECT_EQ(star.size(), QSizeF(15, 15));
        EXPECT_EQ(star.y(), 33 - 9 - 15 - 1);
    }
}

// GetReplyInfo picks text, icon and author from the quote's tag. A photo's caption replaces the
// word "Photo", whereas a location ignores its caption. An unknown tag gives no quote, though its
// author is still filled in; an empty tag leaves the author empty too.
TEST_F(WhatsAppCellTest, QuotedRepliesByKind)
{
    // The user's own account, whose index goes into each record below. A quote is the user's own
    // either by this address or by the author "0", and both are shown as "You "; an address with
    // no known participant is shown as it stands.
    const qint64 me = chat.store().AddMyID("me@s.whatsapp.net");
    const struct {
        const char* tag;
        const char* caption;
        const char* author;
        const char* text;
        const char* icon;
        bool thumb;
        bool answer;
        const char* shownAuthor;
    } cases[] = {
        {"<1a>", "", "anna", "Photo", "whatsappreplyphoto2x", true, true, "Anna"},
        {"<1a>", "Beach", "anna", "Beach", "whatsappreplyphoto2x", true, true, "Anna"},
        {"<4a>", "", "0", "Video", "whatsappreplyvideo2x", true, true, "You "},
        {"<4b>", "", "me@s.whatsapp.net", "Video Message", "whatsappreplyvideo2x", true, true, "You "},
        {"<2a>", "x", "stranger@s.whatsapp.net", "Location", "whatsappreplylocation2x", true, true,
         "stranger@s.whatsapp.net"},
        {"<4c>", "", "anna", "Live location", "whatsappreplylivelocation2x", false, true, "Anna"},
        {"<3a>", "report.pdf", "anna", "report.pdf", "whatsappreplydoc2x", true, true, "Anna"},
        {"<22>", "Ben", "anna", "Ben", "whatsappreplycontact2x", false, true, "Anna"},
        {"<0a>", "hello", "anna", "hello", "", false, true, "Anna"},
        {"<01>", "hello", "anna", "hello", "", false, true, ""}, // the author is not looked up
        {"<99>", "hello", "anna", "", "", false, false, "Anna"},
        {"", "hello", "anna", "", "", false, false, ""},
    };
    for (const auto& c : cases) {
        const auto m = chat.add({.text = "ok",
                                 .info = {{"Reply_Type", c.tag},
                                          {"Reply_Content_Caption", c.caption},
                                          {"ZWAMEDIAITEM_ZMETADATA_Jid", c.author}},
                                 .myIDIndex = me});
        const auto bubble = cell(m);
        // Fresh in every round: the method fills in fields even when it returns false, and the
        // rows expecting empty fields must not see those of the row before.
        SSMessageCellWhatsApp::ReplyInfo info;
        EXPECT_EQ(bubble->GetReplyInfo(*m, info), c.answer) << c.tag;
        EXPECT_EQ(info.text, c.text) << c.tag;
        EXPECT_EQ(info.iconName, c.icon) << c.tag;
        EXPECT_EQ(info.needThumb, c.thumb) << c.tag;
        EXPECT_EQ(info.contact, c.shownAuthor) << c.tag;
        // When there is no answer there must be no box either, so the layout and GetReplyInfo are
        // held to the same decision.
        EXPECT_EQ(bubble->FBubbleInBubbleRect2().size.height() > 0, c.answer) << c.tag;
        // An empty icon name in the table means that no icon is expected, so the dictionary must
        // not hold an entry under the empty key either.
        EXPECT_EQ(bubble->FPngIconReplyDictionary().contains(c.icon), *c.icon != 0) << c.tag;
    }
    // A quoted voice message shows its length.
    const auto voice = chat.add({.text = "ok", .info = {{"Reply_Type", "<42>"}, {"Reply_Content_MOVIEDURATION", 65}}});
    SSMessageCellWhatsApp::ReplyInfo info;
    EXPECT_TRUE(cell(voice)->GetReplyInfo(*voice, info));
    // The 65 seconds take the same form as in the duration test above: one minute, and seconds
    // padded to two digits.
    EXPECT_EQ(info.text, "1:05");
    EXPECT_EQ(info.iconName, "whatsappreplyaudio2x");
}

TEST_F(WhatsAppCellTest, ReplyBoxGeometry)
{
    // A one-line author (15) and a 20-point text: 15 + 20 + 7 + 7 + 9 + 9.
    const auto m = chat.add({.text = "ok",
                             .info = {{"Reply_Type", "<0a>"},
                                      {"Reply_Content_Caption", "hello"},
                                      {"ZWAMEDIAITEM_ZMETADATA_Jid", "anna"}}});
    const auto bubble = cell(m);
    // A reference into the cell, good for as long as the shared pointer above holds it.
    const CGRect2& box = bubble->FBubbleInBubbleRect2();
    EXPECT_EQ(box.size.height(), 67);
    EXPECT_EQ(box.leftBorder, 11);
    EXPECT_EQ(box.topBorder, 7);
    // The box spans the bubble; the text sits right under it with no top margin.
    EXPECT_EQ(box.size.width(), bubble->MainBubbleSize().width());
    EXPECT_EQ(bubble->FTextOriRect2().topBorder, 0);
    EXPECT_EQ(bubble->MainBubbleSize().height(), 67 + 15 + 9);

    // "<01>" has an empty author line that still takes 15 points.
    const auto bare = chat.add({.text = "ok", .info = {{"Reply_Type", "<01>"}, {"Reply_Content_Caption", "hi"}}});
    EXPECT_EQ(cell(bare)->FBubbleInBubbleRect2().size.height(), 67);
    // A quote with no text keeps its author at the author's own height.
    const auto noText = chat.add({.text = "ok", .info = {{"Reply_Type", "<0a>"}, {"ZWAMEDIAITEM_ZMETADATA_Jid", "anna"}}});
    const auto noTextCell = cell(noText);
    EXPECT_EQ(noTextCell->FReplyTextOriSize().height(), 0);
    EXPECT_EQ(noTextCell->FReplyContactOriSize().height(), 15);
}

// The stored bytes become a thumbnail when they hold a JPEG that can be read. The same picture as
// PNG is refused, and so are two bytes that begin like a JPEG with no picture after them; the
// quote itself is laid out in either case.
TEST_F(WhatsAppCellTest, ReplyThumbnailOnlyFromJpegBytes)
{
    QImage thumb(40, 40, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "JPEG");
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    thumb.save(&pngBuffer, "PNG");
    for (const auto& [bytes, expected] : {std::pair{jpeg, true}, {png, false}, {QByteArray("\xff\xd8"), false}}) {
        const auto m = chat.add({.text = "ok",
                                 .info = {{"Reply_Type", "<1a>"},
                                          {"ZWAMEDIAITEM_ZMETADATA_Jid", "anna"},
                                          {"Reply_Content_ThumbData", bytes}}});
        const auto bubble = cell(m);
        EXPECT_EQ(!bubble->FReplyThumbBitmap().isNull(), expected);
        if (expected) { // a square as high as the box's inside, less 4
            // 67 - 7 - 7 leaves 53 points inside the box, and 4 less makes a square of 49.
            EXPECT_EQ(bubble->FReplyThumbBitmap().width(), 67 - 7 - 7 - 4);
        }
    }
}

// A pill is 8 + 6 points plus, for each emoji and for the count, 2 points and 6 for every UTF-16
// unit. The thumb is two units, so with the count "2" the width is 14 + (2 + 12) + (2 + 6) = 36. A
// single reaction has no count.
TEST_F(WhatsAppCellTest, ReactionPills)
{
    const struct {
        QVariantMap reactions;
        double width;
    } cases[] = {
        {QVariantMap{}, 14},                                      // n 8 + 6, no text, 12 high
        {QVariantMap{{"\U0001F44D", 1}}, 8 + 2 + 6 + 12},         // no count for one
        {QVariantMap{{"\U0001F44D", 2}}, 8 + 4 + 6 + 12 + 6},     // "2" follows
        {QVariantMap{{"\U0001F44D", 1}, {"\u2764", 1}}, 8 + 6 + 6 + 12 + 6 + 6},
    };
    for (const auto& c : cases) {
        const auto m = chat.add({.text = "ab", .info = {{"MessageReaction", c.reactions}}});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->FReactionBubbleSize().width(), c.width) << c.reactions.size();
        // An empty reaction map still makes a pill, 12 points high for want of a text line. A
        // record without the map has none at all, as the check after the loop shows.
        EXPECT_EQ(bubble->FReactionBubbleSize().height(), c.reactions.isEmpty() ? 12 : 27);
        EXPECT_FALSE(bubble->reactionBubbleConfigKey().isEmpty());
        EXPECT_EQ(bubble->reactionBubbleConfigKeyP(), bubble->reactionBubbleConfigKey());
    }
    const auto none = chat.add({.text = "ab"});
    EXPECT_EQ(cell(none)->FReactionBubbleSize(), QSizeF(0, 0));
}

TEST_F(WhatsAppCellTest, ReactionsAreDrawnInTheOrderOfTheirText)
{
    // Bytes that are not UTF-8 reach the record decoded leniently by the reader.
    chat.store().AddReaction("k", QByteArray("\xff\xfe", 2));
    chat.store().AddReaction("k", QByteArray("\xf0\x9f\x91\x8d"));
    const QVariantMap map = chat.store().MessageReactionsTDictionary()->value("k");
    const auto m = chat.add({.text = "ab", .info = {{"MessageReaction", map}}});
    const auto list = SSMessageCellWhatsApp::reactions(*m);
    // Asserted because both entries are read by index right after.
    ASSERT_EQ(list.size(), 2);
    EXPECT_TRUE(list[0].first < list[1].first);
    // The replacement character is what lenient decoding leaves of the broken bytes. The test asks
    // for ascending order and does not fix which of the two entries comes first, so it looks in
    // both.
    EXPECT_TRUE(list[0].first.contains(QChar(0xFFFD)) || list[1].first.contains(QChar(0xFFFD)));
    const auto bubble = cell(m);
    paint(*bubble); // never a crash
}

// Kind 1 is a video call and 0 a voice call. A received video call of no duration is titled as
// missed and gets a 200-point box; a voice call in the same case keeps its usual title. A sent
// call of no duration reads "No answer". Invited people make it a group call, 240 wide, whatever
// the kind's title would be.
TEST_F(WhatsAppCellTest, CallBoxes)
{
    const struct {
        bool sent;
        int kind, duration, invited;
        double box;
        const char* title;
        const char* second;
        const char* symbol;
    } cases[] = {
        {false, 1, 0, 0, 200, "Missed video call", "Tap to call back", "camera-video-fill-in-missed"},
        {false, 1, 30, 0, 180, "Video call", "30 sec", "camera-video-fill-in"},
        {false, 0, 0, 0, 180, "Voice call", "Tap to call back", "telephone-inbound-fill"},
        {true, 1, 0, 0, 180, "Video call", "No answer", "camera-video-fill-out"},
        {true, 0, 12, 0, 180, "Voice call", "12 sec", "telephone-outbound-fill"},
        {false, 0, 42, 3, 240, "Group call", "3 invited · 42 sec", "telephone-inbound-fill"},
    };
    for (const auto& c : cases) {
        QVariantMap info{{"MessageType", 59}, {"ZWAMEDIAITEM_ZMETADATA_CALL_CALLTYPE", c.kind},
                         {"ZWAMEDIAITEM_ZMETADATA_CALL_DURATION", c.duration}, {"MessageStatus", 1}};
        // A one-to-one call has no such key at all, so the plain rows also cover its absence.
        if (c.invited)
            info.insert("ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL", c.invited);
        const auto m = chat.add({.sent = c.sent, .type = MessageTypeOther, .info = info});
        const auto bubble = cell(m);
        // The box is as high as 80 and spans the bubble, which is L + R - 8 wider than it.
        EXPECT_EQ(bubble->FBubbleInBubbleRect2().size.height(), 80) << c.title;
        // The missed call gives 13 + 8 - 8 + 200 = 213. The sum of the two side borders is 21 in
        // either direction, so one formula serves sent and received rows.
        EXPECT_EQ(bubble->MainBubbleSize().width(), 13 + 8 - 8 + c.box) << c.title;
        const auto& icons = bubble->FPngIconDictionary();
        EXPECT_EQ(icons.value("wxt:whatsappcall1").object->text, QString::fromUtf8(c.title));
        EXPECT_EQ(icons.value("wxt:whatsappcall2").object->text, QString::fromUtf8(c.second));
        // The composed symbol's key holds more than the symbol's name, so the entries are searched
        // for one of the composed kind that contains the name and is drawn 52 points square.
        bool symbolFound = false;
        for (auto it = icons.cbegin(); it != icons.cend(); ++it)
            if (it.key().startsWith("cac:") && it.key().contains(c.symbol) && it.value().destrect.size() == QSizeF(52, 52))
                symbolFound = true;
        EXPECT_TRUE(symbolFound) << c.symbol;
        // The title starts at 76 in a received box and at 70 in a sent one, and 22 points down in
        // both.
        EXPECT_EQ(icons.value("wxt:whatsappcall1").destrect.topLeft(),
                  QPointF((c.sent ? 14 : 20) + 56, 14 + 8));
    }
}

// The line under the name joins size and kind with a dot when both are known, shows whichever
// there is alone, and is left out when there is neither. The badge depends on the kind alone, so a
// file with just a size has none.
TEST_F(WhatsAppCellTest, FileBoxes)
{
    const struct {
        QVariantMap info;
        const char* line; // nullptr: no size line
        bool badge;
    } cases[] = {
        {{{"MEDIANAME", "report.pdf"}, {"ZFILESIZE", "12 KB"}, {"ZVCARDSTRING", "pdf"}}, "12 KB · pdf", true},
        {{{"MEDIANAME", "report.pdf"}, {"ZVCARDSTRING", "pdf"}}, "pdf", true},
        {{{"MEDIANAME", "report.pdf"}, {"ZFILESIZE", "3 MB"}}, "3 MB", false},
        {{{"MEDIANAME", "report.pdf"}}, nullptr, false},
    };
    for (const auto& c : cases) {
        const auto m = chat.add({.type = MessageTypeFile, .info = c.info});
        const auto bubble = cell(m);
        const auto& icons = bubble->FPngIconDictionary();
        EXPECT_EQ(icons.contains("wxt:whatsappfiledesc"), c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(icons.value("wxt:whatsappfiledesc").object->text, QString::fromUtf8(c.line));
        }
        EXPECT_EQ(icons.contains("wxt:whatsappfileext"), c.badge);
        EXPECT_TRUE(icons.contains("svg:file"));
        EXPECT_TRUE(icons.contains("svg:link-out"));
        EXPECT_GE(bubble->FBubbleInBubbleRect2().size.width(), 180);
        EXPECT_EQ(bubble->FTextOriRect2().topBorder, 0);
    }
    // Under a group sender's name the box's content moves down with the box.
    const auto named = chat.add({.sender = "anna", .type = MessageTypeFile, .info = {{"MEDIANAME", "a.pdf"}}});
    // The sender alone does not bring up the name: the flag on the next line is needed as well,
    // and it has to be set before the cell is laid out.
    named->setDataBool2(true);
    const auto namedCell = cell(named);
    const double nameHeight = namedCell->FContactOriRect2().size.height();
    ASSERT_GT(nameHeight, 0);
    // With a name block 24 points high the icon would stand at 9 + 7 + 24 = 40 and the title at 20
    // + 24 = 44. Both move by the same amount, so they keep their places relative to the box.
    EXPECT_EQ(namedCell->FPngIconDictionary().value("svg:file").destrect.y(), 9 + 7 + nameHeight);
    EXPECT_EQ(namedCell->FPngIconDictionary().value("wxt:whatsappfiletitle").destrect.y(), 20 + nameHeight);
    // A long name wraps within 180 points.
    const auto longName = chat.add({.type = MessageTypeFile, .info = {{"MEDIANAME", QString(60, 'x')}}});
    EXPECT_EQ(cell(longName)->FPngIconDictionary().value("wxt:whatsappfiletitle").destrect.width(), 180);
}

TEST_F(WhatsAppCellTest, PicturesAndTheirFallbacks)
{
    services.whatsappMedia.insert("photo", QVariantMap{{"full", picture("photo.png", {640, 480})}});
    // The full picture's path names a file that is never written, so the cell has to fall back to
    // the thumbnail.
    services.whatsappMedia.insert("thumbOnly", QVariantMap{{"full", dir.filePath("gone.jpg")},
                                                           {"thumb", picture("thumb.png", {100, 50})}});
    const auto photo = chat.add({.type = MessageTypeImage, .attachment = "photo"});
    const auto photoCell = cell(photo);
    // The 640 x 480 picture is shown at half its size, which makes a bubble of 337 x 254. The 100
    // x 50 thumbnail further down is not enlarged and gives 117 x 64.
    ASSERT_TRUE(photoCell->MainBitmap());
    // 320 x 240 inside borders 11, 6 and 7, 7.
    EXPECT_EQ(photoCell->MainBubbleSize(), QSizeF(320 + 11 + 6, 240 + 7 + 7));
    EXPECT_EQ(photoCell->AttributedStringTime()->style.color, QColor(Qt::white)); // over the picture
    EXPECT_TRUE(photoCell->FPngIconDictionary().contains("png:whatsappbubblemask"));

    const auto captioned = chat.add({.text = "hi", .type = MessageTypeImage, .attachment = "photo"});
    // With a caption the time stands beside the text below the picture, so it keeps its usual
    // colour and needs no shade behind it.
    const auto captionedCell = cell(captioned);
    EXPECT_EQ(captionedCell->FTextOriRect2().topBorder, 0);
    EXPECT_NE(captionedCell->AttributedStringTime()->style.color, QColor(Qt::white));
    EXPECT_FALSE(captionedCell->FPngIconDictionary().contains("png:whatsappbubblemask"));

    const auto fromThumb = chat.add({.type = MessageTypeImage, .attachment = "thumbOnly"});
    EXPECT_EQ(cell(fromThumb)->MainBubbleSize(), QSizeF(100 + 11 + 6, 50 + 14));

    // Neither file: an empty 180 x 80 box with the time, the shade and the forward button.
    const auto missing = chat.add({.type = MessageTypeImage, .attachment = "nothing"});
    const auto missingCell = cell(missing);
    EXPECT_EQ(missingCell->MainBubbleSize(), QSizeF(180, 80));
    EXPECT_TRUE(missingCell->FPngIconDictionary().contains("png:whatsappbubblemask"));
    EXPECT_TRUE(missingCell->FPngIconDictionary().contains("svg:link-out"));
    // Theme "1" has no forward buttons.
    set("CONST_CURRENTTHEME_IOSWHATSAPP", QStringLiteral("1"));
    EXPECT_FALSE(cell(missing)->FPngIconDictionary().contains("svg:link-out"));
}

// A photo row is measured by its preview's size told from the headers: measuring does not
// make the preview (a decode of the whole photo, on the window's main thread); drawing the
// row makes it, once, and draws it.
TEST_F(WhatsAppCellTest, APhotoIsMeasuredWithoutMakingItsPreview)
{
    // The fake's preview of a picture is the file whose path is the picture's with this suffix
    // added, which is why the red preview is saved under exactly that name below.
    services.previewSuffix = ".preview.png";
    const QString photo = picture("big.png", {1280, 960});
    QImage preview(320, 240, QImage::Format_RGB32);
    // Red, where the photo itself is blue, so that a single painted pixel tells which of the two
    // files was drawn.
    preview.fill(QColor(200, 40, 40));
    ASSERT_TRUE(preview.save(photo + services.previewSuffix));
    services.whatsappMedia.insert("big", QVariantMap{{"full", photo}});
    const auto m = chat.add({.type = MessageTypeImage, .attachment = "big"});
    // The cache is shared by the whole process: a picture left there by an earlier test could
    // spare the request that is counted here. It is cleared again at the end, before the files are
    // removed.
    PictureCache::shared().clear();

    const auto c = cell(m);
    // The layout is already finished here, and the size checked next is right, yet no preview has
    // been asked for.
    EXPECT_EQ(services.previewsAsked, 0);
    ASSERT_TRUE(c->MainBitmap());
    EXPECT_EQ(c->MainBubbleSize(), QSizeF(320 + 11 + 6, 240 + 7 + 7));

    const QImage drawn = paint(*c);
    EXPECT_EQ(services.previewsAsked, 1);
    const CGRect2 box = c->MainBitmap()->destRect2();
    // A point well inside the picture: 11 + 160 = 171 across and 40 + 7 + 120 = 167 down the
    // canvas. The bubble's own left margin is not added, which still falls within a picture 320
    // points wide. Red 200 is the preview's; the photo has 40.
    EXPECT_EQ(drawn.pixelColor(int(box.leftBorder + 160), 40 + int(box.topBorder + 120)).red(), 200);
    paint(*c);
    EXPECT_EQ(services.previewsAsked, 1); // drawn again from the shared cache
    PictureCache::shared().clear();
}

// A video of type 54 stands on the table without a bubble around it, and the bubble proper holds
// just the time beneath. A quote needs a bubble to lie in, so the same video with a reply gets the
// ordinary form.
TEST_F(WhatsAppCellTest, RoundVideoHasNoBubbleUnlessItQuotes)
{
    services.whatsappMedia.insert("round", QVariantMap{{"full", picture("round.png", {240, 240})}});
    const auto round = chat.add({.type = MessageTypeVideo, .attachment = "round", .info = {{"MessageType", 54}}});
    const auto roundCell = cell(round);
    EXPECT_TRUE(roundCell->SimpleBubble());
    // The bubble (the time) lies below the picture.
    const CGRect2& D = roundCell->MainBitmap()->destRect2();
    EXPECT_EQ(roundCell->MainBubbleOffset().y(), 9 + D.size.height());
    const QRectF play = roundCell->FPngIconDictionary().value("svg:play-circle-fill").destrect;
    // Icons are placed from the bubble's top left corner, and the bubble begins below the picture,
    // so a mark on the picture has a negative y.
    EXPECT_EQ(play.center().y(), -D.size.height() / 2 - D.topBorder);

    const auto quoting = chat.add({.type = MessageTypeVideo,
                                   .attachment = "round",
                                   .info = {{"MessageType", 54}, {"Reply_Type", "<0a>"}, {"Reply_Content_Caption", "a"}}});
    EXPECT_FALSE(cell(quoting)->SimpleBubble());
}

// A video's play button (a GIF's badge) is centred on its picture, or on the empty box of
// a picture that could not be had, and never covers the caption below; the box is kept
// above a caption as the picture would be.
TEST_F(WhatsAppCellTest, PlayButtonAndGifBadgeLieOnThePictureNeverOnTheCaption)
{
    services.whatsappMedia.insert("clip", QVariantMap{{"full", picture("clip.png")}});
    const struct {
        // Type 2 is an ordinary video with a play button, type 11 a GIF with a round badge.
        qint64 whatsappType;
        const char* mark;
    } kinds[] = {{2, "svg:play-circle-fill"}, {11, "svg:circle-c8c8c8"}};
    for (const auto& kind : kinds)
        for (const char* attachment : {"clip", "nothing"})
            for (const char* caption : {"", "Look at this", "A caption\nof three\nlines"}) {
                SCOPED_TRACE(::testing::Message() << kind.mark << " " << attachment << " '" << caption << "'");
                const auto video = chat.add({.text = caption,
                                             .type = MessageTypeVideo,
                                             .attachment = attachment,
                                             .info = {{"MessageType", kind.whatsappType}}});
                const auto c = cell(video);
                const QRectF mark = c->FPngIconDictionary().value(kind.mark).destrect;
                // A missing mark would come back as an empty rectangle, which the geometry checks
                // below could not judge.
                ASSERT_FALSE(mark.isEmpty());
                const QSizeF W = c->MainBubbleSize();
                EXPECT_TRUE(QRectF(QPointF(0, 0), W).contains(mark)) << W.width() << " x " << W.height();
                // Without a caption a missing picture leaves no bitmap box, so its height counts
                // as 0. With one, a box is kept even though there is nothing to draw, and the
                // check further down finds it at least 80 high.
                const double pictureHeight = c->MainBitmap() ? c->MainBitmap()->destRect2().size.height() : 0;
                if (*caption == 0) {
                    // Without a caption the bubble is the picture, or the empty box of one
                    // that could not be had.
                    if (QLatin1String(attachment) == QLatin1String("clip")) {
                        EXPECT_GT(pictureHeight, 0);
                        EXPECT_EQ(W.height(), pictureHeight);
                    } else {
                        EXPECT_EQ(pictureHeight, 0);
                        EXPECT_EQ(W, QSizeF(180, 80));
                    }
                    continue;
                }
                // The box of the missing picture stays above the caption.
                EXPECT_GE(pictureHeight, 80);
                const CGRect2& X = c->FTextOriRect2();
                // A box's size includes its borders, so both are taken off to get the text itself.
                // The text box begins where the picture's ends, hence the picture's height in y.
                const QRectF text(X.leftBorder, pictureHeight + X.topBorder, X.size.width() - X.leftBorder - X.rightBorder,
                                  X.size.height() - X.topBorder - X.bottomBorder);
                EXPECT_FALSE(mark.intersects(text));
                EXPECT_LE(mark.bottom(), pictureHeight);
                // Nothing is drawn in the empty box: the mark stands in the bubble's middle.
                if (QLatin1String(attachment) == QLatin1String("nothing")) {
                    EXPECT_EQ(mark.center().x(), W.width() / 2);
                }
            }
}

// The icons are painted in the order of their keys, so the prefixes decide what covers what:
// "png:" sorts before "svg:", and "svg:" before "wxt:". The shade thus lies under the play button,
// and a GIF's letters over their circle. A changed prefix changes the stacking.
TEST_F(WhatsAppCellTest, IconsArePaintedInKeyOrderTheMaskUnderThePlayMark)
{
    services.whatsappMedia.insert("clip", QVariantMap{{"full", picture("clip.png")}});
    const auto video = chat.add({.type = MessageTypeVideo, .attachment = "clip", .info = {{"MessageType", 2}}});
    const QStringList keys = cell(video)->FPngIconDictionary().keys();
    EXPECT_LT(keys.indexOf("png:whatsappbubblemask"), keys.indexOf("svg:play-circle-fill"));
    // indexOf gives -1 for a missing key, which would pass the comparison above, so the shade's
    // presence is checked on its own.
    EXPECT_GE(keys.indexOf("png:whatsappbubblemask"), 0);
    const auto gif = chat.add({.type = MessageTypeVideo, .attachment = "clip", .info = {{"MessageType", 11}}});
    EXPECT_TRUE(cell(gif)->FPngIconDictionary().contains("wxt:whatsappcirclegif"));
}

TEST_F(WhatsAppCellTest, AudioPlayerAndComposedPictureMadeOncePerKey)
{
    const auto audio = chat.add({.type = MessageTypeAudio});
    const auto player = cell(audio);
    EXPECT_EQ(player->MainBubbleSize().width(), 240);
    EXPECT_EQ(player->FTimeOriRect2().rightBorder, 48);
    // The stored picture's name is built from its parts' names and two sizes written with six
    // decimals. The cell's dictionary uses the same name behind "cac:", and the picture itself
    // lies in the shared controller.
    const QString key = QStringLiteral("whatsappcircle-musicmusic-note-beamed72.00000072.000000");
    ASSERT_TRUE(player->FPngIconDictionary().contains("cac:" + key));
    EXPECT_FALSE(commonController::sharedInstance().getVar(key, {}).value<QImage>().isNull());

    // A second row at the same resolution reuses the stored picture.
    QImage marker(3, 3, QImage::Format_ARGB32);
    // A picture the cell would never compose, put in place of the stored one. If it is still there
    // after another audio row has been laid out, that row took what was stored.
    marker.fill(Qt::magenta);
    set(key.toLatin1().constData(), marker);
    // The cell is dropped at once; just what its layout does to the shared controller matters. The
    // row is sent, so the name does not depend on the direction.
    cell(chat.add({.sent = true, .type = MessageTypeAudio}));
    EXPECT_EQ(commonController::sharedInstance().getVar(key, {}).value<QImage>(), marker);

    // A reply makes the player 62 high, laid out from 6 points above the reply box's bottom.
    const auto quoting = chat.add({.type = MessageTypeAudio,
                                   .info = {{"Reply_Type", "<0a>"}, {"Reply_Content_Caption", "a"},
                                            {"ZWAMEDIAITEM_ZMETADATA_Jid", "anna"}}});
    const auto quotingCell = cell(quoting);
    EXPECT_EQ(quotingCell->FTextOriRect2().size.height(), 62);
    // The player starts at 67 - 6 = 61 and the 36-point button is centred in its 62 points: 61 +
    // 13 = 74.
    EXPECT_EQ(quotingCell->FPngIconDictionary().value("svg:play-fill").destrect.y(), 67 - 6 + (62 - 36) / 2);
}

TEST_F(WhatsAppCellTest, GroupSenderNameTakesTheBubblesTop)
{
    const auto m = chat.add({.text = "ab", .sender = "anna"});
    m->setDataBool2(true);
    const auto bubble = cell(m);
    ASSERT_TRUE(bubble->AttributedStringContactName());
    EXPECT_EQ(bubble->AttributedStringContactName()->text, "anna");
    // Four letters of 6 points between the borders 13 and 8 make 45, and the top border of 9 with
    // a line of 15 makes 24. The message keeps its own 33 points below, so the bubble is 57 high.
    EXPECT_EQ(bubble->FContactOriRect2().size, QSizeF(13 + 24 + 8, 9 + 15));
    EXPECT_EQ(bubble->MainBubbleSize().height(), 33 + 24);
}

TEST_F(WhatsAppCellTest, PaintedColours)
{
    const auto in = chat.add({.text = "abcdefghij"});
    const auto out = chat.add({.text = "abcdefghij", .sent = true, .info = status(1)});
    const auto quoting = chat.add({.text = "abcdefghij",
                                   .info = {{"Reply_Type", "<0a>"}, {"Reply_Content_Caption", "hello"},
                                            {"ZWAMEDIAITEM_ZMETADATA_Jid", "anna"}}});
    const auto reacted = chat.add({.text = "abcdefghij", .info = {{"MessageReaction", QVariantMap{{"x", 1}}}}});
    // Uses the frame that paint() draws in, 40 points down, so the point can be looked up directly
    // in the returned picture.
    const auto centre = [&](SSMessageCellWhatsApp& c, const TMessageRecord& m) {
        const QRectF b = c.bubbleRect(m, QRectF(0, 40, 600, c.getHeight()));
        return b.center().toPoint();
    };
    const auto inCell = cell(in);
    EXPECT_EQ(paint(*inCell).pixelColor(centre(*inCell, *in)), QColor(250, 250, 250));
    const auto outCell = cell(out);
    EXPECT_EQ(paint(*outCell).pixelColor(centre(*outCell, *out)), QColor(215, 254, 231));
    // Pressing changes the fill and not the layout, so the same cell is painted again without
    // being rebuilt.
    outCell->setPressed(true);
    EXPECT_EQ(paint(*outCell).pixelColor(centre(*outCell, *out)), QColor(208, 245, 224));

    const auto quotingCell = cell(quoting);
    const QRectF b = quotingCell->bubbleRect(*quoting, QRectF(0, 40, 600, quotingCell->getHeight()));
    // Inside the reply box, right of the bar and below the texts' lines.
    const QImage quoted = paint(*quotingCell);
    // The box is 67 high with 7 points of border, so its inside ends at 60 and y = 58 is still
    // within it, under the text lines.
    EXPECT_EQ(quoted.pixelColor(int(b.x() + 40), int(b.y() + 58)), QColor(239, 239, 239));
    // The bar in the author's colour at the box's left.
    EXPECT_NE(quoted.pixelColor(int(b.x() + 11 + 4), int(b.y() + 30)), QColor(239, 239, 239));

    const auto reactedCell = cell(reacted);
    const QRectF rb = reactedCell->bubbleRect(*reacted, QRectF(0, 40, 600, reactedCell->getHeight()));
    const QImage pill = paint(*reactedCell);
    const QSizeF p = reactedCell->FReactionBubbleSize();
    // The pill overlaps the bubble's bottom edge at its right end: white over the bubble.
    EXPECT_EQ(pill.pixelColor(int(rb.right() - p.width() / 2), int(rb.bottom() - 3)), QColor(255, 255, 255));
    // Six points left of the pill the bubble's own colour must show, so the pill covers its own
    // width and not the whole lower edge.
    EXPECT_EQ(pill.pixelColor(int(rb.right() - p.width() - 6), int(rb.bottom() - 10)), QColor(250, 250, 250));
    // Theme "1" draws no pill, yet the row keeps its height.
    set("CONST_CURRENTTHEME_IOSWHATSAPP", QStringLiteral("1"));
    QImage scratch(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter scratchPainter(&scratch);
    // The small picture is there because the method needs a painter; what counts is that it
    // reports having drawn nothing.
    EXPECT_FALSE(reactedCell->PaintOnCanvas_Reaction(scratchPainter, *reacted, rb));
    // The cell was laid out under theme "2" and is not laid out again, so its height still holds
    // the pill: 33 + 27 + 6 = 66.
    EXPECT_EQ(reactedCell->getHeight(), 33 + p.height() + 6);
}

TEST_F(WhatsAppCellTest, DeletedMessagesAreRed)
{
    // A second conversation on the same services, with its own source and with records marked as
    // deleted. Its source has to be handed to cell(), which would otherwise use that of the
    // fixture's conversation.
    kit::WhatsAppConversation deleted(services, {.source = MessageSourceiOSWABusiness, .key = "gone",
                                                 .dbTypeMain = MessageDBTypeDeleted});
    const auto m = deleted.add({.text = "ab"});
    EXPECT_EQ(cell(m, MessagePaintTargetScreen, MessageSourceiOSWABusiness)->GetTextColor(), QColor(255, 0, 0));
    EXPECT_EQ(cell(chat.add({.text = "ab"}))->GetTextColor(), QColor(0, 0, 0));
}

// A bubble draws inside itself, on the screen and for output alike.
TEST_F(WhatsAppCellTest, AHugeGraphemeClusterIsDrawnInsideItsBubble)
{
    // The shared check chooses text, target and direction and calls back for a painted row. It
    // gets the picture together with the bubble's rectangle in that picture's coordinates, so that
    // it can look for ink outside the bubble.
    kit::expectHugeGraphemeClusterInsideItsBubble([&](const QString& text, quint64 target, bool sent) {
        // Status 1 draws its tick inside the bubble. With status 0 a sent row would have its error
        // mark beside the bubble, and that would count as ink outside.
        const auto m = chat.add({.text = text, .sent = sent, .info = status(1)});
        const auto c = cell(m, target);
        return kit::PaintedBubble{paint(*c), c->bubbleRect(*m, QRectF(0, 40, 600, c->getHeight()))};
    });
}

} // namespace
} // namespace velmor
