// The Messenger database: the template the build makes, reading a database back into
// the store (also from a VMSB archive), the search, and the record builders' naming.
#include "app/archive_opening.h"
#include "export/vmsb_reader.h"
#include "export/vmsb_writer.h"
#include "readers/chat/messenger_json.h"
#include "readers/chat/messenger_message_manager.h"

#include "kit/facebook_download.h"
#include "kit/fake_app_services.h"
#include "kit/message_dump.h"
#include "model/app_services.h"
#include "platform/files.h"
#include "platform/sqlite.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace velmor {
namespace {

using kit::facebookJson;
using kit::fbMedia;
using kit::fbMessage;

TEST(MessengerDatabase, TemplateFromTheResourcesHoldsTheFourTablesAndNoRows)
{
    kit::FakeAppServices services; // putting the template in place reports progress
    QTemporaryDir dir;
    ASSERT_TRUE(putMessengerTemplateInPlace(dir.path()));
    SqliteDb db = SqliteDb::openReadOnly(dir.filePath("fbm.db"));
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(db.columnNames("configs"), QStringList({"key", "value"}));
    EXPECT_EQ(db.columnNames("threads"),
              QStringList({"id", "v", "backuptype", "is_still_participant", "thread_path", "participants", "title",
                           "image", "joinable_mode", "participantslist", "lasttimestamp", "lastmessageid"}));
    EXPECT_EQ(db.columnNames("messages"),
              QStringList({"id", "v", "thread_id", "backuptype", "timestamp", "participant_index", "direction",
                           "content", "mmsids", "reactionids"}));
    EXPECT_EQ(db.columnNames("mms"), QStringList({"id", "v", "backuptype", "type", "content"}));
    SqliteStatement st(db, "SELECT (SELECT count(*) FROM configs) + (SELECT count(*) FROM threads)"
                           " + (SELECT count(*) FROM messages) + (SELECT count(*) FROM mms)");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integerAt(0), 0);
    // The template is unpacked over an old working database.
    QFile::remove(dir.filePath("fbm.db"));
    kit::writeDownloadFile(dir.filePath("fbm.db"), "old");
    ASSERT_TRUE(putMessengerTemplateInPlace(dir.path()));
    EXPECT_NE(QFile(dir.filePath("fbm.db")).size(), 3);
}

// A process ended while the template is unpacked (a kill during an import) leaves its
// private copy of the template ZIP, a hidden file, in the data folder: the next start
// removes it as it removes every temporary file a write cut short left. It stayed until
// the next import.
TEST(MessengerDatabase, TheTemplateCopyAnImportEndedDuringLeavesGoesAtTheNextStart)
{
    QTemporaryDir dir;
    // Ends the process at the unpacking's first report, the copy in place.
    struct EndsTheProcess final : ProgressSink {
        void setupProgressSection(unsigned, unsigned, double, unsigned, unsigned) override { std::_Exit(0); }
        void setupFinishedProgressSection(unsigned, unsigned, unsigned) override { std::_Exit(0); }
        void setProgressPos(unsigned, double, unsigned) override { std::_Exit(0); }
        void setProgressInc(unsigned, double, unsigned) override { std::_Exit(0); }
        int setProgressPosAndGetFlag(unsigned, double, unsigned) override { std::_Exit(0); }
        void setProgressPosVariable(unsigned, unsigned) override { std::_Exit(0); }
    };
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EndsTheProcess ends;
        installProgress(&ends);
        putMessengerTemplateInPlace(dir.path());
        std::_Exit(1); // the unpacking reported nothing
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto hidden = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    ASSERT_EQ(hidden().size(), 1) << "the copy the ended import left";
    files::removeStaleTemporaries(dir.path());
    EXPECT_EQ(hidden().join(' ').toStdString(), "");
}

// A converted download: one conversation with texts, photos, reactions and a share.
struct Converted {
    kit::FakeAppServices services;
    MessengerMessageManager store;
    QString data;
    QString source; // the Facebook source folder "facebook/"

    Converted()
    {
        data = services.dataFolder();
        source = data + "facebook/";
        store.FMessageBackupFolder = source + "facebook/";
        const QString inbox = store.FMessageBackupFolder + "your_facebook_activity/messages/inbox/ann_1/";
        Json::Value profile;
        profile["profile_v2"]["name"]["full_name"] = "Me Owner";
        kit::writeDownloadFile(store.FMessageBackupFolder
                                   + "personal_information/profile_information/profile_information.json",
                               facebookJson(profile));
        kit::writeDownloadFile(inbox + "photos/a.jpg", "jpeg a");
        kit::writeDownloadFile(inbox + "photos/b.png", "png b");
        Json::Value t;
        t["title"] = "Ann Ström";
        t["participants"].append(Json::Value(Json::objectValue))["name"] = "Ann Ström";
        t["participants"].append(Json::Value(Json::objectValue))["name"] = "Me Owner";
        Json::Value photos = fbMessage("Ann Ström", 1700000000999, "Two photos ✨");
        photos["photos"].append(fbMedia("your_facebook_activity/messages/inbox/ann_1/photos/a.jpg"));
        photos["photos"].append(fbMedia("your_facebook_activity/messages/inbox/ann_1/photos/b.png"));
        for (const char* r : {"❤", "❤", "😮"})
            photos["reactions"].append(Json::Value(Json::objectValue))["reaction"] = r;
        t["messages"].append(photos);
        t["messages"].append(fbMessage("Me Owner", 1699999000000, "Hello ANN 50% off_now"));
        Json::Value share = fbMessage("Ann Ström", 1699998000000, "see this");
        share["share"]["link"] = "https://example.com";
        t["messages"].append(share);
        t["messages"].append(fbMessage("Ann Ström", 1699997000000, "ström und Ström"));
        // A name that really holds "Ã©": repaired once from the download, never again.
        t["messages"].append(fbMessage("RenÃ©e", 1699996000000, "merci"));
        kit::writeDownloadFile(inbox + "message_1.json", facebookJson(t));
        EXPECT_TRUE(convertFacebookDownload(store, data));
    }
};

TEST(MessengerDatabase, ReadBackGivesTheConversationsMessagesAttachmentsAndReactions)
{
    Converted c;
    MessengerMessageManager back;
    back.FMessageBackupFolder = c.store.FMessageBackupFolder;
    back.setFMessageDBPath(c.data + "fbm.db");
    ASSERT_TRUE(back.ReadVelmorBackup(2, 50));
    EXPECT_EQ(back.GetMyID(0), "Me Owner");
    back.setDataLoadedNormalMessage(true);
    // Every record the conversion made comes back, in its order: the share's own message
    // among them, and the reactions on the text of the row with two photos.
    const QStringList lines = kit::messageDumpLines(back, 0);
    EXPECT_EQ(lines, kit::messageDumpLines(c.store, 0));
    ASSERT_EQ(lines.size(), 8);

    const TMessageIndexRecordPtr ann = *back.GetMessageIndexList(0).begin();
    EXPECT_EQ(ann->DisplayName(), QString::fromUtf8("Ann Ström"));
    // Participants come back from the stored JSON as written (raw UTF-8, not repaired).
    QStringList participantNames;
    for (const TMessageAccountRecordPtr& a : ann->MessageAccountRecordDictionary())
        participantNames << a->ABPersonRecord()->FullName();
    EXPECT_EQ(participantNames, QStringList({QString::fromUtf8("Ann Ström"), "Me Owner", QString::fromUtf8("RenÃ©e")}));
    TMessageRecordPtr reacted;
    QStringList photoFiles;
    for (const TMessageRecordPtr& m : back.GetMessageRecordList(0)) {
        if (m->GetAdditionalInfo("MessageReaction").isValid())
            reacted = m;
        QVariantMap entry;
        if (back.GetAttachmentRecord(m->AttachmentFullKey(), &entry))
            photoFiles << entry.value("orifilename").toString() + " " + entry.value("mimetype").toString();
    }
    ASSERT_TRUE(reacted);
    EXPECT_EQ(reacted->MSG(), QString::fromUtf8("Two photos ✨"));
    photoFiles.sort();
    EXPECT_EQ(photoFiles, QStringList({"a.jpg image/jpeg", "b.png image/png"}));
    const QVariantMap counts = reacted->GetAdditionalInfo("MessageReaction").toMap();
    EXPECT_EQ(counts.value(QString::fromUtf8("❤")).toInt(), 2);
    EXPECT_EQ(counts.value(QString::fromUtf8("😮")).toInt(), 1);

    // A database without tables and a missing file.
    MessengerMessageManager none;
    none.setFMessageDBPath(c.data + "missing.db");
    EXPECT_FALSE(none.ReadVelmorBackup(1, 50));
    SqliteDb::openReadWrite(c.data + "empty.db", true).exec("CREATE TABLE other (x)");
    none.setFMessageDBPath(c.data + "empty.db");
    EXPECT_TRUE(none.ReadVelmorBackup(1, 50));
    EXPECT_TRUE(none.GetMessageIndexList(0).isEmpty());
}

TEST(MessengerDatabase, FacebookSourceRoundTripsThroughAVmsbArchive)
{
    Converted c;
    QTemporaryDir out;
    const QString archive = out.filePath("messenger.vmsb");
    ASSERT_TRUE(saveVmsbArchive({.archivePath = archive, .dataFolder = c.data, .historyType = HistoryIndexCellFacebook})
                    .ok);

    MessengerMessageManager original;
    original.FMessageBackupFolder = c.store.FMessageBackupFolder;
    original.setFMessageDBPath(c.data + "fbm.db");
    ASSERT_TRUE(original.ReadVelmorBackup(2, 50));
    original.setDataLoadedNormalMessage(true);

    QTemporaryDir opened;
    const QString data = opened.path() + '/';
    MessengerMessageManager fromArchive;
    SMSMessageManager sms;
    const OpenedArchive result = openVmsbArchive(archive, data, sms, fromArchive);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.messageSource, MessageSourceMessenger);
    EXPECT_TRUE(sms.GetMessageIndexList(0).isEmpty());
    EXPECT_EQ(kit::messageDumpLines(fromArchive, 0), kit::messageDumpLines(original, 0));
    // Attachments are found in the unpacked source folder.
    int found = 0;
    for (const QVariant& e : fromArchive.AttachmentDictionary()) {
        EXPECT_TRUE(e.toMap().value("attachmentpath").toString().startsWith(data + "attachment/facebook/"));
        ++found;
    }
    EXPECT_EQ(found, 2);
}

// A download whose messages carry every record that is not a file found: a share with
// its own text (and the reactions it carried), a share of a bare link, a quote before its
// reply, a photo whose file is missing (with reactions), a share stored with no members,
// and an audio clip whose name reads as a video. The owner's profile and autofill files
// name her differently; the conversation lists her under her profile's name.
struct EveryRecordKind {
    kit::FakeAppServices services;
    MessengerMessageManager store;
    QString data;

    EveryRecordKind()
    {
        data = services.dataFolder();
        store.FMessageBackupFolder = data + "facebook/facebook/";
        const QString thread = "your_facebook_activity/messages/inbox/piotr_1/";
        const QString inbox = store.FMessageBackupFolder + thread;
        Json::Value profile;
        profile["profile_v2"]["name"]["full_name"] = "Ola Nowak";
        kit::writeDownloadFile(store.FMessageBackupFolder
                                   + "personal_information/profile_information/profile_information.json",
                               facebookJson(profile));
        Json::Value autofill;
        autofill["autofill_information_v2"]["FULL_NAME"].append("Aleksandra Nowak");
        kit::writeDownloadFile(store.FMessageBackupFolder + "your_facebook_activity/messages/autofill_information.json",
                               facebookJson(autofill));
        kit::writeDownloadFile(inbox + "audio/voice_1.mp4", "an audio clip in an MP4 box");

        Json::Value t;
        t["title"] = "Piotr Zieliński";
        t["participants"].append(Json::Value(Json::objectValue))["name"] = "Piotr Zieliński";
        t["participants"].append(Json::Value(Json::objectValue))["name"] = "Ola Nowak";
        const auto reactions = [](Json::Value& m, std::initializer_list<const char*> given) {
            for (const char* r : given)
                m["reactions"].append(Json::Value(Json::objectValue))["reaction"] = r;
        };
        qint64 time = 1700000000000;
        Json::Value share = fbMessage("Piotr Zieliński", time += 60000);
        share["share"]["link"] = "https://example.com/ogloszenie/rower";
        share["share"]["share_text"] = "Rower miejski, 28 cali — 450 zł";
        reactions(share, {"👍", "👍", "😂"});
        t["messages"].append(share);
        Json::Value link = fbMessage("Ola Nowak", time += 60000);
        link["share"]["link"] = "https://example.com/mapa";
        t["messages"].append(link);
        Json::Value quote = fbMessage("Ola Nowak", time += 60000, "Tak, o 19:00 🙂");
        quote["bumped_message_metadata"]["bumped_message"] = "Jesteśmy umówieni na piątek?";
        t["messages"].append(quote);
        Json::Value missing = fbMessage("Piotr Zieliński", time += 60000);
        missing["photos"].append(fbMedia(thread + "photos/gone.jpg"));
        reactions(missing, {"❤"});
        t["messages"].append(missing);
        Json::Value empty = fbMessage("Piotr Zieliński", time += 60000);
        empty["share"] = Json::Value(Json::objectValue);
        t["messages"].append(empty);
        Json::Value audio = fbMessage("Piotr Zieliński", time += 60000);
        audio["audio_files"].append(fbMedia(thread + "audio/voice_1.mp4"));
        t["messages"].append(audio);
        t["messages"].append(fbMessage("Ola Nowak", time += 60000, "Do zobaczenia"));
        kit::writeDownloadFile(inbox + "message_1.json", facebookJson(t));
        EXPECT_TRUE(convertFacebookDownload(store, data));
        store.setDataLoadedNormalMessage(true);
    }

    // The store of the archive saved from this conversion, opened again elsewhere.
    void openArchive(MessengerMessageManager& fromArchive, const QString& openedFolder)
    {
        const QString archive = openedFolder + "saved.vmsb";
        ASSERT_TRUE(
            saveVmsbArchive({.archivePath = archive, .dataFolder = data, .historyType = HistoryIndexCellFacebook}).ok);
        SMSMessageManager sms;
        const OpenedArchive result = openVmsbArchive(archive, openedFolder + "data/", sms, fromArchive);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        fromArchive.setDataLoadedNormalMessage(true);
    }
};

TEST(MessengerArchive, ShowsEveryRecordTheDownloadShowedInItsOrder)
{
    EveryRecordKind c;
    QTemporaryDir opened;
    MessengerMessageManager fromArchive;
    c.openArchive(fromArchive, opened.path() + '/');
    // Kind, text, sender, direction, time, reactions and order, record by record.
    const QStringList converted = kit::messageDumpLines(c.store, 0);
    EXPECT_EQ(kit::messageDumpLines(fromArchive, 0), converted);

    // What the conversion showed, in the conversation's order.
    const struct {
        quint64 type;
        const char* text;
        const char* sender;
        const char* reactions;
    } expected[] = {
        {MessageTypeText, "Rower miejski, 28 cali — 450 zł", "1", "{\"👍\": 2, \"😂\": 1}"},
        {MessageTypeLinkText, "https://example.com/mapa", "0", "{}"},
        {MessageTypeText, "Jesteśmy umówieni na piątek?", "0", "{}"},
        {MessageTypeText, "Tak, o 19:00 🙂", "0", "{}"},
        {MessageTypeUndetermined, "", "1", "{\"❤\": 1}"},
        {MessageTypeUndetermined, "", "1", "{}"},
        {MessageTypeAudio, "", "1", "{}"},
        {MessageTypeText, "Do zobaczenia", "0", "{}"},
    };
    ASSERT_EQ(converted.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const QString& line = converted[qsizetype(i)];
        const auto& k = expected[i];
        EXPECT_TRUE(line.contains(QStringLiteral("\"type\": %1,").arg(k.type))) << line.toStdString();
        EXPECT_TRUE(line.contains("\"text\": \"" + QString::fromUtf8(k.text) + "\"")) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("\"sender\": \"%1\"").arg(k.sender))) << line.toStdString();
        EXPECT_TRUE(line.endsWith("\"reactions\": " + QString::fromUtf8(k.reactions) + "}")) << line.toStdString();
    }
}

// The owner is known by the profile's name and the autofill's, whichever a road read
// first: none of her messages names her among its recipients.
TEST(MessengerArchive, TheOwnerIsNoRecipientOfHerOwnMessages)
{
    EveryRecordKind c;
    QTemporaryDir opened;
    MessengerMessageManager fromArchive;
    c.openArchive(fromArchive, opened.path() + '/');
    for (MessengerMessageManager* store : {&c.store, &fromArchive}) {
        EXPECT_EQ(store->GetMyID(0), "Ola Nowak");
        EXPECT_EQ(store->GetMyID(1), "Aleksandra Nowak");
        int sent = 0;
        for (const TMessageRecordPtr& m : store->GetMessageRecordList(0)) {
            if (m->Direction() != MessageDirectionSent)
                continue;
            ++sent;
            for (const int flags : {0, 10, 11})
                EXPECT_EQ(store->GetContactNames(*m, flags, 0), QString::fromUtf8("Piotr Zieliński")) << flags;
        }
        EXPECT_EQ(sent, 4);
    }
}

TEST(MessengerDatabase, SearchFindsLoadedMessagesByLikePattern)
{
    Converted c;
    SearchResultDictionary hits;
    const struct {
        const char* text;
        int hits;
    } cases[] = {
        {"hello ann", 1},   // ASCII letters match in any case
        {"STRÖM", 0},       // other letters must match exactly
        {"Ström", 1},
        {"50%off", 1},      // "%" and "_" are wildcards
        {"o_f", 1},
        {"nothing here", 0},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(c.store.searchSMSDB(1, 100, QString::fromUtf8(k.text), &hits)) << k.text;
        EXPECT_EQ(hits.count(), k.hits) << k.text;
    }
    ASSERT_TRUE(c.store.searchSMSDB(1, 100, "Two photos", &hits));
    ASSERT_EQ(hits.count(), 1);
    const QVariantMap hit = hits.hits().value("0").toMap();
    EXPECT_EQ(hit.keys(), QStringList({"messagerecordkey", "unixtime"}));
    EXPECT_EQ(hit.value("unixtime").toULongLong(), 1700000000u);
    EXPECT_TRUE(c.store.GetMessageRecordList(0).contains(hit.value("messagerecordkey").toString()));

    // A row whose message is not loaded is left out.
    c.store.GetMessageRecordList(0).remove(hit.value("messagerecordkey").toString());
    ASSERT_TRUE(c.store.searchSMSDB(1, 100, "Two photos", &hits));
    EXPECT_EQ(hits.count(), 0);
    MessengerMessageManager missing;
    missing.setFMessageDBPath(c.data + "nothing.db");
    EXPECT_FALSE(missing.searchSMSDB(1, 100, "x", &hits));
}

// The side column's "Sent To" of a message the owner sent names every other participant:
// the downloads list the owner among the participants, and Messenger participants carry
// no address, so the column's "skip a repeated address" must not take the empty one for
// a repeat.
TEST(MessengerRecords, SentMessagesNameEveryRecipientButTheOwner)
{
    MessengerMessageManager store;
    store.AddMyID("Ola Nowak");
    const auto participants = [](std::initializer_list<const char*> names, bool asObjects) {
        Json::Value w;
        w["participants"] = Json::Value(Json::arrayValue);
        for (const char* n : names) {
            if (asObjects)
                w["participants"].append(Json::Value(Json::objectValue))["name"] = n;
            else
                w["participants"].append(n);
        }
        return w;
    };
    ASSERT_TRUE(store.AddToApp_Thread(1, "inbox/tatry_1", participants({"Ola Nowak", "Ann", "Ben", "Cy"}, true),
                                      nullptr, "Wycieczka w Tatry", 1, {}, {}, nullptr, MessengerBackupPlain));
    ASSERT_TRUE(store.AddToApp_Thread(2, "messages", participants({"Ola Nowak", "Ann"}, false), nullptr, "Ann", 1,
                                      {}, {}, nullptr, MessengerBackupEncryptedFiles));
    const QString groupSent = *store.AddToApp_Message(10, 1, 1000, 0, 1, "mine");
    const QString groupReceived = *store.AddToApp_Message(11, 1, 2000, 3, 0, "from Ben");
    const QString privateSent = *store.AddToApp_Message(12, 2, 3000, 0, 1, "just us");
    const struct {
        const char* what;
        QString message;
        int flags;
        QString names;
    } cases[] = {
        {"group, sent, plain", groupSent, 0, "Ann, Ben, Cy"},
        {"group, sent, side column simple", groupSent, 10, "Ann, \nBen, \nCy"},
        {"group, sent, side column detailed", groupSent, 11, "Ann, \nBen, \nCy"},
        {"group, received", groupReceived, 11, "Ben"},
        {"encrypted chat, sent", privateSent, 11, "Ann"},
    };
    for (const auto& k : cases) {
        const TMessageRecordPtr m = store.GetMessageRecordList(0).value(k.message);
        ASSERT_TRUE(m) << k.what;
        EXPECT_EQ(store.GetContactNames(*m, k.flags, 0), k.names) << k.what;
    }
}

TEST(MessengerRecords, ConversationKindsAndNames)
{
    MessengerMessageManager store;
    auto participants = [](int n) {
        Json::Value w;
        w["participants"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < n; ++i)
            w["participants"].append(Json::Value(Json::objectValue))["name"] = std::string("P").append(std::to_string(i));
        return w;
    };
    Json::Value joinable(Json::objectValue);
    joinable["mode"] = 1;
    const QString longTitle = QString(45, 'x');
    const struct {
        quint64 id;
        Json::Value participants;
        Json::Value joinable;
        QString path;
        QString title;
        quint64 type;
        qint64 indexType;
        QString name;
    } cases[] = {
        {1, participants(3), {}, "inbox/a_1", "Three", 1, 2, "Three"},
        {2, participants(2), joinable, "inbox/b_1", "Joinable", 1, 2, "Joinable"},
        {3, participants(2), {}, "inbox/c_1", "Two", 1, 1, "Two"},
        {4, {}, {}, "messages/inbox/1234@msgr_99", "Kept", 2, 1, "🔒 End-to-end encrypted Kept"},
        {5, {}, {}, "messages/inbox/annlee_7", "Dropped", 2, 1, "🔒 End-to-end encrypted annlee"},
        {6, participants(1), {}, "messages", longTitle, 3, 1,
         "🔒 End-to-end encrypted " + QString(39, 'x') + "..."},
    };
    for (const auto& k : cases) {
        TMessageIndexRecordPtr c;
        ASSERT_TRUE(store.AddToApp_Thread(k.id, k.path, k.participants, nullptr, k.title, 1, {}, k.joinable, &c,
                                          k.type));
        EXPECT_EQ(c->IndexType(), k.indexType) << k.id;
        EXPECT_EQ(c->DisplayName(), k.name) << k.id;
    }
    EXPECT_EQ(store.GetMessageIndexList(0).value("4")->MessageAccountRecordDictionary().value("1")->ABPersonRecord()->FullName(),
              "1234@msgr");
    EXPECT_FALSE(store.AddToApp_Thread(0, "x", {}, nullptr, "zero", 1, {}, {}, nullptr, 1));
    // Messages of a conversation that is not registered are dropped.
    EXPECT_FALSE(store.AddToApp_Message(1, 99, 1000, 1, 0, "lost").has_value());

    // Names beside a message: a sent one names every participant, a received one its sender.
    const QString sent = *store.AddToApp_Message(7, 1, 1000, 0, 1, "mine");
    const QString received = *store.AddToApp_Message(8, 1, 2000, 2, 0, "theirs");
    EXPECT_EQ(store.GetContactNames(*store.GetMessageRecordList(0).value(sent), 0, 0), "P0, P1, P2");
    EXPECT_EQ(store.GetContactNames(*store.GetMessageRecordList(0).value(received), 0, 0), "P1");
    store.GetMessageIndexList(0).remove("1");
    EXPECT_EQ(store.GetContactNames(*store.GetMessageRecordList(0).value(received), 0, 0), "");

    // clear keeps the download's folders and the export layout.
    store.FMessageBackupPath = "a.zip";
    store.FMessageBackupFolder = "/data/facebook/facebook/";
    store.FEncrypedMessageVersion = 2;
    store.clear();
    EXPECT_TRUE(store.GetMessageIndexList(0).isEmpty());
    EXPECT_EQ(store.FMessageBackupPath, "a.zip");
    EXPECT_EQ(store.FMessageBackupFolder, "/data/facebook/facebook/");
    EXPECT_EQ(store.FEncrypedMessageVersion, 2u);
    EXPECT_EQ(store.MessageSource(), 3u);
}

} // namespace
} // namespace velmor
