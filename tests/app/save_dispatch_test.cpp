// Saving from the window: the dispatcher's panels, the interface lock and the busy
// overlay, the proposed archive names, the jobs it starts and the finish every save ends
// with (files shown in the file manager, a new archive listed and opened, the alerts).
#include "app_test_support.h"
#include "kit/full_disk.h"
#include "kit/main_queue.h"

#include "app/application.h"
#include "app/save_dispatch.h"
#include "kit/sample_phone.h"
#include "kit/window_steps.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/picture_cache.h"
#include "platform/files.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/standin_panels.h"

#include <QAction>
#include <QCryptographicHash>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

struct RecordingSaveDesktop : SaveDesktop {
    QString answer; // the folder or archive path chosen; empty: cancelled
    QStringList panels;
    QStringList proposed;
    QStringList alerts;
    QList<QStringList> revealed;
    QDateTime clock = QDateTime(QDate(2024, 5, 1), QTime(9, 30), QTimeZone::utc());
    std::function<void()> whileChoosing; // what happens in the window while the chooser is open

    QString chooseFolder(const QString& message, QWidget*) override
    {
        panels << message;
        if (whileChoosing)
            whileChoosing();
        return answer;
    }
    QString runSavePanel(const SavePanel& panel, QWidget*) override
    {
        panels << panel.message;
        proposed << panel.proposedName;
        return answer;
    }
    void runAlert(const QString& message, const QString& informative, const QString&, QWidget*) override
    {
        alerts << message + " / " + informative;
    }
    void revealItems(const QStringList& paths) override { revealed << paths; }
    QDateTime now() const override { return clock; }
};

struct SaveDispatch : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    RecordingSaveDesktop desktop;
    QString backup;
    ConversationList chosen;

    void SetUp() override
    {
        QString error;
        // Sato's conversation has two photos, for the attachment saves.
        backup = kit::addSamplePhoneBackup("plain", {.pictures = true}, &error);
        ASSERT_FALSE(backup.isEmpty()) << error.toStdString();
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        openApplication();
    }
    // The application started, the backup's list read and every conversation chosen.
    void openApplication()
    {
        if (app)
            app->saveDispatcher().setChosenConversations(nullptr);
        app.reset();
        app = std::make_unique<Application>();
        app->readingJobs().alert = [](const QString&, const QString&) {};
        app->start();
        app->saveDispatcher().setDesktop(&desktop);
        MainWindowController& c = app->controller();
        kit::clickHistoryRow(c, "2-" + backup);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !c.dontClick(); }, std::chrono::seconds(60)));
        QList<TMessageIndexRecordPtr> conversations;
        const auto sorted = storeAccess().GetMessageIndexListSort(MessageSourceiOSSMS, MessageDBTypeNormal);
        for (const auto& entry : sorted.value_or(MessageIndexSortList()))
            conversations << entry.MessageIndexRecord;
        ASSERT_FALSE(conversations.isEmpty());
        chosen = ConversationList(conversations);
        app->saveDispatcher().setChosenConversations(&chosen);
    }
    void TearDown() override
    {
        if (app)
            app->saveDispatcher().setChosenConversations(nullptr);
        app.reset();
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView& root() { return *c().view(); }
    bool finished() { return pumpMainQueueUntil([&] { return !c().dontClick(); }, std::chrono::seconds(60)); }
};

// Cancelling any panel leaves the lock unset, the overlay hidden and the conversation
// list shown; each kind asks with its own words.
TEST_F(SaveDispatch, CancelledPanelsLeaveTheWindowAsItWas)
{
    const struct {
        int type;
        const char* panel;
    } cases[] = {
        {SaveFileVMSB, "Save Messages To VMSB File"},
        {SaveFileTXT, "Save Messages To Text File"},
        {SaveFilePDF, "Save Messages To PDF File"},
        {SaveFileAttachments, "Save Attachment To Folder"},
    };
    for (const auto& k : cases) {
        desktop.panels.clear();
        app->saveDispatcher().copyMessageToFile(k.type);
        EXPECT_EQ(desktop.panels, QStringList({k.panel}));
        EXPECT_FALSE(c().dontClick());
        EXPECT_FALSE(root().myLoaderView()->isVisible()) << k.panel;
        EXPECT_EQ(root().currentRightViewType(), RightViewIndex);
    }
    EXPECT_TRUE(desktop.alerts.isEmpty());
}

// A call while another job holds the lock does nothing, not even the overlay.
TEST_F(SaveDispatch, CallWhileLockedDoesNothing)
{
    const InterfaceLock::Hold hold = c().takeLock();
    desktop.answer = QDir::tempPath();
    app->saveDispatcher().copyMessageToFile(SaveFileTXT);
    app->saveDispatcher().copyMessageToPrinter_ThreadStart();
    EXPECT_TRUE(desktop.panels.isEmpty());
    EXPECT_FALSE(root().myLoaderView()->isVisible());
    c().releaseLock(hold);
}

// The archive save panel proposes the date, after the phone's alias made safe.
TEST_F(SaveDispatch, ProposedArchiveNames)
{
    BackupRecordPtr record = c().backupCatalogue().backup(backup);
    ASSERT_TRUE(record);
    const struct {
        QVariant alias;
        const char* proposed;
    } cases[] = {
        {"Anna", "Anna.2024-05-01.vmsb"},
        {"Anna's/../iPhone", "Anna's-..-iPhone.2024-05-01.vmsb"},
        {QVariant(), "2024-05-01.vmsb"},
    };
    for (const auto& k : cases) {
        if (k.alias.isValid())
            record->values.insert("alias", k.alias);
        else
            record->values.remove("alias");
        EXPECT_EQ(app->saveDispatcher().proposedArchiveName(), k.proposed);
    }
}

// A text save writes the chosen conversations, then releases the lock and shows the files
// selected in the file manager.
TEST_F(SaveDispatch, TextSaveRevealsTheFilesWritten)
{
    QTemporaryDir out;
    desktop.answer = out.path();
    app->saveDispatcher().copyMessageToFile(SaveFileTXT);
    EXPECT_TRUE(c().dontClick());
    ASSERT_TRUE(finished());
    ASSERT_EQ(desktop.revealed.size(), 1);
    EXPECT_EQ(desktop.revealed[0].size(), chosen.chosenConversationCount());
    for (const QString& path : desktop.revealed[0])
        EXPECT_TRUE(path.startsWith(out.path() + "/") && QFileInfo(path).isFile()) << path.toStdString();
    EXPECT_TRUE(desktop.alerts.isEmpty());
    EXPECT_FALSE(root().myLoaderView()->isVisible());
    EXPECT_EQ(root().currentRightViewType(), RightViewIndex);

    // Nothing chosen: nothing written, "Access Denied".
    const ConversationList none;
    app->saveDispatcher().setChosenConversations(&none);
    app->saveDispatcher().copyMessageToFile(SaveFileAttachments);
    ASSERT_TRUE(finished());
    EXPECT_EQ(desktop.alerts, QStringList({"Access Denied / Please choose another directory, and try again"}));
    app->saveDispatcher().setChosenConversations(&chosen);
}

// A save that wrote nothing, or not everything, names its true cause: conversations with
// no message (a damaged archive's) are not a folder the user may not write to, and an
// attachment that could not be read is named as a file, its conversation being saved.
TEST_F(SaveDispatch, WhatWasNotSavedIsToldByItsCause)
{
    auto empty = std::make_shared<TMessageIndexRecord>();
    empty->setKey("empty");
    empty->setDisplayName("Łukasz Pusty");
    const QString holdsNone = "Łukasz Pusty\n\nThese conversations hold no messages.";
    const struct {
        const char* what;
        QList<TMessageIndexRecordPtr> chosen;
        QString alert;
        qsizetype written;
    } cases[] = {
        {"pdf of a conversation with no message", {empty},
         "Nothing Was Saved / The chosen conversations hold no messages:\nŁukasz Pusty", 0},
        {"pdf of it and a whole one", {chosen.chosenConversation(0), empty},
         "Some Conversations Were Not Saved / " + holdsNone, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir out;
        desktop.answer = out.path();
        desktop.alerts.clear();
        desktop.revealed.clear();
        const ConversationList list(k.chosen);
        app->saveDispatcher().setChosenConversations(&list);
        app->saveDispatcher().copyMessageToFile(SaveFilePDF);
        ASSERT_TRUE(finished());
        app->saveDispatcher().setChosenConversations(&chosen);
        EXPECT_EQ(desktop.alerts, QStringList({k.alert}));
        EXPECT_EQ(desktop.revealed.value(0).size(), k.written);
    }

    // The attachments' finish: the files named, with and without a folder saved beside them.
    for (const bool folderSaved : {true, false}) {
        desktop.alerts.clear();
        ExportOutcome outcome;
        if (folderSaved)
            outcome.written << QDir::tempPath() + "/Anna";
        outcome.filesNotCopied << "Anna: photos" << "東京の友達: 写真";
        app->saveDispatcher().copyMessageToFile_ThreadFinish(outcome, true, QDir::tempPath());
        // Titled as a save that wrote nothing is when no folder was saved either.
        const QString title = folderSaved ? "Some Conversations Were Not Saved" : "Nothing Was Saved";
        EXPECT_EQ(desktop.alerts, QStringList({title + " / Anna: photos\n東京の友達: 写真"
                                                       "\n\nThese attachments could not be read."}))
            << folderSaved;
    }
}

// What is saved is what the window showed at the click: a job that finishes while the
// folder chooser is open and switches the shown list changes nothing of the save.
TEST_F(SaveDispatch, SaveWritesTheListShownAtTheClick)
{
    const auto save = [&](const QString& folder) {
        desktop.answer = folder;
        app->saveDispatcher().copyMessageToFile(SaveFileTXT);
        EXPECT_TRUE(finished());
        QMap<QString, QByteArray> files;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            files.insert(f.fileName(), file.readAll());
        }
        return files;
    };
    QTemporaryDir plain, switched;
    const QMap<QString, QByteArray> expected = save(plain.path());
    ASSERT_FALSE(expected.isEmpty());
    desktop.whileChoosing = [&] { c().setShownList(MessageDBTypeDeleted); };
    const QMap<QString, QByteArray> written = save(switched.path());
    desktop.whileChoosing = nullptr;
    c().setShownList(MessageDBTypeNormal);
    EXPECT_EQ(written.keys(), expected.keys());
    QStringList differing;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (written.value(it.key()) != it.value())
            differing << it.key();
    EXPECT_TRUE(differing.isEmpty()) << differing.join(", ").toStdString();
}

// An archive is written from the selected backup, added to the archive history and opened;
// saved again to a path already listed it is opened again, listed once.
TEST_F(SaveDispatch, ArchiveIsListedAndOpened)
{
    QTemporaryDir out;
    desktop.answer = out.filePath("phone.vmsb");
    for (int round = 0; round < 2; ++round) {
        app->saveDispatcher().copyMessageToFile(SaveFileVMSB);
        ASSERT_TRUE(finished());
        // The archive's own reading runs under the lock in its turn.
        ASSERT_TRUE(finished());
        EXPECT_TRUE(QFileInfo(desktop.answer).isFile());
        EXPECT_TRUE(c().archiveHistory().history().contains(desktop.answer));
        EXPECT_EQ(c().historyIndexController().selectedKey(), "3-" + desktop.answer);
    }
    EXPECT_EQ(c().archiveHistory().history().size(), 1);
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_TRUE(desktop.alerts.isEmpty());
}

// Every writer on a disk that fills up: what could not be written whole is removed, the
// conversations are named, and the alert says the disk is full ("Access Denied" would send
// the user to another folder of the same disk). The first text file fits: the others are
// named in "Some Conversations Were Not Saved".
TEST_F(SaveDispatch, FullDiskIsSaidAndLeavesNoCutFile)
{
    const QString fullDisk = "The Disk Is Full / Nothing was saved: there is no space left on the disk of the chosen "
                             "folder. Free some space or choose another directory, and try again";
    const auto notSaved = [](const QStringList& names) {
        return "Some Conversations Were Not Saved / " + names.join('\n') +
               "\n\nThe disk is full: there was no space left for them.";
    };
    QStringList names;
    for (qsizetype row = 0; row < chosen.chosenConversationCount(); ++row)
        names << chosen.chosenConversation(row)->GetDisplayName();
    ASSERT_GE(names.size(), 2);

    // What a disk with room gets: the first conversation's text file, and which
    // conversations have attachments.
    QTemporaryDir roomy;
    desktop.answer = roomy.path();
    app->saveDispatcher().copyMessageToFile(SaveFileTXT);
    ASSERT_TRUE(finished());
    ASSERT_EQ(desktop.revealed.size(), 1);
    const qint64 firstText = QFileInfo(desktop.revealed[0].value(0)).size();
    app->saveDispatcher().copyMessageToFile(SaveFileAttachments);
    ASSERT_TRUE(finished());
    QStringList withAttachments;
    for (const QString& folder : desktop.revealed.value(1))
        if (!QDir(folder).isEmpty())
            withAttachments << QFileInfo(folder).fileName();
    ASSERT_FALSE(withAttachments.isEmpty());
    ASSERT_LT(withAttachments.size(), names.size());

    const struct {
        const char* what;
        int type;
        qint64 room;
        QString alert;
        qsizetype written; // files or folders revealed
    } cases[] = {
        {"text, disk full", SaveFileTXT, 0, fullDisk, 0},
        {"text, room for the first file", SaveFileTXT, firstText + 8, notSaved(names.mid(1)), 1},
        {"pdf, disk full", SaveFilePDF, 0, fullDisk, 0},
        {"attachments, disk full", SaveFileAttachments, 0, notSaved(withAttachments),
         names.size() - withAttachments.size()},
        {"archive, disk full", SaveFileVMSB, 0, fullDisk, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir out;
        kit::FullDisk disk(k.room);
        app->saveDispatcher().setOutputFiles(&disk);
        desktop.alerts.clear();
        desktop.revealed.clear();
        desktop.answer = k.type == SaveFileVMSB ? out.filePath("phone.vmsb") : out.path();
        app->saveDispatcher().copyMessageToFile(k.type);
        ASSERT_TRUE(finished());
        app->saveDispatcher().setOutputFiles(nullptr);
        EXPECT_EQ(desktop.alerts, QStringList({k.alert}));
        EXPECT_EQ(desktop.revealed.value(0).size(), k.written);
        // No cut file and no hidden one: what is there is what was revealed, whole.
        QStringList left;
        for (QDirIterator it(out.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            left << it.next();
        EXPECT_EQ(left.size(), k.written) << left.join(", ").toStdString();
        for (const QString& path : left)
            EXPECT_TRUE(desktop.revealed.value(0).contains(path)) << path.toStdString();
        EXPECT_FALSE(c().archiveHistory().history().contains(out.filePath("phone.vmsb")));
    }
}

// Under a file-size limit (ulimit -f, the signal it raises ignored as the executable
// ignores it) every save kind fails by the limit, says so (another folder would fare no
// better: the limit holds in each, and "Access Denied" would send the user there), and
// leaves nothing: no cut file, no hidden temporary one, no copy in the data folder. The
// archive leaves its attachments out, so that the limit meets the archive itself and not
// the data folder gathering them. Conversations without attachments get their (empty)
// folder: the attachment save names the others.
TEST_F(SaveDispatch, FileSizeLimitIsSaidAndLeavesNothing)
{
    const QString tooLarge = "The File Is Too Large / Nothing was saved: the file is larger than the system lets this "
                             "program write (its file-size limit). Choose fewer conversations or messages, or ask "
                             "for a higher limit, and try again";
    QStringList names;
    for (qsizetype row = 0; row < chosen.chosenConversationCount(); ++row)
        names << chosen.chosenConversation(row)->GetDisplayName();
    QTemporaryDir roomy;
    desktop.answer = roomy.path();
    app->saveDispatcher().copyMessageToFile(SaveFileAttachments);
    ASSERT_TRUE(finished());
    QStringList withAttachments;
    for (const QString& folder : desktop.revealed.value(0))
        if (!QDir(folder).isEmpty())
            withAttachments << QFileInfo(folder).fileName();
    ASSERT_FALSE(withAttachments.isEmpty());
    const QString notSaved = "Some Conversations Were Not Saved / " + withAttachments.join('\n') +
                             "\n\nTheir files are larger than the system lets this program write.";

    const QString dataFolder = home.dataFolder();
    // The folders an extraction makes on its way are no leftover: the files are.
    const auto entriesBelow = [](const QString& folder, QDir::Filters kinds = QDir::AllEntries) {
        QStringList found;
        for (QDirIterator it(folder, kinds | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();)
            found << it.next();
        found.sort();
        return found;
    };
    const struct {
        const char* what;
        int type;
        QString alert;
        qsizetype written; // folders revealed
    } cases[] = {
        {"text", SaveFileTXT, tooLarge, 0},
        {"pdf", SaveFilePDF, tooLarge, 0},
        {"archive", SaveFileVMSB, tooLarge, 0},
        {"attachments", SaveFileAttachments, notSaved, names.size() - withAttachments.size()},
    };
    app->saveDispatcher().wizardOptions = [] {
        ExportOptions options;
        options.leaveOutAttachments = true;
        return options;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir out;
        desktop.alerts.clear();
        desktop.revealed.clear();
        desktop.answer = k.type == SaveFileVMSB ? out.filePath("phone.vmsb") : out.path();
        const QStringList dataBefore = entriesBelow(dataFolder, QDir::Files);
        {
            const kit::FileSizeLimit limit(16);
            app->saveDispatcher().copyMessageToFile(k.type);
            ASSERT_TRUE(finished());
        }
        EXPECT_EQ(desktop.alerts.join('\n').toStdString(), k.alert.toStdString());
        EXPECT_EQ(desktop.revealed.value(0).size(), k.written);
        const QStringList left = entriesBelow(out.path());
        EXPECT_EQ(left.size(), k.written) << left.join(", ").toStdString();
        for (const QString& path : left)
            EXPECT_TRUE(QDir(path).isEmpty()) << path.toStdString();
        EXPECT_EQ(entriesBelow(dataFolder, QDir::Files).join('\n').toStdString(),
                  dataBefore.join('\n').toStdString());
        EXPECT_FALSE(c().archiveHistory().history().contains(out.filePath("phone.vmsb")));
    }
    app->saveDispatcher().wizardOptions = nullptr;
}

namespace {

// The pixel sizes of the pictures a PDF file embeds ("W x H", sorted): a photo drawn in
// its bubble is one, a photo drawn as a file card is not there at all.
QStringList picturesInPdf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing %1>").arg(path)};
    const QByteArray pdf = f.readAll();
    static const QRegularExpression image(
        QStringLiteral("/Subtype\\s*/Image[^>]*?/Width\\s+(\\d+)[^>]*?/Height\\s+(\\d+)"));
    QStringList found;
    for (auto it = image.globalMatch(QString::fromLatin1(pdf)); it.hasNext();) {
        const auto m = it.next();
        found << m.captured(1) + " x " + m.captured(2);
    }
    found.sort();
    return found;
}

// The pictures of every PDF file in folder, by file name.
QString picturesInPdfs(const QString& folder)
{
    QStringList all;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        all << name + ": " + picturesInPdf(folder + '/' + name).join(", ");
    return all.join('\n');
}

// The previews made in the data folder, relative to it.
QStringList previewsBelow(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.contains(QLatin1String("-preview.appcreated")))
            found << QDir(folder).relativeFilePath(path);
    }
    found.sort();
    return found;
}

} // namespace

// The photos' previews in the data folder are written whole or not at all. A PDF save
// under a file-size limit leaves no preview cut at the limit, which the next save, the
// limit lifted, took for the preview and drew as a file card (and an archive carried). A
// save whose previews cannot be written at all (their folder's place taken by a file)
// draws each photo from its own file. Either way the PDFs show the photos as a save with
// every preview made does.
TEST_F(SaveDispatch, PhotosArePrintedWhenTheirPreviewsCouldNotBeWritten)
{
    // The photos as a camera takes them: larger than a bubble at the print's resolution
    // (300 dpi), so that a preview is made of each.
    for (const char* name : {"Library/SMS/Attachments/5a/10/IMG_0101.PNG", "Library/SMS/Attachments/7c/12/IMG_0102.JPG"}) {
        const QString id = QCryptographicHash::hash(QByteArray("MediaDomain-") + name, QCryptographicHash::Sha1).toHex();
        const QString stored = backup + '/' + id.left(2) + '/' + id;
        ASSERT_TRUE(QFileInfo(stored).isFile()) << stored.toStdString();
        QImage photo(2000, 1400, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x * 255 / photo.width(), y * 255 / photo.height(), (x ^ y) & 0xff));
        ASSERT_TRUE(photo.save(stored, QByteArray(name).endsWith("PNG") ? "PNG" : "JPEG"));
    }
    const QString data = home.dataFolder();
    QTemporaryDir limited, after, unwritable, clean;
    desktop.answer = limited.path();
    {
        const kit::FileSizeLimit limit(16);
        app->saveDispatcher().copyMessageToFile(SaveFilePDF);
        ASSERT_TRUE(finished());
    }
    for (const QString& preview : previewsBelow(data))
        EXPECT_FALSE(QImage(data + preview).isNull()) << "a cut preview: " << preview.toStdString();

    // Each save below draws its pictures afresh, as a new run does.
    PictureCache::shared().clear();
    desktop.alerts.clear();
    desktop.answer = after.path();
    app->saveDispatcher().copyMessageToFile(SaveFilePDF);
    ASSERT_TRUE(finished());
    EXPECT_EQ(desktop.alerts.join('\n').toStdString(), "");

    // The previews gone, and the folder they go in unmakeable.
    const QStringList made = previewsBelow(data);
    ASSERT_FALSE(made.isEmpty());
    for (const QString& preview : made)
        ASSERT_TRUE(QFile::remove(data + preview));
    const QString blocked = data + QFileInfo(made.first()).path();
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    PictureCache::shared().clear();
    desktop.answer = unwritable.path();
    app->saveDispatcher().copyMessageToFile(SaveFilePDF);
    ASSERT_TRUE(finished());
    EXPECT_EQ(desktop.alerts.join('\n').toStdString(), "");
    ASSERT_TRUE(QFile::remove(blocked));

    PictureCache::shared().clear();
    desktop.answer = clean.path();
    app->saveDispatcher().copyMessageToFile(SaveFilePDF);
    ASSERT_TRUE(finished());
    const QString expected = picturesInPdfs(clean.path());
    ASSERT_TRUE(expected.contains(" x ")) << expected.toStdString();
    EXPECT_EQ(picturesInPdfs(after.path()).toStdString(), expected.toStdString());
    EXPECT_EQ(picturesInPdfs(unwritable.path()).toStdString(), expected.toStdString());
}

// An archive of a backup gathers the backup's attachments in the data folder first. When
// that folder cannot take one (here the process may write no file that large, as a quota
// refuses it), nothing is saved, and the alert names the file, the data folder and the
// limit: the chosen folder had room, and sending the user to another one, or to free
// space, would not help. The copies it gathered for the archive go with it (they kept a
// full disk full); a copy an earlier read made stays.
TEST_F(SaveDispatch, ArchiveTheDataFolderCannotGatherIsSaidToBeTheDataFolders)
{
    QTemporaryDir out;
    desktop.answer = out.filePath("phone.vmsb");
    const QString data = home.dataFolder();
    const QString earlier = data + "backup/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG";
    QDir().mkpath(QFileInfo(earlier).path());
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("a copy an earlier read made") > 0);
    }
    const auto filesBelow = [&] {
        QStringList found;
        for (QDirIterator it(data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            found << it.next().mid(data.size());
        found.sort();
        return found;
    };
    const QStringList before = filesBelow();
    {
        const kit::FileSizeLimit limit(1000000); // the sample's PNG is 2.8 MB
        app->saveDispatcher().copyMessageToFile(SaveFileVMSB);
        ASSERT_TRUE(finished());
    }
    ASSERT_EQ(desktop.alerts.size(), 1);
    const QString& alert = desktop.alerts[0];
    EXPECT_TRUE(alert.startsWith("Nothing Was Saved / ")) << alert.toStdString();
    EXPECT_TRUE(alert.contains("IMG_0101.PNG")) << alert.toStdString();
    EXPECT_TRUE(alert.contains("data folder")) << alert.toStdString();
    EXPECT_FALSE(alert.contains("choose another directory")) << alert.toStdString();
    // The cause is the limit, not a full disk: freeing space would not help.
    EXPECT_TRUE(alert.contains("larger than the system lets this program write")) << alert.toStdString();
    EXPECT_TRUE(alert.contains("file-size limit")) << alert.toStdString();
    EXPECT_FALSE(alert.contains("Free some space")) << alert.toStdString();
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(c().archiveHistory().history().contains(out.filePath("phone.vmsb")));
    EXPECT_EQ(filesBelow().join('\n').toStdString(), before.join('\n').toStdString());
}

// A TXT save of an encrypted backup with no conversation opened decrypts no attachment
// into the data folder to learn whether it is there: the backup's file index tells; only
// what the save reads (a contact card) is fetched. It decrypted every one (here the two
// photos of the sample) to write nothing of them. The photos are there, so the text does
// not name them as missing.
TEST(EncryptedBackupSave, TextSaveDecryptsNoAttachment)
{
    kit::ScopedDataHome home;
    QString error;
    const QString backup = kit::addSamplePhoneBackup("locked", {.password = "pw", .pictures = true}, &error);
    ASSERT_FALSE(backup.isEmpty()) << error.toStdString();
    commonController::sharedInstance().setVar("CONST_inSearchMode", false);
    Application app;
    app.readingJobs().alert = [](const QString&, const QString&) {};
    app.start();
    RecordingSaveDesktop desktop;
    app.saveDispatcher().setDesktop(&desktop);
    MainWindowController& c = app.controller();
    kit::clickHistoryRow(c, "2-" + backup);
    NeedBackupPasswordView* prompt = c.view()->myNeedBackupPasswordView();
    QTest::keyClicks(prompt->backupPassword(), "pw");
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    QList<TMessageIndexRecordPtr> conversations;
    ASSERT_TRUE(pumpMainQueueUntil(
        [&] {
            if (c.dontClick())
                return false;
            conversations.clear();
            const auto sorted = storeAccess().GetMessageIndexListSort(MessageSourceiOSSMS, MessageDBTypeNormal);
            for (const auto& entry : sorted.value_or(MessageIndexSortList()))
                conversations << entry.MessageIndexRecord;
            return !conversations.isEmpty();
        },
        std::chrono::seconds(60)));
    const ConversationList chosen(conversations);
    app.saveDispatcher().setChosenConversations(&chosen);
    QTemporaryDir out;
    desktop.answer = out.path();
    app.saveDispatcher().copyMessageToFile(SaveFileTXT);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !c.dontClick(); }, std::chrono::seconds(60)));
    app.saveDispatcher().setChosenConversations(nullptr);
    ASSERT_EQ(desktop.revealed.size(), 1);
    QStringList decrypted;
    for (QDirIterator it(home.dataFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString path = it.next(); path.contains("/Attachments/"))
            decrypted << path;
    EXPECT_EQ(decrypted.join('\n').toStdString(), "");
    QString text;
    for (const QString& path : desktop.revealed[0]) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text += QString::fromUtf8(file.readAll());
    }
    EXPECT_FALSE(text.contains("IMG_0101.PNG")) << text.toStdString();
    EXPECT_TRUE(desktop.alerts.isEmpty()) << desktop.alerts.join('\n').toStdString();
}

// Stands in front of the window's progress model: at the first report after the save has
// made an entry in its folder (the file being written, a temporary file), it closes the
// main window (as the window manager does, or by Quit). Main thread (the workers' reports
// hop there).
class ClosingWhileWriting final : public ProgressSink {
public:
    ClosingWhileWriting(ProgressSink& model, std::function<void()> close, QString folder)
        : model_(model), close_(std::move(close)), folder_(std::move(folder))
    {
    }
    QStringList seen; // the folder's entries when the window was closed

    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned sectionType,
                              unsigned notifyType) override
    {
        look();
        model_.setupProgressSection(index, percent, max, sectionType, notifyType);
    }
    void setupFinishedProgressSection(unsigned index, unsigned percent, unsigned notifyType) override
    {
        look();
        model_.setupFinishedProgressSection(index, percent, notifyType);
    }
    void setProgressPos(unsigned index, double pos, unsigned notifyType) override
    {
        look();
        model_.setProgressPos(index, pos, notifyType);
    }
    void setProgressInc(unsigned index, double inc, unsigned notifyType) override
    {
        look();
        model_.setProgressInc(index, inc, notifyType);
    }
    int setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType) override
    {
        look();
        return model_.setProgressPosAndGetFlag(index, pos, notifyType);
    }
    void setProgressPosVariable(unsigned index, unsigned percent) override
    {
        look();
        model_.setProgressPosVariable(index, percent);
    }

private:
    void look()
    {
        if (!seen.isEmpty())
            return;
        seen = QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!seen.isEmpty())
            close_();
    }
    ProgressSink& model_;
    std::function<void()> close_;
    QString folder_;
};

// Closing the main window (or Quit) while a save writes its first file quits the
// application: the job sees the stop at its next step and removes what it was writing
// (files finished before stay), its finish tells nobody, and the event loop ends once the
// job has ended, not at the wait's bound.
TEST_F(SaveDispatch, ClosingTheWindowStopsTheSaveAndEndsTheEventLoop)
{
    const struct {
        int type;
        const char* what;
        bool quit; // Quit in the application menu instead of the window manager's close
    } cases[] = {
        {SaveFileTXT, "text", false},
        {SaveFilePDF, "PDF", false},
        {SaveFileAttachments, "attachments", false},
        {SaveFileVMSB, "archive", false},
        {SaveFileTXT, "text, Quit", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (app->quitting())
            openApplication();
        desktop.alerts.clear();
        desktop.revealed.clear();
        QTemporaryDir out;
        desktop.answer = k.type == SaveFileVMSB ? out.filePath("phone.vmsb") : out.path();
        QAction* quit = nullptr;
        for (QAction* action : c().appMenu()->actions())
            if (action->text().startsWith("Quit "))
                quit = action;
        ASSERT_TRUE(quit);
        const auto close = [&] {
            if (k.quit)
                quit->trigger();
            else
                app->window().close();
        };
        ClosingWhileWriting closing(*installProgress(nullptr), close, out.path());
        ProgressSink* model = installProgress(&closing);
        app->saveDispatcher().copyMessageToFile(k.type);
        ASSERT_TRUE(c().dontClick());

        QTimer bound; // a loop nothing ends fails the test instead of hanging it
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        bound.start(60000);
        const int status = QApplication::exec();
        installProgress(model);

        EXPECT_EQ(status, 0);
        EXPECT_FALSE(closing.seen.isEmpty());
        EXPECT_TRUE(app->quitting());
        EXPECT_FALSE(app->jobsRunning());
        const ExportOutcome& outcome = app->saveDispatcher().lastOutcome();
        EXPECT_TRUE(outcome.stopped);
        QStringList partial;
        for (const QString& entry : QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (!outcome.written.contains(out.filePath(entry)))
                partial << entry;
        EXPECT_TRUE(partial.isEmpty()) << partial.join(", ").toStdString();
        EXPECT_TRUE(desktop.alerts.isEmpty()) << desktop.alerts.join(", ").toStdString();
        EXPECT_TRUE(desktop.revealed.isEmpty());
        EXPECT_FALSE(app->window().isVisible());
        EXPECT_FALSE(app->saveWizard().saveOptionWindow()->isVisible());
    }
}

} // namespace
