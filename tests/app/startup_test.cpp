/*
 * Checks what a start of the application leaves behind: folders, settings, the view on the right
 * and whether device listening began. Each test prepares the stored state, builds a controller
 * fixture, calls initAfterLaunching() and then reads the results from the view, the user defaults
 * and the shared commonController. Construction and initAfterLaunching() are separate phases, so
 * what the first does can be checked before the second runs. Where a test starts twice, one
 * ScopedDataHome spans both fixtures, and the second start finds what the first one stored.
 */
#include "app_test_support.h"

#include "platform/plist.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

QVariant setting(const char* key) { return commonController::sharedInstance().getVar(key, QVariant()); }

} // namespace

TEST(StartUp, FirstStartMakesTheFoldersAndShowsThePrivacyNoteOnce)
{
    // Declared outside the inner block so that it outlives the first fixture; the second start
    // needs the stored note version from the same folder.
    kit::ScopedDataHome home;
    const QString data = home.dataFolder();
    {
        // Both values are the opposite of what the start must set (false and "0"), so the checks
        // below cannot pass on leftovers in the shared instance.
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", true);
        commonController::sharedInstance().setVar("CONST_DEFAULTTHEME_IOSSMS", "1");
        kit::ControllerFixture f(true, false);
        EXPECT_EQ(f.controller->dataStorePath(), data) << "phase 1 runs at construction";
        for (const char* sub : {"", "device", "attachment", "backup", "facebook"})
            EXPECT_TRUE(QFileInfo(data + sub).isDir()) << sub;
        f.controller->initAfterLaunching();
        EXPECT_TRUE(QFileInfo(data + "fastbackup").isDir());
        EXPECT_EQ(setting("CONST_FastBackupDir").toString(), data + "fastbackup/");
        EXPECT_EQ(setting("NSNumber_READ_DELETEDMESSAGE").toBool(), false);
        for (const char* key :
             {"CONST_DEFAULTTHEME_IOSSMS", "CONST_DEFAULTTHEME_IOSWHATSAPP", "CONST_DEFAULTTHEME_ANDROIDWHATSAPP"})
            EXPECT_EQ(setting(key).toString(), "0") << key;
        // The connection guide is shown first and the note replaces it, which is why the guide is
        // expected as the previous view.
        EXPECT_EQ(f.view()->currentRightViewType(), RightViewOptions) << "the privacy note";
        EXPECT_EQ(f.view()->myRegView()->page(), 5);
        EXPECT_EQ(f.view()->previousRightViewType(), RightViewTrustGuide);
        EXPECT_EQ(f.device.starts, 1);
        EXPECT_EQ(f.controller->userDefaults().value("CONST_PrivacyNoteVersion").toInt(), 1);
        EXPECT_TRUE(f.window->windowTitle().startsWith("Velmor Phone Message Keeper "));
    }
    // The note was stored: the next start shows the connection guide only.
    kit::ControllerFixture again(true, false);
    again.controller->initAfterLaunching();
    EXPECT_EQ(again.view()->currentRightViewType(), RightViewTrustGuide);
    EXPECT_EQ(again.device.starts, 1);
}

TEST(StartUp, RefusedBackupFolderShowsOnlyTheFullDiskAccessGuide)
{
    kit::ControllerFixture f(/*backupFolderReadable=*/false);
    f.addBackup("/b/one/", "One", QDateTime::currentDateTime());
    f.controller->initAfterLaunching();
    EXPECT_EQ(f.view()->currentRightViewType(), RightViewFullDiskAccessGuide);
    EXPECT_EQ(f.view()->previousRightViewType(), RightViewNone) << "no guide or note before it";
    EXPECT_EQ(f.device.starts, 0) << "no device listening";
    EXPECT_FALSE(f.controller->userDefaults().contains("CONST_PrivacyNoteVersion"));
    EXPECT_GE(f.rowOf("2-/b/one/"), 0) << "what could be read is still listed";

    // A click on the connected iPhone while the guide shows does nothing.
    f.controller->setIDeviceAttached(true);
    f.controller->historyIndexClickByCell(f.history().getCellByKey("1-idevice"));
    EXPECT_EQ(f.view()->currentRightViewType(), RightViewFullDiskAccessGuide);
}

TEST(StartUp, StoredDefaultsAndTheFastBackupFolder)
{
    kit::ScopedDataHome home;
    // The plist is written before any controller exists to make the data folder, so the folder has
    // to be made here.
    QDir().mkpath(home.dataFolder());
    const QString mine = home.path() + "/my backups";
    QDir().mkpath(mine);
    // The two SHOWINFO_ entries are stored without the NSNumber_ prefix under which the settings
    // are read back; the CONST_ keys are the same in both places.
    ASSERT_TRUE(plist::writeFile(home.dataFolder() + "userdefaults.plist",
                                 QVariantMap{{"SHOWINFO_DATE", 1},
                                             {"SHOWINFO_SENDER", 0},
                                             {"CONST_BACKUPMODE", "0"},
                                             {"CONST_FastBackupDir", mine},
                                             {"CONST_PrivacyNoteVersion", 1}},
                                 plist::Format::Xml));
    {
        kit::ControllerFixture f(true, false);
        f.controller->initAfterLaunching();
        EXPECT_EQ(setting("NSNumber_SHOWINFO_DATE").toInt(), 1);
        EXPECT_EQ(setting("NSNumber_SHOWINFO_SENDER").toInt(), 0);
        EXPECT_EQ(setting("CONST_BACKUPMODE").toString(), "0");
        EXPECT_EQ(setting("CONST_FastBackupDir").toString(), mine + "/") << "a final slash is appended";
        EXPECT_EQ(f.controller->userDefaults().value("CONST_FastBackupDir").toString(), mine)
            << "the user default itself is not rewritten";
    }
    // A stored folder that is gone gives way to the default one for this run.
    QDir(mine).removeRecursively();
    // The plist still names the removed folder, as the first start left that entry alone, so the
    // default path must come from a fallback made during this start.
    kit::ControllerFixture g(true, false);
    g.controller->initAfterLaunching();
    EXPECT_EQ(setting("CONST_FastBackupDir").toString(), home.dataFolder() + "fastbackup/");
}
