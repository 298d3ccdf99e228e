// The Facebook road on the application's own objects: the Facebook row shows the guide,
// a download is picked through step 2, Go converts it and lists its conversations, and a
// conversation opens as Messenger bubbles whose sender column names the participants.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/facebook_download.h"
#include "kit/main_queue.h"
#include "kit/media_fixtures.h"
#include "kit/window_steps.h"
#include "model/app_services.h"
#include "ui/cells/message_cell_generic.h"

#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The guide's road for a download folder: the Facebook row, step 1's Go, the folder picked
// in step 2 and imported, step 2's Go (the encrypted export's prompt ignored) converting it
// into the conversation list.
void importDownload(Application& app, const QString& folder)
{
    MainWindowController& c = app.controller();
    kit::clickHistoryRow(c, "5-facebook");
    ASSERT_EQ(c.view()->currentRightViewType(), RightViewFacebookGuide);

    FacebookView* guide = c.view()->myFacebookView();
    ASSERT_NE(guide->importer(), nullptr);
    guide->chooser = [folder](const QString&, bool) { return folder; };
    auto prompts = std::make_shared<QStringList>();
    guide->alerter = [prompts](const QString&, const QString& message, const QString&, const QStringList& buttons) {
        *prompts << message;
        return int(buttons.size()) - 1;
    };
    guide->step1GoClick();
    guide->importer()->step2Line2DirectoryClick();
    EXPECT_TRUE(c.dontClick()) << "the import holds the lock";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !guide->importer()->running(); }));
    EXPECT_FALSE(c.dontClick());
    EXPECT_EQ(guide->rowIconName(FacebookDownloadKind::Plain), "facebookselect");
    EXPECT_TRUE(prompts->isEmpty()) << prompts->join("; ").toStdString();

    guide->step2GoClick(); // the encrypted prompt, ignored
    EXPECT_EQ(*prompts, QStringList{"Facebook Encryped Messages"});
    ASSERT_TRUE(pumpMainQueueUntil(
        [&] { return !c.dontClick() && c.view()->currentRightViewType() == RightViewIndex; }, std::chrono::seconds(60)));
}

// The list's first conversation shown as bubbles.
void showFirstConversation(Application& app)
{
    QSignalSpy shown(&app.displayJob(), &ConversationDisplayJob::conversationShown);
    app.displayJob().displayMessage_ThreadStart(app.conversationList().list()->cellAtRow(0)->MessageIndexRecordKey(),
                                                false);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !app.controller().dontClick(); }));
}

} // namespace

TEST(FacebookRoad, GuideImportGoAndAConversationWithItsNames)
{
    kit::ScopedDataHome home;
    QTemporaryDir downloads;
    kit::writePlainDownloadPart(downloads.path() + "/part1", "ann_1", "Ann Lee", 4);
    commonController::sharedInstance().setVar("CONST_inSearchMode", false);
    Application app;
    app.start();
    MainWindowController& c = app.controller();
    importDownload(app, downloads.path() + "/part1");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(kit::listedNames(app), QStringList{"Ann Lee"});

    showFirstConversation(app);
    if (HasFatalFailure())
        return;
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

// A download's media messages as the window shows them: every one that was reacted to draws
// its reactions' pill over its lower edge, below the picture or bubble, in the room its row
// keeps for it (a photo, a sticker, a GIF, a clip, a video the download lacks), and a video
// that is in the download but holds only sound is a sound bubble, never "Tap to Download".
TEST(FacebookRoad, MediaBubblesDrawTheirReactionsAndAClipOfSoundIsNotMissing)
{
    kit::ScopedDataHome home;
    QTemporaryDir downloads;
    ASSERT_TRUE(kit::writeReactedMediaDownloadPart(downloads.path() + "/part1", "mira_7", "Mira Costa"));
    commonController::sharedInstance().setVar("CONST_inSearchMode", false);
    Application app;
    app.start();
    importDownload(app, downloads.path() + "/part1");
    if (HasFatalFailure())
        return;
    showFirstConversation(app);
    if (HasFatalFailure())
        return;

    const MessageManager* store = storeAccess().messageManager(MessageSourceMessenger);
    ASSERT_NE(store, nullptr);
    QMap<QString, quint64> shownKinds; // file name -> the kind its bubble shows
    for (const MessageCellPtr& row : app.conversationView().MessageCellsDictionary()) {
        auto* bubble = dynamic_cast<SSMessageCell*>(row.get());
        ASSERT_NE(bubble, nullptr);
        const TMessageRecordPtr message = bubble->lookupRecord();
        ASSERT_TRUE(message);
        if (message->AttachmentFullKey().isEmpty())
            continue;
        const QString path =
            store->AttachmentDictionary().value(message->AttachmentFullKey()).toMap().value("attachmentpath").toString();
        const QString name = path.isEmpty() ? QStringLiteral("(not in the download)") : QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        shownKinds.insert(name, bubble->shownMessageType(*message));
        ASSERT_FALSE(SSMessageCell::reactions(*message).isEmpty()) << "the record holds the reaction";
        const QSizeF pill = bubble->FReactionBubbleSize();
        ASSERT_GT(pill.height(), 0);
        EXPECT_GE(bubble->getHeight(), bubble->MainBubbleSize().height() + 12 + pill.height()) << "room for the pill";

        // Painted on white: the pill's light outline stands on its lower edge, below the
        // bubble, where nothing else of the row is drawn.
        QImage canvas(700, int(bubble->getHeight()) + 20, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        const QRectF frame(0, 0, canvas.width(), bubble->getHeight());
        {
            QPainter p(&canvas);
            bubble->drawWithFrame(p, frame);
        }
        const QRectF b = bubble->bubbleRect(*message, frame);
        const int x = int(b.right() - pill.width() / 2);
        bool outline = false;
        for (int y = int(b.bottom()) + 1; y <= int(b.bottom() - 6 + pill.height()) + 1 && y < canvas.height(); ++y) {
            const QColor c = canvas.pixelColor(x, y);
            outline = outline || (c != QColor(Qt::white) && std::abs(c.red() - 234) <= 20 && c.red() == c.blue());
        }
        EXPECT_TRUE(outline) << "the reactions' pill is drawn under the bubble";
    }
    EXPECT_EQ(shownKinds.value("photo.png"), quint64(MessageTypeImage));
    EXPECT_EQ(shownKinds.value("sticker.png"), quint64(MessageTypeImage));
    EXPECT_EQ(shownKinds.value("wave.png"), quint64(MessageTypeImage));
    EXPECT_EQ(shownKinds.value("voice_clip.mp4"), quint64(MessageTypeAudio)) << "a clip of sound, not a missing file";
    EXPECT_EQ(shownKinds.value("(not in the download)"), quint64(MessageTypeNeedDownload));
    EXPECT_EQ(shownKinds.size(), 5);
}
