// The Messenger button of an opened Facebook archive on the application's own objects: a
// store that holds the archive's conversations is shown again without the archive being
// unpacked; a forced read, or one after a failed read, unpacks the archive again and reads
// it, attachments included; an iPhone archive's own button still re-shows its messages.
#include "app_test_support.h"

#include "app/application.h"
#include "archive/zip_reader.h"
#include "app/source_reading_jobs.h"
#include "kit/facebook_download.h"
#include "kit/fake_app_services.h"
#include "kit/main_queue.h"
#include "kit/sms_db.h"
#include "kit/window_steps.h"
#include "kit/zip_builder.h"
#include "model/common_controller.h"
#include "platform/plist.h"
#include "platform/sqlite.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/loader_view.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct MessengerArchiveJobs : ::testing::Test, kit::RunningApplication {
    QTemporaryDir work;

    QString data() { return c().dataStorePath(); }
    MessengerMessageManager* messenger() { return c().messengerStore(); }

    // File > Open with the archive chosen, run to the read's end.
    void open(const QString& archive)
    {
        c().chooseArchives = [archive] { return QStringList{archive}; };
        c().openDocument();
        ASSERT_TRUE(waitUntilFree());
    }
    // The messages' conversation records of a store, by identity.
    static QSet<const TMessageIndexRecord*> conversations(MessageManager* store)
    {
        QSet<const TMessageIndexRecord*> out;
        for (const TMessageIndexRecordPtr& r : store->GetMessageIndexList(MessageDBTypeNormal))
            out.insert(r.get());
        return out;
    }
};

// An iPhone archive with one conversation.
QString writeIPhoneArchive(const QString& folder)
{
    const QString parts = folder + "/iphone-parts/";
    QDir().mkpath(parts);
    {
        kit::SmsDb db(parts + "sms.db");
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        db.addMessage({.text = "Hallo", .handle = anna, .chat = chat, .time = 1650000000});
        db.close();
    }
    plist::writeFile(parts + "device.vmsb.info", QVariantMap{{"velmorproduct", "16"}, {"messagesource", "0"}},
                     plist::Format::Xml);
    const QString path = folder + "/iphone.vmsb";
    EXPECT_TRUE(kit::writeZip(path, {{"sh.bws", fileBytes(parts + "sms.db")},
                                     {"attachment/device.vmsb.info", fileBytes(parts + "device.vmsb.info")}}));
    return path;
}

// The archive at path again, its "fbmt.db" changed by sql.
void damageArchive(const QString& path, const QString& sql)
{
    QTemporaryDir unpacked;
    ASSERT_TRUE(unpackZip(path, unpacked.path(), {}).ok);
    {
        SqliteDb db = SqliteDb::openReadWrite(unpacked.filePath("fbmt.db"), false);
        QString error;
        ASSERT_TRUE(db.exec(sql, &error)) << error.toStdString();
    }
    QList<kit::ZipEntry> entries{{.name = "fbmt.db", .data = fileBytes(unpacked.filePath("fbmt.db"))}};
    for (QDirIterator it(unpacked.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString name = QDir(unpacked.path()).relativeFilePath(file);
        if (name != QLatin1String("fbmt.db"))
            entries.append({.name = name.toUtf8(), .data = fileBytes(file)});
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(kit::writeZip(path, entries));
}

} // namespace

// A damaged Messenger archive is told as a damaged SMS database is, with what it lacks or
// names wrongly; what could be read is listed.
TEST_F(MessengerArchiveJobs, ADamagedArchiveIsToldAndWhatCouldBeReadIsListed)
{
    const struct {
        const char* what;
        QString sql;
        QString told;
    } cases[] = {
        {"an attachment named twice",
         "UPDATE messages SET mmsids = mmsids || ',' || mmsids WHERE mmsids != ''",
         "The database fbmt.db is damaged: 5 rows of its damaged tables could be read, some of them after the "
         "damage. The history shown may be incomplete."},
        {"no mms table", "DROP TABLE mms",
         "Could not read table mms of fbmt.db: the database has no mms table. The history shown may be incomplete."},
        {"mms without type", "ALTER TABLE mms DROP COLUMN type",
         "Could not read all of table mms of fbmt.db: the table lacks its column type. The history shown may be "
         "incomplete."},
        // Without a title the name listed is made of the participants the lists still hold.
        {"participant lists cut short",
         "UPDATE threads SET title = '', participants = '{\"participants\":[{\"name\":\"Ann Lee\"},{\"na', "
         "participantslist = '{\"Ann Lee\":\"1\",\"Ol'",
         "The database fbmt.db is damaged: 1 rows of its damaged tables could be read, some of them after the "
         "damage. The history shown may be incomplete."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString archive = work.filePath(QStringLiteral("fb-%1.vmsb").arg(&k - cases));
        {
            kit::FakeAppServices services;
            ASSERT_TRUE(kit::writeMessengerArchive(archive, services.dataFolder(), "ann_1", "Ann Lee", 4));
            damageArchive(archive, k.sql);
        }
        start();
        QStringList alerts;
        app->readingJobs().alert = [&](const QString& m, const QString& d) { alerts << m + ": " + d; };
        open(archive);
        EXPECT_EQ(alerts, QStringList({"The messages could not be read completely: " + k.told}));
        EXPECT_EQ(kit::listedNames(*app), QStringList{"Ann Lee"});
        EXPECT_EQ(messenger()->GetMessageRecordList(MessageDBTypeNormal).size(), 5);
        // Shown again from the store by its button, as every source's store is: told again.
        Q_EMIT right()->messageSourceClicked(MessageSourceMessenger);
        ASSERT_TRUE(waitUntilFree());
        EXPECT_EQ(alerts, QStringList(2, alerts.value(0)));
        EXPECT_EQ(kit::listedNames(*app), QStringList{"Ann Lee"});
        app.reset();
    }
}

TEST_F(MessengerArchiveJobs, TheButtonReShowsALoadedStoreAndReadsTheArchiveAgainOnlyWhenItMust)
{
    const QString archive = work.filePath("fb.vmsb");
    {
        kit::FakeAppServices services;
        ASSERT_TRUE(kit::writeMessengerArchive(archive, services.dataFolder(), "ann_1", "Ann Lee", 4));
    }
    start();
    open(archive);
    ASSERT_EQ(kit::listedNames(*app), QStringList{"Ann Lee"});
    ASSERT_EQ(c().state().shownSource, MessageSourceMessenger);
    SourceButton* button = right()->sourceButton(MessageSourceMessenger);
    ASSERT_TRUE(button && !button->isHidden());
    // A file only the unpacking puts in place tells whether the archive was unpacked again.
    const QString description = data() + "attachment/device.vmsb.info";

    enum class Press { Button, ButtonAfterAFailedRead, Forced };
    const struct {
        const char* what;
        Press press;
        bool readAgain;
    } cases[] = {
        {"loaded: shown again", Press::Button, false},
        {"not loaded: read again", Press::ButtonAfterAFailedRead, true},
        {"forced: read again", Press::Forced, true},
    };
    for (const auto& k : cases) {
        QFile::remove(description);
        ASSERT_FALSE(QFileInfo::exists(description)) << k.what;
        if (k.press == Press::ButtonAfterAFailedRead) {
            // What a failed read leaves: the store not loaded, its database gone.
            messenger()->setDataLoadedNormalMessage(false);
            ASSERT_TRUE(QFile::remove(data() + "fbmt.db"));
        }
        const QSet<const TMessageIndexRecord*> before = conversations(messenger());
        // Every read empties the store first, which starts a new read report: its number
        // tells a read from a store shown again (the records' addresses do not, as a
        // re-read may get the freed ones back from the allocator).
        const quint64 readBefore = messenger()->readReport().readNumber();
        if (k.press == Press::Forced) {
            JobContext job = c().snapshot();
            job.hold = c().takeLock();
            app->readingJobs().DisplayIndex_MessengerFromVMSB_ThreadStart(c().state().historyPath, true, job);
        } else {
            Q_EMIT right()->messageSourceClicked(MessageSourceMessenger);
        }
        // The loader takes the list's place before the worker touches the store.
        EXPECT_EQ(view()->currentRightViewType(), RightViewLoader) << k.what;
        EXPECT_EQ(right()->myLoaderView()->mainLoaderText()->text(), "Reading Facebook Messenger Messages...")
            << k.what;
        ASSERT_TRUE(waitUntilFree()) << k.what;

        EXPECT_EQ(kit::listedNames(*app), QStringList{"Ann Lee"}) << k.what;
        EXPECT_EQ(view()->currentRightViewType(), RightViewIndex) << k.what;
        EXPECT_EQ(c().state().shownSource, MessageSourceMessenger) << k.what;
        EXPECT_TRUE(messenger()->DataLoadedNormalMessage()) << k.what;
        EXPECT_EQ(QFileInfo::exists(description), k.readAgain) << k.what << ": unpacked again";
        EXPECT_EQ(messenger()->readReport().readNumber() != readBefore, k.readAgain) << k.what << ": read again";
        if (!k.readAgain) {
            EXPECT_EQ(conversations(messenger()), before) << k.what << ": the same conversation records";
        }
        // The photo's file is in place after every read: the clean-up took the unpacked
        // attachments, and the unpacking brought them back.
        int photos = 0;
        for (const TMessageRecordPtr& m : messenger()->GetMessageRecordList(MessageDBTypeNormal)) {
            if (m->AttachmentFullKey().isEmpty())
                continue;
            QVariantMap entry;
            ASSERT_TRUE(messenger()->GetAttachmentRecord(m->AttachmentFullKey(), &entry)) << k.what;
            EXPECT_TRUE(QFileInfo::exists(entry.value("attachmentpath").toString())) << k.what;
            ++photos;
        }
        EXPECT_EQ(photos, 1) << k.what;
    }
}

TEST_F(MessengerArchiveJobs, AnIPhoneArchiveKeepsItsOwnButtons)
{
    const QString archive = writeIPhoneArchive(work.path());
    start();
    open(archive);
    ASSERT_EQ(kit::listedNames(*app).size(), 1);
    EXPECT_TRUE(right()->sourceButton(MessageSourceMessenger)->isHidden());
    auto* sms = static_cast<SMSMessageManager*>(c().store(MessageSourceiOSSMS));
    const QSet<const TMessageIndexRecord*> before = conversations(sms);
    const quint64 readBefore = sms->readReport().readNumber();
    ASSERT_TRUE(QFile::remove(data() + "attachment/device.vmsb.info"));

    Q_EMIT right()->messageSourceClicked(MessageSourceiOSSMS);
    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(kit::listedNames(*app).size(), 1);
    EXPECT_EQ(conversations(sms), before) << "the loaded store is shown again";
    EXPECT_EQ(sms->readReport().readNumber(), readBefore) << "not read again";
    EXPECT_FALSE(QFileInfo::exists(data() + "attachment/device.vmsb.info")) << "not unpacked again";
    EXPECT_FALSE(messenger()->DataLoadedNormalMessage());
    EXPECT_FALSE(QFileInfo::exists(data() + "fbmt.db"));
}
