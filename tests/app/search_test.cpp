// Search: the query made from the panel, conversation matching, the search panel's pages
// and grids, and the whole road on the application's own objects: a backup read, searched
// for message text and contacts in several scripts, a hit opened with its message flashing
// on a manual clock, the no-hits alert, and the interface lock a running search holds.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/sample_phone.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "model/participant_record.h"
#include "platform/dates.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/search_list_view.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The settings object is one shared instance for the whole process, so a value written by one test
// is still there for the next. That is why the fixture further down resets the keys it touches
// both before and after a test.
commonController& settings() { return commonController::sharedInstance(); }

// The flash timer's clock, ticked by the test.
struct ManualTimer : RepeatingTimer {
    // Starting only records the interval and the callback; no time passes and nothing runs until
    // the test calls tick(). A second start replaces the callback and is counted, so a restart
    // shows even when the timer was already active.
    void start(int ms, std::function<void()> tick) override
    {
        interval = ms;
        fn = std::move(tick);
        active = true;
        ++starts;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    // A stopped timer ignores ticks, as a real one would. The callback may call stop() from inside
    // its own tick: that clears the flag but leaves fn in place, so the function being run is not
    // destroyed under itself.
    void tick()
    {
        if (active)
            fn();
    }
    std::function<void()> fn;
    int interval = 0;
    int starts = 0;
    bool active = false;
};

TEST(SearchQuery, MessageTextAndContactTermsFollowTheQueryKind)
{
    struct Case {
        QString text;
        bool words;
        QString like;       // what the stores wrap in "%"
        QStringList terms;  // the conversation search's terms
    };
    // With words on, each run of blanks acts as one separator: "a   b c" gives the terms a, b and
    // c, joined as "a%%b%%c". Text made of blanks alone splits into two empty terms, which join to
    // a bare "%%". With words off the text goes through unchanged as a single term.
    const Case cases[] = {
        {"red  car", true, "red%%car", {"red", "car"}},
        {"red car", false, "red car", {"red car"}},
        {"a   b c", true, "a%%b%%c", {"a", "b", "c"}},
        {"   ", true, "%%", {"", ""}},
        {"了解 👍", true, "了解%%👍", {"了解", "👍"}},
        {"كيف حالك", false, "كيف حالك", {"كيف حالك"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(searchMessageQuery(c.text, c.words), c.like) << c.text.toStdString();
        EXPECT_EQ(searchContactTerms(c.text, c.words), c.terms) << c.text.toStdString();
    }
}

// A group named "Weekend Trip" with a participant known by two addresses and a contact.
TMessageIndexRecordPtr tripConversation()
{
    // Each call builds a fresh record with its own participant, but the key is "trip" every time.
    // A test that puts several of these in one list has to give the others their own keys.
    auto conversation = std::make_shared<TMessageIndexRecord>();
    conversation->setKey("trip");
    conversation->setDisplayName("Weekend Trip");
    auto participant = std::make_shared<TMessageAccountRecord>();
    participant->setAddresses({"+15550102000", "anna@Example.com"});
    auto person = std::make_shared<TMessagePersonRecord>();
    person->setFirstName("Anna");
    person->setLastName("Berg");
    person->setOrganization("ACME Ltd");
    person->setDepartment("Ρεσεψιόν");
    participant->setABPersonRecord(person);
    conversation->MessageAccountRecordDictionary().insert("1", participant);
    return conversation;
}

TEST(SearchQuery, ConversationsMatchNamesIgnoringCaseAndAddressesExactly)
{
    const TMessageIndexRecordPtr trip = tripConversation();
    struct Case {
        QStringList terms;
        bool match;
    };
    // The terms are alternatives: one match is enough, so {"zzz", "TRIP"} matches through the
    // group's name. Names, organisation and department ignore case, while addresses match as a
    // case-sensitive part, so "anna@Example" is found and "ANNA@EXAMPLE" is not. An empty term
    // must be skipped, since every string contains the empty string.
    const Case cases[] = {
        {{"weekend"}, true},       // the conversation's name, ignoring case
        {{"+1555010"}, true},      // an address
        {{"anna@Example"}, true},
        {{"ANNA@EXAMPLE"}, false}, // addresses are matched case-sensitively
        {{"berg"}, true},          // the contact's names, ignoring case
        {{"acme"}, true},          // organisation
        {{"ρεσεψιόν"}, true},      // department, case folded beyond ASCII
        {{""}, false},             // an empty term matches nothing
        {{"", "zzz"}, false},
        {{"zzz", "TRIP"}, true},   // any term
    };
    for (const Case& c : cases)
        EXPECT_EQ(conversationMatchesTerms(*trip, c.terms), c.match) << c.terms.join('|').toStdString();
}

TEST(SearchQuery, AConversationIsListedOnceAndOnlyWithSomethingToShow)
{
    const TMessageIndexRecordPtr trip = tripConversation();
    // One counted text message is enough to make the trip worth listing. The three records carry
    // the same names, so whatever separates them in the results comes from the message count and
    // the read status, not from the terms.
    trip->IncMessageCount(MessageTypeText);
    auto empty = tripConversation(); // same names, but no message and fully read
    empty->setKey("empty");
    auto listOnly = tripConversation(); // no message in memory: only its list row was read
    listOnly->setKey("listonly");
    // A read status of 1 stands in for messages that are not in memory. Without it this record
    // would look just like the empty one and be dropped.
    listOnly->setReadMessageStatus(1);
    // The number in each entry is the time that the hit reports as "unixtime", and hits keep the
    // order of this list: trip with 300 comes first and listonly follows, with the empty
    // conversation between them left out.
    const MessageIndexSortList list = {{300, "trip", trip}, {200, "empty", empty}, {100, "listonly", listOnly}};

    SearchResultDictionary results;
    searchConversations(list, {"anna", "weekend"}, results);
    ASSERT_EQ(results.count(), 2) << "both terms match the trip: one hit";
    EXPECT_EQ(results.hit(0).value("messageindexrecordkey").toString(), "trip");
    EXPECT_EQ(results.hit(0).value("unixtime").toDouble(), 300);
    EXPECT_EQ(results.hit(1).value("messageindexrecordkey").toString(), "listonly");
}

// ---- the panel and its grid model, on fake roles

struct SearchPanel : ::testing::Test {
    kit::FakeAppServices services;
    SearchListView panel;
    SearchResultDictionary& hits() { return panel.gridModel().searchResultDictionary(); }
    // Reads a cell straight from the grid model, without painting the table. The column is the
    // identifier "1" to "4", not a position, while the row counts hits from 0 in the order they
    // were added.
    QString cell(SearchListGridModel::Grid grid, const char* column, int row = 0)
    {
        return panel.gridModel().objectValue(grid, column, row);
    }
};

TEST_F(SearchPanel, MessageGridShowsNameCutTextAndTimeOrNothingForAVanishedMessage)
{
    kit::ConversationBuilder conversation(services);
    conversation.conversation()->setDisplayName("Layla");
    // The three texts sit around the limit of 36 UTF-16 units, where the moon emoji takes two: 37
    // letters are one too many, 34 + 2 = 36 just fits, and 35 + 2 = 37 would be cut between the
    // emoji's two halves, so only the 35 letters remain.
    const QString longKey = conversation.add({.text = QString(37, 'x'), .time = 1600000000})->Key();
    const QString fitsKey = conversation.add({.text = QString(34, 'y') + "🌙", .time = 1600000060})->Key();
    const QString splitKey = conversation.add({.text = QString(35, 'z') + "🌙", .time = 1600000060})->Key();
    hits().addMessageHit(longKey, 1600000000);
    hits().addMessageHit(fitsKey, 1600000060);
    // No record was ever stored under this key, so row 2 is a hit whose message cannot be looked
    // up. Its cells must come back empty instead of failing.
    hits().addMessageHit("gone", 1600000000);
    hits().addMessageHit(splitKey, 1600000060);
    using G = SearchListGridModel::Grid;
    EXPECT_EQ(cell(G::Message, "1"), "Layla");
    EXPECT_EQ(cell(G::Message, "2"), QString(36, 'x')) << "37 characters show their first 36";
    EXPECT_EQ(cell(G::Message, "2", 1), QString(34, 'y') + "🌙") << "36 UTF-16 units show whole";
    EXPECT_EQ(cell(G::Message, "2", 3), QString(35, 'z')) << "the cut never leaves half an emoji";
    EXPECT_EQ(cell(G::Message, "3"), dates::format(1600000000, "MMM d, yyyy HH:mm:ss"));
    EXPECT_EQ(cell(G::Message, "4"), "");
    for (const char* column : {"1", "2", "3"})
        EXPECT_EQ(cell(G::Message, column, 2), "") << "no record, no columns";
    EXPECT_EQ(cell(G::Contact, "1"), "") << "a message hit has no conversation key";

    // While the store reads messages on demand the hit carries its conversation and text.
    conversation.store().setMessageReadModeVersion(1);
    // The key "gone" is already among the hits, yet this call appends a new one, read below as row
    // 4. There is still no record behind it, so the name comes from the conversation key and the
    // text from the hit itself.
    hits().addMessageHit("gone", 1600000000, "from the database", conversation.key());
    EXPECT_EQ(cell(G::Message, "1", 4), "Layla");
    EXPECT_EQ(cell(G::Message, "2", 4), "from the database");
}

TEST_F(SearchPanel, PagesShowOneResultBoxAndBackEmptiesTitleAndQuery)
{
    // The width of 600 is used again below to work out the centred position of the result box, so
    // the two must change together.
    panel.resize(600, SearchListView::kPanelHeight);
    panel.showPage1Start("Search in SMS");
    panel.showPage1();
    panel.searchEdit()->setText("cake");
    EXPECT_TRUE(panel.searchEdit()->isEnabled());
    // The state while a search runs: the query controls are locked but no result box is shown yet.
    // The box appears only with showPage2, whose argument is true for messages and false for
    // contacts.
    panel.showPage2Start();
    for (QWidget* w : std::initializer_list<QWidget*>{panel.searchEdit(), panel.searchStart(), panel.searchType(),
                                                      panel.searchIn()})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(panel.hasResultBox(true));

    panel.showPage2(true);
    EXPECT_TRUE(panel.hasResultBox(true));
    EXPECT_TRUE(panel.searchEdit()->isHidden());
    EXPECT_FALSE(panel.searchBack()->isHidden());
    // Centred, hanging below Close (bottom-left numbers).
    const QRectF box = bottomLeftFrame(panel.searchMessageGridBox());
    EXPECT_EQ(box.x(), std::round((600 - box.width()) * 0.5));
    // The y axis grows upwards here, so y is the box's lower edge. Adding the box's height gives
    // its upper edge, which lies the height of Close plus 8 below the top of the panel.
    EXPECT_EQ(box.y(), SearchListView::kPanelHeight - box.height() - panel.searchClose()->height() - 8);

    panel.showPage2(false);
    EXPECT_TRUE(panel.hasResultBox(false));
    EXPECT_FALSE(panel.hasResultBox(true)) << "a contact search after a message search shows its box alone";

    // A null title is the way back from results. Unlike the first call with a title, it has to
    // leave both the title and the query text empty and the controls enabled again.
    panel.showPage1Start(QString());
    panel.showPage1();
    EXPECT_EQ(panel.searchTitle()->text(), "");
    EXPECT_EQ(panel.searchEdit()->text(), "");
    EXPECT_FALSE(panel.hasResultBox(false));
    EXPECT_TRUE(panel.searchBack()->isHidden());
    EXPECT_TRUE(panel.searchStart()->isEnabled());
}

// ---- the road on the application's own objects

struct SearchRoad : ::testing::Test {
    // Members are destroyed in reverse order, so the application goes before the data home it
    // works in. Keep this declared above app.
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    // Only a borrowed pointer: the search jobs own the timer once SetUp has handed it over, so it
    // is valid no longer than app.
    ManualTimer* timer = nullptr;
    QStringList alerts;
    // The conversation list's names, newest first: the group, Anna, Sato, Layla, the bank.
    QStringList listed;
    // Turns list rows into names, so {0, 1} gives the group and Anna. A row outside the list
    // yields an empty string instead of a crash, and the comparison that uses it then fails with a
    // readable message.
    QStringList names(std::initializer_list<int> rows)
    {
        QStringList out;
        for (int row : rows)
            out << listed.value(row);
        return out;
    }

    void SetUp() override
    {
        const QString folder = files::systemBackupFolder() + "/phone/";
        QString error;
        ASSERT_TRUE(kit::writeSamplePhoneBackup(folder, {}, &error)) << error.toStdString();
        // Cleared before the application is built, because the shared settings could still say
        // that a search is open from a test that ended early.
        settings().setVar("CONST_inSearchMode", false);
        app = std::make_unique<Application>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. The
        // timer and the alert are both replaced before start(), so no flash runs on real time and
        // alerts are collected as text for the tests to compare.
        auto manual = std::make_unique<ManualTimer>();
        timer = manual.get();
        app->searchJobs().setFlashTimer(std::move(manual));
        app->searchJobs().alert = [this](const QString& text) { alerts << text; };
        app->start();
        kit::clickHistoryRow(c(), "2-" + folder);
        // The interface lock doubles as the sign that reading is over: the click on the history
        // row takes it, and once it is free the five conversations can be listed.
        ASSERT_TRUE(pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)));
        ASSERT_EQ(view()->currentRightViewType(), RightViewIndex);
        listed = kit::listedNames(*app);
        ASSERT_EQ(listed.size(), 5);
    }
    void TearDown() override
    {
        settings().setVar("CONST_inSearchMode", false);
        settings().setVar("NSDictionary_SCROLL_TIMER_FLICKEROBJECT", QVariant());
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    SearchListView* panel() { return view()->myRightView()->mySearchListView(); }
    const SearchResultDictionary& hits() { return panel()->gridModel().searchResultDictionary(); }
    SSMessageIndexView* list() { return app->conversationList().list(); }

    // Types the query, chooses the target and kind, presses Start and waits for the finish.
    void search(const QString& text, bool messages, bool words = true)
    {
        // The tags select the kind of search: for the target 1 is messages and 2 contacts, for the
        // query 1 is separate words and 2 the text as typed. Both are set each time, so nothing
        // carries over from the search before.
        panel()->searchEdit()->setText(text);
        panel()->searchIn()->selectTag(messages ? 1 : 2);
        panel()->searchType()->selectTag(words ? 1 : 2);
        // The spy must exist before the click, or a finish signal could be missed and the wait
        // would run into its 30 seconds. The lock is checked straight after the click, before the
        // queue is pumped, because pumping could already finish the search.
        QSignalSpy done(&app->searchJobs(), &SearchJobs::searchFinished);
        panel()->searchStart()->click();
        ASSERT_TRUE(c().dontClick()) << "a running search holds the interface lock";
        ASSERT_TRUE(pumpMainQueueUntil([&] { return done.count() == 1; }, std::chrono::seconds(30)));
        EXPECT_FALSE(c().dontClick()) << "its finish releases it";
    }
    // Collects one column over all hits of the last search, so the grid passed in has to be the
    // one that search filled.
    QStringList column(SearchListGridModel::Grid grid, const char* col)
    {
        QStringList values;
        for (int row = 0; row < hits().count(); ++row)
            values << panel()->gridModel().objectValue(grid, col, row);
        return values;
    }
};

TEST_F(SearchRoad, MessageAndContactSearchesFindTextInEveryScript)
{
    app->searchJobs().searchClick();
    EXPECT_TRUE(settings().getVar("CONST_inSearchMode", false).toBool());
    EXPECT_EQ(panel()->searchTitle()->text(), "Search in SMS");
    EXPECT_TRUE(view()->myRightView()->buttonSearch()->isHidden());
    using G = SearchListGridModel::Grid;

    struct Case {
        QString query;
        bool messages;
        std::initializer_list<int> rows; // the hits' conversations by their row in the list
        QStringList texts;               // column 2 of a message grid
    };
    // "bring  cake" finds "Great, bring the cake 🎂" because the gap between words matches any
    // text, and "code 4829" finds 482913 because a term may be just the start of a number. Contact
    // hits come in list order, so "anna" gives the group in row 0 before Anna in row 1.
    const Case cases[] = {
        {"bring  cake", true, {1}, {"Great, bring the cake 🎂"}},
        {"運転", true, {0}, {"私が運転します 🚙"}},
        {"مرحبا", true, {3}, {"مرحبا، كيف حالك؟"}},
        {"code 4829", true, {4}, {"Your code is 482913"}},
        {"anna", false, {0, 1}, {}}, // the group holds Anna too
        {"佐藤", false, {0, 2}, {}},
        {"layla@", false, {3}, {}},
    };
    for (const Case& k : cases) {
        search(k.query, k.messages);
        const G grid = k.messages ? G::Message : G::Contact;
        EXPECT_TRUE(panel()->hasResultBox(k.messages)) << k.query.toStdString();
        EXPECT_FALSE(panel()->hasResultBox(!k.messages));
        EXPECT_EQ(column(grid, "1"), names(k.rows)) << k.query.toStdString();
        if (k.messages) {
            EXPECT_EQ(column(grid, "2"), k.texts) << k.query.toStdString();
        }
        // On a string list, contains("") looks for an element that is empty, not for a substring,
        // so this fails only if some hit has no time. The time is column 3 for messages and column
        // 2 for contacts.
        EXPECT_FALSE(column(grid, k.messages ? "3" : "2").contains("")) << "every hit has its time";
        // Back returns to the query page, so every case starts from the same state as the first.
        app->searchJobs().SearchBackClick();
    }
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(SearchRoad, NoHitsAlertNamesTheOtherTargetAndAnEmptyQueryDoesNothing)
{
    app->searchJobs().searchClick();
    search("zzzz", true);
    search("zzzz", false);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], "No results were found in 'Message'.\r\nYou can try research in 'Contact'");
    EXPECT_EQ(alerts[1], "No results were found in 'Contact'.\r\nYou can try research in 'Message'");
    EXPECT_FALSE(panel()->hasResultBox(true));
    EXPECT_FALSE(panel()->searchEdit()->isHidden());
    EXPECT_TRUE(panel()->searchEdit()->isEnabled()) << "back on the query page";
    EXPECT_EQ(panel()->searchEdit()->text(), "zzzz") << "the query stays";

    // A hit of an earlier search is not shown as one of a search that finds nothing.
    search("cake", true);
    ASSERT_EQ(hits().count(), 1);
    // Going back leaves the question of the old hit open: the next search has to clear it itself,
    // which the count of 0 below shows.
    app->searchJobs().SearchBackClick();
    search("zzzz", true);
    EXPECT_EQ(hits().count(), 0);

    panel()->searchEdit()->clear();
    panel()->searchStart()->click();
    EXPECT_FALSE(c().dontClick()) << "an empty query starts nothing";
    EXPECT_TRUE(panel()->searchStart()->isEnabled());
}

TEST_F(SearchRoad, ARunningSearchHoldsTheLockAgainstClicksAndArchivesWaitForIt)
{
    app->searchJobs().searchClick();
    // The file begins with the signature of a ZIP archive but holds nothing readable after it, so
    // it gets as far as being opened and then fails. The inner block closes the file, which writes
    // its bytes to disk before the application reads it.
    const QString archive = home.path() + "/later.vmsb";
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04 not really");
    }
    panel()->searchEdit()->setText("cake");
    QSignalSpy done(&app->searchJobs(), &SearchJobs::searchFinished);
    panel()->searchStart()->click();
    ASSERT_TRUE(c().dontClick());
    EXPECT_FALSE(view()->myRightView()->buttoniOSSMS()->isEnabled());
    // A history click meanwhile is refused; an archive handed over waits in the history.
    HistoryIndexController& h = c().historyIndexController();
    // Remembered before the archive is handed over, so that an unchanged selection proves the
    // archive was only queued. Its history key is "3-" followed by the path, where the phone
    // backup's begins with "2-".
    const QString selected = h.selectedKey();
    c().openArchives({archive});
    EXPECT_EQ(h.selectedKey(), selected) << "nothing is read while the search runs";
    EXPECT_GE(h.historyCellsSort().indexOf("3-" + archive), 0) << "but the archive is in the history";

    // Two waits in order: first the search must finish, then the waiting archive must be selected
    // and the lock free again. The selection alone would not do, since it can change while the
    // file is still being read.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.count() == 1; }, std::chrono::seconds(30)));
    // The lock released, the archive is read.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return h.selectedKey() == "3-" + archive && !c().dontClick(); },
                                   std::chrono::seconds(30)));
    EXPECT_EQ(view()->myLoaderView()->mainLoaderText()->text(), "VMSB File Could Not Be Opened")
        << "a file that is no archive is told as one";
}

TEST_F(SearchRoad, OpeningAHitShowsItsConversationAndFlashesTheMessageFiveTicks)
{
    app->searchJobs().searchClick();
    search("cake", true);
    ASSERT_EQ(hits().count(), 1);
    const QString messageKey = hits().hit(0).value("messagerecordkey").toString();

    QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
    app->searchJobs().SearchMessageGridClick(0);
    EXPECT_FALSE(panel()->searchBack()->isEnabled()) << "the hit's controls wait for the conversation";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    EXPECT_TRUE(panel()->searchBack()->isEnabled());
    EXPECT_EQ(view()->currentRightViewType(), RightViewBubble);
    EXPECT_EQ(view()->myRightView()->contactName()->text(), listed[1]);
    EXPECT_TRUE(RightView::isShown(panel())) << "the panel stays open in search mode";

    // Scrolled to the found bubble and flashing it: pressed, released, pressed, released.
    SSMessageViewController& conversation = app->conversationView();
    // The hit holds only a message key; the record behind it gives the cell key that the
    // conversation view uses for its bubbles. The check for a value above 0 makes sure the message
    // really was laid out as a bubble.
    const TMessageRecordPtr found = c().store(0)->GetMessageRecordList(MessageDBTypeNormal).value(messageKey);
    ASSERT_TRUE(found);
    ASSERT_GT(found->CellKey(), 0u);
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval, 200);
    // An empty optional means that no bubble is pressed, which keeps that state apart from every
    // possible cell key.
    const std::optional<quint64> none;
    const std::optional<quint64> pressed = found->CellKey();
    const std::optional<quint64> expected[] = {pressed, none, pressed, none};
    for (const auto& state : expected) {
        timer->tick();
        EXPECT_EQ(conversation.pressedCellKey(), state);
    }
    EXPECT_TRUE(timer->isActive());
    timer->tick();
    EXPECT_FALSE(timer->isActive()) << "the fifth tick ends the flash";
    EXPECT_FALSE(settings().getVar("NSDictionary_SCROLL_TIMER_FLICKEROBJECT", QVariant()).isValid());
    EXPECT_FALSE(settings().getVar("NSNumber_SCROLL_TIMER_COUNT", QVariant()).isValid());
    EXPECT_FALSE(conversation.cellAt(qsizetype(found->CellKey()))->pressed());

    // The same hit again: the bubbles only scroll and flash, nothing is read again.
    const int starts = timer->starts;
    app->searchJobs().SearchMessageGridClick(0);
    pumpMainQueue();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(timer->starts, starts + 1);

    // Hovering a hit while the bubbles show does nothing.
    app->searchJobs().SearchMessageGridRowEntered(0);
    EXPECT_EQ(settings().getVar("NSDictionary_SCROLL_TIMER_FLICKEROBJECT", QVariant()).toMap().value("type"),
              "message");

    // A flash started again while the bubble shows pressed still ends with it released.
    timer->tick();
    ASSERT_EQ(conversation.pressedCellKey(), pressed);
    app->searchJobs().SearchMessageGridClick(0);
    pumpMainQueue();
    // If each tick merely flipped the current state, starting from pressed would give released,
    // pressed, released, pressed and end wrongly pressed. The restart has to begin its count
    // afresh, so that all five ticks run and the last leaves the bubble released.
    for (int i = 0; i < 5; ++i)
        timer->tick();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(conversation.pressedCellKey(), none);
    EXPECT_FALSE(conversation.cellAt(qsizetype(found->CellKey()))->pressed());
}

TEST_F(SearchRoad, HoveringAHitOverTheListPointsAtItsConversation)
{
    app->searchJobs().searchClick();
    search("佐藤", false);
    ASSERT_EQ(hits().count(), 2);
    // The second hit is the one-to-one conversation, third in the list.
    const QString key = hits().hit(1).value("messageindexrecordkey").toString();
    // Looks the row up by conversation key, because the hit's index (1) and its list row (2)
    // differ. It gives -1 when no row has the key, which the next check catches.
    const int row = [&] {
        for (int i = 0; i < list()->numberOfRows(); ++i)
            if (list()->cellAtRow(i)->MessageIndexRecordKey() == key)
                return i;
        return -1;
    }();
    ASSERT_GE(row, 0);
    app->searchJobs().SearchContactGridRowEntered(1);
    const QVariantMap flicker = settings().getVar("NSDictionary_SCROLL_TIMER_FLICKEROBJECT", QVariant()).toMap();
    EXPECT_EQ(flicker.value("type"), "messageindex");
    // The flash object stores the y position of the row in the list, so it must agree with the
    // list's own layout and not with the row in the result grid.
    EXPECT_EQ(flicker.value("CellYPos").toDouble(), list()->cellFrameAtRow(row).y());
    // Pressed on ticks 1 and 3, released on 2 and 4, and left alone at the end.
    SSMessageIndexCell* cell = list()->cellAtRow(row);
    const bool states[] = {true, false, true, false};
    for (bool state : states) {
        timer->tick();
        EXPECT_EQ(list()->MessageIndexCellPress() == cell, state);
    }
    timer->tick();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(list()->MessageIndexCellPress(), nullptr);

    // Opening a contact hit drops any flash object and shows the conversation.
    QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
    app->searchJobs().SearchContactGridClick(1);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    EXPECT_EQ(view()->myRightView()->contactName()->text(), listed[2]);
    EXPECT_FALSE(settings().getVar("NSDictionary_SCROLL_TIMER_FLICKEROBJECT", QVariant()).isValid());

    // Close leaves search mode and brings the Search control back over the list.
    app->searchJobs().SearchListCloseClick();
    // The default is true on purpose: if the setting were missing instead of set to false, this
    // check would fail.
    EXPECT_FALSE(settings().getVar("CONST_inSearchMode", true).toBool());
    EXPECT_FALSE(RightView::isShown(panel()));
}

} // namespace
