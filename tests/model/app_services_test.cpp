/*
 * Exercises the global accessors through which code reaches its services: progress, selected
 * source, stores, attachment loaders and window hooks. Most tests put a FakeAppServices on the
 * stack, which supplies the roles for as long as it lives, then call the accessors and compare the
 * answers with the fake's own state. Without a role the accessors must throw, and progress
 * reported from a worker thread must arrive on the main thread, which the test has to pump.
 */
#include "kit/fake_app_services.h"
#include "kit/main_queue.h"
#include "model/app_services.h"
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velmor;

// A role nobody installed fails at the call, naming the role, instead of answering a
// default that lets a test pass without the role it needed.
TEST(AppServices, AMissingRoleFailsNamingIt)
{
    // Turns a call into the text of its std::logic_error. The text for a call that does not throw
    // holds no role name, so the search below fails for it as well.
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("(no failure)");
    };
    const struct {
        const char* role;
        std::function<void()> call;
    } cases[] = {
        {"progress", [] { progressModel(); }},
        {"progress", [] { mainThreadProgress().setProgressInc(1, 1, ProgressNotifyMain); }},
        {"selected source", [] { selectedSource().getDeviceTypeDataDir(false); }},
        {"attachment loaders", [] { attachmentLoaders(); }},
        {"stores", [] { storeAccess().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeNormal); }},
        {"window hooks", [] { windowHooks().setDontClick(true); }},
    };
    for (const auto& c : cases)
        EXPECT_NE(message(c.call).find(std::string("no ") + c.role + " role"), std::string::npos) << c.role;

    {
        // The inner block ends the fake's life before the last two checks, which need the roles
        // gone.
        kit::FakeAppServices fake;
        // The cast gives the address of the fake's SelectedSource part, the same type of pointer
        // the accessor's result has.
        EXPECT_EQ(&selectedSource(), static_cast<SelectedSource*>(&fake));
        EXPECT_EQ(&progressModel(), static_cast<ProgressSink*>(&fake.sections()));
        EXPECT_EQ(selectedSource().typeDataDir(HistoryIndexCellArchive), fake.dataFolder() + "attachment/");
        progressModel().setupFinishedProgressSection(1, 30, ProgressNotifyMain);
        EXPECT_EQ(fake.bar.value, 30);
    }
    EXPECT_THROW(selectedSource(), std::logic_error) << "the fake's roles leave with it";
    EXPECT_THROW(progressModel(), std::logic_error);
}

TEST(AppServices, DataAccessGoesToTheSourcesStore)
{
    kit::FakeAppServices fake;
    MessageManager sms;
    fake.managers[MessageSourceiOSSMS] = &sms;
    auto conversation = std::make_shared<TMessageIndexRecord>();
    // One conversation goes into the deleted list and one message into the normal list, so mixing
    // up the two types would show: the normal conversation list must stay empty.
    sms.GetMessageIndexList(MessageDBTypeDeleted).insert("c1", conversation);
    sms.GetMessageRecordList(MessageDBTypeNormal).insert("m1", std::make_shared<TMessageRecord>());

    ASSERT_NE(storeAccess().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeDeleted), nullptr);
    EXPECT_EQ(storeAccess().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeDeleted)->value("c1"), conversation);
    EXPECT_TRUE(storeAccess().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeNormal)->isEmpty());
    EXPECT_EQ(storeAccess().GetMessageRecordList(MessageSourceiOSSMS, MessageDBTypeNormal)->size(), 1);
    // A source with no manager in the fake answers a null pointer, or an empty optional for the
    // sorted list, so callers must check before use.
    EXPECT_EQ(storeAccess().GetMessageRecordList(MessageSourceMessenger, MessageDBTypeNormal), nullptr);
    EXPECT_FALSE(storeAccess().GetMessageIndexListSort(MessageSourceiOSWhatsApp, MessageDBTypeNormal).has_value());
}

TEST(AppServices, FolderOfTheSelectedRowsType)
{
    kit::FakeAppServices fake;
    const QString data = fake.dataFolder();
    struct Case {
        int selected;
        const char* relative; // the folder's name; the absolute form is the data folder followed by it
    } cases[] = {
        {HistoryIndexCelliDevice, "device/"},
        {HistoryIndexCellAndroidDevice, "device/"},
        {HistoryIndexCellBackup, "backup/"},
        {HistoryIndexCellArchive, "attachment/"},
        {HistoryIndexCellFacebook, "facebook/"},
        {0, ""},                             // nothing selected
        {HistoryIndexCellGroupArchive, ""},  // a group header
    };
    for (const Case& c : cases) {
        fake.currentSource = HistoryIndexCellType(c.selected);
        EXPECT_EQ(selectedSource().getDeviceTypeDataDir(true), QString::fromLatin1(c.relative)) << c.selected;
        // QString's == treats null and empty as equal, so the check above cannot tell them apart;
        // rows without a folder must give an empty string that is not null.
        EXPECT_FALSE(selectedSource().getDeviceTypeDataDir(true).isNull()) << c.selected;
        EXPECT_EQ(selectedSource().getDeviceTypeDataDir(false), data + c.relative) << c.selected;
    }
}

TEST(AppServices, WorkersReportProgressOnTheMainThread)
{
    kit::FakeAppServices fake;
    fake.stopFlag = 1;
    std::atomic<int> flag{-1};
    std::atomic<bool> done{false};
    dispatchGlobalAsync([&] {
        ProgressSink& progress = mainThreadProgress();
        progress.setupProgressSection(1, 40, 4, ProgressNotifyMain);
        progress.setProgressInc(1, 1, ProgressNotifyMain);
        progress.setupFinishedProgressSection(2, 10, ProgressNotifyMain);
        flag = progress.setProgressPosAndGetFlag(1, 4, ProgressNotifyMain);
        // Set last, so that once the main thread sees done, flag already holds the worker's
        // answer.
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    // One step of four in a section of 40 gives 40 / 4 = 10; finishing the section of 10 gives 40
    // + 10 = 50. The position report after that adds no third value.
    EXPECT_EQ(fake.bar.shown, (std::vector<int>{10, 50}));
    EXPECT_EQ(fake.bar.offMainThreadCalls, 0);
    EXPECT_EQ(flag.load(), 1) << "the stop flag comes back to the worker";
    // The test never clears stopFlag, yet this call, with another notify value, must answer 0.
    EXPECT_EQ(mainThreadProgress().setProgressPosAndGetFlag(1, 1, ProgressNotifySaveStep2Normal), 0);
}

// A tool without a window installs a NullProgress: reports are dropped without a hop to a
// main queue nobody pumps, and the stop flag reads 0.
TEST(AppServices, NullProgressDropsReportsAndTheFlagReadsZero)
{
    NullProgress none;
    ProgressSink* previous = installProgress(&none);
    EXPECT_FALSE(progressShown());
    // Starts at -1 so that a 0 read later can only have come from the worker's call.
    std::atomic<int> flag{-1};
    std::thread worker([&] {
        mainThreadProgress().setupProgressSection(1, 100, 10, ProgressNotifyMain);
        flag = mainThreadProgress().setProgressPosAndGetFlag(1, 5, ProgressNotifyMain);
    });
    worker.join();  // would hang if a report waited for the main queue
    EXPECT_EQ(flag.load(), 0);
    // The sink is a local object, so the previous one goes back before it leaves scope, and only
    // after the worker has been joined.
    installProgress(previous);
}
