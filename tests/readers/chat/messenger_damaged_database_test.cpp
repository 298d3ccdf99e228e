// A damaged Messenger database ("fbmt.db" of an archive): what it names wrongly or lacks
// is told in the store's read report, as a damaged SMS database is, and everything else
// it holds is read into its own conversation, in its place.
#include "readers/chat/messenger_message_manager.h"

#include "kit/facebook_download.h"
#include "kit/fake_app_services.h"
#include "kit/message_dump.h"
#include "platform/sqlite.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using kit::facebookJson;
using kit::fbMedia;
using kit::fbMessage;

// A converted download of two conversations, each a minute per message, newest first as
// the download lists them: texts, messages of one photo, and messages of two photos with
// their text.
struct TwoConversations {
    kit::FakeAppServices services;
    MessengerMessageManager store;
    QString data;

    TwoConversations()
    {
        data = services.dataFolder();
        store.FMessageBackupFolder = data + "facebook/facebook/";
        Json::Value profile;
        profile["profile_v2"]["name"]["full_name"] = "Ola Nowak";
        kit::writeDownloadFile(store.FMessageBackupFolder
                                   + "personal_information/profile_information/profile_information.json",
                               facebookJson(profile));
        qint64 time = 1700001000000;
        const auto conversation = [&](const char* thread, const char* other, int messages) {
            const QString folder = QStringLiteral("your_facebook_activity/messages/inbox/%1/").arg(thread);
            Json::Value t;
            t["title"] = other;
            t["participants"].append(Json::Value(Json::objectValue))["name"] = other;
            t["participants"].append(Json::Value(Json::objectValue))["name"] = "Ola Nowak";
            for (int i = 0; i < messages; ++i) {
                const char* sender = i % 2 ? "Ola Nowak" : other;
                const QString text = QStringLiteral("%1 message %2 ✨").arg(QString::fromUtf8(thread)).arg(i);
                Json::Value m = fbMessage(sender, time -= 60000, i % 3 == 1 ? nullptr : text.toUtf8().constData());
                for (int p = 0; p < (i % 3 == 1 ? 1 : i % 3 == 2 ? 2 : 0); ++p) {
                    const QString photo = folder + QStringLiteral("photos/%1_%2.jpg").arg(i).arg(p);
                    kit::writeDownloadFile(store.FMessageBackupFolder + photo, "jpeg");
                    m["photos"].append(fbMedia(photo));
                }
                t["messages"].append(m);
            }
            kit::writeDownloadFile(store.FMessageBackupFolder + folder + "message_1.json", facebookJson(t));
        };
        conversation("anna_1", "Anna Ström", 9);
        conversation("piotr_2", "Piotr Zieliński", 7);
        EXPECT_TRUE(convertFacebookDownload(store, data));
        store.CloseDBMessage();
    }

    // The database with sql run on it, read back as an archive's is.
    void readDamaged(MessengerMessageManager& back, const QString& name, const QString& sql)
    {
        const QString path = data + name;
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(data + "fbm.db", path));
        if (!sql.isEmpty()) {
            SqliteDb db = SqliteDb::openReadWrite(path, false);
            QString error;
            ASSERT_TRUE(db.exec(sql, &error)) << error.toStdString();
        }
        back.FMessageBackupFolder = store.FMessageBackupFolder;
        back.setFMessageDBPath(path);
        ASSERT_TRUE(back.ReadVelmorBackup(2, 50));
        back.setDataLoadedNormalMessage(true);
    }

    qint64 number(const QString& sql)
    {
        SqliteDb db = SqliteDb::openReadOnly(data + "fbm.db");
        return db.scalar(sql).value_or(-1);
    }
};

QString field(const QString& line, const QString& name)
{
    const QRegularExpression re(QStringLiteral("\"%1\": (\"[^\"]*\"|[0-9.]+)").arg(name));
    return re.match(line).captured(1);
}

// The lines of the store's dump without those of one message (its conversation and time),
// and without the record keys: a photo two messages name gives each of them a record, and
// the one read first keeps the key the photo gave it in the sound database.
QStringList without(const QStringList& lines, const QString& conversation, const QString& time)
{
    static const QRegularExpression key(QStringLiteral(", \"key\": \"[^\"]*\""));
    QStringList out;
    for (const QString& line : lines)
        if (field(line, "conversation") != conversation || field(line, "time") != time)
            out << QString(line).remove(key);
    return out;
}

TEST(MessengerDamagedDatabase, DamagedAttachmentListsKeepEveryOtherRecordInItsConversation)
{
    TwoConversations c;
    MessengerMessageManager sound;
    c.readDamaged(sound, "sound.db", {});
    EXPECT_TRUE(sound.readReport().complete()) << sound.readReport().text().toStdString();
    const QStringList expected = kit::messageDumpLines(sound, 0);
    ASSERT_EQ(expected.size(), 15 + 11); // a record per text and per photo

    // Messages of one photo (of Anna's, the first read, and of Piotr's) and a photo of each.
    const qint64 anna = c.number("SELECT min(id) FROM threads");
    const QString annaPhoto = QString::number(c.number(
        QStringLiteral("SELECT min(id) FROM messages WHERE thread_id = %1 AND mmsids NOT LIKE '%,%' AND mmsids != ''")
            .arg(anna)));
    const QString piotrPhoto = QString::number(c.number(
        QStringLiteral("SELECT max(id) FROM messages WHERE thread_id != %1 AND mmsids NOT LIKE '%,%' AND mmsids != ''")
            .arg(anna)));
    const QString twoPhotos = QString::number(c.number(
        QStringLiteral("SELECT min(id) FROM messages WHERE thread_id = %1 AND mmsids LIKE '%,%'").arg(anna)));
    const auto idsOf = [&](const QString& message) {
        return QStringLiteral("(SELECT mmsids FROM messages WHERE id = %1)").arg(message);
    };
    // 100,000 ids past every attachment row.
    const QString noRows = "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "SELECT group_concat(i + 1000, ',') FROM n)";
    const struct {
        const char* name;
        QString damaged; // the message whose list is damaged
        QString list;    // its list, as SQL
        int extra;       // records it gives beyond its own
        const char* told = "";
    } cases[] = {
        {"an id named twice", annaPhoto, idsOf(annaPhoto) + " || ',' || " + idsOf(annaPhoto), 0},
        {"ids named twice among others", twoPhotos, idsOf(twoPhotos) + " || ',' || " + idsOf(twoPhotos), 0},
        {"Piotr's message names Anna's photo too", piotrPhoto, idsOf(piotrPhoto) + " || ',' || " + idsOf(annaPhoto), 1},
        {"Anna's message names Piotr's photo too", annaPhoto, idsOf(piotrPhoto) + " || ',' || " + idsOf(annaPhoto), 1},
        {"a word among the ids", twoPhotos, "'seven,' || " + idsOf(twoPhotos), 0},
        {"a list of a word alone", annaPhoto, "'x7'", -1},
        // The report quotes the word as it stands, a placeholder of a text format too.
        {"a word that looks like a placeholder", twoPhotos, "'%1 or %7,' || " + idsOf(twoPhotos), 0,
         "names \"%1 or %7\", not an attachment id"},
        // One record says something was sent, however many rows are missing.
        {"100,000 ids no row holds", twoPhotos, idsOf(twoPhotos) + " || ',' || " + noRows, 1,
         "names 100000 attachments that no row holds (1001 first), shown as one"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MessengerMessageManager back;
        c.readDamaged(back, "damaged.db", QStringLiteral("UPDATE messages SET mmsids = %1 WHERE id = %2").arg(k.list, k.damaged));
        const QStringList lines = kit::messageDumpLines(back, 0);
        // The damaged message's conversation and time.
        QString conversation, time;
        for (const QString& line : expected)
            if (field(line, "rowid") == k.damaged && field(line, "key").endsWith("-0\"")) {
                conversation = field(line, "conversation");
                time = field(line, "time");
            }
        if (conversation.isEmpty()) // a message of a photo alone: its photo's record
            for (const QString& line : expected)
                if (field(line, "key") == QStringLiteral("\"1-%1-3:0\"").arg(c.number(QStringLiteral("SELECT mmsids FROM messages WHERE id = %1").arg(k.damaged)))) {
                    conversation = field(line, "conversation");
                    time = field(line, "time");
                }
        ASSERT_FALSE(time.isEmpty());
        // Every other record in its conversation and its place, none in a foreign one.
        EXPECT_EQ(without(lines, conversation, time).join('\n').toStdString(),
                  without(expected, conversation, time).join('\n').toStdString());
        EXPECT_EQ(lines.size(), expected.size() + k.extra);
        // No key made twice: every record is a record of its own.
        QSet<QString> keys;
        for (const QString& line : lines)
            keys.insert(field(line, "key"));
        EXPECT_EQ(keys.size(), lines.size());
        EXPECT_EQ(back.GetMessageRecordList(0).size(), lines.size());
        // The damage is told as a damaged SMS database's is, naming the message.
        EXPECT_FALSE(back.readReport().complete());
        EXPECT_TRUE(back.readReport().text().contains("table messages")) << back.readReport().text().toStdString();
        EXPECT_TRUE(back.readReport().text().contains("message " + k.damaged)) << back.readReport().text().toStdString();
        EXPECT_TRUE(back.readReport().text().contains(k.told)) << back.readReport().text().toStdString();
        EXPECT_TRUE(back.readReport().userText().startsWith("The database damaged.db is damaged"))
            << back.readReport().userText().toStdString();
    }
}

// Two messages of two conversations, each naming the other's photo once: every id is
// named once, but each photo's file lies in the other conversation's folder. Each is shown
// where it is named, and both are told.
TEST(MessengerDamagedDatabase, ConversationsNamingEachOthersPhotoAreTold)
{
    TwoConversations c;
    const qint64 anna = c.number("SELECT min(id) FROM threads");
    const auto photoMessage = [&](const char* which, const char* thread) {
        return c.number(QStringLiteral("SELECT %1(id) FROM messages WHERE thread_id %2 %3 AND mmsids NOT LIKE '%,%' "
                                       "AND mmsids != ''")
                            .arg(which, thread)
                            .arg(anna));
    };
    const qint64 annas = photoMessage("min", "="), piotrs = photoMessage("max", "!=");
    const auto photoOf = [&](qint64 message) {
        return c.number(QStringLiteral("SELECT mmsids FROM messages WHERE id = %1").arg(message));
    };
    MessengerMessageManager back;
    c.readDamaged(back, "damaged.db",
                  QStringLiteral("UPDATE messages SET mmsids = '%1' WHERE id = %2; "
                                 "UPDATE messages SET mmsids = '%3' WHERE id = %4")
                      .arg(photoOf(piotrs))
                      .arg(annas)
                      .arg(photoOf(annas))
                      .arg(piotrs));
    const QString report = back.readReport().text();
    for (const qint64 message : {annas, piotrs}) {
        EXPECT_TRUE(report.contains(QStringLiteral("message %1 names attachment").arg(message))) << report.toStdString();
    }
    EXPECT_TRUE(report.contains("a file in the folder of conversation")) << report.toStdString();
    EXPECT_TRUE(back.readReport().userText().startsWith("The database damaged.db is damaged"))
        << back.readReport().userText().toStdString();
    // Nothing is lost: each photo is shown where it is named.
    EXPECT_EQ(kit::messageDumpLines(back, 0).size(), 15 + 11);
}

// A conversation whose participant lists are damaged: told, and its senders (and its
// name, which without a title is made of theirs) are named from what the lists still hold.
TEST(MessengerDamagedDatabase, DamagedParticipantListsAreToldAndReadAsFarAsTheyGo)
{
    TwoConversations c;
    const qint64 anna = c.number("SELECT min(id) FROM threads");
    const QString longText = "replace(hex(zeroblob(50000)), '0', 'x')"; // 100,000 characters
    const struct {
        const char* name;
        QString participants; // SQL
        QString participantslist;
        const char* told;
    } cases[] = {
        {"a map that is not JSON", "participants", "'Anna Ström: 1'", "has a participantslist that is not JSON"},
        {"both cut short", "'{\"participants\":[{\"name\":\"Anna Ström\"},{\"name\":\"Ola'",
         "'{\"Anna Ström\":\"1\",\"Ola Nowak\":\"2'", "has participants that are not JSON"},
        {"an unterminated string of 100,000 characters",
         "'{\"participants\":[{\"name\":\"Anna Ström\"},{\"name\":\"' || " + longText,
         "'{\"Anna Ström\":\"1\",\"' || " + longText, "has a participantslist that is not JSON"},
        {"wrong shapes", "'{\"participants\":[{\"name\":\"Anna Ström\"},7]}'",
         "'{\"Anna Ström\":1,\"Ola Nowak\":[2]}'", "has 1 name without a participant number in its participantslist"},
        {"a list outside its object and a map that is none", "'[{\"name\":\"Anna Ström\"}]'", "'[\"Anna Ström\"]'",
         "has a participantslist that is no map of names"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MessengerMessageManager back;
        c.readDamaged(back, "damaged.db",
                      QStringLiteral("UPDATE threads SET title = '', participants = %1, participantslist = %2 "
                                     "WHERE id = %3")
                          .arg(k.participants, k.participantslist)
                          .arg(anna));
        const QString report = back.readReport().text();
        EXPECT_TRUE(report.contains(QStringLiteral("table threads"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("conversation %1 %2").arg(anna).arg(k.told))) << report.toStdString();
        EXPECT_TRUE(back.readReport().userText().startsWith("The database damaged.db is damaged"))
            << back.readReport().userText().toStdString();
        const TMessageIndexRecordPtr conversation = back.GetMessageIndexList(0).value(QString::number(anna));
        ASSERT_TRUE(conversation);
        EXPECT_TRUE(conversation->GetDisplayName().contains("Anna Ström"))
            << conversation->GetDisplayName().toStdString();
        int received = 0;
        for (const TMessageRecordPtr& m : back.GetMessageRecordList(0)) {
            if (m->MessageIndexRecordKey() != conversation->Key() || m->Direction() != MessageDirectionReceived)
                continue;
            ++received;
            EXPECT_EQ(back.GetContactNames(*m, 0, 0), QString("Anna Ström"));
        }
        EXPECT_GT(received, 0);
    }
}

// A database without a table or a column the read uses: what is missing is named to the
// user, and what can be read is.
TEST(MessengerDamagedDatabase, AMissingTableOrColumnIsNamedAndTheRestIsRead)
{
    TwoConversations c;
    MessengerMessageManager sound;
    c.readDamaged(sound, "sound.db", {});
    const QStringList soundLines = kit::messageDumpLines(sound, 0);
    // Rebuilding a table without a column its key is: SQLite drops no primary key.
    const QString mmsWithoutId = "CREATE TABLE kept AS SELECT v, backuptype, type, content FROM mms; DROP TABLE mms; "
                                 "ALTER TABLE kept RENAME TO mms";
    const struct {
        const char* name;
        QString sql;
        const char* told; // the first sentence the user reads
        int conversations;
        int records;
        int undetermined; // records of the kind that says something was sent
    } cases[] = {
        {"no mms table", "DROP TABLE mms", "Could not read table mms of damaged.db: the database has no mms table.", 2, 26, 15},
        {"no messages table", "DROP TABLE messages",
         "Could not read table messages of damaged.db: the database has no messages table.", 2, 0, 0},
        {"no threads table", "DROP TABLE threads",
         "Could not read table threads of damaged.db: the database has no threads table.", 0, 0, 0},
        {"mms without type", "ALTER TABLE mms DROP COLUMN type",
         "Could not read all of table mms of damaged.db: the table lacks its column type.", 2, 26, 0},
        {"mms without id", mmsWithoutId, "Could not read table mms of damaged.db: the table lacks its column id.", 2, 26, 15},
        {"mms without content", "ALTER TABLE mms DROP COLUMN content",
         "Could not read all of table mms of damaged.db: the table lacks its column content.", 2, 26, 15},
        {"mms without type and content", "ALTER TABLE mms DROP COLUMN type; ALTER TABLE mms DROP COLUMN content",
         "Could not read all of table mms of damaged.db: the table lacks its columns type and content.", 2, 26, 15},
        {"messages without mmsids", "ALTER TABLE messages DROP COLUMN mmsids",
         "Could not read all of table messages of damaged.db: the table lacks its column mmsids.", 2, 11, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MessengerMessageManager back;
        c.readDamaged(back, "damaged.db", k.sql);
        EXPECT_EQ(back.readReport().userText(), QString::fromUtf8(k.told) + " The history shown may be incomplete.");
        EXPECT_EQ(back.GetMessageIndexList(0).size(), k.conversations);
        const QStringList lines = kit::messageDumpLines(back, 0);
        EXPECT_EQ(lines.size(), k.records);
        EXPECT_EQ(lines.filter(QStringLiteral("\"type\": %1,").arg(MessageTypeUndetermined)).size(), k.undetermined);
        // Every text is read as the sound database gives it; without the kinds, the rows'
        // objects tell them.
        const auto texts = [](const QStringList& l) { return l.filter("\"type\": 2,"); };
        if (k.records > 0) {
            EXPECT_EQ(texts(lines).join('\n').toStdString(), texts(soundLines).join('\n').toStdString());
        }
        if (QString(k.name) == "mms without type") {
            EXPECT_EQ(lines.join('\n').toStdString(), soundLines.join('\n').toStdString());
        }
    }
}

} // namespace
} // namespace velmor
