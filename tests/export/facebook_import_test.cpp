// Importing a Facebook download through step 2 of the guide, without widgets: folders and
// ZIP files of both kinds, downloads in two parts, a wrong pick after a good one, damaged
// and hostile picks, and the Go button's prompts.
#include "export/facebook_import.h"
#include "kit/facebook_download.h"
#include "kit/failing_sync.h"
#include "kit/fake_app_services.h"
#include "kit/full_disk.h"
#include "kit/main_queue.h"
#include "readers/chat/messenger_message_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include <sys/stat.h>

namespace velmor {
namespace {

using kit::writeEncryptedInbox;
using kit::writePlainDownloadPart;
using kit::zipFolder;

// One recorded call of alert(), kept whole so a test can check wording, buttons and order after
// the import has finished.
struct Alert {
    QString icon, message, informative;
    QStringList buttons;
};

// The window as the import sees it: chosen paths and alert answers come from queues.
class FakePorts : public FacebookImportPorts {
public:
    // An empty queue answers with a null string, which is what a cancelled chooser looks like to
    // the import. The suffix folds the folders flag into the recorded title, so one comparison
    // checks both the wording and the kind of chooser.
    QString choosePath(const QString& title, bool folders) override
    {
        titles << title + (folders ? " [folder]" : " [zip]");
        if (paths.empty())
            return {};
        const QString p = paths.front();
        paths.pop_front();
        return p;
    }
    // Answers are button positions counted from 0. With none queued the last button is taken: for
    // a lone "Close" that is 1 - 1 = 0, so tests of plain error alerts need not queue anything.
    int alert(const QString& icon, const QString& message, const QString& informative,
              const QStringList& buttons) override
    {
        alerts.push_back({icon, message, informative, buttons});
        if (answers.empty())
            return int(buttons.size()) - 1;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool interfaceLocked() const override { return locked; }
    // Each call is logged, even one that repeats the current value, so a list of exactly true,
    // false shows one lock and one release.
    void setInterfaceLocked(bool v) override
    {
        locked = v;
        lockChanges << v;
    }
    void importStarted(FacebookDownloadKind kind) override { events << QString("started %1").arg(int(kind)); }
    void importFinished(FacebookDownloadKind kind) override { events << QString("finished %1").arg(int(kind)); }
    void showStep2() override { events << "step2"; }
    void setHistoryRowText(const QString& text) override { historyText = text; }
    // Only counts the request and converts nothing; a test that needs the conversion calls
    // convertFacebookDownload itself.
    void startReading() override { ++readings; }

    // Both queues are consumed from the front and outlive a single pick, so an entry left unused
    // would be handed to the next one.
    std::deque<QString> paths;
    std::deque<int> answers;
    QStringList titles;
    std::vector<Alert> alerts;
    bool locked = false;
    QList<bool> lockChanges;
    QStringList events;
    QString historyText;
    int readings = 0;
};

// GoogleTest builds a new fixture for each test, so no copy, property or recorded alert passes
// from one test to the next. Within a test they do carry over, which is why the loops below reset
// them by hand.
class FacebookImportTest : public ::testing::Test {
protected:
    void SetUp() override { services.currentSource = HistoryIndexCellFacebook; }

    // Picks through the link of the kind and waits for the job's finish step.
    void pick(FacebookDownloadKind kind, bool zip, const QString& path)
    {
        // The import asks the ports for its path, so the path has to be queued before the call.
        ports.paths.push_back(path);
        importer.pick(kind, zip);
        // A failing ASSERT returns from this helper only, not from the test that called it; the
        // caller's own checks still run afterwards.
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !importer.running(); }));
    }

    QString plainCopy() const { return services.dataFolder() + "facebook/facebook/"; }
    // This reaches one level deeper than FEncryptedMessageBackupFolder, which ends at
    // "facebook/encrypted/"; the "messages" level belongs to the copy itself.
    QString encryptedCopy() const { return services.dataFolder() + "facebook/encrypted/messages/"; }
    QString inbox() const { return plainCopy() + "your_facebook_activity/messages/inbox/"; }
    QString source(const QString& name) const { return downloads.path() + '/' + name; }

    kit::FakeAppServices services;
    MessengerMessageManager store;
    FakePorts ports;
    // Declared after store and ports because it is built from them: members are constructed in
    // this order and destroyed in reverse, so both outlive the importer.
    FacebookImport importer{store, ports};
    // Holds the made-up downloads apart from the data folder, and is deleted with its contents
    // when the fixture goes.
    QTemporaryDir downloads;
};

TEST_F(FacebookImportTest, FoldersAndZipFilesOfBothKinds)
{
    writePlainDownloadPart(source("plain"), "ann_1", "Ann", 3);
    ASSERT_TRUE(zipFolder(source("plain"), source("plain.zip")));
    writeEncryptedInbox(source("messages"), "bob_2", "Bob", 2);
    ASSERT_TRUE(zipFolder(source("messages"), source("messages.zip")));
    const struct {
        FacebookDownloadKind kind;
        bool zip;
        const char* pick;
        const char* title;
        const char* landed; // a file that must be in place afterwards
        const char* path;   // the path property afterwards (the pick)
    } cases[] = {
        {FacebookDownloadKind::Plain, false, "plain", "Select Facebook Messenger Folder [folder]",
         "facebook/facebook/your_facebook_activity/messages/inbox/ann_1/message_1.json", "plain"},
        {FacebookDownloadKind::Plain, true, "plain.zip", "Select Facebook Messenger Zip File [zip]",
         "facebook/facebook/your_facebook_activity/messages/inbox/ann_1/photos/ann_1.jpg", "plain.zip"},
        {FacebookDownloadKind::Encrypted, false, "messages", "Select Facebook Encrypted Messenge Folder [folder]",
         "facebook/encrypted/messages/inbox/bob_2/message_1.json", "messages"},
        {FacebookDownloadKind::Encrypted, true, "messages.zip", "Select Facebook Encrypted Messenge Zip File [zip]",
         "facebook/encrypted/messages/inbox/bob_2/message_1.json", "messages.zip"},
    };
    // Each case has to start as a first import. Both kinds share the expected file names between
    // their folder and ZIP cases, so a copy left by the case before could satisfy the check
    // without anything being imported.
    for (const auto& c : cases) {
        QDir(services.dataFolder() + "facebook").removeRecursively();
        store.FMessageBackupPath = store.FMessageBackupFolder = QString();
        store.FEncryptedMessageBackupPath = store.FEncryptedMessageBackupFolder = QString();
        // Assigned in place rather than replaced by another object, because the importer was built
        // with this one and goes on using it.
        ports = FakePorts{};
        pick(c.kind, c.zip, source(c.pick));
        EXPECT_EQ(ports.titles, QStringList{c.title});
        EXPECT_TRUE(QFileInfo::exists(services.dataFolder() + c.landed)) << c.landed;
        // The streamed text is evaluated only when the expectation fails, that is when there is an
        // alert, so front() is not reached on an empty vector.
        EXPECT_TRUE(ports.alerts.empty()) << ports.alerts.front().informative.toStdString();
        EXPECT_EQ(ports.lockChanges, (QList<bool>{true, false}));
        EXPECT_EQ(ports.historyText, "Reading Messenger Messages");
        EXPECT_EQ(ports.events.last(), "step2");
        // The staging folder lies beside the copies of both kinds and has to be gone once the
        // import is done.
        EXPECT_FALSE(QFileInfo::exists(services.dataFolder() + "facebook/.import-staging"));
        const bool plain = c.kind == FacebookDownloadKind::Plain;
        // Every pick keeps its path, a folder's as a ZIP file's: the Facebook row then reads.
        EXPECT_EQ(plain ? store.FMessageBackupPath : store.FEncryptedMessageBackupPath, source(c.path));
        // The folder property names the root of the kind's copy, not the conversation folders:
        // "facebook/encrypted/" for a pick that landed in "facebook/encrypted/messages/".
        EXPECT_EQ(plain ? store.FMessageBackupFolder : store.FEncryptedMessageBackupFolder,
                  services.dataFolder() + (plain ? "facebook/facebook/" : "facebook/encrypted/"));
        if (!plain) {
            EXPECT_EQ(store.FEncrypedMessageVersion, quint64(MessengerBackupEncryptedInbox));
        }
    }
}

TEST_F(FacebookImportTest, DownloadsInTwoPartsKeepBothParts)
{
    // Both parts hold "your_facebook_activity": the second must not be dropped.
    writePlainDownloadPart(source("part1"), "ann_1", "Ann", 3);
    writePlainDownloadPart(source("part2"), "cy_3", "Cy", 2);
    // A file for a conversation that part1 also holds. The merge must therefore go down into
    // ann_1/photos and add late.jpg beside ann_1.jpg; merging whole conversation folders by name
    // would lose one of the two.
    kit::writeDownloadFile(source("part2") + "/your_facebook_activity/messages/inbox/ann_1/photos/late.jpg", "x");
    ASSERT_TRUE(zipFolder(source("part1"), source("part1.zip")));
    ASSERT_TRUE(zipFolder(source("part2"), source("part2.zip")));
    // The copy is removed between the rounds, so the ZIP round cannot pass on files the folder
    // round left. The ports are not reset, so the alert check at the end of the second round
    // covers both.
    for (bool zip : {false, true}) {
        QDir(services.dataFolder() + "facebook").removeRecursively();
        store.FMessageBackupFolder = QString();
        pick(FacebookDownloadKind::Plain, zip, source(zip ? "part1.zip" : "part1"));
        pick(FacebookDownloadKind::Plain, zip, source(zip ? "part2.zip" : "part2"));
        EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/message_1.json")) << zip;
        EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/photos/ann_1.jpg")) << zip;
        EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/photos/late.jpg")) << zip;
        EXPECT_TRUE(QFileInfo::exists(inbox() + "cy_3/message_1.json")) << zip;
        EXPECT_TRUE(ports.alerts.empty());
    }
}

TEST_F(FacebookImportTest, WrongPickAfterAGoodOneKeepsTheEarlierCopy)
{
    writePlainDownloadPart(source("good"), "ann_1", "Ann", 3);
    ASSERT_TRUE(zipFolder(source("good"), source("good.zip")));
    kit::writeDownloadFile(source("html/start_here.html"), "<html>");
    // The HTML download has the same folder layout as a good one and differs in holding
    // message_1.html instead of message_1.json, so the layout alone must not get it accepted.
    kit::writeDownloadFile(source("html/your_facebook_activity/messages/inbox/x/message_1.html"), "<html>");
    pick(FacebookDownloadKind::Plain, true, source("good.zip"));
    ASSERT_TRUE(ports.alerts.empty());

    pick(FacebookDownloadKind::Plain, false, source("html"));
    ASSERT_EQ(ports.alerts.size(), 1u);
    EXPECT_EQ(ports.alerts[0].message, "No Facebook Message Found");
    EXPECT_TRUE(ports.alerts[0].informative.contains("HTML format"));
    EXPECT_EQ(ports.alerts[0].buttons, QStringList{"Close"});
    // The first import, its properties and so its icon stay; nothing of the HTML pick landed.
    EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
    // start_here.html lies at the top of the pick, so even a merge that stopped after the first
    // level would be likely to show here.
    EXPECT_FALSE(QFileInfo::exists(plainCopy() + "start_here.html"));
    EXPECT_EQ(store.FMessageBackupPath, source("good.zip"));
    EXPECT_EQ(store.FMessageBackupFolder, services.dataFolder() + "facebook/facebook/");
    // The failing path has to release the lock too; otherwise the interface would stay locked
    // after the alert is closed.
    EXPECT_EQ(ports.lockChanges.last(), false);
}

TEST_F(FacebookImportTest, FailedFirstPicksLeaveTheKindEmptyAndTheOtherKindAlone)
{
    writePlainDownloadPart(source("good"), "ann_1", "Ann", 2);
    pick(FacebookDownloadKind::Plain, false, source("good"));
    kit::writeDownloadFile(source("notmessages/readme.txt"), "hello");
    pick(FacebookDownloadKind::Encrypted, false, source("notmessages"));
    ASSERT_EQ(ports.alerts.size(), 1u);
    EXPECT_EQ(ports.alerts[0].message, "No Facebook Encrypted Message Found");
    EXPECT_EQ(ports.alerts[0].informative, "The name of the folder or zip file is like messages(.zip).");
    // Each kind has its own path and folder properties. A failed first pick must set neither,
    // while those of the kind imported before stay filled.
    EXPECT_TRUE(store.FEncryptedMessageBackupPath.isEmpty());
    EXPECT_TRUE(store.FEncryptedMessageBackupFolder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(encryptedCopy() + "readme.txt"));
    EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
    EXPECT_FALSE(store.FMessageBackupFolder.isEmpty());
}

TEST_F(FacebookImportTest, DamagedAndHostilePicks)
{
    writePlainDownloadPart(source("good"), "ann_1", "Ann", 40);
    ASSERT_TRUE(zipFolder(source("good"), source("good.zip")));
    QFile zip(source("good.zip"));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    zip.close();
    // Keeps the first two thirds, so 900 bytes would become 600. A ZIP file has its central
    // directory at the end, so the cut takes that away along with part of the data.
    ASSERT_TRUE(kit::writeDownloadFile(source("cut.zip"), bytes.left(bytes.size() * 2 / 3)));

    // A ZIP cut short: the cause in the alert's title and text, never "No Facebook Message
    // Found", and nothing accepted.
    pick(FacebookDownloadKind::Plain, true, source("cut.zip"));
    ASSERT_EQ(ports.alerts.size(), 1u);
    EXPECT_EQ(ports.alerts[0].message, "The ZIP File Could Not Be Read");
    EXPECT_TRUE(ports.alerts[0].informative.startsWith("The ZIP file could not be read to its end"));
    EXPECT_TRUE(ports.alerts[0].informative.contains("cut.zip")) << ports.alerts[0].informative.toStdString();
    // Nothing good has been imported in this test yet, so the file could only come from the
    // entries still readable in the cut ZIP. They must not be kept.
    EXPECT_FALSE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
    EXPECT_TRUE(store.FMessageBackupFolder.isEmpty());

    // A full disk, for a ZIP and for a folder of either kind: said as such, naming the pick.
    importer.setSpaceLimit(100);
    writeEncryptedInbox(source("messages"), "bob_2", "Bob", 2);
    const struct {
        FacebookDownloadKind kind;
        bool zip;
        QString pick;
    } full[] = {{FacebookDownloadKind::Plain, true, "good.zip"},
                {FacebookDownloadKind::Plain, false, "good"},
                {FacebookDownloadKind::Encrypted, false, "messages"}};
    for (const auto& c : full) {
        SCOPED_TRACE(c.pick.toStdString());
        ports.alerts.clear();
        pick(c.kind, c.zip, source(c.pick));
        ASSERT_EQ(ports.alerts.size(), 1u);
        EXPECT_EQ(ports.alerts[0].message, "Not Enough Disk Space");
        // The alert carries the bare name of the pick, not its full path: for the first case,
        // import "good.zip".
        EXPECT_EQ(ports.alerts[0].informative,
                  QString("There is not enough free space on the disk to import \"%1\".").arg(c.pick));
    }
    EXPECT_FALSE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
    EXPECT_TRUE(store.FMessageBackupFolder.isEmpty());
    EXPECT_TRUE(store.FEncryptedMessageBackupFolder.isEmpty());
    importer.setSpaceLimit(-1);
    ports.alerts.clear();

    // A link inside a picked folder is not followed, and named.
    QTemporaryDir outside;
    kit::writeDownloadFile(outside.path() + "/secret.txt", "private");
    // The link is made only now: good.zip was packed before it, and the folder pick on the full
    // disk also ran without it, so those failures have nothing to do with the link.
    ASSERT_TRUE(QFile::link(outside.path(), source("good") + "/your_facebook_activity/messages/inbox/elsewhere"));
    pick(FacebookDownloadKind::Plain, false, source("good"));
    ASSERT_EQ(ports.alerts.size(), 1u);
    // This alert goes with a successful import: the rest of the folder lands, and only the link is
    // left out.
    EXPECT_EQ(ports.alerts[0].message, "Some files were not imported");
    EXPECT_TRUE(ports.alerts[0].informative.contains("your_facebook_activity/messages/inbox/elsewhere"));
    EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
    // exists() follows links, and the link's target is still there, so this would catch a copied
    // link as well as a copied folder.
    EXPECT_FALSE(QFileInfo::exists(inbox() + "elsewhere"));
    EXPECT_FALSE(QFileInfo::exists(inbox() + "elsewhere/secret.txt"));

    // Picks that are, hold or lie in the data folder are refused before anything starts.
    for (const QString& p : {services.dataFolder(), plainCopy(), QFileInfo(services.dataFolder()).path() + "/.."}) {
        const size_t before = ports.alerts.size();
        ports.paths.push_back(QFileInfo(p).absoluteFilePath());
        // Called directly instead of through the helper, because the return value matters and the
        // refusal must come at once: its alert is checked without running the main queue.
        EXPECT_FALSE(importer.pick(FacebookDownloadKind::Plain, false)) << p.toStdString();
        ASSERT_EQ(ports.alerts.size(), before + 1);
        EXPECT_EQ(ports.alerts.back().message, "No Facebook Message Found");
        EXPECT_TRUE(ports.alerts.back().informative.contains("data folder"));
    }
    EXPECT_TRUE(QFileInfo::exists(inbox() + "ann_1/message_1.json"));
}

// A picked folder whose copy the disk takes only in part (here past the file-size limit)
// is named with the cause of the write that failed, "File too large" (a short write sets
// no error number, and the failure said "Unknown error"); nothing of it reaches the copy
// folder, which keeps the earlier import, and no staged or temporary file stays. A copy
// made is 0666 less the umask.
TEST_F(FacebookImportTest, ACopyTheDiskTakesInPartIsNamedByItsCause)
{
    QTemporaryDir data;
    // These tests call importFacebookPick directly with their own data folder. Staging and target
    // both lie in it, so a single listing shows leftovers of either.
    const QString staging = data.path() + "/.import-staging/", target = data.path() + "/facebook/";
    ASSERT_TRUE(kit::writeDownloadFile(target + "earlier/message_1.json", "the earlier import"));
    ASSERT_TRUE(kit::writeDownloadFile(source("pick/inbox/ann/message_1.json"), "{}"));
    // With the 40000 byte limit below, 65536 bytes fit only in part and 25536 are left over, while
    // the two bytes of message_1.json pass. The failure thus comes in the middle of a pick.
    ASSERT_TRUE(kit::writeDownloadFile(source("pick/inbox/ann/photos/big.jpg"), QByteArray(65536, 'j')));
    const auto accept = [](const QString&) { return QString(); };
    // Lists everything below the data folder as one string. Hidden entries are included because
    // the staging folder's name starts with a dot, and the names are sorted because the iterator
    // promises no order.
    const auto entries = [&] {
        QStringList found;
        for (QDirIterator it(data.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            found << QDir(data.path()).relativeFilePath(it.next());
        found.sort();
        return found.join(' ').toStdString();
    };
    {
        // The block ends the limit's life before the second import, which has to write the same
        // 65536 byte file in full.
        const kit::FileSizeLimit limit(40000);
        const FacebookPickResult result = importFacebookPick(source("pick"), false, staging, target, accept, [](double) {});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, FacebookPickFailure::NotWritten);
        // The file is named relative to the pick. strerror gives text in the locale's encoding,
        // hence fromLocal8Bit.
        EXPECT_EQ(result.error, QString("inbox/ann/photos/big.jpg could not be written: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    }
    EXPECT_EQ(entries(), "facebook facebook/earlier facebook/earlier/message_1.json");

    // The umask belongs to the whole process, so it is put back directly after the import, before
    // an ASSERT could leave the test. With 077 a new file gets 0666 & ~077 = 0600.
    const mode_t saved = ::umask(077);
    const FacebookPickResult result = importFacebookPick(source("pick"), false, staging, target, accept, [](double) {});
    ::umask(saved);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target + "inbox/ann/photos/big.jpg").constData(), &st), 0);
    // st_mode also holds the file type; the mask keeps the permission bits only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 65536);
}

// A pick's copy is not synced file by file: its data reach the disk in one sync before
// any of it takes the place of the earlier import. A sync the disk fails fails the import
// (a full file system as "Not Enough Disk Space"): the earlier import stays as it was, and
// nothing staged is left. The same for a folder and a ZIP file.
TEST_F(FacebookImportTest, ASyncFailingBeforeTheMergeFailsTheImport)
{
    ASSERT_TRUE(kit::writeDownloadFile(source("pick/inbox/ann/message_1.json"), "{\"new\": 1}"));
    ASSERT_TRUE(kit::writeDownloadFile(source("pick/inbox/ann/photos/p.jpg"), "a photo"));
    ASSERT_TRUE(kit::zipFolder(source("pick"), source("pick.zip")));
    const auto accept = [](const QString&) { return QString(); };
    for (const bool zip : {false, true}) {
        for (const int error : {EIO, ENOSPC}) {
            SCOPED_TRACE(std::string(zip ? "zip " : "folder ") + std::strerror(error));
            QTemporaryDir data;
            const QString staging = data.path() + "/.import-staging/", target = data.path() + "/facebook/";
            // The same relative path as in the pick, so a merge that had begun could overwrite it.
            // The photo exists only in the pick and would show up as an extra entry.
            ASSERT_TRUE(kit::writeDownloadFile(target + "inbox/ann/message_1.json", "the earlier import"));
            const kit::FailingSync failing(error);
            const FacebookPickResult result =
                importFacebookPick(source(zip ? "pick.zip" : "pick"), zip, staging, target, accept, [](double) {});
            EXPECT_FALSE(result.ok);
            // Only ENOSPC counts as a full disk; EIO is reported as a failed write.
            EXPECT_EQ(result.failure, error == ENOSPC ? FacebookPickFailure::NoSpace : FacebookPickFailure::NotWritten);
            QStringList found;
            for (QDirIterator it(data.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
                 it.hasNext();)
                found << QDir(data.path()).relativeFilePath(it.next());
            found.sort();
            EXPECT_EQ(found.join(' ').toStdString(),
                      "facebook facebook/inbox facebook/inbox/ann facebook/inbox/ann/message_1.json");
            QFile kept(target + "inbox/ann/message_1.json");
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            // The listing cannot tell the earlier file from a replaced one, since both have the
            // same name, so the content is compared too.
            EXPECT_EQ(kept.readAll(), "the earlier import");
        }
    }
}

TEST_F(FacebookImportTest, ReimportThenGoConvertsWhatIsInPlaceNow)
{
    writePlainDownloadPart(source("part1"), "ann_1", "Ann", 3);
    writePlainDownloadPart(source("part2"), "cy_3", "Cy", 2);
    pick(FacebookDownloadKind::Plain, false, source("part1"));
    ASSERT_TRUE(convertFacebookDownload(store, services.dataFolder() + "facebook/"));
    // One conversation, Ann's, as only the first part is in place.
    EXPECT_EQ(store.GetMessageIndexList(MessageDBTypeNormal).size(), 1);
    EXPECT_TRUE(store.DataLoadedNormalMessage());

    pick(FacebookDownloadKind::Plain, false, source("part2"));
    // The earlier conversion is forgotten, so Go converts both parts.
    EXPECT_FALSE(store.DataLoadedNormalMessage());
    EXPECT_TRUE(store.GetMessageIndexList(MessageDBTypeNormal).isEmpty());
    // One answer is enough: the picks filled the folder property of the plain kind, so Go asks
    // only about the encrypted one.
    ports.answers = {2}; // "Ignore" for the encrypted export
    importer.step2GoClick();
    EXPECT_EQ(ports.readings, 1);
    ASSERT_TRUE(convertFacebookDownload(store, services.dataFolder() + "facebook/"));
    // Two conversations: Ann's from the first part and Cy's from the second, which shows the new
    // conversion read the merged copy.
    EXPECT_EQ(store.GetMessageIndexList(MessageDBTypeNormal).size(), 2);
}

TEST_F(FacebookImportTest, GoPromptsAndNeverRunsBesideAnImport)
{
    writePlainDownloadPart(source("plain"), "ann_1", "Ann", 2);
    ASSERT_TRUE(zipFolder(source("plain"), source("plain.zip")));
    writeEncryptedInbox(source("messages"), "bob_2", "Bob", 2);
    const struct {
        const char* name;
        bool plainCopy, encryptedCopy;
        // The same number means different things in the two prompts. In the first, 0 is "Yes" and
        // 1 "Ignore"; in the encrypted one, 0 is "Yes", 1 cancels and 2 is "Ignore". So {1, 2}
        // ignores both, and {1, 1} ignores the first and cancels at the second.
        std::deque<int> answers;
        std::deque<QString> chosen;
        QStringList prompts; // the alerts' message texts, in order
        // Reading starts once when Go gets past both kinds. It does not start after a cancel, nor
        // after "Yes" at the encrypted prompt with the chooser cancelled, as in the last case; the
        // same at the first prompt goes on.
        int readings;
        bool imported;
    } cases[] = {
        {"both copies: no prompt", true, true, {}, {}, {}, 1, false},
        {"ignore, ignore", false, false, {1, 2}, {}, {"Facebook Messages", "Facebook Encryped Messages"}, 1, false},
        {"ignore, cancel", false, false, {1, 1}, {}, {"Facebook Messages", "Facebook Encryped Messages"}, 0, false},
        {"plain only: one prompt", false, true, {1}, {}, {"Facebook Messages"}, 1, false},
        // "Yes" that starts an import ends the action: no second prompt, no reading.
        {"yes starts an import", false, false, {0}, {"plain.zip"}, {"Facebook Messages"}, 0, true},
        // "Yes" with the chooser cancelled goes on.
        {"yes, cancelled", false, false, {0, 2}, {""}, {"Facebook Messages", "Facebook Encryped Messages"}, 1, false},
        {"encrypted yes", true, false, {0}, {""}, {"Facebook Encryped Messages"}, 0, false},
    };
    for (const auto& c : cases) {
        QDir(services.dataFolder() + "facebook").removeRecursively();
        ports = FakePorts{};
        // No such folder is made here and the data folder's copy was just removed: Go decides by
        // whether the property is filled, not by what is on the disk.
        store.FMessageBackupFolder = c.plainCopy ? "somewhere/" : "";
        store.FEncryptedMessageBackupFolder = c.encryptedCopy ? "somewhere/" : "";
        ports.answers = c.answers;
        // An empty entry has to stay empty to stand for a cancelled chooser; source("") would give
        // the path of the downloads folder.
        for (const QString& p : c.chosen)
            ports.paths.push_back(p.isEmpty() ? QString() : source(p));
        importer.step2GoClick();
        // Read before the queue is pumped, because running() is false again once the job has
        // finished.
        const bool started = importer.running();
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !importer.running(); }));
        QStringList prompts;
        for (const Alert& a : ports.alerts)
            prompts << a.message;
        EXPECT_EQ(prompts, c.prompts) << c.name;
        EXPECT_EQ(ports.readings, c.readings) << c.name;
        EXPECT_EQ(started, c.imported) << c.name;
    }
    // While the lock is set Go does nothing.
    ports = FakePorts{};
    // The last case left the encrypted folder property empty, so without the lock this click would
    // prompt. The empty alert list therefore shows that the lock stopped it.
    ports.locked = true;
    importer.step2GoClick();
    EXPECT_TRUE(ports.alerts.empty());
    EXPECT_EQ(ports.readings, 0);
}

} // namespace
} // namespace velmor
