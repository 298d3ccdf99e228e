// The save and print wizard's window: step 1's option groups by output type, Next by
// step and type, the message-source cells by history row, the step-2 list area, the
// first choice of a list, and the hand-off of the last step to the writers.
#include "app_test_support.h"
#include "../ui/shell/shell_test_support.h"
#include "kit/fake_app_services.h"
#include "kit/main_queue.h"

#include "app/application.h"
#include "app/save_option_controller.h"
#include "kit/window_steps.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/shell/appkit_geometry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

struct RecordingHandOff : WizardHandOff {
    QStringList calls;
    const ChosenConversations* chosen = nullptr;
    void setChosenConversations(const ChosenConversations* c) override
    {
        chosen = c;
        calls << "chosen";
    }
    void copyMessageToFile(int type) override { calls << QStringLiteral("file %1").arg(type); }
    void copyMessageToPrinter() override { calls << "printer"; }
};

struct WizardFixture : kit::ControllerFixture {
    kit::FakeAppServices services; // the reading job's progress and stores
    RecordingHandOff handOff;
    SaveOptionController wizard{*controller, handOff};
    SaveOptionView* v() { return wizard.mySaveOptionView(); }
    // A click on a row of the file-type matrix, as the user's click reaches it.
    void clickFileType(int row) { v()->RadioBoxFiletype->cell(row)->click(); }
    // Runs the event loop until the step's reading job has finished.
    bool step2Finished()
    {
        return pumpMainQueueUntil([this] { return !wizard.jobs().running(); }, std::chrono::seconds(30));
    }
};

bool shown(const QWidget* w) { return !w->isHidden(); }

} // namespace

// Step 1 by output type: which option groups show and what the logo label reads, for
// each way of reaching the type (opening to print, or saving and clicking a row).
TEST(SaveWizardStep1, OptionGroupsFollowTheOutputType)
{
    struct Case {
        bool print;
        int row; // -1: as opened
        SaveFileType type;
        bool attachments, font, split;
        const char* logo;
    };
    const Case cases[] = {
        {false, -1, SaveFileVMSB, true, false, false, nullptr},
        {false, 1, SaveFileTXT, false, false, false, nullptr},
        {false, 2, SaveFilePDF, true, true, true, "(Display Velmor logo on PDF file)"},
        {false, 3, SaveFileAttachments, false, false, false, nullptr},
        {false, 0, SaveFileVMSB, true, false, false, nullptr},
        {true, -1, SaveFilePrinter, true, true, false, "(Display Velmor logo)"},
    };
    WizardFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "print " << c.print << " row " << c.row);
        f.wizard.open(c.print);
        if (c.row >= 0)
            f.clickFileType(c.row);
        SaveOptionView* v = f.v();
        EXPECT_EQ(f.wizard.CurrentSaveFileType(), c.type);
        EXPECT_EQ(shown(v->ButtonIgnoreMMS), c.attachments);
        EXPECT_EQ(shown(v->TextIgnoreMMS), c.attachments);
        for (QWidget* w : {static_cast<QWidget*>(v->sliderPDFFintSize), static_cast<QWidget*>(v->textPDFFontSize),
                           static_cast<QWidget*>(v->ButtonVelmorLogo), static_cast<QWidget*>(v->TextVelmorLogo),
                           static_cast<QWidget*>(v->textPDFFontSizeN[3])})
            EXPECT_EQ(shown(w), c.font);
        EXPECT_EQ(shown(v->RadioBoxSaveToFile), c.split);
        EXPECT_EQ(shown(v->textSaveToFile), c.split);
        if (c.logo) {
            EXPECT_EQ(v->TextVelmorLogo->text(), c.logo);
        }
        EXPECT_EQ(shown(v->RadioBoxFiletype), !c.print);
        EXPECT_EQ(shown(v->RadioBoxPrint), c.print);
        EXPECT_TRUE(shown(v->BoxStep1));
        EXPECT_FALSE(shown(v->BoxStep2));
        EXPECT_FALSE(shown(v->BoxStep3));
        EXPECT_FALSE(v->mySegmentedControl->isSegmentEnabled(2)) << "step 3 waits for a choice in step 2";
    }
}

// The options keep what the user chose across openings, and reach the writers; the output
// type is set anew by each opening (saving starts at the archive again).
TEST(SaveWizardStep1, OptionsOutliveTheWindowAndReachTheWriters)
{
    WizardFixture f;
    f.wizard.open(false);
    f.clickFileType(2);
    f.v()->ButtonIgnoreMMS->click();
    f.v()->ButtonVelmorLogo->click();
    f.v()->sliderPDFFintSize->setValue(0);
    f.v()->RadioBoxSaveToFile->cell(2)->click();
    f.wizard.close();

    f.wizard.open(false);
    EXPECT_EQ(f.wizard.CurrentSaveFileType(), SaveFileVMSB);
    EXPECT_TRUE(f.v()->RadioBoxFiletype->cell(0)->isChecked());
    EXPECT_EQ(f.v()->RadioBoxFiletype->cell(0)->text(), "Save to VMSB (.vmsb)");
    const ExportOptions o = f.wizard.options();
    EXPECT_TRUE(o.leaveOutAttachments);
    EXPECT_TRUE(o.logo);
    EXPECT_EQ(o.fontSizeSliderPosition, 0);
    EXPECT_EQ(o.split, ConversationSplitMonth);

    // The print choice sits where the archive row's top is, and a click on it keeps printing.
    f.wizard.open(true);
    const QRectF files = bottomLeftFrame(f.v()->RadioBoxFiletype);
    EXPECT_EQ(bottomLeftFrame(f.v()->RadioBoxPrint).topLeft(), QPointF(files.x(), topOf(files) - 26));
    f.v()->RadioBoxPrint->cell(0)->click();
    EXPECT_EQ(f.wizard.CurrentSaveFileType(), SaveFilePrinter);
}

TEST(SaveWizardNavigation, NextTitleByStepAndType)
{
    struct Case {
        int step;
        SaveFileType type;
        const char* title;
    };
    const Case cases[] = {
        {0, SaveFileVMSB, "Next"},       {0, SaveFilePrinter, "Next"}, {1, SaveFileVMSB, "Save"},
        {1, SaveFileTXT, "Next"},        {1, SaveFilePrinter, "Next"}, {2, SaveFileTXT, "Save"},
        {2, SaveFilePDF, "Save"},        {2, SaveFileAttachments, "Save"},
        {2, SaveFilePrinter, "Start Print"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextButtonTitle(c.step, c.type), c.title) << c.step << " " << c.type;
}

TEST(SaveWizardSources, CellsByHistoryRow)
{
    const QStringList phone{"SMS", "WhatsApp", "WABusiness"};
    const SourceCheck phoneCheck{.sms = true, .whatsApp = true, .business = true};
    const SourceCheck messengerCheck{.messenger = true};
    struct Case {
        const char* what;
        int row;
        SourceCheck check;
        QStringList titles;
        QList<int> tags;
    };
    const Case cases[] = {
        {"backup", HistoryIndexCellBackup, phoneCheck, phone, {0, 1, 2}},
        {"connected iPhone", HistoryIndexCelliDevice, phoneCheck, phone, {0, 1, 2}},
        {"phone archive", HistoryIndexCellArchive, phoneCheck, phone, {0, 1, 2}},
        {"Facebook row", HistoryIndexCellFacebook, messengerCheck, {"Messenger"}, {3}},
        {"Facebook archive", HistoryIndexCellArchive, messengerCheck, {"Messenger"}, {3}},
        {"archive with no source", HistoryIndexCellArchive, {}, {}, {}},
        {"no row", HistoryIndexCellNone, phoneCheck, {}, {}},
    };
    for (const Case& c : cases) {
        const SourceCells cells = messageSourceCells(c.row, c.check);
        EXPECT_EQ(cells.titles, c.titles) << c.what;
        EXPECT_EQ(cells.tags, c.tags) << c.what;
    }
}

// The list area of step 2: one list 669 wide without deleted reading or for Messenger,
// else the normal and the deleted list 330 wide side by side; the busy boxes at their
// lists' origins and the notes under their lists' right ends.
TEST(SaveWizardStep2, ListAreaWidthByDeletedReadingAndSource)
{
    struct Case {
        bool deletedReading;
        MessageSourceType source;
        int normalWidth;
        bool deletedShown;
    };
    const Case cases[] = {
        {false, MessageSourceiOSSMS, 669, false},
        {true, MessageSourceMessenger, 669, false},
        {true, MessageSourceiOSSMS, 330, true},
        {true, MessageSourceiOSWABusiness, 330, true},
    };
    WizardFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deletedReading << " source " << c.source);
        kit::ScopedSetting reading("NSNumber_READ_DELETEDMESSAGE", c.deletedReading);
        f.controller->setCurrentMessageSourceCopy(c.source);
        f.wizard.open(false);
        f.wizard.ShowBoxStep2Normal_ThreadStart();
        SaveOptionView* v = f.v();
        const QRectF normal = bottomLeftFrame(v->Step2ContactNormal);
        EXPECT_EQ(normal.size(), QSizeF(c.normalWidth, 382));
        EXPECT_EQ(bottomLeftFrame(v->Step2BoxLoaderNormal), normal);
        const QRectF note = bottomLeftFrame(v->Step2NoteNormal);
        EXPECT_EQ(note.x() + note.width(), normal.x() + normal.width()) << "the note ends where its list ends";
        EXPECT_EQ(note.y(), normal.y() - 24);
        EXPECT_EQ(bottomLeftFrame(v->ButtonStep2ContactNormalSelectAll).x(), normal.x());
        EXPECT_EQ(shown(v->Step2BoxLoaderDeleted), c.deletedShown);
        if (c.deletedShown) {
            const QRectF deleted = bottomLeftFrame(v->Step2ContactDelete);
            EXPECT_EQ(deleted.size(), QSizeF(330, 382));
            EXPECT_GE(deleted.x(), normal.x() + normal.width()) << "side by side";
            EXPECT_EQ(bottomLeftFrame(v->Step2BoxLoaderDeleted), deleted);
            EXPECT_TRUE(shown(v->Step2BoxLoaderDeleted->action()));
            EXPECT_FALSE(v->Step2BoxLoaderDeleted->action()->isEnabled()) << "Start waits for the list's finish";
        }
        ASSERT_TRUE(f.step2Finished());
        if (c.deletedShown) {
            EXPECT_TRUE(v->Step2BoxLoaderDeleted->action()->isEnabled());
        }
    }
}

// The first choice: the conversation open in the main window is chosen by its key only
// while the wizard lists the source and list the window shows; otherwise none is named
// (every row, or the first row when printing).
TEST(SaveWizardStep2, FirstChoiceTakesTheOpenConversationOnlyFromTheShownList)
{
    struct Case {
        const char* what;
        SaveFileType type;
        bool showsConversation;
        MessageSourceType wizardSource;
        MessageDBType wizardList;
        const char* expected;
    };
    const Case cases[] = {
        {"text, conversation open", SaveFileTXT, true, MessageSourceiOSSMS, MessageDBTypeNormal, "c7"},
        {"PDF, list shown", SaveFilePDF, false, MessageSourceiOSSMS, MessageDBTypeNormal, ""},
        {"attachments, other source", SaveFileAttachments, true, MessageSourceiOSWhatsApp, MessageDBTypeNormal, ""},
        {"text, deleted list in the wizard", SaveFileTXT, true, MessageSourceiOSSMS, MessageDBTypeDeleted, ""},
        {"print, open", SaveFilePrinter, true, MessageSourceiOSSMS, MessageDBTypeNormal, "c7"},
        {"print, list shown with a row selected", SaveFilePrinter, false, MessageSourceiOSSMS, MessageDBTypeNormal,
         "c7"},
        {"print, other source", SaveFilePrinter, true, MessageSourceiOSWABusiness, MessageDBTypeNormal, ""},
        {"archive", SaveFileVMSB, true, MessageSourceiOSSMS, MessageDBTypeNormal, ""},
    };
    for (const Case& c : cases) {
        OpenConversationFacts facts;
        facts.type = c.type;
        facts.showsConversation = c.showsConversation;
        facts.shownSource = MessageSourceiOSSMS;
        facts.shownList = MessageDBTypeNormal;
        facts.wizardSource = c.wizardSource;
        facts.wizardList = c.wizardList;
        facts.selectedKey = "c7";
        EXPECT_EQ(openConversationKey(facts), c.expected) << c.what;
    }
}

// Next in step 2 of an archive writes at once; in step 3 it hands the step-3 table to the
// writers, then the writer of the type or the printer.
TEST(SaveWizardNavigation, LastStepHandsOverToTheWriters)
{
    struct Case {
        bool print;
        int row;
        int segment;
        QStringList calls;
    };
    const Case cases[] = {
        {false, 0, 1, {"file 0"}},
        {false, 0, 2, {}},
        {false, 1, 2, {"chosen", "file 1"}},
        {false, 2, 2, {"chosen", "file 2"}},
        {false, 3, 2, {"chosen", "file 3"}},
        {true, -1, 2, {"chosen", "printer"}},
    };
    WizardFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " segment " << c.segment);
        f.handOff.calls.clear();
        f.wizard.open(c.print);
        if (c.row >= 0)
            f.clickFileType(c.row);
        f.v()->mySegmentedControl->setSelectedSegment(c.segment);
        f.wizard.NextButtonClick();
        EXPECT_EQ(f.handOff.calls, c.calls);
        if (c.calls.contains("chosen")) {
            EXPECT_EQ(f.handOff.chosen, f.wizard.chosenConversations());
        }
    }
}

namespace {

// The application on the sample phone's backup, its list read; the wizard as the window
// opens it, its writers answered into a temporary folder.
struct SaveWizardRoad : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    QTemporaryDir out;
    QString rowKey; // the backup's history row
    struct FolderDesktop : SaveDesktop {
        QString folder;
        QStringList revealed;
        QString chooseFolder(const QString&, QWidget*) override { return folder; }
        void revealItems(const QStringList& paths) override { revealed << paths; }
        void runAlert(const QString&, const QString&, const QString&, QWidget*) override {}
    } desktop;

    void SetUp() override
    {
        QString error;
        const QString backup = kit::addSamplePhoneBackup("plain", {}, &error);
        ASSERT_FALSE(backup.isEmpty()) << error.toStdString();
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        app = std::make_unique<Application>();
        app->readingJobs().alert = [](const QString&, const QString&) {};
        app->start();
        desktop.folder = out.path();
        app->saveDispatcher().setDesktop(&desktop);
        rowKey = "2-" + backup;
        kit::clickHistoryRow(c(), rowKey);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !c().dontClick(); }, std::chrono::seconds(60)));
    }
    void TearDown() override
    {
        if (app)
            app->saveDispatcher().setDesktop(nullptr);
    }
    MainWindowController& c() { return app->controller(); }
    SaveOptionController& wizard() { return app->saveWizard(); }
    SaveOptionView* v() { return wizard().mySaveOptionView(); }
    // The Print | Save control under the list, as a click reaches it.
    void clickPrintOrSave(int segment) { Q_EMIT c().view()->printAndCopyButton()->clicked(segment); }
    bool next()
    {
        QTest::mouseClick(v()->NextButton, Qt::LeftButton);
        return pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); });
    }
    void openConversation(int row)
    {
        SSMessageIndexView* list = app->conversationList().list();
        QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
        QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(row).center().toPoint());
        ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    }
    QStringList chosenNames()
    {
        QStringList names;
        const Step2ContactNormalModel& m = wizard().step2NormalModel();
        for (int row : m.selectedRows())
            names << m.nameAt(row);
        return names;
    }
};

} // namespace

// The Save segment opens the wizard for saving, Print for printing; the open conversation
// is chosen first only while the wizard lists the source the window shows.
TEST_F(SaveWizardRoad, FirstChoiceIsTheOpenConversationOfTheShownSourceOnly)
{
    openConversation(1); // "Anna Berg"
    clickPrintOrSave(1);
    ASSERT_FALSE(wizard().saveOptionWindow()->isHidden());
    EXPECT_EQ(wizard().CurrentSaveFileType(), SaveFileVMSB);
    v()->RadioBoxFiletype->cell(SaveFileTXT)->click();
    ASSERT_TRUE(next());
    EXPECT_EQ(chosenNames(), QStringList{"Anna Berg"});
    EXPECT_EQ(v()->Step2Text->text(), "1 Contact Selected");
    EXPECT_TRUE(v()->NextButton->isEnabled());
    EXPECT_TRUE(v()->mySegmentedControl->isSegmentEnabled(2));

    // Another source in the wizard: the window's open conversation names nothing there.
    QTest::mouseClick(v()->RadioBoxMessageSource->cell(1), Qt::LeftButton, {}, QPoint(8, 10));
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); }));
    EXPECT_EQ(c().state().savedSource, MessageSourceiOSWhatsApp);
    EXPECT_EQ(c().state().shownSource, MessageSourceiOSSMS) << "the window keeps showing its source";
    EXPECT_TRUE(chosenNames().isEmpty()) << "the sample phone keeps no WhatsApp chats";
    EXPECT_EQ(v()->Step2Text->text(), "No Contact Selected!");
    EXPECT_FALSE(v()->NextButton->isEnabled());

    // Back to SMS: the open conversation again; printing takes it too.
    QTest::mouseClick(v()->RadioBoxMessageSource->cell(0), Qt::LeftButton, {}, QPoint(8, 10));
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); }));
    EXPECT_EQ(chosenNames(), QStringList{"Anna Berg"});
    clickPrintOrSave(0);
    EXPECT_EQ(wizard().CurrentSaveFileType(), SaveFilePrinter);
    ASSERT_TRUE(next());
    EXPECT_EQ(chosenNames(), QStringList{"Anna Berg"});
    EXPECT_TRUE(v()->Step2ContactNormal->radioCells()) << "printing takes one conversation";
}

// Return in the wizard presses its default button, as in a dialog, and only while that
// button can be pressed.
TEST_F(SaveWizardRoad, ReturnPressesNextWhileItIsEnabled)
{
    openConversation(1); // "Anna Berg"
    clickPrintOrSave(1);
    v()->RadioBoxFiletype->cell(SaveFileTXT)->click();
    // A control that takes no Return hands it to the window.
    QTest::keyClick(v()->RadioBoxFiletype->cell(SaveFileTXT), Qt::Key_Return);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); }));
    ASSERT_FALSE(v()->BoxStep2->isHidden());
    EXPECT_EQ(chosenNames(), QStringList{"Anna Berg"});

    // Nothing chosen: Next is disabled and Return leaves the wizard on step 2.
    for (int i = 0; i < 2 && !chosenNames().isEmpty(); ++i)
        v()->ButtonStep2ContactNormalSelectAll->click();
    ASSERT_FALSE(v()->NextButton->isEnabled());
    QTest::keyClick(v()->Step2ContactNormal, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(v()->BoxStep2->isHidden());
    EXPECT_TRUE(v()->BoxStep3->isHidden());
}

// The wizard as the keyboard drives it: each step's lists take the focus by Tab and by a
// click and scroll by their keys; Tab walks a step's controls in the order they stand (a
// list, then the button under it); Escape closes the wizard at every step, step 2 included,
// whose read disabled every control and so took the focus from all of them.
TEST_F(SaveWizardRoad, KeysReachTheListsAndEscapeClosesEveryStep)
{
    QWidget* window = wizard().saveOptionWindow();
    const auto focused = [] { return QApplication::focusWidget(); };
    // A key as the keyboard sends it: to the control holding the focus, else to the window.
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = focused() && window->isAncestorOf(focused()) ? focused() : window;
        QTest::keyClick(target, k, modifiers);
        pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); });
    };
    // The controls Tab reaches, one press each, until it comes back to where it started.
    const auto tabWalk = [&] {
        QList<QWidget*> walk{focused()};
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab);
            if (focused() == walk.first())
                break;
            walk << focused();
        }
        return walk;
    };
    const auto open = [&] {
        clickPrintOrSave(1);
        QApplication::setActiveWindow(window);
        EXPECT_EQ(focused(), v()->RadioBoxFiletype->cell(SaveFileVMSB)) << "the keys start at the output type";
        key(Qt::Key_Down);
        EXPECT_EQ(wizard().CurrentSaveFileType(), SaveFileTXT);
        key(Qt::Key_Return);
        EXPECT_FALSE(v()->BoxStep2->isHidden());
    };
    // A list made short enough to scroll: Page Down and End move it down, Home back, Up a row.
    const auto scrolls = [&](WizardTable* list) {
        list->resize(list->width(), 60);
        QApplication::processEvents();
        QScrollBar* bar = list->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the list is short enough to scroll";
        key(Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), std::min(bar->pageStep(), bar->maximum())) << "Page Down moves a page";
        key(Qt::Key_Home);
        EXPECT_EQ(bar->value(), 0) << "Home";
        key(Qt::Key_End);
        EXPECT_EQ(bar->value(), bar->maximum()) << "End";
        key(Qt::Key_Up);
        EXPECT_LT(bar->value(), bar->maximum()) << "Up";
        key(Qt::Key_Home);
    };

    // Step 2: when its read is done the conversations take the keys; Tab walks the list, the
    // button under it, Next, the step shown and the source chosen.
    open();
    ASSERT_EQ(focused(), v()->Step2ContactNormal);
    const QList<QWidget*> step2{v()->Step2ContactNormal, v()->ButtonStep2ContactNormalSelectAll, v()->NextButton,
                                v()->mySegmentedControl->segment(1), v()->RadioBoxMessageSource->cell(0)};
    EXPECT_EQ(tabWalk(), step2);
    EXPECT_EQ(focused(), v()->Step2ContactNormal) << "and round to the list again";
    scrolls(v()->Step2ContactNormal);
    key(Qt::Key_Escape);
    EXPECT_TRUE(window->isHidden()) << "Escape closes step 2";

    // Step 3 by Return from the list; Tab walks the three columns, each list before its button.
    open();
    key(Qt::Key_Return);
    ASSERT_FALSE(v()->BoxStep3->isHidden());
    v()->NextButton->setFocus();
    const QList<QWidget*> step3{v()->NextButton,     v()->mySegmentedControl->segment(2),
                                v()->Step3Contacts,  v()->Step3Days,
                                v()->Step3DaysSelectAll, v()->Step3Messages,
                                v()->Step3MessagesSelectAll};
    EXPECT_EQ(tabWalk(), step3);
    // A click gives a list the focus as well.
    WizardTable* messages = v()->Step3Messages;
    QTest::mouseClick(messages->viewport(), Qt::LeftButton, {},
                      messages->visualRect(messages->model()->index(0, 2)).center());
    EXPECT_EQ(focused(), messages);
    scrolls(messages);
    key(Qt::Key_Escape);
    EXPECT_TRUE(window->isHidden()) << "Escape closes step 3";
}

// Step 3 takes the keys at its first list, not at Save (which a Return would press with no
// sign); a button with the focus shows the mark the lists show, however the focus came.
TEST_F(SaveWizardRoad, StepThreeOpensOnItsFirstListAndTheFocusShows)
{
    QWidget* window = wizard().saveOptionWindow();
    clickPrintOrSave(1);
    QApplication::setActiveWindow(window);
    v()->RadioBoxFiletype->cell(SaveFileTXT)->click();
    ASSERT_TRUE(next());
    ASSERT_TRUE(next()); // the click gives Next the focus, as a click gives a button
    ASSERT_FALSE(v()->BoxStep3->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), v()->Step3Contacts);

    const QColor mark = window->palette().color(QPalette::Active, QPalette::Highlight);
    const auto edge = [](QWidget* w) {
        const QImage image = w->grab().toImage();
        return image.pixelColor(1, image.height() / 2);
    };
    for (QPushButton* button : {v()->NextButton, v()->Step3DaysSelectAll, v()->Step3MessagesSelectAll}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_NE(edge(button), mark) << "no mark without the focus";
        button->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(edge(button), mark);
    }
}

// The wizard opens inside the available area of the screen, also when the window system
// had put it partly below the screen's end.
TEST_F(SaveWizardRoad, TheWizardOpensInsideTheScreensAvailableArea)
{
    QWidget* window = wizard().saveOptionWindow();
    const QRect available = c().view()->window()->screen()->availableGeometry();
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        window->hide();
        window->move(available.left() + 40, available.bottom() - window->height() / 2);
        clickPrintOrSave(1);
        const QRect frame = window->frameGeometry();
        EXPECT_GE(frame.left(), available.left());
        EXPECT_LE(frame.right(), available.right());
        EXPECT_GE(frame.top(), available.top());
        if (frame.height() <= available.height())
            EXPECT_LE(frame.bottom(), available.bottom());
        else
            EXPECT_EQ(frame.top(), available.top()) << "its title bar stays on the screen";
    }
}

// An archive takes every source and every conversation: ticked check boxes that stay
// ticked after a click, the list refusing clicks, Save in step 2.
TEST_F(SaveWizardRoad, ArchiveTakesEverything)
{
    clickPrintOrSave(1);
    ASSERT_TRUE(next());
    const ButtonMatrix* m = v()->RadioBoxMessageSource;
    ASSERT_EQ(m->cellCount(), 3);
    EXPECT_EQ(m->kind(), ButtonMatrix::CellKind::Check);
    QTest::mouseClick(m->cell(0), Qt::LeftButton, {}, QPoint(8, 10));
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !wizard().jobs().running() && !c().dontClick(); }));
    for (int i = 0; i < m->cellCount(); ++i)
        EXPECT_TRUE(m->cell(i)->isChecked()) << i;
    EXPECT_EQ(v()->NextButton->text(), "Save");
    EXPECT_EQ(v()->Step2NoteNormal->text(), "Copy All Messages");
    EXPECT_TRUE(v()->ButtonStep2ContactNormalSelectAll->isHidden());
    EXPECT_EQ(chosenNames().size(), 5);
    QTest::mouseClick(v()->Step2ContactNormal->viewport(), Qt::LeftButton, {},
                      v()->Step2ContactNormal->visualRect(v()->Step2ContactNormal->model()->index(2, 1)).center());
    EXPECT_EQ(chosenNames().size(), 5) << "a click changes nothing";
    EXPECT_FALSE(v()->mySegmentedControl->isSegmentEnabled(2));
}

// Step 3 on a phone whose conversations were listed without their messages: each row shows
// its count in the database at once; selecting one reads its messages first, under the
// interface lock and on the general busy box, before its days are listed; a history click
// meanwhile is refused; the count read matches the one shown before; a second visit reads
// nothing.
TEST_F(SaveWizardRoad, StepThreeReadsAListedConversationWhenSelected)
{
    clickPrintOrSave(1);
    v()->RadioBoxFiletype->cell(SaveFileTXT)->click();
    ASSERT_TRUE(next());
    ASSERT_TRUE(next());
    const Step3ContactsModel& contacts = wizard().step3ContactsModel();
    ASSERT_EQ(contacts.rowCount(), 5);
    const auto chosen = [&](int row) {
        return contacts.data(contacts.index(row, Step3ContactsModel::ChosenColumn)).toString();
    };
    ASSERT_TRUE(pumpMainQueueUntil([&] {
        for (int row = 0; row < contacts.rowCount(); ++row)
            if (chosen(row).isEmpty())
                return false;
        return true;
    })) << "every conversation shows a count";
    const int row = 2;
    const TMessageIndexRecordPtr conversation = contacts.conversationAt(row);
    ASSERT_EQ(conversation->ReadMessageStatus(), 1) << "only its list row was read";
    const QString counted = chosen(row);
    const TMessageIndexRecordPtr first = contacts.conversationAt(0);

    WizardTable* table = v()->Step3Contacts;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    EXPECT_TRUE(wizard().step3Selection().busy());
    EXPECT_TRUE(c().dontClick()) << "the main window takes no click while the store is filled";
    EXPECT_TRUE(v()->BoxStep3->isHidden());
    EXPECT_FALSE(v()->BoxLoader->isHidden());
    EXPECT_FALSE(v()->BoxLoader->bar()->isHidden());
    EXPECT_EQ(contacts.selectedRow(), 0) << "nothing is listed for it before its messages are in";
    EXPECT_EQ(wizard().step3DaysModel().conversation(), first);
    const InterfaceLock::Hold hold = c().lockHolder();
    kit::clickHistoryRow(c(), rowKey);
    EXPECT_EQ(c().lockHolder(), hold) << "the row's store is not cleared under the read";

    ASSERT_TRUE(pumpMainQueueUntil([&] { return !wizard().step3Selection().busy() && !c().dontClick(); }));
    EXPECT_EQ(conversation->ReadMessageStatus(), 0);
    EXPECT_EQ(contacts.selectedRow(), row);
    EXPECT_FALSE(v()->BoxStep3->isHidden());
    EXPECT_TRUE(v()->BoxLoader->isHidden());
    const Step3DaysModel& days = wizard().step3DaysModel();
    ASSERT_GT(days.rowCount(), 0);
    EXPECT_EQ(days.selectedCount(), days.rowCount());
    const Step3MessagesModel& messages = wizard().step3MessagesModel();
    EXPECT_EQ(messages.selectedCount(), messages.rowCount());
    EXPECT_EQ(QString::number(messages.rowCount()), counted) << "the database's count was the read's";
    EXPECT_EQ(chosen(row), counted);

    // Back to the first and again: read once.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    EXPECT_FALSE(wizard().step3Selection().busy());
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(contacts.selectedRow(), row);
}

// Text files of the chosen messages only: one day of a conversation unticked in step 3
// leaves its messages out of the file the writer makes.
TEST_F(SaveWizardRoad, TextFilesHoldWhatStepThreeChose)
{
    clickPrintOrSave(1);
    v()->RadioBoxFiletype->cell(SaveFileTXT)->click();
    ASSERT_TRUE(next());
    EXPECT_EQ(chosenNames().size(), 5) << "the list shown: every conversation";
    ASSERT_TRUE(next());
    ASSERT_FALSE(v()->BoxStep3->isHidden());
    EXPECT_EQ(v()->NextButton->text(), "Save");
    EXPECT_EQ(v()->Step3Text3->text(), "5 Contacts");
    // The first conversation: every message unticked.
    QTest::mouseClick(v()->Step3MessagesSelectAll, Qt::LeftButton);
    EXPECT_EQ(v()->Step3Text2->text(), "No Message Selected!");
    ASSERT_TRUE(next());
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !desktop.revealed.isEmpty(); }));
    QMap<QString, QString> texts;
    for (const QString& p : desktop.revealed) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            texts.insert(QFileInfo(p).completeBaseName(), QString::fromUtf8(f.readAll()));
    }
    EXPECT_TRUE(texts.contains("Anna Berg"));
    EXPECT_FALSE(texts.value("Weekend trip").contains("Who is driving")) << "its messages were all unticked";
    EXPECT_TRUE(wizard().saveOptionWindow()->isHidden()) << "the busy overlay closed the wizard";
}
