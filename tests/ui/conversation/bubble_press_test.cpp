// Pressing a bubble: the pressed row, the copy popup's place and its one action (copy the
// text, or save the attachment), and flipping a row's selection in edit mode.
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/cells/message_cell_info.h"
#include "ui/conversation/bubble_press.h"
#include "ui/conversation/message_view_controller.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The settings live in one process-wide object, so a value set by one test is still there for the
// next; both fixtures below therefore write their settings in SetUp and put them back in TearDown.
commonController& settings() { return commonController::sharedInstance(); }

// One popup placement: the inputs that the loop copies into CopyPopupGeometry, and the expected
// origin. Row and visible area share the table's y-down coordinates, while rightView and
// scrollView have their origin at the lower left, so a top edge is y + height.
struct OriginCase {
    const char* name;
    quint64 direction;
    double bubbleWidth;
    bool canEdit, edit;
    int sender, date;
    QRectF rightView;
    double rowTop, visibleTop, visibleHeight;
    QRectF scrollView;
    QPointF origin;
};

TEST(CopyPopupOrigin, BesideTheBubbleAndNeverAboveTheScrollView)
{
    // Its x shifts both kinds of bubble; its width of 700 enters the expected x of sent bubbles
    // alone, which are measured back from the right edge.
    const QRectF R(300, 50, 700, 600);
    const QRectF S(0, 26, 700, 500); // top edge at 526
    // Worked through: a received bubble gets x = 300 + 100 + 100 - 16 = 484, where the 100 becomes
    // 90 for names, 0 without the column and 42 beside a check box. A sent one with times gets 700
    // - 60 - 6 - 90 = 544, then 544 + 300 - 16 = 828. For y, 0 + 400 - 300 + 94 = 194, capped at
    // the scroll view's top edge: a row at 68 of 500 gives exactly 526, and one at 67 would give
    // 527 and is held at 526.
    const OriginCase cases[] = {
        // x = R.x + w/2 + 100 - 16; y = C.y + C.h - T.y + 94
        {"received, sender column with addresses", MessageDirectionReceived, 200, false, false, 2, 2, R, 300, 0, 400, S,
         {484, 194}},
        {"received, sender column of names", MessageDirectionReceived, 200, false, false, 1, 2, R, 300, 0, 400, S,
         {474, 194}},
        {"received, no sender column", MessageDirectionReceived, 200, false, false, 0, 2, R, 300, 0, 400, S, {384, 194}},
        {"received in edit mode: beside the check box", MessageDirectionReceived, 200, true, true, 2, 2, R, 300, 0, 400,
         S, {426, 194}},
        {"received in edit mode, row not editable", MessageDirectionReceived, 200, false, true, 2, 2, R, 300, 0, 400, S,
         {484, 194}},
        // o = R.w - w/2 - 6 - (90 | 110 | 0)
        {"sent, date column of times", MessageDirectionSent, 120, false, false, 2, 1, R, 300, 0, 400, S, {828, 194}},
        {"sent, date column with dates", MessageDirectionSent, 120, false, false, 2, 2, R, 300, 0, 400, S, {808, 194}},
        {"sent, no date column", MessageDirectionSent, 120, false, false, 2, 0, R, 300, 0, 400, S, {918, 194}},
        {"a fractional x origin is cut", MessageDirectionReceived, 200, false, false, 2, 2, QRectF(300.8, 50, 700, 600),
         300, 0, 400, S, {484, 194}},
        {"scrolled: the row's place in the visible area counts", MessageDirectionSent, 120, false, false, 2, 1, R, 1300,
         1000, 400, S, {828, 194}},
        {"a row near the top is pinned to the scroll view's top edge", MessageDirectionReceived, 200, false, false, 2,
         2, R, 950, 900, 500, S, {484, 526}},
        {"exactly at the top edge", MessageDirectionReceived, 200, false, false, 2, 2, R, 68, 0, 500, S, {484, 526}},
        {"above it", MessageDirectionReceived, 200, false, false, 2, 2, R, 67, 0, 500, S, {484, 526}},
    };
    for (const OriginCase& c : cases) {
        CopyPopupGeometry g;
        g.direction = c.direction;
        g.bubbleWidth = c.bubbleWidth;
        g.cellCanEdit = c.canEdit;
        g.edit = c.edit;
        g.senderSetting = c.sender;
        g.dateSetting = c.date;
        g.rightView = c.rightView;
        // Just the row's top differs between cases; the width of 700 and height of 40 have no part
        // in the expected numbers.
        g.row = QRectF(0, c.rowTop, 700, 40);
        g.visibleTop = c.visibleTop;
        g.visibleHeight = c.visibleHeight;
        g.scrollView = c.scrollView;
        EXPECT_EQ(copyPopupOrigin(g), c.origin) << c.name;
    }
}

// A bubble of a source, record key and bubble width; it covers the row's left half.
class StubBubble : public MessageCell {
public:
    // Height is the height of the whole row, returned by getHeight, while the bubble itself is 30
    // high whatever is passed. Half of the width is what places the popup: 200 adds 100 to x.
    StubBubble(quint64 source, const QString& recordKey, double width = 200, double height = 50)
        : height_(height)
    {
        setMessageSource(source);
        setMessageRecordKey(recordKey);
        setMainBubbleSize(QSizeF(width, 30));
        // Stub rows are editable from the start, so the selection test needs no further setup than
        // turning edit mode on.
        setCanEdit(true);
    }
    // The hit area is fixed at 200 points and ignores both y and the width given to the
    // constructor.
    bool mouseInBubble(QPointF p) override { return p.x() < 200; }
    double getHeight() override { return height_; }
    void CalcPanelSize() override {}
    void drawWithFrame(QPainter&, const QRectF&) override {}
    QString rowKind() const override { return QStringLiteral("bubble"); }

private:
    double height_;
};

// The fakes answer every loader from a table and record the name flags asked for.
class Services : public kit::FakeAppServices {
public:
    // The request is logged before the same stored name is returned for whatever was asked, so a
    // test can check the arguments and also that no request was made at all.
    QString GetContactNames(MessageSourceType source, const TMessageRecord&, int formats, qsizetype limit) override
    {
        nameRequests << QStringLiteral("%1 %2 %3").arg(int(source)).arg(formats).arg(limit);
        return contactNames;
    }
    // Logs first, so a lookup that fails still shows in loads. An unknown key returns false and
    // leaves both output strings as the caller had them.
    bool loadAttachmentiOSWhatsApp(MessageSourceType source, const QString& key, bool full, QString* path,
                                   QString* destPath) override
    {
        loads << QStringLiteral("whatsapp %1 %2 %3").arg(int(source)).arg(key).arg(full);
        if (!whatsApp.contains(key))
            return false;
        *path = whatsApp.value(key).first;
        *destPath = whatsApp.value(key).second;
        return true;
    }
    // Same contract as the WhatsApp loader, but it hands out a record and one path. A key stored
    // with an empty path still returns true, which the "f3" case relies on.
    bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override
    {
        loads << QStringLiteral("messenger %1").arg(key);
        if (!messenger.contains(key))
            return false;
        *record = messenger.value(key).first;
        *destPath = messenger.value(key).second;
        return true;
    }
    // Call logs in the order of the calls. They grow until cleared, so a test that loops over
    // cases has to clear them before each one.
    QStringList nameRequests, loads;
    // Attachment key to the file's path and its destination path, in the order the loader writes
    // them out.
    QHash<QString, std::pair<QString, QString>> whatsApp;
    // Attachment key to the record's fields and the destination path.
    QHash<QString, std::pair<QVariantMap, QString>> messenger;
};

// Supplies one message and the fake services for the tests of the copy text and of the action. The
// functions under test take no services argument, so the fake has to exist while they run; as a
// member it lives as long as the test.
class BubbleCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
        services.contactNames = QStringLiteral("Anna Berg");
        // The emoji lies outside Latin-1, which is why the expected texts below are read with
        // fromUtf8 while keys and logs can use fromLatin1.
        record.setMSG(QStringLiteral("See you at 8 🙂"));
        record.setUnixTime(1700000000); // Nov 14, 2023 22:13:20 UTC
    }
    void TearDown() override
    {
        // Returns the shared settings to the values SetUp starts from, since the tests leave them
        // at whatever their last case used.
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
    }
    Services services;
    TMessageRecord record;
};

// The direction picks "From" or "Sent To", and a setting of 0 drops its line. With the sender off,
// the names must not even be requested. For the same sender setting and direction, the flags
// logged for source 0 are 8 higher than for the other sources: 10 against 2, and 11 against 3.
TEST_F(BubbleCopyTest, CopyTextBySenderAndDateSettings)
{
    const struct {
        int sender, date;
        quint64 direction, source;
        const char* text;
        const char* nameRequest; // source, flags, limit; empty: names not asked for
    } cases[] = {
        {0, 0, MessageDirectionReceived, 0, "See you at 8 🙂", ""},
        {1, 2, MessageDirectionReceived, 0, "From: Anna Berg\nAt: Nov 14, 2023 22:13:20\nSee you at 8 🙂", "0 10 0"},
        {2, 1, MessageDirectionSent, 0, "Sent To: Anna Berg\nAt: 22:13:20\nSee you at 8 🙂", "0 11 0"},
        {2, 0, MessageDirectionSent, 1, "Sent To: Anna Berg\nSee you at 8 🙂", "1 3 0"},
        {1, 0, MessageDirectionReceived, 3, "From: Anna Berg\nSee you at 8 🙂", "3 2 0"},
        {0, 2, MessageDirectionSent, 0, "At: Nov 14, 2023 22:13:20\nSee you at 8 🙂", ""},
    };
    for (const auto& c : cases) {
        settings().setVar("NSNumber_SHOWINFO_SENDER", c.sender);
        settings().setVar("NSNumber_SHOWINFO_DATE", c.date);
        // Without this the last case, which expects no request, would still see the "3 2 0" and
        // earlier entries.
        services.nameRequests.clear();
        record.setDirection(c.direction);
        const StubBubble cell(c.source, QStringLiteral("m1"));
        EXPECT_EQ(bubbleCopyText(cell, record), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(services.nameRequests.join(';'), QString::fromLatin1(c.nameRequest)) << c.text;
    }
}

// Each source fills the two values its own way. Source 0 has one path and uses it twice; WhatsApp
// gives path and destination path; Messenger gives the destination path and the original file
// name, falling back to the path when the record has no name. No usable path means Copy.
TEST_F(BubbleCopyTest, SaveWhenTheAttachmentIsAtHandElseCopy)
{
    // With both settings off the copied text is the bare message, so one expected string serves
    // all the Copy cases.
    settings().setVar("NSNumber_SHOWINFO_SENDER", 0);
    settings().setVar("NSNumber_SHOWINFO_DATE", 0);
    services.attachmentFiles.insert(QStringLiteral("a1"),
                                    QVariantMap{{QStringLiteral("path"), QStringLiteral("/data/IMG_0001.heic")}});
    services.whatsApp.insert(QStringLiteral("w1"), {QStringLiteral("/data/w/abc.jpg"), QStringLiteral("/data/w/Trip.jpg")});
    services.messenger.insert(QStringLiteral("f1"), {QVariantMap{{QStringLiteral("orifilename"), QStringLiteral("cat.gif")}},
                                                     QStringLiteral("/data/f/123.gif")});
    services.messenger.insert(QStringLiteral("f2"), {QVariantMap{}, QStringLiteral("/data/f/456.png")});
    // The loader reports success here but with an empty path, so the return value alone must not
    // be enough to offer Save.
    services.messenger.insert(QStringLiteral("f3"), {QVariantMap{}, QString()});
    const QString copy = QStringLiteral("Copy|1|See you at 8 🙂|-");
    const struct {
        int source;
        const char* key;
        QString action; // name|type|value1|value2 ("-" when left out)
        const char* load;
    } cases[] = {
        {0, "a1", QStringLiteral("Save|3|/data/IMG_0001.heic|/data/IMG_0001.heic"), ""},
        {0, "missing", copy, ""},
        {1, "w1", QStringLiteral("Save|3|/data/w/abc.jpg|/data/w/Trip.jpg"), "whatsapp 1 w1 1"},
        {2, "w1", QStringLiteral("Save|3|/data/w/abc.jpg|/data/w/Trip.jpg"), "whatsapp 2 w1 1"},
        {1, "missing", copy, "whatsapp 1 missing 1"},
        {3, "f1", QStringLiteral("Save|3|/data/f/123.gif|cat.gif"), "messenger f1"},
        {3, "f2", QStringLiteral("Save|3|/data/f/456.png|/data/f/456.png"), "messenger f2"},
        {3, "f3", copy, "messenger f3"}, // a loader that answers an empty path
        {4, "a1", copy, ""},             // a source without a loader
        {0, "", copy, ""},               // no attachment: no loader asked
    };
    for (const auto& c : cases) {
        services.loads.clear();
        record.setAttachmentFullKey(QString::fromLatin1(c.key));
        const StubBubble cell(quint64(c.source), QStringLiteral("m1"));
        const QVariantList actions = bubbleCopyActions(cell, record, c.source);
        // Stops the test before actions[0] would index an empty list.
        ASSERT_EQ(actions.size(), 1);
        const QVariantMap a = actions[0].toMap();
        // Flattens the action into one comparable string. The contains check keeps a left-out
        // second value ("-") apart from one that is present but empty.
        const QString got = QStringList{a.value("actionName").toString(), a.value("actionType").toString(),
                                        a.value("actionValue1").toString(),
                                        a.contains("actionValue2") ? a.value("actionValue2").toString() : "-"}
                                .join('|');
        EXPECT_EQ(got, c.action) << c.source << " " << c.key;
        // Source 0 is loaded through the base fake, which does not write to this log, so its load
        // column is not compared.
        if (c.source != 0) {
            EXPECT_EQ(services.loads.join(';'), QString::fromLatin1(c.load)) << c.source << " " << c.key;
        }
    }
    // Covers the last case after the loop: an empty key must end in Copy without the base fake
    // being asked for it.
    EXPECT_FALSE(services.loadedAttachmentKeys.contains(QString()));
}

// The window as the press sees it: fixed frames, and the popup requests it gets.
class RecordingWindow : public BubblePressWindow {
public:
    QRectF rightViewFrame() const override { return {296, 50, 700, 600}; }
    QRectF messageScrollViewFrame() const override { return {0, 26, 700, 300}; }
    // Keeps each request in order. Hiding just counts and leaves this list alone, so the tests can
    // check both independently.
    void showCopyView(QPointF origin, const QVariantList& actions) override
    {
        shown.append({origin, actions});
    }
    void hideCopyView() override { ++hides; }
    QList<std::pair<QPointF, QVariantList>> shown;
    int hides = 0;
};

// Four rows: a stored message, an info row, another stored message and a bubble whose key is not
// in the store. The keys m0 and m2 match their row numbers.
class BubblePressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings().setVar("NSNumber_SHOWINFO_SENDER", 0);
        settings().setVar("NSNumber_SHOWINFO_DATE", 0);
        services.managers[MessageSourceiOSSMS] = &store;
        for (const char* key : {"m0", "m2"}) {
            auto message = std::make_shared<TMessageRecord>();
            message->setKey(QString::fromLatin1(key));
            message->setMSG(QStringLiteral("text of %1").arg(key));
            message->setDirection(MessageDirectionReceived);
            store.GetMessageRecordList(MessageDBTypeNormal).insert(message->Key(), message);
        }
        // Rows 100 points high (the unmeasured info row 0), in a table 300 points high.
        view.addRow(std::make_shared<StubBubble>(0, QStringLiteral("m0"), 200, 100));
        view.addRow(std::make_shared<SSMessageCellInfo>(view));
        view.addRow(std::make_shared<StubBubble>(0, QStringLiteral("m2"), 200, 100));
        view.addRow(std::make_shared<StubBubble>(0, QStringLiteral("gone"), 200, 100)); // no record
        table.setViewController(&view);
        // The height of 300 is the visible height in the popup arithmetic; changing it changes the
        // expected y values.
        table.resize(700, 300);
        table.show();
    }
    void TearDown() override
    {
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
    }
    // One flag per row in row order. Comparing the whole vector proves that the old row was
    // released as well as that the new one is pressed.
    std::vector<bool> pressedRows() const
    {
        std::vector<bool> rows;
        for (const MessageCellPtr& cell : view.MessageCellsDictionary())
            rows.push_back(cell->pressed());
        return rows;
    }

    Services services;
    kit::FakeConversationHost host;
    MessageManager store;
    SSMessageViewController view;
    SSMessageTableView table;
    RecordingWindow window;
    // Built from references to the three members above it, so it must stay declared after them; it
    // is then also destroyed before them.
    BubblePress press{view, table, window};
};

TEST_F(BubblePressTest, PressingMovesThePressedRowAndOpensThePopup)
{
    press.pressCellWithKey(0, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{true, false, false, false}));
    ASSERT_EQ(window.shown.size(), 1);
    // Received, no sender column: x = 296 + 100 - 16; the row's top 0 is 300 below the
    // visible bottom, which lies above the scroll view's top edge (326): pinned.
    EXPECT_EQ(window.shown[0].first, QPointF(380, 326));
    // No attachment key is set on the messages and both info settings are off, so the action is a
    // copy of the plain text.
    EXPECT_EQ(window.shown[0].second[0].toMap().value("actionValue1").toString(), QStringLiteral("text of m0"));

    press.pressCellWithKey(2, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, false, true, false}));
    ASSERT_EQ(window.shown.size(), 2);
    // The next expectation builds on this: row 0 is 100 high and the unmeasured info row adds
    // nothing.
    ASSERT_EQ(table.rectOfRow(2).y(), 100);
    // 294 is below the top edge at 326, so unlike row 0 this popup is not pinned.
    EXPECT_EQ(window.shown[1].first, QPointF(380, 300 - 100 + 94));
    // 99 is no row here, so an empty key fails the comparison with a readable value.
    EXPECT_EQ(view.pressedCellKey().value_or(99), 2u);

    // The pressed row pressed again stays pressed and the popup opens anew.
    press.pressCellWithKey(2, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(window.shown.size(), 3);

    // Moving the press from row to row reopens the popup without a hide in between; pressing no
    // row is what hides it, once.
    EXPECT_EQ(window.hides, 0);
    press.pressCellWithKey(std::nullopt, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(view.pressedCellKey());
    EXPECT_EQ(window.hides, 1);
}

TEST_F(BubblePressTest, RowsThatOpenNoPopup)
{
    // An info row is pressed but offers nothing.
    press.pressCellWithKey(1, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(view.pressedCellKey().value_or(99), 1u);
    // A bubble whose message is gone: pressed, the key kept, no popup.
    press.pressCellWithKey(3, true);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(view.pressedCellKey().value_or(99), 3u);
    // A row past the end: the key is taken, nothing is pressed.
    press.pressCellWithKey(9, true);
    // The earlier press on row 3 is released even though the new key matches no row.
    EXPECT_EQ(pressedRows(), (std::vector<bool>{false, false, false, false}));
    // The search flash presses without the popup and leaves an open one open.
    press.pressCellWithKey(0, false);
    EXPECT_EQ(pressedRows(), (std::vector<bool>{true, false, false, false}));
    // Checked after all four presses, so it covers the info row, the missing message, the missing
    // row and the flash together.
    EXPECT_TRUE(window.shown.isEmpty());
    EXPECT_EQ(window.hides, 0);
}

// The call toggles rather than sets: the same call twice selects and then deselects row 2, and
// passing false still selects the unselected row 0.
TEST_F(BubblePressTest, SelectionFlipsAndEditModeKeepsThePressedRow)
{
    press.pressCellWithKey(0, true);
    view.setEdit(true);
    press.selectCellWithKey(true, 2);
    EXPECT_TRUE(view.cellAt(2)->selected());
    press.selectCellWithKey(true, 2);
    EXPECT_FALSE(view.cellAt(2)->selected());
    press.selectCellWithKey(false, 0);
    EXPECT_TRUE(view.cellAt(0)->selected());
    press.selectCellWithKey(true, 42); // no such row
    // Neither edit mode nor the selections moved the press, so row 0 ends up selected and pressed
    // at once.
    EXPECT_EQ(view.pressedCellKey().value_or(99), 0u);
    EXPECT_TRUE(view.cellAt(0)->pressed());
}

} // namespace
} // namespace velmor
