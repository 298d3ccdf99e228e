// bench/ui_walk on the test kit's sample phone, a plain and an encrypted backup in the
// system backup folder of a private home: what it prints for the lists and the
// conversations, and its exit status when a password is refused or an error alert appears.
#include "kit/facebook_download.h"
#include "kit/fake_app_services.h"
#include "kit/sample_phone.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/resource.h>

namespace {

struct Walked {
    int status = -1; // -1 when the walk ended by a signal
    QList<QJsonObject> lines;
    QByteArray errors; // what it wrote to the standard error (passed on to the test's own)
};

// Runs the walk, waiting waitMs for it to end; fileSizeLimit > 0: the largest file the walk
// may write (ulimit -f).
Walked runWalk(const QString& home, const QStringList& args, int waitMs = 300000, rlim_t fileSizeLimit = 0)
{
    Walked out;
#ifdef VELMOR_UI_WALK
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    if (fileSizeLimit > 0)
        p.setChildProcessModifier([fileSizeLimit] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    p.start(VELMOR_UI_WALK, args);
    EXPECT_TRUE(p.waitForFinished(waitMs)) << "the walk did not end";
    out.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out.errors = p.readAllStandardError();
    std::fwrite(out.errors.constData(), 1, size_t(out.errors.size()), stderr);
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out.lines << QJsonDocument::fromJson(line).object();
#endif
    return out;
}

} // namespace

TEST(UiWalk, WalksEveryBackupAndConversationOfTheSamplePhone)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString backups = home.path() + "/.local/share/MobileSync/Backup/";
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backups + "plain"));
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backups + "locked", {.password = "s3cret"}));

    const Walked walked = runWalk(home.path(), {"--password", "s3cret"});
    EXPECT_EQ(walked.status, 0);
    QStringList rows;
    int conversations = 0;
    for (const QJsonObject& line : walked.lines) {
        EXPECT_FALSE(line.contains("error")) << QJsonDocument(line).toJson().toStdString();
        if (line.contains("names")) {
            rows << line["row"].toString();
            EXPECT_EQ(line["conversations"].toInt(), 5);
            EXPECT_EQ(line["names"].toVariant().toStringList().mid(0, 2), QStringList({"Weekend trip", "Anna Berg"}));
        } else if (line["conversation"].toString() == "Anna Berg") {
            ++conversations;
            // Twelve messages on two days: a service row, two date rows, twelve bubbles.
            EXPECT_EQ(line["rows"].toInt(), 15);
            EXPECT_EQ(line["bubbles"].toInt(), 12);
            EXPECT_EQ(line["infos"].toInt(), 3);
        } else {
            ++conversations;
            EXPECT_GT(line["bubbles"].toInt(), 0);
        }
    }
    rows.sort();
    EXPECT_EQ(rows, QStringList({"2-" + backups + "locked/", "2-" + backups + "plain/"}));
    EXPECT_EQ(conversations, 10);

    // Rows named: a password that is refused, and a damaged database, whose read shows
    // what it could and an error alert. Each gives an error line; the status fails.
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backups + "damaged",
                                                    {.productVersion = "10.3", .damagedMessageTable = true}));
    const Walked failed = runWalk(home.path(), {"--row", "2-" + backups + "locked/", "--row",
                                                "2-" + backups + "damaged/", "--password", "wrong"});
    EXPECT_NE(failed.status, 0);
    ASSERT_EQ(failed.lines.size(), 3);
    EXPECT_EQ(failed.lines[0]["error"].toString(), "Password Error, Please Retry!");
    EXPECT_EQ(failed.lines[1]["row"].toString(), "2-" + backups + "damaged/");
    EXPECT_GT(failed.lines[1]["conversations"].toInt(), 0) << "what could be read is listed";
    EXPECT_TRUE(failed.lines[2]["error"].toString().contains("damaged"))
        << failed.lines[2]["error"].toString().toStdString();
}

// The password is typed into the prompt as a keyboard sends it, letters beyond ASCII too.
TEST(UiWalk, UnlocksABackupWhosePasswordIsNotAscii)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString backup = home.path() + "/.local/share/MobileSync/Backup/umlaut/";
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backup, {.password = "pässwort-ü-9"}));
    const Walked walked = runWalk(home.path(), {"--row", "2-" + backup, "--password", "pässwort-ü-9"});
    EXPECT_EQ(walked.status, 0);
    ASSERT_FALSE(walked.lines.isEmpty());
    EXPECT_FALSE(walked.lines[0].contains("error")) << QJsonDocument(walked.lines[0]).toJson().toStdString();
    EXPECT_EQ(walked.lines[0]["conversations"].toInt(), 5);
}

TEST(UiWalk, SearchesEachListAsAUserDoes)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString backups = home.path() + "/.local/share/MobileSync/Backup/";
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backups + "plain"));
    struct Case {
        QString text;
        int hits, contacts;
        QJsonValue first;
    };
    const Case cases[] = {{"cake", 1, 0, "Anna Berg"}, {"佐藤", 0, 2, QJsonValue::Null}};
    for (const Case& c : cases) {
        const Walked walked = runWalk(home.path(), {"--search", c.text});
        EXPECT_EQ(walked.status, 0);
        ASSERT_EQ(walked.lines.size(), 2) << "the list, then the search";
        const QJsonObject line = walked.lines[1];
        EXPECT_EQ(line["row"].toString(), "2-" + backups + "plain/");
        EXPECT_EQ(line["search"].toString(), c.text);
        EXPECT_EQ(line["hits"].toInt(), c.hits) << c.text.toStdString();
        EXPECT_EQ(line["contacts"].toInt(), c.contacts) << c.text.toStdString();
        EXPECT_EQ(line["first"], c.first) << c.text.toStdString();
    }
}

TEST(UiWalk, DeletedListsAfterStart)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString backup = home.path() + "/.local/share/MobileSync/Backup/deleted/";
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(backup, {.deletedMessages = 3}));

    const Walked walked = runWalk(home.path(), {"--deleted"});
    EXPECT_EQ(walked.status, 0);
    int normalLists = 0, deletedLists = 0, deletedConversations = 0;
    for (const QJsonObject& line : walked.lines) {
        EXPECT_FALSE(line.contains("error")) << QJsonDocument(line).toJson().toStdString();
        const bool deleted = line["deleted"].toBool();
        if (line.contains("names")) {
            ++(deleted ? deletedLists : normalLists);
            // The source bar offers a backup's three sources; the sample phone keeps no
            // WhatsApp chats, so only the first deleted list (the messages') holds a name.
            if (deleted)
                EXPECT_EQ(line["names"].toVariant().toStringList(),
                          deletedLists == 1 ? QStringList{"ليلى حداد"} : QStringList{});
            else
                EXPECT_EQ(line["names"].toVariant().toStringList().mid(0, 2), QStringList({"Weekend trip", "Anna Berg"}));
        } else if (line.contains("conversation")) {
            EXPECT_TRUE(deleted) << "the normal conversations are not opened in this walk";
            ++deletedConversations;
            EXPECT_EQ(line["bubbles"].toInt(), 3);
        }
    }
    EXPECT_EQ(normalLists, 1);
    EXPECT_EQ(deletedLists, 3);
    EXPECT_EQ(deletedConversations, 1);
}

// --source clicks the chosen source's button after the row: its list (and with --deleted
// its deleted list only) is printed marked with the source. The sample phone keeps no
// WhatsApp chats, so both lists hold the store's notice and no name.
TEST(UiWalk, ChosenSourceAfterTheRow)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(home.path() + "/.local/share/MobileSync/Backup/plain"));
    const struct {
        QStringList args;
        QStringList expected; // per line: its source ("" unmarked) and whether it is a deleted list
    } cases[] = {
        {{"--source", "whatsapp"}, {"", "whatsapp"}},
        {{"--source", "business", "--deleted"}, {"", "business", "business deleted"}},
    };
    for (const auto& c : cases) {
        const Walked walked = runWalk(home.path(), c.args);
        EXPECT_EQ(walked.status, 0) << c.args.join(' ').toStdString();
        QStringList lines;
        for (const QJsonObject& line : walked.lines) {
            EXPECT_FALSE(line.contains("error")) << QJsonDocument(line).toJson().toStdString();
            lines << (line["source"].toString() + (line["deleted"].toBool() ? " deleted" : "")).trimmed();
            if (line.contains("source")) {
                EXPECT_EQ(line["conversations"].toInt(), 0);
            }
        }
        EXPECT_EQ(lines, c.expected) << c.args.join(' ').toStdString();
    }
    EXPECT_NE(runWalk(home.path(), {"--source", "telegram"}).status, 0);
}

// --open: the archive opened through File > Open, its row clicked, then its source's
// button twice. The open and the row click read the Messenger archive; the button shows
// the loaded store again without reading. A missing file is named in an error line.
TEST(UiWalk, OpensAnArchiveAndPressesItsSourceButtonTwice)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString archive = home.path() + "/fb.vmsb";
    {
        velmor::kit::FakeAppServices services; // the conversion reports progress
        ASSERT_TRUE(velmor::kit::writeMessengerArchive(archive, services.dataFolder(), "ann_1", "Ann Lee", 3));
    }
    const Walked walked = runWalk(home.path(), {"--open", archive, "--source", "messenger", "--again"});
    EXPECT_EQ(walked.status, 0);
    QStringList steps;
    int conversations = 0;
    for (const QJsonObject& line : walked.lines) {
        EXPECT_FALSE(line.contains("error")) << QJsonDocument(line).toJson().toStdString();
        if (line.contains("step")) {
            steps << line["step"].toString() + (line["reread"].toBool() ? " reread" : "");
            EXPECT_EQ(line["names"].toArray().size(), 1);
            EXPECT_EQ(line["names"].toArray().first().toString(), "Ann Lee");
        } else if (line.contains("conversation")) {
            ++conversations;
        }
    }
    EXPECT_EQ(steps, QStringList({"open reread", "row reread", "source", "again"}));
    EXPECT_EQ(conversations, 1);

    const Walked missing = runWalk(home.path(), {"--open", home.path() + "/gone.vmsb"});
    EXPECT_EQ(missing.status, 1);
    ASSERT_FALSE(missing.lines.isEmpty());
    EXPECT_TRUE(missing.lines.last().contains("error"));

    // Under a file-size limit below its database the archive cannot be unpacked: the open's
    // line lists nothing with the alert that says why, and the walk ends there with 1.
    const Walked limited = runWalk(home.path(), {"--open", archive}, 300000, 8192);
    EXPECT_EQ(limited.status, 1);
    ASSERT_EQ(limited.lines.size(), 1);
    const QJsonObject& line = limited.lines.first();
    EXPECT_EQ(line["step"].toString(), "open");
    EXPECT_EQ(line["conversations"].toInt(), 0);
    const QString alert = line["alerts"].toArray().first().toString();
    EXPECT_TRUE(alert.startsWith("The messages could not be read completely: Could not read fb.vmsb: ")) << alert.toStdString();
    EXPECT_TRUE(alert.contains("is larger than the system lets this program write into the data folder"))
        << alert.toStdString();
}

// --close-while-saving closes the main window once the save's first file is being written:
// the walk's event loop ends as the executable's does, the job saw the stop, and nothing
// partial is left in the folder (files finished before the close may stay). Without --save
// the option is a usage error.
TEST(UiWalk, CloseWhileSavingLeavesNothingPartial)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    ASSERT_TRUE(velmor::kit::writeSamplePhoneBackup(home.path() + "/.local/share/MobileSync/Backup/plain"));
    for (const char* type : {"txt", "pdf", "vmsb"}) {
        SCOPED_TRACE(type);
        QTemporaryDir out;
        const Walked walked = runWalk(home.path(), {"--save", type, out.path(), "--close-while-saving"});
        EXPECT_EQ(walked.status, 0);
        ASSERT_FALSE(walked.lines.isEmpty());
        const QJsonObject& closed = walked.lines.last();
        EXPECT_TRUE(closed["closed"].toBool()) << QJsonDocument(closed).toJson().toStdString();
        EXPECT_FALSE(closed["jobs_running"].toBool());
        EXPECT_FALSE(closed["window_visible"].toBool());
        EXPECT_TRUE(closed["partial"].toArray().isEmpty()) << QJsonDocument(closed).toJson().toStdString();
        QStringList left = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left.size(), closed["kept"].toArray().size()) << left.join(", ").toStdString();
    }
    EXPECT_EQ(runWalk(home.path(), {"--close-while-saving"}).status, 2);
}

// A read the walk no longer waits for (--bound shorter than the read of a Messenger archive
// of thousands of messages): the walk ends as the application quits, the read asked to
// stop and waited for before the stores go, so its status is the walk's failure, never a
// signal nor a hang (the stores torn down under the read, or the read waited for while it
// waits for the main thread), and the sanitizers find nothing.
TEST(UiWalk, ReadOutlastingTheBoundEndsAsTheApplicationQuits)
{
#ifndef VELMOR_UI_WALK
    GTEST_SKIP() << "bench/ui_walk is not built";
#endif
    QTemporaryDir home;
    const QString archive = home.path() + "/fb.vmsb";
    {
        velmor::kit::FakeAppServices services; // the conversion reports progress
        ASSERT_TRUE(velmor::kit::writeMessengerArchive(archive, services.dataFolder(), "ann_1", "Ann Lee", 5000));
    }
    const Walked walked = runWalk(home.path(), {"--open", archive, "--source", "messenger", "--bound", "0.01"}, 60000);
    EXPECT_EQ(walked.status, 1);
    ASSERT_FALSE(walked.lines.isEmpty());
    EXPECT_EQ(walked.lines.last()["error"].toString(), "the read did not finish within 0.01 s");
    EXPECT_FALSE(walked.errors.contains("runtime error"));
    EXPECT_FALSE(walked.errors.contains("Sanitizer"));
    EXPECT_FALSE(walked.errors.contains("terminate called"));
}
