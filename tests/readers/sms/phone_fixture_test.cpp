// The test kit's phone databases look like the phone's: the readers find columns by name,
// so what matters is that the names, the tables of each schema and the switches are right.
#include "kit/address_book.h"
#include "kit/sms_db.h"
#include "platform/sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Lists the tables by name, leaving out SQLite's internal ones. _SqliteDatabaseProperties stays in
// because it starts with an underscore, and it comes first because the underscore sorts before the
// lower-case letters in SQLite's default byte order.
QStringList tables(const SqliteDb& db)
{
    QStringList out;
    SqliteStatement st(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    while (st.step())
        out << st.textAt(0);
    return out;
}

} // namespace

TEST(PhoneFixture, CurrentAndOlderSchemaHoldTheirTables)
{
    // The inner block ends the life of both kit databases before they are opened again for
    // reading, so the checks see finished files.
    QTemporaryDir dir;
    {
        kit::SmsDb current(dir.filePath("current.db"));
        kit::SmsDb older(dir.filePath("older.db"), {.olderSchema = true});
    }
    const SqliteDb current = SqliteDb::openReadOnly(dir.filePath("current.db"));
    // The whole list is compared, so an extra table fails as well as a missing one. The older
    // schema below is checked by a few telling names instead.
    EXPECT_EQ(tables(current), QStringList({"_SqliteDatabaseProperties", "attachment", "chat", "chat_handle_join",
                                            "chat_message_join", "chat_recoverable_message_join", "handle",
                                            "message", "message_attachment_join"}));
    const QStringList messageColumns = current.columnNames("message");
    EXPECT_EQ(messageColumns.first(), "ROWID");
    for (const char* c : {"attributedBody", "payload_data", "balloon_bundle_id", "associated_message_guid",
                          "associated_message_type", "associated_message_range_location",
                          "associated_message_range_length", "cache_roomnames", "destination_caller_id"})
        EXPECT_TRUE(messageColumns.contains(c)) << c;

    const SqliteDb older = SqliteDb::openReadOnly(dir.filePath("older.db"));
    const QStringList olderTables = tables(older);
    // The older schema has no handle table. Its own attachment and message piece tables, and the
    // is_madrid column, tell it apart from the current one.
    EXPECT_FALSE(olderTables.contains("handle"));
    EXPECT_TRUE(olderTables.contains("madrid_attachment"));
    EXPECT_TRUE(olderTables.contains("msg_pieces"));
    EXPECT_TRUE(older.columnNames("message").contains("is_madrid"));
}

// A switch has to remove the column or table itself, not just leave it empty, because the readers
// decide by what exists. The rows are written with values for the dropped fields, which shows that
// callers need not know which switches are off.
TEST(PhoneFixture, SwitchesDropTheirColumnsAndTables)
{
    QTemporaryDir dir;
    {
        kit::SmsDb db(dir.filePath("sms.db"), {.attributedBody = false, .balloons = false,
                                               .recoverableMessages = false, .blackholedChats = false,
                                               .transferName = false});
        // Rows still go in with one call; dropped columns are left out.
        const qint64 h = db.addHandle("+15550100");
        const qint64 c = db.addChat({.identifier = "+15550100", .handles = {h}, .blackholed = true});
        const qint64 m = db.addMessage({.text = "hi", .handle = h, .chat = c, .time = 1600000000,
                                        .attributedBody = "x", .balloonBundleId = "b", .payloadData = "p"});
        db.addAttachment({.filename = "~/a.jpg", .mimeType = "image/jpeg", .transferName = "a.jpg", .message = m});
    }
    const SqliteDb db = SqliteDb::openReadOnly(dir.filePath("sms.db"));
    EXPECT_FALSE(db.columnNames("message").contains("attributedBody"));
    EXPECT_FALSE(db.columnNames("message").contains("payload_data"));
    EXPECT_FALSE(db.columnNames("chat").contains("is_blackholed"));
    EXPECT_FALSE(db.columnNames("attachment").contains("transfer_name"));
    EXPECT_FALSE(db.tableExists("chat_recoverable_message_join"));
    // The join returns the one message with its entry in the chat join table, so a single step
    // reads the values of both.
    SqliteStatement st(db, "SELECT m.date, m.cache_has_attachments, j.message_date FROM message m "
                           "JOIN chat_message_join j ON j.message_id=m.ROWID");
    ASSERT_TRUE(st.step());
    // Dates are stored as nanoseconds since Apple's epoch, the start of 2001. For 1600000000 this
    // is 621692800 seconds, or 621692800000000000 in the column. The join table must hold the same
    // number, as the last check shows.
    EXPECT_EQ(st.integerAt(0), (1600000000LL - kit::kAppleEpoch) * 1000000000LL);
    // The message was added before its attachment and without any flag from the test, so the kit
    // has to set this one when the attachment goes in.
    EXPECT_EQ(st.integerAt(1), 1);
    EXPECT_EQ(st.integerAt(2), st.integerAt(0));
}

TEST(PhoneFixture, KeptWalHoldsTheLastRowsOutsideTheMainFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        kit::SmsDb db(path, {.wal = true});
        db.addMessage({.text = "only in the log", .time = 1600000000});
        // Closing the last connection normally copies the log into the main file and deletes it.
        // Passing true keeps the log with its rows, which is the state that a phone's copied
        // database can be in.
        db.close(true);
    }
    ASSERT_GT(kit::fileBytes(path + "-wal").size(), 0);
    // SQLite stores this short text as plain bytes, so a search of the raw files shows which one
    // holds the row. Both directions are needed: absent from the main file and present in the log.
    EXPECT_FALSE(kit::fileBytes(path).contains("only in the log"));
    EXPECT_TRUE(kit::fileBytes(path + "-wal").contains("only in the log"));
}

// The number "+1 (555) 010-2000" ends in the digits 2000, and these are stored without
// punctuation. The second step must find no row, because the e-mail address of the same person
// gets no entry.
TEST(PhoneFixture, AddressBookWritesLastFourDigits)
{
    QTemporaryDir dir;
    {
        kit::AddressBook ab(dir.filePath("ab.db"));
        const qint64 p = ab.addPerson({.first = "Anna", .last = "Berg"});
        ab.addPhone(p, "+1 (555) 010-2000");
        ab.addEmail(p, "anna@example.com");
    }
    const SqliteDb db = SqliteDb::openReadOnly(dir.filePath("ab.db"));
    SqliteStatement st(db, "SELECT multivalue_id, value FROM ABPhoneLastFour");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.textAt(1), "2000");
    EXPECT_FALSE(st.step());
}
