#include "kit/fake_app_services.h"
#include "model/app_services.h"
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace velmor;

TEST(AppServices, FakeIsInstalledForItsLifetime)
{
    EXPECT_EQ(appServices().progress(), nullptr);
    {
        kit::FakeAppServices fake;
        EXPECT_EQ(&appServices(), &fake);
        EXPECT_TRUE(appServices().getDeviceTypeDataDir(HistoryIndexCellBackup).endsWith("/backup/"));
        EXPECT_EQ(appServices().getDeviceTypeDataDir(HistoryIndexCellArchive), fake.dataFolder() + "attachment/");
        appServices().progress()->setupFinishedProgressSection(1, 30, 1);
        EXPECT_EQ(fake.bar.value, 30);
    }
    EXPECT_EQ(appServices().progress(), nullptr);
    EXPECT_TRUE(appServices().dataFolder().endsWith("/Velmor Handset Message Keeper/"));
}

TEST(AppServices, DataAccessGoesToTheSourcesStore)
{
    kit::FakeAppServices fake;
    MessageManager sms;
    fake.managers[MessageSourceiOSSMS] = &sms;
    auto conversation = std::make_shared<TMessageIndexRecord>();
    sms.GetMessageIndexList(MessageDBTypeDeleted).insert("c1", conversation);
    sms.GetMessageRecordList(MessageDBTypeNormal).insert("m1", std::make_shared<TMessageRecord>());

    ASSERT_NE(appServices().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeDeleted), nullptr);
    EXPECT_EQ(appServices().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeDeleted)->value("c1"), conversation);
    EXPECT_TRUE(appServices().GetMessageIndexList(MessageSourceiOSSMS, MessageDBTypeNormal)->isEmpty());
    EXPECT_EQ(appServices().GetMessageRecordList(MessageSourceiOSSMS, MessageDBTypeNormal)->size(), 1);
    EXPECT_EQ(appServices().GetMessageRecordList(MessageSourceMessenger, MessageDBTypeNormal), nullptr);
    EXPECT_FALSE(appServices().GetMessageIndexListSort(MessageSourceiOSWhatsApp, MessageDBTypeNormal).has_value());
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
        fake.currentSource = c.selected;
        EXPECT_EQ(appServices().selectedTypeDataDir(true), QString::fromLatin1(c.relative)) << c.selected;
        EXPECT_FALSE(appServices().selectedTypeDataDir(true).isNull()) << c.selected;
        EXPECT_EQ(appServices().selectedTypeDataDir(false), data + c.relative) << c.selected;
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
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(fake.bar.shown, (std::vector<int>{10, 50}));
    EXPECT_EQ(fake.bar.offMainThreadCalls, 0);
    EXPECT_EQ(flag.load(), 1) << "the stop flag comes back to the worker";
    EXPECT_EQ(mainThreadProgress().setProgressPosAndGetFlag(1, 1, ProgressNotifySaveStep2Normal), 0);
}

TEST(AppServices, WithoutAModelProgressIsDroppedAndTheFlagReadsZero)
{
    ASSERT_EQ(appServices().progress(), nullptr);
    std::atomic<int> flag{-1};
    std::atomic<bool> done{false};
    dispatchGlobalAsync([&] {
        mainThreadProgress().setupProgressSection(1, 100, 10, ProgressNotifyMain);
        flag = mainThreadProgress().setProgressPosAndGetFlag(1, 5, ProgressNotifyMain);
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(flag.load(), 0);
}
