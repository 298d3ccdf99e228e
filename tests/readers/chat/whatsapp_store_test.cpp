// The WhatsApp store: reading order of a working folder, connections, the settings file.
#include "platform/plist.h"
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

using StoreTest = WhatsappTest;

// Checks the store as a whole: which databases of a working folder it picks, what a second or
// failed read leaves behind, when connections close and what the settings file supplies. The
// helpers write a chat database with one message and a contact database with one contact for the
// same person. senderName() then tells which contact database was used, because each test gives
// the contact a different name and the chat itself has none.
void oneChat(const QString& file, const QString& text)
{
    QDir().mkpath(QFileInfo(file).path());
    kit::ChatStorageDb chats(file);
    const qint64 s = chats.addSession({.jid = kAnna, .name = QString()});
    chats.addMessage({.session = s, .text = text, .time = 1600000000, .fromJid = kAnna, .toJid = kOwner});
    chats.close();
}

// The fixed ID belongs to kAnna, the sender in oneChat(), which is how the message finds this
// contact's name.
void oneContact(const QString& file, kit::WhatsAppContactsGeneration generation, const QString& name)
{
    // SQLite creates a missing file but not a missing folder, so the Documents folder has to exist
    // first.
    QDir().mkpath(QFileInfo(file).path());
    kit::WhatsAppContactsDb contacts(file, generation);
    contacts.addContact({.whatsappID = "4915550001", .phone = "+49 1555 0001", .fullName = name});
    contacts.close();
}

QString senderName(WhatsappMessageManager& store)
{
    // The chat's only message is row 1, hence the fixed key. The placeholder keeps a missing
    // message apart from a sender without a name.
    const TMessageRecordPtr m = store.GetMessageRecordList(0).value(QStringLiteral("1-1-0"));
    return m ? store.GetContactNamesFrom(m->MessageAccountRecordKey(), 0, 0) : QStringLiteral("<no message>");
}

TEST_F(StoreTest, ReadsContactsV2BeforeTheOlderDatabaseAndDocumentsAsFallback)
{
    oneChat(path("ChatStorage.sqlite"), "hello");
    oneContact(path("ContactsV2.sqlite"), kit::WhatsAppContactsGeneration::ContactsV2, "Anna from V2");
    oneContact(path("Contacts.sqlite"), kit::WhatsAppContactsGeneration::Contacts, "Anna from V1");
    ASSERT_TRUE(store.readWorkingFolder(folder, true, 2, ProgressNotifyMain));
    EXPECT_TRUE(store.DataLoadedNormalMessage());
    EXPECT_EQ(store.FAddressBookDBPath(), path("ContactsV2.sqlite"));
    EXPECT_EQ(senderName(store), "Anna from V2");
    // One entry, not two: the older database adds nothing once ContactsV2 has been read.
    EXPECT_EQ(store.AddressBookContactTDictionary().value(kAnna).size(), 1);

    // Only the Documents copies: both are read.
    QDir(folder).removeRecursively();
    oneChat(path("Documents/ChatStorage.sqlite"), "from documents");
    oneContact(path("Documents/Contacts.sqlite"), kit::WhatsAppContactsGeneration::Contacts, "Anna in Documents");
    ASSERT_TRUE(store.readWorkingFolder(folder, false, 1, ProgressNotifyMain));
    EXPECT_EQ(store.FMessageDBPath(), path("Documents/ChatStorage.sqlite"));
    EXPECT_EQ(senderName(store), "Anna in Documents");
    // The same store was used for both reads, so a single message shows that the first chat was
    // dropped.
    EXPECT_EQ(store.GetMessageRecordList(0).size(), 1);
}

TEST_F(StoreTest, ReadingTwiceGivesTheSameRecordsAndNoChatDatabaseLeavesTheSourceUnloaded)
{
    oneChat(path("ChatStorage.sqlite"), "hello");
    ASSERT_TRUE(store.readWorkingFolder(folder, true, 2, ProgressNotifyMain));
    // The second read has to replace the records, both conversation lists and the own account
    // instead of adding to them.
    ASSERT_TRUE(store.readWorkingFolder(folder, true, 2, ProgressNotifyMain));
    EXPECT_EQ(store.GetMessageRecordList(0).size(), 1);
    EXPECT_EQ(store.GetMessageIndexList(0).size(), 1);
    EXPECT_EQ(store.GetMessageIndexList(1).size(), 1);
    EXPECT_EQ(store.myIDCount(), 1);

    QFile::remove(path("ChatStorage.sqlite"));
    EXPECT_FALSE(store.readWorkingFolder(folder, true, 2, ProgressNotifyMain));
    EXPECT_FALSE(store.DataLoadedNormalMessage());
    // A failed read also empties the store, so messages of the earlier source are not shown as if
    // they were current.
    EXPECT_TRUE(store.GetMessageRecordList(0).isEmpty());
}

TEST_F(StoreTest, ClearWithoutReceiptsLeavesTheReactionMapAbsent)
{
    store.setSPClientVersion("2.23.1");
    store.setChatBackupMode(2);
    store.clear();
    EXPECT_FALSE(store.MessageReactionsTDictionary().has_value());
    EXPECT_EQ(store.SPClientVersion(), "");
    // clear() resets the version but keeps the backup mode, so only another setter call or
    // settings read changes the mode.
    EXPECT_EQ(store.ChatBackupMode(), 2);
    EXPECT_EQ(store.MessageSource(), quint64(MessageSourceiOSWhatsApp));
    EXPECT_EQ(store.ContactColorsList().size(), 6);
    EXPECT_EQ(store.ContactColorsList().at(5), QColor(0, 124, 255));
}

// Connections are closed on every path, and a changed path is opened afresh (a store
// never answers a new source from the previous source's connection).
TEST_F(StoreTest, ConnectionsCloseOnEveryPathAndFollowThePath)
{
    oneChat(path("a.sqlite"), "from a");
    oneChat(path("b.sqlite"), "from b");
    store.setFMessageDBPath(path("a.sqlite"));
    ASSERT_TRUE(store.OpenDBMessage());
    store.setFMessageDBPath(path("b.sqlite"));
    // The connection to a.sqlite is still open here. Opening has to follow the new path and not
    // reuse it, which the text read below proves.
    ASSERT_TRUE(store.OpenDBMessage());
    SqliteStatement st(store.databaseMessage(), "SELECT ZTEXT FROM ZWAMESSAGE");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.textAt(0), "from b");
    // The statement is released before closing, since SQLite does not fully close a connection
    // while a prepared statement on it exists.
    st = SqliteStatement();
    store.CloseDBMessage();

    // A failed open leaves no connection, even with one open before.
    ASSERT_TRUE(store.OpenDBMessage());
    store.setFMessageDBPath(path("missing.sqlite"));
    EXPECT_FALSE(store.OpenDBMessage());
    EXPECT_FALSE(store.databaseMessage().isOpen());
    // SQLite creates a missing file by default, so this makes sure that a failed open leaves no
    // empty database behind.
    EXPECT_FALSE(QFileInfo::exists(path("missing.sqlite")));

    // After a read, successful or not (a file without the chat tables fails its counts
    // and its message query), the connection is closed.
    oneChat(path("ChatStorage.sqlite"), "hello");
    ASSERT_TRUE(readChats());
    EXPECT_FALSE(store.databaseMessage().isOpen());
    {
        kit::FixtureDb other(path("ChatStorage.sqlite"));
        other.createTable("unrelated", {"x INTEGER"});
        other.close();
    }
    EXPECT_FALSE(readChats());
    EXPECT_FALSE(store.databaseMessage().isOpen());
    EXPECT_FALSE(store.searchSMSDB_iOS("x"));
    EXPECT_FALSE(store.databaseMessage().isOpen());

    oneContact(path("ContactsV2.sqlite"), kit::WhatsAppContactsGeneration::ContactsV2, "Anna");
    store.setFAddressBookDBPath(path("ContactsV2.sqlite"));
    EXPECT_FALSE(store.readAddressBook(1, 10, ProgressNotifyMain)); // the older reader: no ZWASTATUS
    EXPECT_FALSE(store.databaseAddressBook().isOpen());
    // The same file works with the V2 reader, so the failure above came from the table layout and
    // not from the path.
    EXPECT_TRUE(store.readAddressBookV2(1, 10, ProgressNotifyMain));
    EXPECT_FALSE(store.databaseAddressBook().isOpen());
}

TEST_F(StoreTest, ReadingNeverChangesTheDatabases)
{
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"), {.wal = true});
    const qint64 s = chats.addSession({.jid = kAnna});
    chats.addMessage({.session = s, .text = "in the log", .time = 1600000000, .fromJid = kAnna, .toJid = kOwner});
    chats.close(true);
    // Both files are copied into memory before the first read, to be compared after reading and
    // searching.
    const QByteArray db = kit::fileBytes(path("ChatStorage.sqlite"));
    const QByteArray wal = kit::fileBytes(path("ChatStorage.sqlite-wal"));
    ASSERT_TRUE(readChats());
    EXPECT_EQ(live(1)->MSG(), "in the log");
    ASSERT_TRUE(store.searchSMSDB_iOS("log"));
    EXPECT_EQ(kit::fileBytes(path("ChatStorage.sqlite")), db);
    // By default SQLite moves the log into the database and deletes it when the last connection
    // closes. Equal bytes show that this does not happen here, although the message was found.
    EXPECT_EQ(kit::fileBytes(path("ChatStorage.sqlite-wal")), wal);
}

// ---- the shared settings file

struct SettingsCase {
    const char* name;
    // 1 stands for WhatsApp and 2 for Business, the same numbers that settingsFileName() takes.
    quint64 source;
    QVariantMap whatsapp;     // group.net.whatsapp.WhatsApp.shared.plist (empty: no file)
    QVariantMap business;     // ...WhatsAppSMB.shared.plist
    QString version;
    qint32 mode;
};

TEST_F(StoreTest, SettingsFile)
{
    const QVariantMap modeTwo{{"SPClientVersion", "2.24.3.78"}, {"69", QVariantMap{{"a", 2}}}};
    // The mode comes from the map under "69", walked in key order: a = 1 is taken, b = "x" is
    // skipped as no number, and c = 2 replaces the 1. If "69" is missing or is not a map, the mode
    // is 0.
    const SettingsCase cases[] = {
        {"WhatsApp reads its own file", 1, modeTwo, QVariantMap{{"SPClientVersion", "9"}}, "2.24.3.78", 2},
        {"Business reads the SMB file only", 2, modeTwo, QVariantMap{{"SPClientVersion", "23.1"}}, "23.1", 0},
        {"no 69: mode 0", 1, QVariantMap{{"SPClientVersion", "2.1"}}, {}, "2.1", 0},
        {"69 as a text is ignored", 1, QVariantMap{{"69", "1"}}, {}, "before", 0},
        {"the last number of 69 stands", 1, QVariantMap{{"69", QVariantMap{{"a", 1}, {"b", "x"}, {"c", 2}}}}, {},
         "before", 2},
        {"a version that is no text is ignored", 1, QVariantMap{{"SPClientVersion", 24}}, {}, "before", 0},
        {"no file: the version stays, mode 0", 1, {}, {}, "before", 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the files of the previous case, which would otherwise be read where a case
        // expects none.
        QDir(folder + "Library").removeRecursively();
        QDir().mkpath(folder + "Library/Preferences");
        if (!c.whatsapp.isEmpty())
            plist::writeFile(folder + WhatsappMessageManager::settingsFileName(1), c.whatsapp, plist::Format::Binary);
        // The SMB file is written as XML and the other one as binary, so the cases cover both
        // property list formats.
        if (!c.business.isEmpty())
            plist::writeFile(folder + WhatsappMessageManager::settingsFileName(2), c.business, plist::Format::Xml);
        WhatsappMessageManager s(c.source);
        // "before" and 7 occur in no file. A version that was not read therefore stays visible as
        // "before", while a mode that was not read must turn from 7 into 0.
        s.setSPClientVersion("before");
        s.setChatBackupMode(7);
        // A missing file or an unusable value is no error: the call answers true in all cases.
        EXPECT_TRUE(s.readSettingsiDevice(folder));
        EXPECT_EQ(s.SPClientVersion(), c.version);
        EXPECT_EQ(s.ChatBackupMode(), c.mode);
    }
}

} // namespace
