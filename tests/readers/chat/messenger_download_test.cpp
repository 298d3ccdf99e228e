// Facebook downloads converted into the Messenger database and the Messenger store: the
// checks of a download, both JSON forms with every attachment kind, the owner, text
// written byte-wise, hostile attachment paths and damaged files.
#include "readers/chat/messenger_json.h"
#include "readers/chat/messenger_message_manager.h"

#include "kit/facebook_download.h"
#include "kit/fake_app_services.h"
#include "platform/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

using kit::facebookJson;
using kit::fbMedia;
using kit::fbMessage;
using kit::writeDownloadFile;

// Each text goes through getDictionaryFromString and back out through textMember, so parsing and
// repair are tested together. The kind passed as second argument decides the treatment: the plain
// kind repairs byte-wise strings, kind 2 leaves them as decoded, and kind 4 gives no value.
TEST(MessengerJson, ByteWiseTextIsRepairedStringByStringAndValidJsonStaysReadable)
{
    const struct {
        const char* json;    // a file's text
        const char* decoded; // the "t" member after reading
    } cases[] = {
        {R"({"t": "Caf\u00c3\u00a9"})", "Café"},
        {R"({"t": "\u00f0\u009f\u0098\u0080 ok"})", "😀 ok"},
        {R"({"t": "a\\_b\tc"})", "a\\_b\tc"},                // a backslash and a tab stay what they are
        {R"({"t": "\u00e9t\u00e9"})", "été"},                 // not UTF-8 as bytes: kept as decoded
        {"{\"t\": \"caf\xc3\xa9 \xe2\x82\xac\"}", "café €"},  // raw UTF-8 with a character above 0xFF
        {R"({"t": "\u00c3\u00a9 \u20ac"})", "Ã© €"},         // mixed: no byte-wise text
    };
    MessengerMessageManager store;
    for (const auto& c : cases) {
        QString error;
        const std::optional<Json::Value> v =
            store.getDictionaryFromString(QByteArray(c.json), MessengerBackupPlain, &error);
        // A failed parse has to end the test here, because the next line dereferences the
        // optional.
        ASSERT_TRUE(v) << c.json << " " << error.toStdString();
        EXPECT_EQ(messenger::textMember(*v, "t"), QString::fromUtf8(c.decoded)) << c.json;
    }
    // The export's text is never repaired; other kinds and broken JSON answer none.
    EXPECT_EQ(messenger::textMember(*store.getDictionaryFromString(R"({"t": "\u00c3\u00a9"})", 2), "t"),
              QString::fromUtf8("Ã©"));
    // The JSON is valid, so the refusal can come from the kind alone; the unterminated string
    // below is the opposite case, and it must also fill the error text.
    EXPECT_FALSE(store.getDictionaryFromString(R"({"t": 1})", 4));
    QString error;
    EXPECT_FALSE(store.getDictionaryFromString(R"({"t": "unterminated)", 1, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(MessengerDownload, ChecksOfThePlainArchiveAndTheExportLayout)
{
    // CheckMessageBackup answers a text that is empty when the folder is accepted.
    // CheckEncryptedMessageBackup answers a bool and leaves the layout's number in
    // FEncrypedMessageVersion.
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    auto folder = [&](const QString& rel) { QDir().mkpath(root + rel); };
    // The content is "{}" even for the html page, so the expected verdicts rest on which files and
    // folders exist and not on what the files hold.
    auto file = [&](const QString& rel) { writeDownloadFile(root + rel, "{}"); };
    MessengerMessageManager store;

    folder("html/your_facebook_activity/messages");
    file("html/start_here.html");
    folder("across/your_activity_across_facebook/messages");
    folder("top/messages");
    // This folder also has a messages folder below your_facebook_activity, so the HTML verdict has
    // to win over that find. In the last of the three, a messages folder directly at the top is
    // not enough to be accepted.
    EXPECT_TRUE(store.CheckMessageBackup(root + "html/").contains("HTML format"));
    EXPECT_EQ(store.CheckMessageBackup(root + "across/"), "");
    EXPECT_TRUE(store.CheckMessageBackup(root + "top/").startsWith("The filename of the zip file"));

    // An inbox folder decides for version 2 even with a JSON file beside it; without it, a visible
    // file directly in the folder whose name ends in lower-case ".json" gives version 3. The
    // version of a row that is not recognised is not compared.
    const struct {
        const char* layout;
        QStringList files;
        QStringList folders;
        bool recognised;
        quint64 version;
    } exports[] = {
        {"inbox and files", {"x.json"}, {"inbox"}, true, 2},
        {"files", {"Ann Lee_7.json"}, {}, true, 3},
        {"hidden files only", {".x.json"}, {}, false, 0},
        {"files in sub-folders only", {"sub/x.json"}, {"sub"}, false, 0},
        {"other files", {"x.JSON", "x.txt"}, {}, false, 0},
    };
    for (const auto& e : exports) {
        // The layout's name is part of the path, so every row starts in its own folder and sees no
        // files of the row before.
        const QString messages = root + "export-" + e.layout + "/messages/";
        QDir().mkpath(messages);
        // Folders are made separately because the inbox of the first row holds no file that would
        // bring it into being.
        for (const QString& f : e.folders)
            QDir().mkpath(messages + f);
        for (const QString& f : e.files)
            writeDownloadFile(messages + f, "{}");
        // 99 is no layout's number. A check that recognises nothing must leave it standing, and
        // setting it anew for each row keeps an earlier row's result from passing as this one's.
        store.FEncrypedMessageVersion = 99;
        EXPECT_EQ(store.CheckEncryptedMessageBackup(messages), e.recognised) << e.layout;
        EXPECT_EQ(store.FEncrypedMessageVersion, e.recognised ? e.version : 99) << e.layout;
    }
}

// A plain archive copied into the data folder of the Facebook source.
struct PlainDownload {
    // Members are destroyed in reverse order, so services outlives store. The constructor body
    // runs after both exist, which lets it take the data folder from one and register the other.
    kit::FakeAppServices services;
    MessengerMessageManager store;
    QString data;
    QString download; // FMessageBackupFolder
    QString inbox;

    PlainDownload()
    {
        // Paths are joined by plain concatenation throughout, so the folder members all end in a
        // slash.
        data = services.dataFolder();
        services.managers[MessageSourceMessenger] = &store;
        download = data + "facebook/facebook/";
        inbox = download + "your_facebook_activity/messages/inbox/";
        store.FMessageBackupFolder = download;
    }
    // The body of a destructor runs before the members go, so the manager table gives up its
    // pointer while the store it points to still exists.
    ~PlainDownload() { services.managers[MessageSourceMessenger] = nullptr; }

    // A failed ASSERT leaves just this helper and not the calling test; the test is still marked
    // as failed. The value is written with facebookJson, the byte-wise form, whereas the encrypted
    // test writes its files with plainJson.
    void write(const QString& rel, const Json::Value& v) { ASSERT_TRUE(writeDownloadFile(download + rel, facebookJson(v))); }
    void file(const QString& rel) { ASSERT_TRUE(writeDownloadFile(download + rel, "media bytes")); }

    TMessageIndexRecordPtr conversationTitled(const QString& title)
    {
        // The first match wins and no match gives null, so callers assert the result before using
        // it.
        for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(0))
            if (c->DisplayName() == title)
                return c;
        return nullptr;
    }
    // The conversation's messages in list order.
    QList<TMessageRecordPtr> messagesOf(const TMessageIndexRecordPtr& c)
    {
        QList<TMessageRecordPtr> out;
        // The list is a chain: the conversation gives the first key and each record the next, with
        // an empty key at the end. The bound of 1000 ends the walk if the chain loops, and a key
        // without a record ends it early; both then show up as a wrong size.
        for (QString k = c->FirstMessageRecordKey(); !k.isEmpty() && out.size() < 1000;) {
            const TMessageRecordPtr m = store.GetMessageRecordList(0).value(k);
            if (!m)
                break;
            out << m;
            k = m->NextMessageRecordKey();
        }
        return out;
    }
};

QString inboxUri(const char* rel)
{
    // The same string serves as the path below the download folder, where the media file is
    // written, and as the uri in the JSON, so the two cannot drift apart.
    return QStringLiteral("your_facebook_activity/messages/inbox/anna_123/") + QLatin1String(rel);
}

// The conversation is spread over three files named 1, 10 and 2, which as text sort in just that
// order. Message times grow smaller from file to file, so a list in reading order can be told
// apart from one sorted by milliseconds.
void writeAnnaThread(PlainDownload& d)
{
    Json::Value profile;
    profile["profile_v2"]["name"]["full_name"] = "Jörg Müller";
    d.write("personal_information/profile_information/profile_information.json", profile);
    // A different name is given here on purpose: the owner being "Jörg Müller" afterwards shows
    // that the profile takes precedence over the autofill data.
    Json::Value autofill;
    autofill["autofill_information_v2"]["FULL_NAME"].append("Someone Else");
    d.write("your_facebook_activity/messages/autofill_information.json", autofill);
    // These media files really exist in the download, so their records get an attachment entry;
    // the two paths of the last message in the first file get none.
    for (const char* f : {"photos/p1.jpg", "photos/p2.jpg", "videos/v.mp4", "audio/a.mp3", "gifs/g.gif",
                          "stickers/s.png"})
        d.file(inboxUri(f));

    Json::Value first;
    first["title"] = "Anna 😀 Lee";
    first["is_still_participant"] = true;
    first["thread_path"] = "inbox/anna_123";
    // append returns a reference to the new element, so the name is set inside the array and not
    // in a copy.
    first["participants"].append(Json::Value(Json::objectValue))["name"] = "Anna 😀 Lee";
    first["participants"].append(Json::Value(Json::objectValue))["name"] = "Jörg Müller";
    // A reference into first, so everything appended to ms is part of the file written below.
    Json::Value& ms = first["messages"];
    ms.append(fbMessage("Jörg Müller", 5000, "Bis später \\_ ok\ttab"));
    Json::Value look = fbMessage("Anna 😀 Lee", 4000, "Look");
    look["photos"].append(fbMedia(inboxUri("photos/p1.jpg")));
    look["photos"].append(fbMedia("./" + inboxUri("photos/p2.jpg")));
    // Three reactions become three rows in mms but are counted per emoji in the record: {"❤": 2,
    // "😂": 1}.
    for (const char* r : {"❤", "❤", "😂"}) {
        Json::Value reaction;
        reaction["reaction"] = r;
        reaction["actor"] = "Someone";
        look["reactions"].append(reaction);
    }
    ms.append(look);
    Json::Value sticker = fbMessage("Anna 😀 Lee", 3000);
    sticker["sticker"] = fbMedia(inboxUri("stickers/s.png"));
    sticker["reactions"].append(Json::Value(Json::objectValue))["reaction"] = "👍";
    ms.append(sticker);
    // This sender is not among the participants. He is added as number 3 when his message is read,
    // while the conversation remains one-to-one.
    Json::Value share = fbMessage("Carl New", 2000);
    share["share"]["link"] = "https://example.com/a";
    share["share"]["share_text"] = "Example";
    ms.append(share);
    ms.append(fbMessage("Anna 😀 Lee", 1500)); // nothing at all
    // This message has "timestamp" in seconds instead of "timestamp_ms"; its 1 is stored as 1000,
    // which the query on timestamp = 1000 relies on.
    Json::Value seconds(Json::objectValue);
    seconds["sender_name"] = "Anna 😀 Lee";
    seconds["timestamp"] = 1;
    seconds["content"] = "old";
    ms.append(seconds);
    // One path climbs out of the download folder and the other is absolute. Both still get an mms
    // row and a record, but without an attachment entry.
    Json::Value hostile = fbMessage("Anna 😀 Lee", 1200);
    hostile["photos"].append(fbMedia("../../../../../../etc/passwd"));
    hostile["photos"].append(fbMedia("/etc/hostname"));
    ms.append(hostile);
    d.write("your_facebook_activity/messages/inbox/anna_123/message_1.json", first);

    Json::Value tenth;
    tenth["title"] = "Anna 😀 Lee";
    // One message with a text and three attachments: it makes one row in messages, three in mms
    // and four records.
    Json::Value unsent = fbMessage("Anna 😀 Lee", 1100, "Anna 😀 Lee unsent a message");
    unsent["videos"].append(fbMedia(inboxUri("videos/v.mp4")));
    unsent["audio_files"].append(fbMedia(inboxUri("audio/a.mp3")));
    unsent["gifs"].append(fbMedia("./" + inboxUri("gifs/g.gif")));
    tenth["messages"].append(unsent);
    d.write("your_facebook_activity/messages/inbox/anna_123/message_10.json", tenth);

    // Neither title nor participants are given here, yet the messages belong to the conversation
    // started by message_1.json and make no new thread.
    Json::Value second;
    Json::Value link = fbMessage("Jörg Müller", 1050);
    link["share"]["link"] = "https://example.com/b";
    second["messages"].append(link);
    Json::Value bumped = fbMessage("Anna 😀 Lee", 1040);
    bumped["bumped_message_metadata"]["bumped_message"] = "quoted";
    second["messages"].append(bumped);
    d.write("your_facebook_activity/messages/inbox/anna_123/message_2.json", second);

    // A damaged file in another conversation, and a conversation in the archived group.
    ASSERT_TRUE(writeDownloadFile(d.inbox + "broken_9/message_1.json", "{\"title\": \"Broken\", \"messages\": ["));
    Json::Value old;
    old["title"] = "Old times";
    // Here a participant is a bare string, not an object with a "name" as in the other
    // conversation.
    old["participants"].append("Bert");
    old["messages"].append(fbMessage("Bert", 10, "long ago"));
    d.write("your_facebook_activity/messages/archived_threads/old_5/message_1.json", old);
}

QStringList column(const QString& dbPath, const QString& sql)
{
    // The database is opened anew and read-only for every query, apart from the store's own
    // access. A query without rows gives an empty list, which is why callers take a single value
    // with value(0) and not by index.
    QStringList out;
    SqliteDb db = SqliteDb::openReadOnly(dbPath);
    SqliteStatement st(db, sql);
    while (st.step())
        out << st.textAt(0);
    return out;
}

TEST(MessengerDownload, PlainArchiveBecomesDatabaseRowsAndRecords)
{
    PlainDownload d;
    writeAnnaThread(d);
    ASSERT_TRUE(convertFacebookDownload(d.store, d.data));
    const QString db = d.data + "fbm.db";

    // The owner's name comes from the profile, repaired from its byte-wise form.
    EXPECT_EQ(d.store.GetMyID(0), QString::fromUtf8("Jörg Müller"));
    // The query has no ORDER BY, so the expected list also fixes the order in which SQLite returns
    // the table's rows.
    EXPECT_EQ(column(db, "SELECT key FROM configs"),
              QStringList({"clientProductID", "clientProductBranchID", "clientVersion", "clientPlatform",
                           "profile_information.json", "autofill_information.json"}));
    // The archived group is read before the inbox; the damaged file is skipped with its
    // reason and the other files are still converted.
    EXPECT_EQ(column(db, "SELECT title FROM threads ORDER BY id"),
              QStringList({"Old times", QString::fromUtf8("Anna 😀 Lee")}));
    ASSERT_EQ(d.store.skippedFiles().size(), 1);
    EXPECT_TRUE(d.store.skippedFiles().front().contains("broken_9/message_1.json"));

    const TMessageIndexRecordPtr anna = d.conversationTitled(QString::fromUtf8("Anna 😀 Lee"));
    ASSERT_TRUE(anna);
    // "Old times" took row 1, and the damaged conversation left no row, so this one is 2.
    EXPECT_EQ(anna->Key(), "2");
    EXPECT_EQ(anna->IndexType(), ConversationIndexOneToOne); // two participants when it was made
    // Numbers are given per conversation: Bert was read earlier in "Old times", yet Anna is 1
    // here. The list is compared as a map, so the order of the names in the stored JSON does not
    // matter.
    const QJsonObject participantsList =
        QJsonDocument::fromJson(column(db, "SELECT participantslist FROM threads WHERE id = 2").value(0).toUtf8()).object();
    EXPECT_EQ(participantsList.toVariantMap(),
              QVariantMap({{QString::fromUtf8("Anna 😀 Lee"), "1"}, {QString::fromUtf8("Jörg Müller"), "2"},
                           {"Carl New", "3"}}));

    // One row per message with text, attachments or reactions (not the empty one).
    EXPECT_EQ(column(db, "SELECT count(*) FROM messages WHERE thread_id = 2"), QStringList({"9"}));
    // The ids follow the reading order, with a message's attachments before its reactions: 1 to 10
    // come from message_1.json, 11 to 13 from message_10.json, 14 and 15 from message_2.json. The
    // next check uses these numbers: "Look" has photos 1 and 2 and reactions 3 to 5.
    EXPECT_EQ(column(db, "SELECT type FROM mms ORDER BY id"),
              QStringList({"photo", "photo", "reaction", "reaction", "reaction", "sticker", "reaction", "share",
                           "photo", "photo", "video", "audio_file", "gif", "share", "bumped_message_metadata"}));
    EXPECT_EQ(column(db, "SELECT mmsids || '|' || reactionids FROM messages WHERE content = 'Look'"),
              QStringList({"1,2|3,4,5"}));
    EXPECT_EQ(column(db, "SELECT content FROM messages WHERE timestamp = 1000"), QStringList({"old"}));
    // Stored JSON is raw UTF-8.
    EXPECT_EQ(column(db, "SELECT content FROM mms WHERE id = 6").value(0),
              QString("{\"creation_timestamp\":1700000000,\"uri\":\"%1\"}").arg(inboxUri("stickers/s.png")));

    // One record as the store should list it. The time is in whole seconds; direction 1 goes with
    // the owner, whose sender key is "0" here although the thread's participants list has him as
    // 2.
    struct Expected {
        qint64 time;
        quint64 type;
        const char* text;
        quint64 direction;
        const char* sender;
        QVariantMap reactions;
        bool attachmentEntry;
    };
    // The nine rows become fifteen records, because every attachment is a record of its own,
    // placed before the message's text. Milliseconds are cut to seconds, so 1200, 1100, 1050, 1040
    // and the old message's 1000 all fall into second 1. Reactions go to the text record when
    // there is one, as with "Look", and otherwise to the attachment, as with the sticker.
    const QList<Expected> expected = {
        {1, MessageTypeText, "old", 2, "1", {}, false},
        {1, MessageTypeUndetermined, "", 2, "1", {}, false}, // the two hostile paths: missing files
        {1, MessageTypeUndetermined, "", 2, "1", {}, false},
        {1, MessageTypeVideo, "", 2, "1", {}, true},
        {1, MessageTypeAudio, "", 2, "1", {}, true},
        {1, MessageTypeImage, "", 2, "1", {}, true}, // the gif keeps its "./" and is still found
        {1, MessageTypeText, "Anna 😀 Lee unsent a message", 2, "1", {}, false},
        {1, MessageTypeLinkText, "https://example.com/b", 1, "0", {}, false},
        {1, MessageTypeText, "quoted", 2, "1", {}, false},
        {2, MessageTypeText, "Example", 2, "3", {}, false},
        {3, MessageTypeImage, "", 2, "1", {{"👍", 1}}, true},
        {4, MessageTypeImage, "", 2, "1", {}, true},
        {4, MessageTypeImage, "", 2, "1", {}, true}, // "./" dropped from a photo's uri
        {4, MessageTypeText, "Look", 2, "1", {{"❤", 2}, {"😂", 1}}, false},
        {5, MessageTypeText, "Bis später \\_ ok\ttab", 1, "0", {}, false},
    };
    const QList<TMessageRecordPtr> got = d.messagesOf(anna);
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), expected.size());
    // Messages of one second keep the order in which the files were read (1, 10, 2).
    for (qsizetype i = 0; i < got.size(); ++i) {
        const TMessageRecordPtr& m = got[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(QString("message %1: %2").arg(i).arg(m->MSG()).toStdString());
        EXPECT_EQ(qint64(m->UnixTime()), e.time);
        EXPECT_EQ(m->MessageType(), e.type);
        EXPECT_EQ(m->MSG(), QString::fromUtf8(e.text));
        EXPECT_EQ(m->Direction(), e.direction);
        EXPECT_EQ(m->MessageAccountRecordKey(), e.sender);
        // Counts are compared as 64-bit numbers, so the number type inside the stored variant does
        // not matter. Comparing the keys first also catches reactions on a record that should have
        // none.
        QVariantMap reactions;
        for (auto it = e.reactions.cbegin(); it != e.reactions.cend(); ++it)
            reactions.insert(it.key(), qint64(it.value().toInt()));
        const QVariantMap stored = m->GetAdditionalInfo("MessageReaction").toMap();
        EXPECT_EQ(stored.keys(), reactions.keys());
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            EXPECT_EQ(it.value().toLongLong(), reactions.value(it.key()).toLongLong());
        // Text records and the two missing files must answer false. Where an entry exists, its
        // path must lie below the download folder, even for a uri that began with "./".
        QVariantMap entry;
        EXPECT_EQ(d.store.GetAttachmentRecord(m->AttachmentFullKey(), &entry), e.attachmentEntry);
        if (e.attachmentEntry) {
            EXPECT_TRUE(entry.value("attachmentpath").toString().startsWith(d.download));
        }
    }
    // The files not had keep the path their row gives, for the saves to name them; a file
    // that was found has none.
    EXPECT_EQ(QStringList({d.store.leftOutAttachmentPath(got[1]->AttachmentFullKey()),
                           d.store.leftOutAttachmentPath(got[2]->AttachmentFullKey())}),
              QStringList({"../../../../../../etc/passwd", "/etc/hostname"}));
    EXPECT_EQ(d.store.leftOutAttachmentPath(got[3]->AttachmentFullKey()), "");
    // A text message and an attachment message of the same number never share a key.
    EXPECT_NE(got[13]->Key(), got[11]->Key());
    // The last part of the key tells the kinds apart, "0" for the text and "3:0" for the photo, so
    // equal ROWIDs would still give different keys.
    EXPECT_EQ(got[13]->Key(), "1-" + got[13]->ROWID() + "-0");
    EXPECT_EQ(got[11]->Key(), "1-" + got[11]->ROWID() + "-3:0");
    EXPECT_EQ(d.store.GetContactNames(*got[9], 0, 0), "Carl New");
}

// Hostile message files: each is skipped with its cause in the read report, or read as
// far as it makes sense, and never ends the conversion of the others.
TEST(MessengerDownload, HostileMessageFilesAreSkippedWithTheirCauseAndTheOthersRead)
{
    PlainDownload d;
    writeAnnaThread(d);
    // The 300 opening brackets are all closed again, so the text is valid JSON and its depth is
    // the one reason left to refuse it.
    const QByteArray deep = "{\"title\": \"Deep\", \"messages\": " + QByteArray(300, '[') + QByteArray(300, ']') + "}";
    // Every case has either a cause or a text. The numbers sit at the limits of 64 bits:
    // 18446744073709551616 is 2^64, one more than an unsigned value holds, and 9223372036854775807
    // is the largest signed value, which overflows once seconds are turned into milliseconds. Such
    // a time must not cost the message, so its text is looked for and its time is left unchecked.
    const struct {
        const char* thread;
        QByteArray bytes;
        const char* cause; // in the report; nullptr: the file is read
        const char* text;  // the one message it gives when read
    } cases[] = {
        {"deep_1", deep, "nested deeper than", nullptr},
        {"ms_2",
         R"({"title": "Ms", "messages": [{"sender_name": "A", "timestamp_ms": 123456789012345678901234567890, "content": "ms"}]})",
         nullptr, "ms"},
        {"ms_3",
         R"({"title": "Ms2", "messages": [{"sender_name": "A", "timestamp_ms": 18446744073709551616, "content": "ms2"}]})",
         nullptr, "ms2"},
        {"seconds_4",
         R"({"title": "Sec", "messages": [{"sender_name": "A", "timestamp": 9223372036854775807, "content": "sec"}]})",
         nullptr, "sec"},
        // A lone half of a surrogate pair becomes U+FFFD; the rest of the file stays.
        {"half_5",
         R"({"title": "Half", "messages": [{"sender_name": "A", "timestamp_ms": 1000, "content": "a\ud83d b \udc00\\ud800"}]})",
         nullptr, "a\xef\xbf\xbd b \xef\xbf\xbd\\ud800"},
        {"pair_6",
         R"({"title": "Pair", "messages": [{"sender_name": "A", "timestamp_ms": 1000, "content": "\ud83d\ude00"}]})",
         nullptr, "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(writeDownloadFile(d.inbox + c.thread + "/message_1.json", c.bytes));
    // A file over the bound is refused by its size before it is read (sparse: no disk cost).
    QFile big(d.inbox + "big_7/message_1.json");
    // The folder has to exist before open, which makes a file but no folders; constructing the
    // QFile above merely stored the name.
    ASSERT_TRUE(QDir().mkpath(d.inbox + "big_7"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the bound is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(MessengerMessageManager::kMaxMessageFileBytes + 1));
    big.close();

    // Damaged files do not make the conversion fail as a whole: it still answers true, and the
    // report carries the causes.
    ASSERT_TRUE(convertFacebookDownload(d.store, d.data));

    ASSERT_TRUE(d.conversationTitled(QString::fromUtf8("Anna 😀 Lee")));
    const ReadReport& report = d.store.readReport();
    // The slashes on both sides make the thread match as a whole folder name. An empty answer
    // means that no damage was reported for it.
    const auto causeOf = [&](const QString& thread) {
        for (const ReadReport::Damage& damage : report.damages())
            if (damage.file.contains("/" + thread + "/"))
                return damage.reason;
        return QString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        if (c.cause) {
            EXPECT_TRUE(causeOf(c.thread).contains(c.cause)) << causeOf(c.thread).toStdString();
            continue;
        }
        // A file that is read must also stay out of the report, so a message that was found beside
        // a reported damage would fail here.
        EXPECT_EQ(causeOf(c.thread), QString());
        bool found = false;
        for (const TMessageRecordPtr& m : d.store.GetMessageRecordList(0))
            found = found || m->MSG() == QString::fromUtf8(c.text);
        EXPECT_TRUE(found);
    }
    EXPECT_TRUE(causeOf("big_7").contains("larger than")) << causeOf("big_7").toStdString();
    // The broken file of the Anna download, the deep one and the big one.
    EXPECT_EQ(report.damages().size(), 3) << report.text().toStdString();
    // The list of skipped files and the report must agree on the same three files.
    EXPECT_EQ(d.store.skippedFiles().size(), 3);
    EXPECT_TRUE(report.userText().contains("message_1.json")) << report.userText().toStdString();
}

TEST(MessengerDownload, EncryptedExportInBothLayouts)
{
    // Both layouts run through one store and one data folder, so the second conversion also shows
    // that nothing of the first remains: a single conversation is expected after it.
    kit::FakeAppServices services;
    MessengerMessageManager store;
    const QString data = services.dataFolder();
    const QString encrypted = data + "facebook/encrypted/";
    store.FEncryptedMessageBackupFolder = encrypted;

    // First layout: "@me" is the owner; conversations named from their folders.
    Json::Value msgr;
    // One title is empty and the other is "Ann", but both names are expected from the folder
    // without its final underscore and number: "1234@msgr_567" gives "1234@msgr" and "annlee_7"
    // gives "annlee".
    msgr["title"] = "";
    msgr["messages"].append(fbMessage("@me", 2000, "hi from me"));
    msgr["messages"].append(fbMessage("Bob", 1000, "hi"));
    ASSERT_TRUE(writeDownloadFile(encrypted + "messages/inbox/1234@msgr_567/message_1.json", kit::plainJson(msgr)));
    Json::Value ann;
    ann["title"] = "Ann";
    ann["messages"].append(fbMessage("Ann", 1000, "hello"));
    ASSERT_TRUE(writeDownloadFile(encrypted + "messages/inbox/annlee_7/message_1.json", kit::plainJson(ann)));
    // The check takes the messages folder itself, while the store's backup folder is the one above
    // it.
    ASSERT_TRUE(store.CheckEncryptedMessageBackup(encrypted + "messages/"));
    ASSERT_EQ(store.FEncrypedMessageVersion, 2u);
    ASSERT_TRUE(convertFacebookDownload(store, data));
    QStringList names;
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(0))
        names << c->GetDisplayName();
    // Sorting takes the order of the conversations out of the comparison.
    names.sort();
    EXPECT_EQ(names, QStringList({QString::fromUtf8("🔒 End-to-end encrypted 1234@msgr"),
                                  QString::fromUtf8("🔒 End-to-end encrypted annlee")}));
    int sent = 0;
    // The comparison adds 0 or 1, so the sum counts sent messages; just the one from "@me" may
    // count.
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(0))
        sent += m->Direction() == MessageDirectionSent;
    EXPECT_EQ(sent, 1);

    // Second layout: the first participant is the owner; media by the uri's extension.
    QDir(encrypted).removeRecursively();
    // The first layout's files had to go, because an inbox folder left beside the new file would
    // make the check answer version 2 again.
    Json::Value file;
    file["threadName"] = "Ann Lee_7";
    file["participants"].append("Me Myself");
    file["participants"].append("Ann Lee");
    Json::Value hi(Json::objectValue);
    hi["senderName"] = "Me Myself";
    hi["timestamp"] = 2000;
    hi["text"] = "hi";
    hi["type"] = "text";
    file["messages"].append(hi);
    // The text is empty, so this message gives a record for its media but none for a text. Its
    // "type" is "media" for both files, which leaves the uri to tell them apart: .mp4 becomes a
    // video row, and .pdf gets no row at all.
    Json::Value media(Json::objectValue);
    media["senderName"] = "Ann Lee";
    media["timestamp"] = 1000;
    media["text"] = "";
    media["type"] = "media";
    media["media"].append(fbMedia("media/doc.pdf"));
    media["media"].append(fbMedia("media/clip.mp4"));
    media["reactions"].append(Json::Value(Json::objectValue))["reaction"] = "❤";
    file["messages"].append(media);
    ASSERT_TRUE(writeDownloadFile(encrypted + "messages/Ann Lee_7.json", kit::plainJson(file)));
    // The uri "media/clip.mp4" is relative to the messages folder, so the file is written below
    // it.
    ASSERT_TRUE(writeDownloadFile(encrypted + "messages/media/clip.mp4", "video"));
    ASSERT_TRUE(store.CheckEncryptedMessageBackup(encrypted + "messages/"));
    ASSERT_TRUE(convertFacebookDownload(store, data));
    EXPECT_EQ(store.GetMyID(0), "Me Myself");
    // Exactly one conversation must exist before begin() is dereferenced.
    ASSERT_EQ(store.GetMessageIndexList(0).size(), 1);
    const TMessageIndexRecordPtr c = *store.GetMessageIndexList(0).begin();
    EXPECT_EQ(c->GetDisplayName(), QString::fromUtf8("🔒 End-to-end encrypted Ann Lee"));
    EXPECT_EQ(column(data + "fbm.db", "SELECT type FROM mms ORDER BY id"), QStringList({"video", "reaction"}));
    QList<quint64> kinds;
    for (QString k = c->FirstMessageRecordKey(); !k.isEmpty();) {
        const TMessageRecordPtr m = store.GetMessageRecordList(0).value(k);
        kinds << m->MessageType();
        k = m->NextMessageRecordKey();
    }
    // The video has time 1000 and the text 2000, so the video comes first although its message
    // stands second in the file.
    EXPECT_EQ(kinds, QList<quint64>({MessageTypeVideo, MessageTypeText}));
}

// SQLite keeps the rowid of the last successful insert when a later one fails, so an id may be
// taken only after the insert has succeeded. The three methods report failure differently: 0 for a
// message, an empty optional for an attachment, and false for a thread.
TEST(MessengerDownload, FailedInsertsAnswerNoIdAndNeverAnEarlierOne)
{
    kit::FakeAppServices services;
    MessengerMessageManager store;
    // The template brings the tables the inserts need, so it has to be in place before the
    // database is opened.
    ASSERT_TRUE(putMessengerTemplateInPlace(services.dataFolder()));
    store.setFMessageDBPath(services.dataFolder() + "fbm.db");
    ASSERT_TRUE(store.OpenDBMessage());
    quint64 thread = 0;
    ASSERT_TRUE(store.AddToDB_Thread("inbox/x", Json::Value(), "x", 1, Json::Value(), Json::Value(), 1, &thread));
    EXPECT_EQ(thread, 1u);
    const qint64 first = store.AddToDB_Message(thread, 1000, 0, 1, "ok", "", "", 1);
    EXPECT_EQ(first, 1);
    // Inserts that are prepared but refused when run.
    SqliteDb side = SqliteDb::openReadWrite(services.dataFolder() + "fbm.db", false);
    // The store lets go of the database while the triggers are added through the second
    // connection, and opens it again afterwards to work on the changed schema.
    store.CloseDBMessage();
    // A BEFORE INSERT trigger with RAISE(ABORT) lets the statement compile and fails it when it is
    // stepped, so the error arises after a successful prepare.
    ASSERT_TRUE(side.exec("CREATE TRIGGER no_messages BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                          "CREATE TRIGGER no_mms BEFORE INSERT ON mms BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                          "CREATE TRIGGER no_threads BEFORE INSERT ON threads BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    side.close();
    ASSERT_TRUE(store.OpenDBMessage());
    EXPECT_EQ(store.AddToDB_Message(thread, 2000, 0, 1, "refused", "", "", 1), 0);
    EXPECT_FALSE(store.AddToDB_MMS("photo", Json::Value(Json::objectValue), 1).has_value());
    // Any value that is not a plausible id will do: a refused insert must leave the caller's
    // variable as it was.
    quint64 again = 77;
    EXPECT_FALSE(store.AddToDB_Thread("inbox/y", Json::Value(), "y", 1, Json::Value(), Json::Value(), 1, &again));
    EXPECT_EQ(again, 77u);
    store.CloseDBMessage();
}

} // namespace
} // namespace velmor
