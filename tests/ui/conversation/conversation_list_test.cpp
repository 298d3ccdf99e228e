// The conversation list: rows filled in order with their positions written back, the
// press that opens a conversation unless the finger dragged, delete mode, the theme's
// pictures and colours, the row layouts of each source, group composites and the date rule.
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "platform/dates.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/save/step2_models.h"
#include "ui/save/step3_models.h"

#include <QBuffer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace velmor {
namespace {

// Encodes a plain 40 x 40 picture as the bytes a contact stores. PNG is lossless and the fill is
// uniform, so the composite tests can look for the exact colour after decoding and scaling.
QByteArray pngOf(const QColor& colour)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Holds one store of conversations and one list widget 428 points wide. Tests put records in the
// store through conversation(), turn them into list entries, fill the list and read its cells or
// the records back.
class ConversationListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services.managers[0] = &store;
        services.managers[1] = &store; // WhatsApp rows read the same conversations here
        // Starting point for each test: the flat look and version 16. Both are shared settings, so
        // tests that loop over looks may leave them changed and rely on this reset.
        settings().setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        settings().setVar("CONST_CURRENTIOSVERSION", 16);
    }
    // The clock is static and two tests replace it with a fixed time; without the reset later
    // tests would keep that time.
    void TearDown() override { SSMessageIndexView::setClock(nullptr); }
    static commonController& settings() { return commonController::sharedInstance(); }

    // A conversation with participants "a", "b" ... (a contact each when colours are given).
    TMessageIndexRecordPtr conversation(const QString& key, qint64 type, int participants,
                                        const std::vector<QColor>& pictures = {}, quint64 time = 1700000000)
    {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setKey(key);
        c->setIndexType(type);
        // The layout cases expect this text, for example "Name x" for key "x".
        c->setDisplayName(QStringLiteral("Name ") + key);
        c->setMSG(QStringLiteral("last message of ") + key);
        c->setUnixTime(time);
        for (int i = 0; i < participants; ++i) {
            auto account = std::make_shared<TMessageAccountRecord>();
            account->setKey(QString(QChar('a' + i)));
            // Participants beyond the given pictures get an account without a contact, which is
            // how the tests reach the default pictures.
            if (size_t(i) < pictures.size()) {
                auto person = std::make_shared<TMessagePersonRecord>();
                person->seticon(pngOf(pictures[size_t(i)]));
                account->setABPersonRecord(person);
            }
            c->AddAccountRecord(account);
        }
        // The store and the caller share the same record, so row numbers and positions written
        // during filling can be read from the returned pointer.
        store.GetMessageIndexList(MessageDBTypeNormal).insert(key, c);
        return c;
    }
    // Keeps the order it is given and does no sorting, so a test decides the row order itself.
    MessageIndexSortList entries(const std::vector<TMessageIndexRecordPtr>& conversations)
    {
        MessageIndexSortList list;
        for (const auto& c : conversations)
            list.append({c->UnixTime(), c->Key(), c});
        return list;
    }
    // The list as the document of a 300-point-high scroll area, filled with n conversations.
    void showInScrollArea(int n)
    {
        std::vector<TMessageIndexRecordPtr> cs;
        for (int i = 0; i < n; ++i)
            cs.push_back(conversation(QStringLiteral("c%1").arg(i), ConversationIndexOneToOne, 1));
        // Twenty rows of 61 points make 1220, well over the 300 visible, which leaves room to
        // scroll to 200 and to drag either way from there.
        list->addIndexiOSSMS(entries(cs));
        // From here on the scroll area owns the list, which the fixture's destructor takes into
        // account.
        area.setWidget(list);
        area.resize(428, 300);
        area.show();
    }

    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    MessageManager store;
    QScrollArea area;
    SSMessageIndexView* list = new SSMessageIndexView(428); // owned by the scroll area once shown
    std::unique_ptr<SSMessageIndexView> ownList{list};

    // Leaves the list with exactly one owner. If it was put in the scroll area, the area deletes
    // it and ownList lets go; in the other tests area.widget() is null and ownList deletes it.
    ~ConversationListTest() override
    {
        if (area.widget() == list)
            (void)ownList.release();
    }
};

// A missing list and an empty one differ: nullopt keeps the three rows, while an empty list
// removes them and brings the height to 0.
TEST_F(ConversationListTest, FillingWritesRowNumbersAndPositionsAndANullListChangesNothing)
{
    const auto a = conversation("a", ConversationIndexOneToOne, 1);
    const auto b = conversation("b", ConversationIndexGroup, 3);
    const auto c = conversation("c", ConversationIndexOneToOne, 1);
    // Deliberately not in key order, so the checks below show that rows follow the entries and not
    // the keys.
    list->addIndexiOSSMS(entries({c, a, b}));
    ASSERT_EQ(list->numberOfRows(), 3);
    EXPECT_EQ(list->cellSize(), QSizeF(400, 61));
    // Three rows of 61 points.
    EXPECT_EQ(list->height(), 183);
    const std::vector<TMessageIndexRecordPtr> order{c, a, b};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->cellAtRow(i)->MessageIndexRecordKey(), order[size_t(i)]->Key());
        EXPECT_EQ(list->cellAtRow(i)->tag(), i);
        // The list writes the row number and the y position into the record itself: the third
        // entry, b, gets 2 and 122.
        EXPECT_EQ(order[size_t(i)]->CellRowID1(), i);
        EXPECT_DOUBLE_EQ(order[size_t(i)]->CellYPos(), i * 61.0);
    }

    list->addIndexiOSSMS(std::nullopt);
    EXPECT_EQ(list->numberOfRows(), 3);
    list->addIndexiOSSMS(MessageIndexSortList{});
    EXPECT_EQ(list->numberOfRows(), 0);
    EXPECT_EQ(list->height(), 0);
}

// The limit is 10 points in either direction: a move of 10 still opens the conversation, one of 11
// cancels the press. In delete mode no press is taken in the first place.
TEST_F(ConversationListTest, APressOpensItsConversationUnlessTheFingerDraggedOrDeleteModeIsOn)
{
    showInScrollArea(20);
    QSignalSpy opened(list, &SSMessageIndexView::openConversation);
    struct Case {
        int dragY;       // vertical movement before the release
        bool deleteMode;
        bool opens;
    };
    const Case cases[] = {{0, false, true}, {10, false, true}, {-10, false, true},
                          {11, false, false}, {-11, false, false}, {0, true, false}};
    for (const Case& c : cases) {
        opened.clear();
        list->setEditDone(c.deleteMode);
        // The previous case's drag moved the content, so each case starts again from the same
        // offset.
        area.verticalScrollBar()->setValue(200);
        // Gives the list a selection on a row other than the pressed one, so that losing it in a
        // drag can be seen.
        list->setMessageIndexCellSelect(list->cellAtRow(1));
        // Row 5 spans 305 to 366, so y = 335 falls in its middle; scrolled by 200 it sits 135
        // points down the visible area.
        const QPoint at(100, 61 * 5 + 30); // row 5
        // Window positions: where the finger is, whatever the list's scroll.
        const QPointF pressed = list->mapTo(list->window(), QPointF(at));
        const QPointF moved = pressed + QPointF(0, c.dragY);
        // Maps the window position to the list at the moment of sending. The list scrolls under
        // the finger during the move, so a local position computed beforehand would be wrong for
        // the release.
        auto send = [&](QEvent::Type type, QPointF window, Qt::MouseButtons buttons) {
            QMouseEvent e(type, list->mapFrom(list->window(), window), window, list->window()->mapToGlobal(window),
                          Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &e);
        };
        send(QEvent::MouseButtonPress, pressed, Qt::LeftButton);
        // The press is remembered already at button down, before it is known whether a drag
        // follows.
        EXPECT_EQ(list->MessageIndexCellPress(), c.deleteMode ? nullptr : list->cellAtRow(5));
        send(QEvent::MouseMove, moved, Qt::LeftButton);
        // the rows follow the finger
        EXPECT_EQ(area.verticalScrollBar()->value(), 200 - c.dragY);
        // Read before the release, because the release clears the press in each case.
        const bool stillPressed = list->MessageIndexCellPress() != nullptr;
        EXPECT_EQ(stillPressed, c.opens) << c.dragY;
        // A real drag drops the earlier selection of row 1 too, not just the press.
        if (std::abs(c.dragY) > 10) {
            EXPECT_EQ(list->MessageIndexCellSelect(), nullptr);
        }
        send(QEvent::MouseButtonRelease, moved, Qt::NoButton);
        // An assertion, since opened.at(0) below needs the signal to be there.
        ASSERT_EQ(opened.count(), c.opens ? 1 : 0) << c.dragY << " delete " << c.deleteMode;
        if (c.opens) {
            // The signal carries the row number and the conversation's key.
            EXPECT_EQ(opened.at(0).at(0).toInt(), 5);
            EXPECT_EQ(opened.at(0).at(1).toString(), QStringLiteral("c5"));
        }
        EXPECT_EQ(list->MessageIndexCellPress(), nullptr);
    }
}

// updateTheme combines the shown source with the theme setting, picks the pictures and writes the
// text colours into the shared settings, where the test reads them back.
TEST_F(ConversationListTest, ThemeChoosesPicturesAndColoursBySourceAndLook)
{
    struct Case {
        int source;
        const char* theme;
        const char* arrow; // resource of indexArrow1
        QColor datePlain, pressed;
    };
    // QColor compares its stored components, which are finer than 8 bits, so the expected colours
    // are built from fractions; a grey made from 128 would not be equal to 0.5.
    const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5), blue = QColor::fromRgbF(0.17647, 0.46274, 0.85098);
    const Case cases[] = {
        {0, "2", "indexarrow1_ios7", grey, Qt::black},
        {0, "1", "indexarrow1", blue, Qt::white},
        {1, "2", "indexarrow1", blue, Qt::white}, // the SMS look does not apply to WhatsApp
    };
    for (const Case& c : cases) {
        // Source and theme have to be in place before updateTheme runs, as the result depends on
        // both.
        handWindowState({.shownSource = MessageSourceType(c.source)});
        settings().setVar("CONST_CURRENTTHEME_IOSSMS", QString::fromLatin1(c.theme));
        list->updateTheme();
        EXPECT_EQ(list->indexArrow1(), settings().getResourceByName(c.arrow, "bmp")) << c.source << c.theme;
        EXPECT_FALSE(list->indexArrow2().isNull());
        EXPECT_EQ(settings().getVar("NSColor_SMSINDEXDATE_NORMAL", {}).value<QColor>(), c.datePlain);
        // The name stays black and the preview grey in all three cases; just the plain date and
        // the pressed colours change.
        EXPECT_EQ(settings().getVar("NSColor_SMSINDEXADDRESS_NORMAL", {}).value<QColor>(), QColor(Qt::black));
        EXPECT_EQ(settings().getVar("NSColor_SMSINDEXTEXT_NORMAL", {}).value<QColor>(), grey);
        // Name, date and preview share one colour while pressed: black in the flat look and white
        // otherwise.
        for (const char* key : {"NSColor_SMSINDEXADDRESS_CLICKED", "NSColor_SMSINDEXDATE_CLICKED", "NSColor_SMSINDEXTEXT_CLICKED"})
            EXPECT_EQ(settings().getVar(key, {}).value<QColor>(), c.pressed) << key;
    }
    handWindowState({});
    settings().setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("1"));
    list->updateTheme();
    EXPECT_EQ(list->indexBack2(), settings().getResourceByName("indexback2", "bmp"));
}

// Each case places the same conversation in row 1 and checks the picture, preview and name boxes,
// the default picture chosen and the name shown.
TEST_F(ConversationListTest, RowLayoutsBySourceThemeAndKind)
{
    // Row 1 of a 400-point-wide list: y 61.
    struct Case {
        int source;
        const char* theme;
        qint64 type;
        int participants;
        bool deleteMode;
        int version;
        const char* defaultKey; // the picture key left in the record; "" when a picture was made
        QRectF icon, text, address;
        const char* name;
    };
    // The left edge depends on the picture, the right edge does not. SMS previews end at 352, as 8
    // + 344 or 61 + 291, and names at 252; WhatsApp ends at 348 and 248. Delete mode moves both
    // ends 36 to the right, to 384 and 284. Vertically, the picture starts 3 below the row's top
    // and the preview 22 below it.
    const Case cases[] = {
        // picture look: the group mark in a 20 x 15 box, the name after it
        {0, "1", ConversationIndexGroup, 3, false, 16, "png-GROUPMSG", {4, 64, 20, 15}, {8, 83, 344, 31},
         {28, 61, 224, 22}, "Name x"},
        // flat look, a participant without contact: the default picture depends on the version
        {0, "2", ConversationIndexOneToOne, 1, false, 15, "png-smscontact1.2x", {4, 64, 53, 53}, {61, 83, 291, 31},
         {61, 61, 191, 22}, "Name x"},
        {0, "2", ConversationIndexOneToOne, 1, false, 14, "png-whatsappcontact2x", {4, 64, 53, 53},
         {61, 83, 291, 31}, {61, 61, 191, 22}, "Name x"},
        // WhatsApp: a broadcast list has no picture column (and keeps the name it was given)
        {1, "2", ConversationIndexWhatsAppBroadcast, 3, false, 16, "", {4, 64, 49, 49}, {8, 83, 340, 34},
         {8, 61, 240, 22}, "Name x"},
        {1, "2", ConversationIndexOneToOne, 1, false, 16, "png-whatsappcontact2x", {4, 64, 49, 49},
         {61, 83, 287, 34}, {61, 61, 187, 22}, "Name x"},
        // delete mode: the text moves to 72, the picture stays at 4
        {1, "2", ConversationIndexGroup, 2, true, 16, "png-smscontact3.2x", {4, 64, 49, 49}, {72, 83, 312, 34},
         {72, 61, 212, 22}, "Name x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << c.source << " theme " << c.theme << " type " << c.type
                                          << " delete " << c.deleteMode);
        // The keys "w" and "x" are used again in each case, so the records of the case before are
        // removed first.
        store.GetMessageIndexList(MessageDBTypeNormal).clear();
        handWindowState({.shownSource = MessageSourceType(c.source)});
        settings().setVar("CONST_CURRENTTHEME_IOSSMS", QString::fromLatin1(c.theme));
        settings().setVar("CONST_CURRENTIOSVERSION", c.version);
        // A filler for row 0, so that a layout that forgot the row's offset of 61 would fail.
        const auto first = conversation("w", ConversationIndexOneToOne, 1);
        const auto x = conversation("x", c.type, c.participants);
        // Set before filling and layout, which have to take the shifted columns into account.
        list->setShowdeletebubble(c.deleteMode);
        // SMS and WhatsApp rows are filled through different calls, and the second one is told the
        // source.
        if (c.source == 0)
            list->addIndexiOSSMS(entries({first, x}));
        else
            list->addIndexWhatsappWABusiness(quint64(c.source), entries({first, x}));
        // The rectangles below are read after this call, which works them out for the rows just
        // filled.
        list->layoutCells();
        const SSMessageIndexCell* cell = list->cellAtRow(1);
        // The chosen default is written to the record, not the cell, so it is read from x.
        EXPECT_EQ(x->IconResourceKey(), QLatin1String(c.defaultKey));
        EXPECT_EQ(cell->iconRect(), c.icon);
        EXPECT_EQ(cell->textFrame(), c.text);
        EXPECT_EQ(cell->addressFrame(), c.address);
        EXPECT_EQ(cell->GetIndexAddress(), QLatin1String(c.name));
    }
}

TEST_F(ConversationListTest, NamesDatesAndPreviewsNeverOverlapInAnyScriptOrLook)
{
    // Measured with the fonts drawn: Japanese, Arabic and emoji come from fallback fonts
    // whose lines are taller than the text font's.
    cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    // More than three years after the conversation's time, so the row shows the full date, which
    // needs more room than most weekdays and presses harder on the name.
    SSMessageIndexView::setClock([] { return 1800000000.0; });
    // A long Latin name, a Japanese one, a right-to-left one, and emoji made of joined characters,
    // a keycap and a flag.
    const QString names[] = {
        QStringLiteral("Margarethe Oberhausen-Lindqvist von Sternberg"),
        QStringLiteral("\u4f50\u85e4\u82b1\u5b50\uff08\u6771\u4eac\u30aa\u30d5\u30a3\u30b9\uff09"),
        QStringLiteral("\u0644\u064a\u0644\u0649 \u0627\u0644\u062d\u0633\u0646 \u0639\u0628\u062f \u0627\u0644\u0644\u0647"),
        QStringLiteral("\U0001F389 Party \U0001F468\u200D\U0001F469\u200D\U0001F467 1\uFE0F\u20E3 \U0001F1EF\U0001F1F5"),
    };
    const QString preview = QStringLiteral("\u3053\u3093\u306b\u3061\u306f \U0001F600 \u0645\u0631\u062d\u0628\u0627 "
                                           "a preview long enough to need more than the two lines of the row, "
                                           "since it goes on and on about the weekend and who brings what");
    struct Look {
        int source;
        const char* theme;
    };
    // The flat and the picture look of SMS, then WhatsApp, since each has its own column widths.
    for (const Look& look : {Look{0, "2"}, Look{0, "1"}, Look{1, "2"}}) {
        for (const QString& name : names) {
            SCOPED_TRACE(::testing::Message() << "source " << look.source << " theme " << look.theme << " name "
                                              << name.toStdString());
            store.GetMessageIndexList(MessageDBTypeNormal).clear();
            handWindowState({.shownSource = MessageSourceType(look.source)});
            settings().setVar("CONST_CURRENTTHEME_IOSSMS", QString::fromLatin1(look.theme));
            const auto c = conversation("n", ConversationIndexOneToOne, 1, {}, 1700000000);
            // The name and preview replace the short defaults before the list is filled, so that
            // the layout measures the long ones.
            c->setDisplayName(name);
            c->setMSG(preview);
            if (look.source == 0)
                list->addIndexiOSSMS(entries({c}));
            else
                list->addIndexWhatsappWABusiness(quint64(look.source), entries({c}));
            list->layoutCells();
            const SSMessageIndexCell* cell = list->cellAtRow(0);
            const SSMessageIndexCell::TextBoxes& t = cell->textBoxes();
            const QRectF row = list->cellFrameAtRow(0);
            // An empty box intersects nothing, so the overlap checks would pass without proving
            // anything if one of the texts were missing.
            ASSERT_FALSE(t.name.isEmpty());
            ASSERT_FALSE(t.date.isEmpty());
            ASSERT_FALSE(t.preview.isEmpty());
            // Each text has to stay in its own row and off the picture as it is actually drawn,
            // which can be smaller than the box reserved for it.
            for (const QRectF& box : {t.nameBox, t.dateBox, t.previewBox}) {
                EXPECT_TRUE(row.contains(box)) << "inside the row";
                EXPECT_FALSE(box.intersects(cell->iconDrawRect())) << "clear of the picture";
            }
            // Boxes that merely touch do not count as intersecting, so neighbouring texts may
            // share an edge.
            EXPECT_FALSE(t.nameBox.intersects(t.dateBox));
            EXPECT_FALSE(t.nameBox.intersects(t.previewBox));
            EXPECT_FALSE(t.dateBox.intersects(t.previewBox));
            EXPECT_TRUE(t.preview.endsWith(QChar(0x2026))) << "a long preview ends in whole lines and an ellipsis";
        }
    }
}

TEST_F(ConversationListTest, PictureLookGroupMarkKeepsItsProportions)
{
    settings().setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("1"));
    const auto g = conversation("g", ConversationIndexGroup, 3);
    list->addIndexiOSSMS(entries({g}));
    list->layoutCells();
    const SSMessageIndexCell* cell = list->cellAtRow(0);
    // The numbers below hold for a square mark; with another shape the drawn size would be
    // different.
    ASSERT_EQ(cell->IconImage().width(), cell->IconImage().height()); // the mark is square
    // The same box as in the layout cases, but in row 0, so y is 3 instead of 64.
    EXPECT_EQ(cell->iconRect(), QRectF(4, 3, 20, 15));
    // drawn 15 x 15, centred in its 20 x 15 box
    EXPECT_EQ(cell->iconDrawRect(), QRectF(6.5, 3, 15, 15));
}

TEST_F(ConversationListTest, GroupCompositesPlaceUpToFourParticipants)
{
    // One colour per participant in order, so a colour found in the picture tells who was drawn.
    const QColor colours[] = {Qt::red, Qt::blue, Qt::green, Qt::magenta, Qt::cyan, Qt::yellow};
    // Builds the composite straight from a record through the static function, with no list or
    // layout involved. The table has six colours, so six is the largest group it can make.
    auto compositeOf = [&](int participants) {
        const auto g = conversation(QStringLiteral("g%1").arg(participants), ConversationIndexGroup, participants,
                                    std::vector<QColor>(colours, colours + participants));
        return SSMessageIndexCell::groupComposite(*g);
    };
    // The colour at a point of the composite (points, y downwards).
    auto at = [](const QImage& image, double x, double y) {
        const double s = image.devicePixelRatio();
        return image.pixelColor(int(x * s), int(y * s));
    };
    // Looks for the exact colour, so blended pixels along the edge of a circle do not count as a
    // match.
    auto contains = [](const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };

    // The group picture is 50 points (100 pixels, its own units). Two: the first 26.5 points
    // wide at (5, 5) from the lower left, the second 15 wide at (27.5, 27.5).
    const QImage two = compositeOf(2);
    ASSERT_FALSE(two.isNull());
    EXPECT_EQ(two.deviceIndependentSize(), QSizeF(50, 50));
    // Placements count from the lower left and pixels from the top, hence the 50 - y in these
    // checks.
    EXPECT_EQ(at(two, 5 + 13.5, 50 - 5 - 13.5), QColor(Qt::red));   // centre of the first
    EXPECT_EQ(at(two, 28 + 7.5, 50 - 28 - 7.5), QColor(Qt::blue));  // centre of the second
    // This point and the next are both near the bottom of the first picture's box. The corner is
    // about 17 points from the centre, beyond the radius of 13.25; the point straight below the
    // centre is 12.25 away and so still red. Together they show a circle and not a square.
    EXPECT_NE(at(two, 5 + 1, 50 - 5 - 1), QColor(Qt::red));          // the round corner is cut
    EXPECT_EQ(at(two, 5 + 13.5, 50 - 5 - 1), QColor(Qt::red));       // the bottom of the circle

    // Six: only the first four are drawn, the fourth 11 wide at (31, 10).
    const QImage six = compositeOf(6);
    EXPECT_EQ(at(six, 31 + 5.5, 50 - 10 - 5.5), QColor(Qt::magenta));
    // Green is the third participant, cyan and yellow the fifth and sixth, so the picture stops
    // after four.
    EXPECT_TRUE(contains(six, Qt::green));
    EXPECT_FALSE(contains(six, Qt::cyan));
    EXPECT_FALSE(contains(six, Qt::yellow));

    // One: the participant covers the whole picture.
    const QImage one = compositeOf(1);
    EXPECT_EQ(at(one, 25, 25), QColor(Qt::red));
}

// Finds each pure white pixel and checks that it lies well inside the topmost circle covering it.
// A letter that spilled over its circle, or was drawn across a later one, would fail.
TEST_F(ConversationListTest, GroupCompositeInitialsStayInsideTheirOwnCircles)
{
    // Contacts without pictures show their initials, white on the default disc; the group
    // picture under them has no pure white, so every white pixel is a letter.
    const QStringList names[] = {{"Anna", "Berg"}, {"Mia", "Wong"}, {"Omar", "Haddad"}, {"Ken", "Moss"}};
    for (int q = 2; q <= 4; ++q) {
        SCOPED_TRACE(q);
        // Created without pictures, so the accounts have no contact yet; the loop below adds
        // contacts with a name but no icon, which makes the composite fall back to initials.
        const auto g = conversation(QStringLiteral("named%1").arg(q), ConversationIndexGroup, q);
        int i = 0;
        for (const TMessageAccountRecordPtr& account : g->MessageAccountRecordDictionary()) {
            auto person = std::make_shared<TMessagePersonRecord>();
            person->setFirstName(names[i][0]);
            person->setLastName(names[i][1]);
            account->setABPersonRecord(person);
            ++i;
        }
        // Gives plain 32-bit pixels that can be compared directly with an opaque white.
        const QImage composite = SSMessageIndexCell::groupComposite(*g).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(composite.isNull());
        // The circles in pixels (y downwards), in drawing order; a later one lies on top.
        const double W = composite.width();
        struct Circle {
            double cx, cy, r;
        };
        // Diameter, x and y as fractions of the width, from the lower left. For two participants
        // at 100 pixels, 0.53 and 0.1 give a circle 53 wide at 10, which is the 26.5 points at 5
        // of the test above. Three participants use the first three places of the longer table.
        const std::vector<std::array<double, 3>> places =
            q == 2 ? std::vector<std::array<double, 3>>{{0.53, 0.1, 0.1}, {0.3, 0.55, 0.55}}
                   : std::vector<std::array<double, 3>>{{0.47, 0.12, 0.12}, {0.36, 0.52, 0.45}, {0.29, 0.2, 0.6},
                                                        {0.22, 0.62, 0.19}};
        std::vector<Circle> circles;
        for (int k = 0; k < q; ++k) {
            const double d = std::round(places[size_t(k)][0] * W);
            const double x = std::round(places[size_t(k)][1] * W), y = std::round(places[size_t(k)][2] * W);
            // Turns the lower-left corner into a centre with y downwards. For the first of two
            // circles: x = 10 + 26.5 = 36.5 and y = 100 - 10 - 26.5 = 63.5.
            circles.push_back({x + d / 2, W - y - d / 2, d / 2});
        }
        int letters = 0;
        for (int py = 0; py < composite.height(); ++py)
            for (int px = 0; px < composite.width(); ++px) {
                // Letter edges blended with the disc are not pure white and are skipped, so just
                // the solid parts of the letters are judged.
                if (composite.pixel(px, py) != qRgb(255, 255, 255))
                    continue;
                ++letters;
                // The topmost circle at the pixel holds it, well inside its edge.
                const Circle* top = nullptr;
                // Keeps going after a match: circles are listed in drawing order, so the last one
                // containing the pixel is the one on top.
                for (const Circle& c : circles)
                    if (std::hypot(px + 0.5 - c.cx, py + 0.5 - c.cy) < c.r)
                        top = &c;
                // Has to stop the test, because the next line reads through the pointer.
                ASSERT_NE(top, nullptr) << "a letter outside every circle at " << px << "," << py;
                // Letters must keep a tenth of the radius clear: with a radius of 26.5 they have
                // to stay within 23.85 of the centre.
                EXPECT_LT(std::hypot(px + 0.5 - top->cx, py + 0.5 - top->cy), 0.9 * top->r)
                    << "a letter at the edge of its circle at " << px << "," << py;
            }
        // Without a single white pixel the loop above would check nothing and still pass.
        EXPECT_GT(letters, 0) << "the initials are drawn";
    }
}

TEST_F(ConversationListTest, TheDateIsTheWeekdayWithinThisWeekElseTheFullDate)
{
    // Wednesday 9 December 2026, noon UTC; weeks start on Sunday in the en_US locale.
    const double now = 1796817600;
    // Confirms the weekday and date behind the number first, so that a wrong calendar setup fails
    // here and not in the cases.
    ASSERT_EQ(dates::format(now, "EEEE MMM d, yyyy"), QStringLiteral("Wednesday Dec 9, 2026"));
    SSMessageIndexView::setClock([now] { return now; });
    struct Case {
        double time;
        const char* shown;
    };
    // Both ends of the week are tested, including a day in the future. The date 364 days back is
    // exactly 52 weeks earlier, again a Wednesday, so comparing weekdays or week numbers without
    // the year would wrongly show "Wednesday". A time of 0 shows nothing.
    const Case cases[] = {
        {now - 3600, "Wednesday"},
        {now - 3 * 86400, "Sunday"},      // the first day of the week
        {now + 3 * 86400, "Saturday"},    // the last
        {now - 4 * 86400, "Dec 5, 2026"}, // the week before
        {now - 364 * 86400, "Dec 10, 2025"}, // the same week of the year before
        {0, ""},
    };
    for (const Case& c : cases) {
        const auto r = conversation("d", ConversationIndexOneToOne, 1, {}, quint64(c.time));
        r->setReadMessageStatus(1); // its own time, even 0
        list->addIndexiOSSMS(entries({r}));
        EXPECT_EQ(list->cellAtRow(0)->dateText(), QLatin1String(c.shown)) << qint64(c.time);
    }
}

// A WhatsApp broadcast list has one name in the window's list and in the save wizard's two
// lists: the name the user gave it, else the count of its recipients.
TEST_F(ConversationListTest, ABroadcastListHasOneNameInTheListAndInTheSaveWizard)
{
    const struct {
        const char* displayName;
        int recipients;
        const char* name;
    } cases[] = {
        {"Weekly list", 3, "Weekly list"},
        {"", 3, "Recipients: 3"},
        {"", 0, "Recipients: 0"},
    };
    handWindowState({.shownSource = MessageSourceiOSWhatsApp});
    std::vector<TMessageIndexRecordPtr> lists;
    for (const auto& c : cases) {
        // The row index serves as the key. The helper also sets a display name, which the next
        // line replaces, with an empty one in two of the cases.
        lists.push_back(conversation(QString::number(lists.size()), ConversationIndexWhatsAppBroadcast, c.recipients));
        lists.back()->setDisplayName(QString::fromUtf8(c.displayName));
    }
    list->addIndexWhatsappWABusiness(MessageSourceiOSWhatsApp, entries(lists));
    Step2ContactNormalModel step2;
    // Both wizard models get the same records in the same order as the list, so one row number
    // means the same conversation in all three.
    step2.setConversations(entries(lists), SaveFileTXT);
    Step3ContactsModel step3;
    step3.setConversations(QList<TMessageIndexRecordPtr>(lists.begin(), lists.end()), {0, 1, 2}, SaveFileTXT);
    for (int row = 0; row < int(lists.size()); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(list->cellAtRow(row)->GetIndexAddress(), QString::fromUtf8(cases[row].name));
        EXPECT_EQ(step2.data(step2.index(row, Step2ListModel::NameColumn)).toString(), QString::fromUtf8(cases[row].name));
        EXPECT_EQ(step3.data(step3.index(row, Step3ContactsModel::NameColumn)).toString(),
                  QString::fromUtf8(cases[row].name));
    }
    // The window state is held outside the fixture, so the default is put back for the tests that
    // follow.
    handWindowState({});
}

// A cell keeps the key and looks the conversation up when asked. Emptying the store after filling
// therefore blanks the row, although the record itself is still alive in a.
TEST_F(ConversationListTest, RowsOfMissingConversationsDrawNothingAndAnswerEmpty)
{
    const auto a = conversation("a", ConversationIndexOneToOne, 1);
    list->addIndexiOSSMS(entries({a}));
    store.GetMessageIndexList(MessageDBTypeNormal).clear();
    const SSMessageIndexCell* cell = list->cellAtRow(0);
    EXPECT_EQ(cell->GetIndexAddress(), QString());
    EXPECT_EQ(cell->GetIndexText(), QString());
    EXPECT_EQ(cell->GetIndexUnixTime(), 0);
    list->updateTheme();
    // Exactly one row high, so the point sampled below lies in the middle of the blank row.
    list->resize(428, 61);
    QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
    list->render(&image);
    EXPECT_EQ(image.pixelColor(200, 30), QColor(Qt::white)); // no row background either
}

// Here the caller passes keys and the pane finds the records. A key that matches nothing keeps its
// place as a blank row, so the rows after it are not renumbered: a stays in row 2 at 2 x 61 = 122.
TEST_F(ConversationListTest, TheWindowsSeamFillsRowsFromKeysOfTheDisplayedList)
{
    const auto a = conversation("a", ConversationIndexOneToOne, 1);
    const auto b = conversation("b", ConversationIndexOneToOne, 1);
    // Brings a list of its own, separate from the fixture's, so the checks go through pane.list().
    ConversationListPane pane(428);
    pane.addIndex(MessageSourceiOSSMS, {"b", "gone", "a"});
    SSMessageIndexView* shown = pane.list();
    ASSERT_EQ(shown->numberOfRows(), 3);
    EXPECT_EQ(b->CellRowID1(), 0);
    EXPECT_EQ(a->CellRowID1(), 2);
    EXPECT_DOUBLE_EQ(a->CellYPos(), 122);
    EXPECT_EQ(shown->cellAtRow(1)->GetIndexAddress(), QString()); // a key without a conversation: a blank row
    pane.setMessageIndexCellSelect(2);
    EXPECT_EQ(shown->MessageIndexCellSelect(), shown->cellAtRow(2));
    // A row of -1 stands for no selection and clears the one made just before.
    pane.setMessageIndexCellSelect(-1);
    EXPECT_EQ(shown->MessageIndexCellSelect(), nullptr);
}

} // namespace
} // namespace velmor
