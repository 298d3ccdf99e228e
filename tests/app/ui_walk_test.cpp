// bench/ui_walk on the test kit's sample phone, a plain and an encrypted backup in the
// system backup folder of a private home: what it prints for the lists and the
// conversations, and its exit status when a password is refused.
#include "kit/sample_phone.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Walked {
    int status = -1;
    QList<QJsonObject> lines;
};

Walked runWalk(const QString& home, const QStringList& args)
{
    Walked out;
#ifdef VELMOR_UI_WALK
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(VELMOR_UI_WALK, args);
    EXPECT_TRUE(p.waitForFinished(300000));
    out.status = p.exitCode();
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

    // One row only, and a password that is refused: an error line and a failing status.
    const Walked refused = runWalk(home.path(), {"--row", "2-" + backups + "locked/", "--password", "wrong"});
    EXPECT_NE(refused.status, 0);
    ASSERT_EQ(refused.lines.size(), 1);
    EXPECT_EQ(refused.lines[0]["error"].toString(), "Password Error, Please Retry!");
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
