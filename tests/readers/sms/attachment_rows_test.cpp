// Attachment entries of both schemas: sms.db's attachment table and its joins, and the
// older schema's madrid_attachment and msg_pieces (whose file parts are written out).
#include "kit/fake_app_services.h"
#include "kit/sms_db.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Tests write a database with kit::SmsDb, reopen the file through the store's own sqliteOpen and
// call one table reader at a time, then compare the store's maps.
class AttachmentRowsTest : public ::testing::Test {
protected:
    SqliteDb open(const QString& name) { return SMSMessageManager::sqliteOpen(dir.filePath(name)); }

    // Members are destroyed in reverse order, so the store goes first and the temporary folder
    // with its databases goes last. Keep dir at the top.
    QTemporaryDir dir;
    kit::FakeAppServices services;
    SMSMessageManager store;
};

} // namespace

TEST_F(AttachmentRowsTest, AttachmentEntries)
{
    qint64 m1 = 0;
    qint64 m2 = 0;
    {
        // The inner block closes the writer before the same file is opened for reading. Only the
        // message ids are needed afterwards, so they are declared outside.
        kit::SmsDb db(dir.filePath("sms.db"));
        const qint64 h = db.addHandle("+15550100");
        const qint64 c1 = db.addChat({.identifier = "+15550100", .handles = {h}});
        const qint64 c2 = db.addChat({.identifier = "+15550101", .handles = {h}});
        m1 = db.addMessage({.handle = h, .chat = c1, .time = 1600000000});
        m2 = db.addMessage({.handle = h, .chat = c2, .time = 1600000001});
        // This message must show up in neither join result: it gets no entry per message, and chat
        // 2 still counts one attachment.
        db.addMessage({.text = "no attachments", .handle = h, .chat = c2, .time = 1600000002});
        // 3000000000 does not fit a signed 32-bit integer, where it would turn into -1294967296,
        // so the size has to be read as 64 bits.
        db.addAttachment({.filename = "~/Library/SMS/Attachments/a/IMG_1.jpeg", .mimeType = "image/jpeg",
                          .transferName = "IMG_1.jpeg", .totalBytes = 3000000000LL, .message = m1});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/b/clip.mov", .hide = 1, .message = m1});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/c/card.vcf", .mimeType = "text/vcard",
                          .message = m2});
    }
    const SqliteDb db = open("sms.db");
    ASSERT_TRUE(db);
    store.ReadDBMessage_attachment(db, 3, ProgressNotifyMain);

    // Entries are keyed by the attachment's ROWID as text; in a new table the three inserts get
    // "1", "2" and "3".
    const QVariantMap first = store.AttachmentDictionary().value("1").toMap();
    EXPECT_EQ(first.value("attachmentpath"), "~/Library/SMS/Attachments/a/IMG_1.jpeg");
    EXPECT_EQ(first.value("mimetype"), "image/jpeg");
    EXPECT_EQ(first.value("orifilename"), "IMG_1.jpeg");
    EXPECT_EQ(first.value("backupextractstatus"), "1");
    EXPECT_EQ(first.value("totalbytes").toLongLong(), 3000000000LL); // above 2 GB stays positive
    EXPECT_FALSE(first.contains("hide"));

    const QVariantMap second = store.AttachmentDictionary().value("2").toMap();
    EXPECT_EQ(second.value("hide").toInt(), 1);
    EXPECT_FALSE(second.contains("totalbytes")); // total_bytes 0
    EXPECT_EQ(second.value("mimetype"), "");     // NULL
    EXPECT_EQ(store.AttachmentDictionary().size(), 3);

    // Read mode 0 reports no progress, whatever section it is given.
    EXPECT_TRUE(services.bar.shown.empty());

    QHash<QString, QString> perMessage;
    store.ReadDBMessage_message_attachment_join_mrmv1(db, perMessage);
    // Attachment ids are joined with commas under the message id, so both files of the first
    // message give "1,2". The extra parentheses keep the macro from splitting the initializer at
    // its commas.
    EXPECT_EQ(perMessage, (QHash<QString, QString>{{QString::number(m1), "1,2"}, {QString::number(m2), "3"}}));

    QHash<QString, qint64> perChat;
    store.ReadDBMessage_message_attachment_join_mrmv2(db, perChat);
    // This result holds counts per chat, not ids. The hidden attachment is counted too, which
    // makes 2 for the first chat.
    EXPECT_EQ(perChat, (QHash<QString, qint64>{{"1", 2}, {"2", 1}}));
}

TEST_F(AttachmentRowsTest, ReadModeOneAdvancesPerRowAndAbsentColumnsGiveDefaults)
{
    {
        // The database is created without the transfer name and hide columns, as the reader must
        // cope with tables that lack them. The hide = 1 given below therefore has nowhere to go
        // and must not appear in the entry.
        kit::SmsDb db(dir.filePath("sms.db"), {.transferName = false, .hideAttachment = false});
        db.addAttachment({.filename = "~/a.jpg", .hide = 1});
        db.addAttachment({.filename = "~/b.jpg"});
    }
    store.setMessageReadModeVersion(1);
    // The section must exist before the read, and its number 1 is the one passed to the reader.
    // Its count of 2 matches the two rows, so after the second one the bar stands at 50.
    services.sections().setupProgressSection(1, 50, 2, ProgressNotifyMain);
    const SqliteDb db = open("sms.db");
    store.ReadDBMessage_attachment(db, 1, ProgressNotifyMain);
    EXPECT_EQ(services.bar.value, 50);
    const QVariantMap a = store.AttachmentDictionary().value("1").toMap();
    EXPECT_EQ(a.value("orifilename"), "");
    EXPECT_FALSE(a.contains("hide"));
}

TEST_F(AttachmentRowsTest, LaterRowWithTheSameRowIdWins)
{
    {
        kit::SmsDb db(dir.filePath("sms.db"));
        db.db().exec("DROP TABLE attachment");
        // Here ROWID is an ordinary column without a key, which lets SQLite store 5 twice. The
        // table also lacks several usual columns, and reading must still work.
        db.db().exec("CREATE TABLE attachment (ROWID INTEGER, filename TEXT, mime_type TEXT)");
        db.db().exec("INSERT INTO attachment VALUES (5, '~/first.jpg', 'image/jpeg'), (5, '~/second.jpg', 'image/jpeg')");
    }
    const SqliteDb db = open("sms.db");
    store.ReadDBMessage_attachment(db, 0, ProgressNotifyMain);
    ASSERT_EQ(store.AttachmentDictionary().size(), 1);
    // The dictionary holds one entry per row id, so the second row replaces the first instead of
    // adding to it.
    EXPECT_EQ(store.AttachmentDictionary().value("5").toMap().value("attachmentpath"), "~/second.jpg");
}

TEST_F(AttachmentRowsTest, OlderSchemaTablesAreAbsentFromTheCurrentOne)
{
    { kit::SmsDb db(dir.filePath("sms.db")); }
    const SqliteDb db = open("sms.db");
    // Reading a table that does not exist must leave the map empty and not fail, so a caller can
    // try the readers of both schemas on one database.
    store.ReadDBMessage_madrid_attachment(db);
    store.ReadDBMessage_msg_pieces(db);
    EXPECT_TRUE(store.madrid_attachment().isEmpty());
    EXPECT_TRUE(store.messagePieces().isEmpty());
}

TEST_F(AttachmentRowsTest, MadridAttachmentsByTransferIdentifier)
{
    {
        kit::SmsDb db(dir.filePath("sms.db"), {.olderSchema = true});
        db.addMadridAttachment({.guid = "TRANSFER-1", .filename = "~/Library/SMS/Attachments/x.jpg",
                                .mimeType = "image/jpeg", .message = 1});
        db.addMadridAttachment({.guid = "TRANSFER-2", .filename = "~/y.mov", .mimeType = "video/quicktime"});
    }
    const SqliteDb db = open("sms.db");
    store.ReadDBMessage_madrid_attachment(db);
    ASSERT_EQ(store.madrid_attachment().size(), 2);
    // The whole map is compared, so an additional field would fail the test. The transfer
    // identifier is the key, and the row id is kept inside as text for later lookup.
    EXPECT_EQ(store.madrid_attachment().value("TRANSFER-1"),
              (QVariantMap{{"rowid", "1"}, {"filename", "~/Library/SMS/Attachments/x.jpg"}, {"mime_type", "image/jpeg"}}));
    EXPECT_EQ(store.madrid_attachment().value("TRANSFER-2").value("rowid"), "2");
    // The current schema's attachment table is not there.
    store.ReadDBMessage_attachment(db, 0, ProgressNotifyMain);
    EXPECT_TRUE(store.AttachmentDictionary().isEmpty());
}

TEST_F(AttachmentRowsTest, MessagePiecesAreListedAndWrittenIntoTheSourceFolder)
{
    services.currentSource = HistoryIndexCellBackup;
    const QString folder = services.typeDataDir(HistoryIndexCellBackup);
    // The folder has to be set before the read, because the reader writes the file parts there
    // while it goes through the rows.
    store.setSourceFolder(folder);
    {
        kit::SmsDb db(dir.filePath("sms.db"), {.olderSchema = true});
        // The parts of message 7 each take another path: text, a picture, a part without data, one
        // without content type, and one of a type that is neither listed nor written.
        db.addMessagePiece({.message = 7, .part = 0, .contentType = "text/plain", .data = "Hello MMS"});
        db.addMessagePiece({.message = 7, .part = 1, .contentType = "image/jpeg", .data = "JPEGDATA"});
        db.addMessagePiece({.message = 7, .part = 2, .contentType = "video/3gpp", .data = QByteArray()});
        db.addMessagePiece({.message = 7, .part = 3, .contentType = "", .data = "PNGDATA"});
        db.addMessagePiece({.message = 7, .part = 4, .contentType = "application/smil", .data = "<smil/>"});
        db.addMessagePiece({.message = 8, .part = 0, .contentType = "text/vcard", .data = "BEGIN:VCARD"});
    }
    const SqliteDb db = open("sms.db");
    store.ReadDBMessage_msg_pieces(db);

    const QVariantMap seven = store.messagePieces().value("7");
    // Parts 3 and 4 are missing from the list for different reasons: part 3 is written only as a
    // preview file, part 4 is dropped altogether.
    EXPECT_EQ(seven.keys(), QStringList({"0", "1", "2"}));
    // A text part carries its text in "message" and leaves "attachment" empty, so it produces no
    // file.
    EXPECT_EQ(seven.value("0").toMap().value("message"), "Hello MMS");
    EXPECT_EQ(seven.value("0").toMap().value("attachment"), "");
    const QVariantMap jpeg = seven.value("1").toMap();
    EXPECT_EQ(jpeg.value("rowid"), "2");
    EXPECT_EQ(jpeg.value("content_type"), "image/jpeg");
    // The name is made of message id and part number, and the extension is kept apart: "7-1" and
    // ".jpg" together give the file "7-1.jpg".
    EXPECT_EQ(jpeg.value("attachment"), "7-1");
    EXPECT_EQ(jpeg.value("attachmentfileext1"), ".jpg");
    EXPECT_EQ(jpeg.value("attachmentfileext2"), "");
    // Empty data: no file, but the part is listed.
    EXPECT_EQ(seven.value("2").toMap().value("attachment"), "7-2");
    EXPECT_EQ(store.messagePieces().value("8").value("0").toMap().value("attachmentfileext1"), ".vcf");

    // Folder and name are joined without a slash, so the folder string must already end with one.
    EXPECT_EQ(kit::fileBytes(folder + "7-1.jpg"), "JPEGDATA");
    EXPECT_FALSE(QFile::exists(folder + "7-2.3gp"));
    EXPECT_EQ(kit::fileBytes(folder + "7-3-preview.png"), "PNGDATA"); // no content type: a preview
    EXPECT_EQ(kit::fileBytes(folder + "8-0.vcf"), "BEGIN:VCARD");
    // The three files are 7-1.jpg, 7-3-preview.png and 8-0.vcf. The count proves that the text,
    // the empty part and the smil part left nothing behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
}

TEST_F(AttachmentRowsTest, MessagePiecesWithoutIntegerIdsAreSkipped)
{
    services.currentSource = HistoryIndexCellArchive;
    const QString folder = services.typeDataDir(HistoryIndexCellArchive);
    store.setSourceFolder(folder);
    {
        kit::SmsDb db(dir.filePath("sms.db"), {.olderSchema = true});
        // Text in an INTEGER column stays text when it is no number: these would name
        // files outside the folder.
        db.addMessagePiece({.message = "../../escape", .part = 1, .contentType = "image/jpeg", .data = "X"});
        // Here the message id is a proper integer and only the part is not. Both go into the file
        // name, so both have to be checked.
        db.addMessagePiece({.message = 9, .part = "/tmp/x", .contentType = "image/gif", .data = "X"});
        db.addMessagePiece({.message = QVariant(), .part = 1, .contentType = "image/jpeg", .data = "X"});
        // SQLite keeps 9.5 as a real number even in an INTEGER column. It must be skipped, not cut
        // to 9.
        db.addMessagePiece({.message = 9.5, .part = 1, .contentType = "image/jpeg", .data = "X"});
        // An INTEGER column turns the texts "12" and "3" into integers when they are stored, so
        // this row is valid and gives "12-3.gif". It proves that the reader skips bad rows and
        // carries on.
        db.addMessagePiece({.message = "12", .part = "3", .contentType = "image/gif", .data = "GIF"}); // numeric text
    }
    const SqliteDb db = open("sms.db");
    store.ReadDBMessage_msg_pieces(db);
    EXPECT_EQ(store.messagePieces().keys(), QStringList{"12"});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"12-3.gif"});
    EXPECT_FALSE(QFile::exists(dir.filePath("escape-1.jpg")));
}
