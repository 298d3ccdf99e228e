// The options panel and its actions (control -> settings key -> user default), the
// panel's pages and backup location boxes, closing it back to the earlier view, and the
// participants panel of the shown conversation.
#include "app_test_support.h"

#include "app/options_actions.h"
#include "app/user_defaults.h"
#include "kit/fake_app_services.h"
#include "model/participant_record.h"
#include "platform/files.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shown_state.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The settings object is one shared instance, so a value set by one test is still there in the
// next unless it is cleared or put back.
commonController& settings() { return commonController::sharedInstance(); }

// The order of the members matters: the actions are built from the controller that f owns, so f
// must be declared first.
struct Options : ::testing::Test {
    kit::ControllerFixture f;
    OptionsActions actions{*f.controller};
    RegView& panel() { return *f.view()->myRegView(); }

    void SetUp() override
    {
        // The keys are cleared after launching, so neither what launching put there nor what an
        // earlier test left reaches the test body. An invalid QVariant stands for a setting not
        // yet chosen.
        f.controller->initAfterLaunching();
        for (const char* key : {"NSNumber_SHOWINFO_DATE", "NSNumber_SHOWINFO_SENDER", "CONST_BACKUPMODE",
                                "CONST_iTunesBackupSymLinkStatus", "CONST_iTunesBackupSymLinkTargetDir"})
            settings().setVar(key, QVariant());
    }
    // The value persisted in the data folder, as the next start reads it.
    QVariant persisted(const QString& key) { return UserDefaults(f.controller->dataStorePath()).value(key); }
};

// The rows share one panel and one settings object and run in order. For a row, the control is put
// into its state, the action is called directly, and the action must read the control and write
// the key. The same control state can thus be tried with different actions, as the two date
// actions show.
TEST_F(Options, EveryControlWritesItsSettingAndTheDisplayAndBackupChoicesPersist)
{
    using Action = void (OptionsActions::*)();
    struct Case {
        const char* name;
        std::function<void(RegView&)> set; // what the user did to the control
        Action action;
        QString key;
        QVariant value;
        QString userDefault; // empty: not persisted
    };
    // Both helpers take a pointer to the panel's accessor and return a function that is run later
    // in the loop. They capture by value because their own parameters are gone by then.
    auto segment = [](SegmentedControl* (RegView::*control)() const, int s) {
        return [control, s](RegView& p) { (p.*control)()->setSelectedSegment(s); };
    };
    auto check = [](QCheckBox* (RegView::*box)() const, bool on, SegmentedControl* (RegView::*kind)() const = nullptr,
                    int s = 0) {
        return [=](RegView& p) {
            (p.*box)()->setChecked(on);
            // Without a kind accessor only the checkbox is touched, as in the row "sender off".
            if (kind)
                (p.*kind)()->setSelectedSegment(s);
        };
    };
    // The stored value is not the segment number. For the looks, segment 1 gives "2", segment 2
    // gives "1" and segment 0 (automatic) gives "0" as the default. Date and sender store 0 for
    // off, 1 for segment 1 and 2 for segment 0; while the box is unticked the result stays 0
    // whichever segment is selected. The backup mode is turned round too: segment 1 (full) stores
    // "0" and segment 0 (fast) stores "1".
    const Case cases[] = {
        {"look 2", segment(&RegView::iOSSMSThemeSelect, 1), &OptionsActions::iOSSMSThemeChangeClick,
         "CONST_CURRENTTHEME_IOSSMS", "2", ""},
        {"look 1", segment(&RegView::iOSSMSThemeSelect, 2), &OptionsActions::iOSSMSThemeChangeClick,
         "CONST_DEFAULTTHEME_IOSSMS", "1", ""},
        {"automatic look", segment(&RegView::iOSSMSThemeSelect, 0), &OptionsActions::iOSSMSThemeChangeClick,
         "CONST_DEFAULTTHEME_IOSSMS", "0", ""},
        {"WhatsApp automatic", segment(&RegView::iOSWhatsAppThemeSelect, 0), &OptionsActions::iOSWhatsAppThemeChangeClick,
         "CONST_CURRENTTHEME_IOSWHATSAPP", "2", ""},
        {"WhatsApp look 1", segment(&RegView::iOSWhatsAppThemeSelect, 2), &OptionsActions::iOSWhatsAppThemeChangeClick,
         "CONST_DEFAULTTHEME_IOSWHATSAPP", "1", ""},
        {"date off", check(&RegView::showDateInfo, false, &RegView::dateInfoSelect, 1), &OptionsActions::showDateInfoClick,
         "NSNumber_SHOWINFO_DATE", 0, "SHOWINFO_DATE"},
        {"date on, time only", check(&RegView::showDateInfo, true, &RegView::dateInfoSelect, 1),
         &OptionsActions::showDateInfoClick, "NSNumber_SHOWINFO_DATE", 1, "SHOWINFO_DATE"},
        {"date kind full", check(&RegView::showDateInfo, true, &RegView::dateInfoSelect, 0),
         &OptionsActions::DateInfoTypeClick, "NSNumber_SHOWINFO_DATE", 2, "SHOWINFO_DATE"},
        {"date kind while off", check(&RegView::showDateInfo, false, &RegView::dateInfoSelect, 0),
         &OptionsActions::DateInfoTypeClick, "NSNumber_SHOWINFO_DATE", 0, "SHOWINFO_DATE"},
        {"sender names only", check(&RegView::showSenderInfo, true, &RegView::senderInfoSelect, 1),
         &OptionsActions::SenderInfoTypeClick, "NSNumber_SHOWINFO_SENDER", 1, "SHOWINFO_SENDER"},
        {"sender off", check(&RegView::showSenderInfo, false), &OptionsActions::showSenderInfoClick,
         "NSNumber_SHOWINFO_SENDER", 0, "SHOWINFO_SENDER"},
        {"per address", segment(&RegView::threadUnderSelect, 2), &OptionsActions::ThreadUnderTypeClick,
         "CONST_DEFAULTTHREADUNDER", "2", ""},
        {"grouping automatic", segment(&RegView::threadUnderSelect, 0), &OptionsActions::ThreadUnderTypeClick,
         "CONST_DEFAULTTHREADUNDER", "0", ""},
        {"ignore MMS", check(&RegView::checkboxIgnoreAllMMS, true), &OptionsActions::checkboxIgnoreAllMMSClick,
         "CONST_IgnoreMMS", "1", ""},
        {"keep MMS", check(&RegView::checkboxIgnoreAllMMS, false), &OptionsActions::checkboxIgnoreAllMMSClick,
         "CONST_IgnoreMMS", "0", ""},
        {"read deleted", check(&RegView::checkboxReadDeletedMessage, true),
         &OptionsActions::checkboxReadDeletedMessageClick, "NSNumber_READ_DELETEDMESSAGE", true, ""},
        {"full backup", segment(&RegView::backupModeSelect, 1), &OptionsActions::backupModeSelectClick,
         "CONST_BACKUPMODE", "0", "CONST_BACKUPMODE"},
        {"fast backup", segment(&RegView::backupModeSelect, 0), &OptionsActions::backupModeSelectClick,
         "CONST_BACKUPMODE", "1", "CONST_BACKUPMODE"},
    };
    for (const Case& c : cases) {
        c.set(panel());
        (actions.*c.action)();
        EXPECT_EQ(settings().getVar(c.key, QVariant()), c.value) << c.name;
        // Rows with an empty userDefault check the setting in memory alone. For the others a new
        // UserDefaults is built on the data folder, so the value has to have been written there,
        // not just remembered.
        if (!c.userDefault.isEmpty()) {
            EXPECT_EQ(persisted(c.userDefault), c.value) << c.name;
        }
    }
    // The row "read deleted" left this true and SetUp does not clear the key, so it is put back by
    // hand.
    settings().setVar("NSNumber_READ_DELETEDMESSAGE", false);
}

// Two keys are at work: choosing automatic must not overwrite the current look, yet the look
// handed to applySMSLook is "2". Starting from "1" makes the difference visible, since the setting
// stays "1" while "2" is applied.
TEST_F(Options, TheAutomaticLookKeepsTheCurrentOneAndAppliesLook2)
{
    QStringList applied;
    actions.applySMSLook = [&](const QString& look) { applied << look; };
    settings().setVar("CONST_CURRENTTHEME_IOSSMS", "1");
    panel().iOSSMSThemeSelect()->setSelectedSegment(0);
    actions.iOSSMSThemeChangeClick();
    EXPECT_EQ(settings().getVar("CONST_CURRENTTHEME_IOSSMS", QVariant()), "1") << "left as it was";
    EXPECT_EQ(applied, QStringList{"2"});
    // Segment 2 is look 1, so a second call of the hook with "1" is expected.
    panel().iOSSMSThemeSelect()->setSelectedSegment(2);
    actions.iOSSMSThemeChangeClick();
    EXPECT_EQ(applied.last(), "1");
    // Puts the shared setting back to "2", as this test changed it to "1".
    settings().setVar("CONST_CURRENTTHEME_IOSSMS", "2");

    // Unticking the date hides its kind control; ticking it again brings the kind back.
    panel().showDateInfo()->setChecked(false);
    // The tick alone is not relied on: the handler is called after it, and the handler is what
    // hides or shows the kind control.
    actions.showDateInfoClick();
    EXPECT_TRUE(panel().dateInfoSelect()->isHidden());
    panel().showDateInfo()->setChecked(true);
    actions.showDateInfoClick();
    EXPECT_FALSE(panel().dateInfoSelect()->isHidden());
}

// The opposite direction to the test of the controls: settings are written first, and the panel
// must show them when it is opened or its tab is changed.
TEST_F(Options, OptionsPageReflectsDateAndSenderAndOpensOnTheGeneralTab)
{
    struct Case {
        QVariant value;
        bool on;
        int segment;
    };
    // An unset value counts as 2, so it gives a ticked box with segment 0. The -1 of the first row
    // is never compared, because the kind control is hidden when the box is off.
    const Case cases[] = {{0, false, -1}, {1, true, 1}, {2, true, 0}, {QVariant(), true, 0}};
    for (const Case& c : cases) {
        settings().setVar("NSNumber_SHOWINFO_DATE", c.value);
        settings().setVar("NSNumber_SHOWINFO_SENDER", c.value);
        // The page is opened anew for each value, since opening it is what reads the settings into
        // the controls.
        panel().showRegView(4);
        // Date and sender follow the same rule, so both pairs of checkbox and kind control are
        // checked against one expectation.
        for (auto [box, kind] : {std::pair{panel().showDateInfo(), panel().dateInfoSelect()},
                                 std::pair{panel().showSenderInfo(), panel().senderInfoSelect()}}) {
            EXPECT_EQ(box->isChecked(), c.on) << c.value.toString().toStdString();
            EXPECT_EQ(kind->isHidden(), !c.on);
            if (c.on) {
                EXPECT_EQ(kind->selectedSegment(), c.segment);
            }
        }
    }
    // Tab 1 refreshes the deleted-messages checkbox and the backup box of the mode.
    settings().setVar("CONST_BACKUPMODE", "0");
    // Changed while the page is already open, so the right state can only come from the tab click
    // that follows.
    settings().setVar("NSNumber_READ_DELETEDMESSAGE", true);
    panel().optionsSelectClick(1);
    EXPECT_TRUE(RegView::isShown(panel().box4iOS()));
    EXPECT_FALSE(RegView::isShown(panel().box4Common()));
    EXPECT_TRUE(panel().checkboxReadDeletedMessage()->isChecked());
    // Mode "0" is the full backup, which is segment 1; its box is shown and the one for the fast
    // backup hidden.
    EXPECT_EQ(panel().backupModeSelect()->selectedSegment(), 1);
    EXPECT_TRUE(RegView::isShown(panel().boxBackupModeFull()));
    EXPECT_FALSE(RegView::isShown(panel().boxBackupModeFast()));
    // The panel is still on tab 1 here, so opening it again has to move it back.
    panel().showRegView(4);
    EXPECT_EQ(panel().optionsSelect()->selectedSegment(), 0) << "reopening starts on the general tab";
    EXPECT_TRUE(RegView::isShown(panel().box4Common()));
    EXPECT_FALSE(RegView::isShown(panel().box4iOS()));
    settings().setVar("NSNumber_READ_DELETEDMESSAGE", false);

    // The close button sits 10 points below the top, 30 left of the page box's right edge.
    for (int page : {4, 5}) {
        panel().showRegView(page);
        // Page 4 is measured with two boxes: the left edge comes from box4Common and the width
        // from box4iOS. Page 5 has box6 for both. With a left edge of 20 and a width of 500, the
        // button would be expected at x = 490.
        const QWidget* box = page == 4 ? panel().box4iOS() : panel().box6();
        const QWidget* left = page == 4 ? panel().box4Common() : panel().box6();
        EXPECT_EQ(panel().buttonClose()->pos(), QPoint(left->x() + box->width() - 30, 10)) << page;
        EXPECT_EQ(RegView::isShown(panel().optionsSelect()), page == 4);
        EXPECT_EQ(RegView::isShown(panel().box6()), page == 5);
    }
}

TEST_F(Options, BackupLocationBoxesShortenOnlyTheFastFolderAndFollowTheLinkState)
{
    // The two lengths lie on either side of the limit. The slash and 43 letters make 44
    // characters, shown whole; with 45, the first 44 are kept and "..." is added, which gives 47.
    for (int length : {44, 45}) {
        const QString path = "/" + QString(length - 1, 'f');
        settings().setVar("CONST_FastBackupDir", path);
        panel().showCustomizeFastBackup(false);
        EXPECT_EQ(panel().textCustomizeFastBackup1Value()->text(),
                  length == 44 ? path : path.left(44) + "...")
            << length;
    }
    // One row is a link state, the tick handed to the panel, and what the boxes must then show. In
    // state 1 the tick decides whether the checkbox is on and the button is offered; the folder
    // shown is the system one either way.
    struct Case {
        int status;
        bool ticked;
        QString heading;
        bool checkbox, button;
        QString folder;
    };
    const QString target = "/" + QString(80, 't'); // never shortened
    // States 0 and 3 show the link's target, while 1 and 2 show the system backup folder. State 3
    // alone warns, and it keeps the checkbox on but takes the button away.
    const Case cases[] = {
        {0, false, "Description:", true, true, target},
        {3, false, "Warning:", true, false, target},
        {1, false, "Description:", false, false, files::systemBackupFolder()},
        {1, true, "Description:", true, true, files::systemBackupFolder()},
        {2, false, "Description:", false, false, files::systemBackupFolder()},
    };
    settings().setVar("CONST_iTunesBackupSymLinkTargetDir", target);
    for (const Case& c : cases) {
        // The state is stored before the call because the panel takes it from the settings; only
        // the tick is passed as an argument.
        settings().setVar("CONST_iTunesBackupSymLinkStatus", c.status);
        panel().showCustomizeFullBackup(c.ticked);
        EXPECT_EQ(panel().textCustomizeFullBackup2Key()->text(), c.heading) << c.status;
        EXPECT_EQ(panel().checkboxCustomizeBackupDirFullBackup()->isChecked(), c.checkbox) << c.status;
        // isHidden asks for the button's own flag, so the answer does not depend on the window
        // being on screen.
        EXPECT_EQ(!panel().buttonCustomizeBackupDirFullBackup()->isHidden(), c.button) << c.status;
        EXPECT_EQ(panel().textCustomizeFullBackup1Value()->text(), c.folder) << c.status;
    }
}

// The alert and the folder dialog are replaced by functions, so the handler runs through without
// waiting for a user. The alerts are collected over both attempts, hence the counts 1 and 2.
TEST_F(Options, ChoosingAFastBackupFolderStoresItOrWarns)
{
    QStringList alerts;
    actions.alert = [&](const QString& title, const QString& text, const QStringList&) {
        alerts << title + ": " + text;
        return -1;
    };
    const QString chosen = f.homePath + "/mine";
    QDir().mkpath(chosen);
    actions.chooseFolder = [&] { return chosen; };
    actions.buttonCustomizeBackupDirFastBackupClick();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "Information: Successfully customized fast backup location");
    const QString stored = settings().getVar("CONST_FastBackupDir", QVariant()).toString();
    // Not the chosen folder itself but a "Backup" folder in it is stored, with a slash at the end.
    // It must exist on disk afterwards and be in the persisted defaults under the same text.
    EXPECT_EQ(stored, chosen + "/Backup/");
    EXPECT_TRUE(QFileInfo(stored).isDir());
    EXPECT_EQ(persisted("CONST_FastBackupDir"), stored);

    // A folder that cannot be made: a warning, and nothing changes.
    actions.chooseFolder = [&] { return QStringLiteral("/proc/no/such/place"); };
    actions.buttonCustomizeBackupDirFastBackupClick();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[1].startsWith("Warning: ")) << alerts[1].toStdString();
    // The location from the first, successful choice must still be the one in use.
    EXPECT_EQ(settings().getVar("CONST_FastBackupDir", QVariant()).toString(), stored);
}

// The system backup folder behind a link, while the stored link state still says it is a
// real folder: each handler looks again before it acts.
struct Relocated : Options {
    QString system = files::systemBackupFolder();
    // Options, and f with it, is built before these members, so f.homePath can be used here.
    QString target = f.homePath + "/disk/Backup";
    QStringList alerts;
    QStringList buttons;
    // What the alert returns: the index of the pressed button in the list it was given. -1 matches
    // none of them.
    int answer = -1;

    void SetUp() override
    {
        Options::SetUp();
        QDir().mkpath(target);
        // The folder around the link has to exist, and nothing may be at the link's own path, or
        // QFile::link fails. So the parent is made first and a real folder at that place removed.
        QDir().mkpath(QFileInfo(system).path());
        QDir(system).removeRecursively();
        ASSERT_TRUE(QFile::link(target, system));
        // The disk says link and the setting says real folder. A handler that went by the setting
        // alone would treat the link as the user's own backups.
        settings().setVar("CONST_iTunesBackupSymLinkStatus", BackupFolderRealFolder); // stale
        actions.alert = [this](const QString& title, const QString& text, const QStringList& b) {
            alerts << title + ": " + text;
            buttons = b;
            return answer;
        };
    }
};

// A real folder would be set aside under a numbered name; a link holds no backups itself and is
// simply replaced. The missing ".1" shows that the handler recognised the link in spite of the
// stale state.
TEST_F(Relocated, MovingItAgainReplacesTheLinkWithoutSettingItAside)
{
    const QString chosen = f.homePath + "/other";
    QDir().mkpath(chosen);
    actions.chooseFolder = [&] { return chosen; };
    actions.buttonCustomizeBackupDirFullBackupClick();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "Information: Successfully customized iTunes backup location");
    // The link points at the "Backup" folder inside the chosen one, without a slash at the end,
    // unlike the stored fast backup location.
    EXPECT_EQ(QFileInfo(system).symLinkTarget(), chosen + "/Backup");
    EXPECT_FALSE(QFileInfo::exists(system + ".1"));
}

// Turning the custom location off removes the link and offers the backup that was set aside
// earlier. The answers are indexes into the button list: 0 is "Restore", 2 is "OK".
TEST_F(Relocated, TurningItOffOffersRestoreOpenAndOk)
{
    const struct {
        int answer;
        bool restored;
    } cases[] = {{0, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The order matters. The first line removes a link without following it, so the recursive
        // removal cannot go through it into target. After the round with "Restore" a real folder
        // is there instead; the first line fails on that and the second clears it.
        QFile::remove(system);
        QDir(system).removeRecursively();
        ASSERT_TRUE(QFile::link(target, system));
        // Two folders set aside, so that the choice shows: the alert must name "Backup.7", the
        // higher number. The "UDID" folder inside marks the contents, to tell later whether they
        // came back.
        for (const char* n : {".3", ".7"})
            QDir().mkpath(system + n + "/UDID");
        // Made stale again, since the handler of the round before may have updated it.
        settings().setVar("CONST_iTunesBackupSymLinkStatus", BackupFolderRealFolder);
        alerts.clear();
        answer = c.answer;
        panel().checkboxCustomizeBackupDirFullBackup()->setChecked(false);
        actions.checkboxCustomizeBackupDirFullBackupClick();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0], "Information: Turned off customized iTunes backup location. Original backup 'Backup.7' "
                             "found, please 'Restore' or 'Open' it");
        EXPECT_EQ(buttons, (QStringList{"Restore", "Open", "OK"}));
        // The link goes with either answer; the answer decides only what happens to the folder set
        // aside.
        EXPECT_FALSE(QFileInfo(system).isSymLink());
        // Restoring moves "Backup.7" to the system folder's place: its "UDID" is found there and
        // the numbered folder is gone. With "OK" the numbered folder stays and nothing is put in
        // place.
        EXPECT_EQ(QFileInfo(system + "/UDID").isDir(), c.restored);
        EXPECT_EQ(QFileInfo::exists(system + ".7"), !c.restored);
        QDir(system + ".3").removeRecursively();
        QDir(system + ".7").removeRecursively();
    }
}

// The view to go back to is remembered when the panel opens. The test covers the lock, opening
// twice, and the return to each of several views.
TEST_F(Options, TheOptionsButtonWaitsForTheLockAndCloseReturnsToTheEarlierView)
{
    MainWindowView* v = f.view();
    v->showBubbleView(false);
    // Acts as a running job holding the lock; the button must then do nothing, while the menu item
    // does not ask for it.
    f.controller->setDontClick(true);
    actions.optionsClick();
    EXPECT_EQ(v->currentRightViewType(), RightViewBubble) << "a job holds the lock";
    actions.menuOptionsClick();
    EXPECT_EQ(v->currentRightViewType(), RightViewOptions) << "the menu opens the panel anyway";
    f.controller->setDontClick(false);
    // The panel is already open here. If this click recorded the current view, the options panel
    // itself would become the one to go back to.
    actions.optionsClick();
    EXPECT_EQ(v->previousRightViewType(), RightViewBubble) << "reopening keeps the view to go back to";

    auto* bubbles = dynamic_cast<StandInBubbleView*>(v->messageViewController());
    ASSERT_TRUE(bubbles);
    // Showing the bubbles may have scrolled them already, so only the increase by one caused by
    // closing is checked.
    const int ends = bubbles->scrollsToEnd;
    actions.optionsCloseClick();
    EXPECT_EQ(v->currentRightViewType(), RightViewBubble);
    EXPECT_FALSE(RegView::isShown(v->myRegView()));
    EXPECT_EQ(bubbles->scrollsToEnd, ends + 1) << "the bubbles scrolled to their end";

    struct Case {
        std::function<void()> show;
        qint64 back;
    };
    const Case cases[] = {
        {[v] { v->showIndexView(); }, RightViewIndex},
        {[v] { v->showNeedBackupPasswordView(); }, RightViewBackupPassword},
        {[v] { v->showTrustIDeviceView(2); }, RightViewTrustGuide},
        {[v] { v->showFullDiskAccessView(); }, RightViewFullDiskAccessGuide},
        {[v] { v->showLoaderView(false, false, "No Message", "", false, ""); }, RightViewLoader},
    };
    for (const Case& c : cases) {
        c.show();
        // The menu item is used because it opens the panel whether or not the lock is held.
        actions.menuOptionsClick();
        actions.optionsCloseClick();
        EXPECT_EQ(v->currentRightViewType(), c.back);
        EXPECT_FALSE(RegView::isShown(v->myRegView())) << c.back;
    }
    // The guide was shown with mode 2; going back to it must bring up the same guide, not start it
    // in another mode.
    EXPECT_EQ(v->myTrustiDeviceView()->mode(), 2);
}

// ---- the participants panel

struct Participants : ::testing::Test {
    kit::FakeAppServices services;
    MessageManager messenger;
    ContactListView panel;
    TMessageIndexRecordPtr conversation = std::make_shared<TMessageIndexRecord>();

    void SetUp() override
    {
        // Makes this manager the Messenger store of the services, so that owner names added to it
        // in a test can count for the panel.
        services.managers[MessageSourceMessenger] = &messenger;
        // The query reads the member at the time it is asked, so a test can change, replace or
        // clear the conversation without setting up the panel again.
        panel.gridModel().setConversationQuery([this] { return conversation; });
        // The window state outlives a single test, so it is reset before and after.
        handWindowState({});
    }
    void TearDown() override { handWindowState({}); }
    // Adds a participant under the given key. Without a name no person record is attached, which
    // leaves the addresses as all there is to show. appAdd marks a participant made up by the
    // application, not one from the contacts.
    void add(const QString& key, const QStringList& addresses, const QString& name = {}, bool appAdd = false)
    {
        auto p = std::make_shared<TMessageAccountRecord>();
        p->setKey(key);
        p->setAddresses(addresses);
        p->setAppAdd(appAdd);
        if (!name.isEmpty()) {
            auto person = std::make_shared<TMessagePersonRecord>();
            person->setFullName(name);
            p->setABPersonRecord(person);
        }
        conversation->MessageAccountRecordDictionary().insert(key, p);
    }
    // The shown text of one column, top to bottom. Column "1" is the name, "2" the address and "3"
    // the mark "Removed".
    QStringList rows(const char* column)
    {
        QStringList out;
        for (int row = 0, n = panel.gridModel().numberOfRows(); row < n; ++row)
            out << panel.gridModel().objectValue(column, row);
        return out;
    }
};

// Two participants share the number +15550102000, one with a contact's name and one made up. They
// must become one row under the name "Anna Berg", whichever of the two has the lower key.
TEST_F(Participants, ARealContactWinsOverAMadeUpOneAndMadeUpGroupMembersAreMarked)
{
    conversation->setIndexType(ConversationIndexGroup);
    for (bool realFirst : {false, true}) {
        // Without this the records of the first round would stay, as the dictionary belongs to the
        // same conversation.
        conversation->MessageAccountRecordDictionary().clear();
        add(realFirst ? "1" : "2", {"+15550102000"}, "Anna Berg");
        add(realFirst ? "2" : "1", {"+15550102000"}, "", true);
        add("3", {"+815012345678"}, "佐藤 健", true);
        EXPECT_EQ(rows("1"), (QStringList{"Anna Berg", "佐藤 健"})) << realFirst;
        EXPECT_EQ(rows("2"), (QStringList{"+15550102000", "+815012345678"}));
        EXPECT_EQ(rows("3"), (QStringList{"", "Removed"}));
    }
    // The participants stay the same and only the type changes, so the mark must depend on the
    // group type as well as on appAdd.
    conversation->setIndexType(ConversationIndexOneToOne);
    EXPECT_EQ(rows("3"), (QStringList{"", ""})) << "no one is removed from a one-to-one conversation";

    conversation = nullptr;
    EXPECT_EQ(panel.gridModel().numberOfRows(), 0) << "no conversation selected, no rows";
}

// Messenger participants here have no address, so the owner is recognised by name alone. Just one
// match may be dropped, or another person of the same name would vanish from the list.
TEST_F(Participants, MessengerLeavesTheOwnerOutOnceAndListsANamesake)
{
    handWindowState({.shownSource = MessageSourceMessenger});
    messenger.AddMyID("Layla Haddad");
    add("0", {}, "Layla Haddad");
    add("1", {}, "Layla Haddad"); // another person with the owner's name
    add("2", {}, "ليلى حداد");
    add("3", {});                 // neither addresses nor name: no row
    EXPECT_EQ(rows("1"), (QStringList{"Layla Haddad", "ليلى حداد"}));
    // Tells which of the two was kept: the name leads to key "1", so the entry with key "0" was
    // taken as the owner.
    EXPECT_EQ(panel.gridModel().CurrentMessageAccountRecordDictionary().value("Layla Haddad"), "1");
}

// The pointer is pressed at (5, 5) inside the panel and moved to (15, 5), 10 points to the right.
// The panel must follow by the same amount, from (100, 100) to (110, 100).
TEST_F(Participants, DraggingThePanelMovesItWithThePointer)
{
    QWidget window;
    window.resize(800, 600);
    panel.setParent(&window);
    panel.move(100, 100);
    window.show();
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(5, 5));
    // Built by hand so that it carries the left button as held; a move has no button of its own,
    // hence NoButton before it.
    QMouseEvent move(QEvent::MouseMove, QPointF(15, 5), panel.mapTo(&window, QPointF(15, 5)),
                     panel.mapToGlobal(QPointF(15, 5)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
    EXPECT_EQ(panel.pos(), QPoint(110, 100));
    // The window is a local and is destroyed before the fixture. As its child the panel would be
    // deleted with it, although it is a member of the fixture and is destroyed again there.
    panel.setParent(nullptr);
}

} // namespace
