// The Facebook road on the application's own objects: the Facebook row shows the guide,
// a download is picked through step 2, Go converts it and lists its conversations, and a
// conversation opens as Messenger bubbles whose sender column names the participants.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/facebook_download.h"
#include "kit/main_queue.h"
#include "kit/window_steps.h"
#include "model/app_services.h"
#include "ui/cells/message_cell_generic.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

TEST(FacebookRoad, GuideImportGoAndAConversationWithItsNames)
{
    kit::ScopedDataHome home;
    QTemporaryDir downloads;
    kit::writePlainDownloadPart(downloads.path() + "/part1", "ann_1", "Ann Lee", 4);
    commonController::sharedInstance().setVar("CONST_inSearchMode", false);
    Application app;
    app.start();
    MainWindowController& c = app.controller();
    kit::clickHistoryRow(c, "5-facebook");
    ASSERT_EQ(c.view()->currentRightViewType(), RightViewFacebookGuide);

    FacebookView* guide = c.view()->myFacebookView();
    ASSERT_NE(guide->importer(), nullptr);
    guide->chooser = [&](const QString&, bool) { return downloads.path() + "/part1"; };
    QStringList prompts;
    guide->alerter = [&](const QString&, const QString& message, const QString&, const QStringList& buttons) {
        prompts << message;
        return int(buttons.size()) - 1;
    };
    guide->step1GoClick();
    guide->importer()->step2Line2DirectoryClick();
    EXPECT_TRUE(c.dontClick()) << "the import holds the lock";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !guide->importer()->running(); }));
    EXPECT_FALSE(c.dontClick());
    EXPECT_EQ(guide->rowIconName(FacebookDownloadKind::Plain), "facebookselect");
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join("; ").toStdString();

    guide->step2GoClick(); // the encrypted prompt, ignored
    EXPECT_EQ(prompts, QStringList{"Facebook Encryped Messages"});
    ASSERT_TRUE(pumpMainQueueUntil(
        [&] { return !c.dontClick() && c.view()->currentRightViewType() == RightViewIndex; }, std::chrono::seconds(60)));
    EXPECT_EQ(kit::listedNames(app), QStringList{"Ann Lee"});

    QSignalSpy shown(&app.displayJob(), &ConversationDisplayJob::conversationShown);
    app.displayJob().displayMessage_ThreadStart(app.conversationList().list()->cellAtRow(0)->MessageIndexRecordKey(),
                                                false);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c.dontClick(); }));
    const auto& rows = app.conversationView().MessageCellsDictionary();
    ASSERT_EQ(rows.size(), 4u);
    for (const MessageCellPtr& row : rows) {
        auto* bubble = dynamic_cast<SSMessageCell*>(row.get());
        ASSERT_NE(bubble, nullptr) << row->rowKind().toStdString();
        const TMessageRecordPtr message = bubble->lookupRecord();
        ASSERT_TRUE(message);
        // The sender column's names come from the Messenger store.
        EXPECT_EQ(storeAccess().GetContactNames(MessageSourceMessenger, *message, 10, 0), "Ann Lee");
    }

    // The row clicked again after the import of a folder shows the conversations, as after
    // a ZIP file's, not the guide's first step.
    kit::clickHistoryRow(c, "5-facebook");
    EXPECT_NE(c.view()->currentRightViewType(), RightViewFacebookGuide);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !c.dontClick(); }));
    EXPECT_EQ(c.view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(kit::listedNames(app), QStringList{"Ann Lee"});
}
