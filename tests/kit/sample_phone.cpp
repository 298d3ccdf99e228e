/*
 * Makes a whole phone backup from nothing: a message database and an address book are written in a
 * temporary folder, closed, optionally damaged, then read back as bytes and given to a
 * BackupBuilder together with the pictures. The options decide which extra rows, deletions and
 * files go in. A running time t moves forward from one conversation to the next, which fixes their
 * order. The functions that return texts, names and counts describe the same content to the tests,
 * so they and the writer must change together.
 */
#include "kit/sample_phone.h"

#include "kit/address_book.h"
#include "kit/backup_builder.h"
#include "kit/damage.h"
#include "kit/media_fixtures.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

namespace velmor::kit {

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kStart = 1700000000; // 2023-11-14

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A landscape of sky, hills and a sun (or, tall, a tree under a sky), so that a bubble
// showing it is easy to tell from a placeholder.
QImage samplePicture(int width, int height, bool tall)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 130, 220));
    sky.setColorAt(1, QColor(200, 225, 250));
    // A QImage made from a size starts with undefined pixels; this fill covers them all before
    // anything else is drawn.
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 60));
    // Everything scales with the size: at 1200 x 800 the sun sits at (900, 200) with a radius of
    // 96.
    p.drawEllipse(QPointF(width * 0.75, height * 0.25), width * 0.08, width * 0.08);
    p.setBrush(QColor(60, 150, 70));
    QPainterPath hills;
    hills.moveTo(0, height);
    hills.cubicTo(width * 0.3, height * 0.45, width * 0.6, height * 0.9, width, height * 0.55);
    hills.lineTo(width, height);
    p.drawPath(hills);
    // The trunk is drawn first so that the crown covers its top: at 900 x 1200 the trunk starts at
    // y = 600 and the crown reaches down to 720.
    if (tall) {
        p.setBrush(QColor(110, 70, 40));
        p.drawRect(QRectF(width * 0.45, height * 0.5, width * 0.1, height * 0.35));
        p.setBrush(QColor(40, 110, 50));
        p.drawEllipse(QPointF(width * 0.5, height * 0.45), width * 0.25, height * 0.15);
    }
    return image;
}

QByteArray pictureBytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

} // namespace

// The order follows the last message time writeSamplePhoneBackup gives each conversation. The
// extra conversation that manyMessages adds is not named here, though it is newer than all of
// these.
QStringList samplePhoneConversationNames()
{
    // Newest first: the group talked last, Anna before it, then Sato, Layla, the bank.
    // Contacts are named given name first (the phone keeps the default name order), and
    // the bank, which no contact owns, by its number as the database cleans it.
    return {QStringLiteral("Weekend trip"), QStringLiteral("Anna Berg"), QStringLiteral("健 佐藤"),
            QStringLiteral("ليلى حداد"), QStringLiteral("15550109999")};
}

// Also the loop bound over annaTexts in writeSamplePhoneBackup, so it must not exceed the number
// of texts there. The filler rows of damagedMessageTable or a high manyMessages make a larger
// conversation than this.
int samplePhoneLargestConversationMessages() { return 12; }

// The writer picks these by index: the first goes to the bank's conversation, the second to
// Layla's.
QStringList samplePhoneUndatedTexts()
{
    return {QStringLiteral("Your parcel waits at the station until Friday"),
            QStringLiteral("Found the old photos from the lake")};
}

// Newest first, and picked by index: the group's, then Anna's, then Sato's.
QStringList samplePhoneRecentlyDeletedTexts()
{
    return {QStringLiteral("Never mind, Sunday then?"), QStringLiteral("Forget the cake, they have one 🎂"),
            QStringLiteral("Wrong chat, ignore that 🙈")};
}

// The writer numbers these from 1 up to deletedMessages.
QString samplePhoneDeletedText(int n)
{
    return QStringLiteral("Deleted note %1: the plan for the trip, the tickets and who brings what").arg(n);
}

bool writeSamplePhoneBackup(const QString& folder, const SamplePhoneOptions& o, QString* error)
{
    // The folder and both databases vanish when this function returns, so their bytes are read
    // into the builder before that.
    QTemporaryDir phone;
    const QString smsPath = phone.filePath(QStringLiteral("sms.db"));
    const QString abPath = phone.filePath(QStringLiteral("AddressBook.sqlitedb"));
    // Filled while the message rows are written and passed to the builder at the end, since the
    // builder is created only after both databases are finished.
    QList<QPair<QString, QByteArray>> manyPictures; // MediaDomain path, JPEG bytes
    {
        SmsDb db(smsPath);
        if (!o.emptyDatabase) {
            const qint64 anna = db.addHandle(QStringLiteral("+15550102000"));
            const qint64 sato = db.addHandle(QStringLiteral("+815012345678"), QStringLiteral("iMessage"), "jp");
            const qint64 layla = db.addHandle(QStringLiteral("layla@example.com"));
            const qint64 bank = db.addHandle(QStringLiteral("+15550109999"), QStringLiteral("SMS"));
            const qint64 annaChat = db.addChat({.identifier = QStringLiteral("+15550102000"), .handles = {anna}});
            const qint64 satoChat = db.addChat({.identifier = QStringLiteral("+815012345678"), .handles = {sato}});
            const qint64 laylaChat = db.addChat({.identifier = QStringLiteral("layla@example.com"), .handles = {layla}});
            const qint64 bankChat = db.addChat(
                {.identifier = QStringLiteral("+15550109999"), .handles = {bank}, .service = QStringLiteral("SMS")});
            const qint64 group = db.addChat({.identifier = QStringLiteral("chat123456789"),
                                             .handles = {anna, sato},
                                             .roomName = QStringLiteral("chat123456789"),
                                             .displayName = QStringLiteral("Weekend trip")});

            qint64 t = kStart;
            // Filler that spreads the message table over many pages: 400 rows of more than 140
            // characters each. Their times run from t - 400 to t - 1, so the code message below
            // stays the bank's latest.
            if (o.damagedMessageTable)
                for (int i = 0; i < 400; ++i)
                    db.addMessage({.text = QStringLiteral("Statement %1 is ready: ").arg(i) + QString(120, 'x'),
                                   .handle = bank, .chat = bankChat, .time = t - 400 + i,
                                   .service = QStringLiteral("SMS")});
            db.addMessage({.text = QStringLiteral("Your code is 482913"), .handle = bank, .chat = bankChat,
                           .time = t, .service = QStringLiteral("SMS")});
            qint64 lostDate = 0; // deleted first, so that its overflow page heads the free list
            QStringList gone; // deleted once every row is written, so that no later row reuses their space
            if (o.undatedMessages) {
                const QString text = samplePhoneUndatedTexts()[0];
                // A body of many attribute runs: past what one page holds.
                lostDate = db.addMessage({.text = text, .handle = bank, .chat = bankChat, .time = t + 3600,
                                          .service = QStringLiteral("SMS"),
                                          .attributedBody = archivedAttributedString(text) + QByteArray(6000, '\x84')});
            }
            t += kDay;
            db.addMessage({.text = QStringLiteral("مرحبا، كيف حالك؟"), .handle = layla, .chat = laylaChat, .time = t});
            db.addMessage({.text = QStringLiteral("بخير، شكرا! 🌙"), .handle = layla, .chat = laylaChat, .time = t + 90, .fromMe = true});
            // Times start at t + 101, after both of Layla's lasting messages, and even numbers are
            // sent by the phone's owner. The row ids are kept as text for the IN list of the
            // DELETE further down.
            for (int i = 1; i <= o.deletedMessages; ++i)
                gone << QString::number(db.addMessage({.text = samplePhoneDeletedText(i), .handle = layla,
                                                       .chat = laylaChat, .time = t + 100 + i, .fromMe = i % 2 == 0}));
            if (o.undatedMessages)  // 2001: before any phone wrote this database
                gone << QString::number(db.addMessage({.text = samplePhoneUndatedTexts()[1], .handle = layla,
                                                       .chat = laylaChat, .time = 1000000000}));
            t += kDay;
            db.addMessage({.text = QStringLiteral("明日の会議は10時からです。"), .handle = sato, .chat = satoChat, .time = t});
            db.addMessage({.text = QStringLiteral("了解しました 👍"), .handle = sato, .chat = satoChat, .time = t + 60, .fromMe = true});
            // Recently deleted: kept in the message table, out of its chat, listed as recoverable.
            const QStringList recentlyDeleted = samplePhoneRecentlyDeletedTexts();
            // No chat is given to addMessage here; the chat is named only to markRecentlyDeleted.
            // The time falls between Sato's two lasting messages, at t and t + 60.
            if (o.recentlyDeletedMessages)
                db.markRecentlyDeleted(satoChat, db.addMessage({.text = recentlyDeleted[2], .handle = sato,
                                                                .time = t + 30, .fromMe = true}));
            if (o.pictures) {
                // U+FFFC, the object replacement character, stands in the text where the
                // attachment belongs.
                const qint64 wide = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = sato, .chat = satoChat,
                                                   .time = t + 120});
                // After the "~/" this path must equal the one given to the builder under
                // MediaDomain below, or the row points to a file the backup does not hold. The
                // byte count is a fixed figure, not measured from the picture.
                db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/5a/10/IMG_0101.PNG"),
                                  .mimeType = QStringLiteral("image/png"), .transferName = QStringLiteral("IMG_0101.PNG"),
                                  .totalBytes = 40000, .message = wide});
                const qint64 tall = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = sato, .chat = satoChat,
                                                   .time = t + 180, .fromMe = true});
                db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/7c/12/IMG_0102.JPG"),
                                  .mimeType = QStringLiteral("image/jpeg"), .transferName = QStringLiteral("IMG_0102.JPG"),
                                  .totalBytes = 60000, .message = tall});
            }
            t += kDay;
            const char* const annaTexts[] = {
                "Are you coming tonight? 🎉", "Yes, at eight 😀", "Great, bring the cake 🎂", "Which one?",
                "The chocolate one, obviously", "On my way 🚗", "Parking is full", "Try the street behind",
                "Found a spot!", "See you inside", "Happy birthday again ❤️", "Thanks for coming!"};
            // Ten minutes lie between neighbours, and from the seventh message on a day is added:
            // the first six run from t to t + 3000, the rest from t + 90000 to t + 93000. Odd
            // positions are sent by the owner.
            for (int i = 0; i < samplePhoneLargestConversationMessages(); ++i)
                db.addMessage({.text = QString::fromUtf8(annaTexts[i]), .handle = anna, .chat = annaChat,
                               .time = t + i * 600 + (i >= 6 ? kDay : 0), .fromMe = i % 2 == 1});
            // At t + 1500 it falls between the third message (t + 1200) and the fourth (t + 1800).
            if (o.recentlyDeletedMessages)
                db.markRecentlyDeleted(annaChat, db.addMessage({.text = recentlyDeleted[1], .handle = anna,
                                                                .time = t + 1500}));
            // Anna's last message is at t + 93000, a little over a day on, so three days put the
            // group after her.
            t += 3 * kDay;
            db.addMessage({.text = QStringLiteral("Who is driving on Saturday?"), .handle = anna, .chat = group,
                           .time = t, .roomNames = QStringLiteral("chat123456789")});
            db.addMessage({.text = QStringLiteral("私が運転します 🚙"), .handle = sato, .chat = group, .time = t + 120,
                           .roomNames = QStringLiteral("chat123456789")});
            // Sent by the owner, so it names no handle, unlike the other messages of the group.
            db.addMessage({.text = QStringLiteral("Perfect, I'll bring snacks"), .chat = group, .time = t + 300,
                           .fromMe = true, .roomNames = QStringLiteral("chat123456789")});
            if (o.recentlyDeletedMessages)
                db.markRecentlyDeleted(group, db.addMessage({.text = recentlyDeleted[0], .handle = anna, .time = t + 200,
                                                             .roomNames = QStringLiteral("chat123456789")}));
            // One more conversation of any length, one message a second, starting after the
            // group's last message at t + 300. Every third message is sent by the owner.
            if (o.manyMessages > 0) {
                const qint64 club = db.addHandle(QStringLiteral("+15550107777"));
                const qint64 clubChat = db.addChat({.identifier = QStringLiteral("+15550107777"), .handles = {club}});
                for (int i = 0; i < o.manyMessages; ++i) {
                    const qint64 at = t + 600 + i;
                    if (o.manyAsText) {
                        db.addMessage({.text = QStringLiteral("Message %1 of the day, with a few words").arg(i),
                                       .handle = club, .chat = clubChat, .time = at, .fromMe = i % 3 == 0});
                        continue;
                    }
                    // The number i alone keeps the file names apart; the folders only spread them.
                    // For i = 300 the path is Library/SMS/Attachments/2c/12/IMG_00300.JPG: 300 %
                    // 256 is 44, hex 2c, and 300 % 16 is 12.
                    const QString name = QStringLiteral("Library/SMS/Attachments/%1/%2/IMG_%3.JPG")
                                             .arg(i % 256, 2, 16, QLatin1Char('0'))
                                             .arg(i % 16, 2, 10, QLatin1Char('0'))
                                             .arg(i, 5, 10, QLatin1Char('0'));
                    const qint64 m = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = club, .chat = clubChat,
                                                    .time = at, .fromMe = i % 3 == 0});
                    db.addAttachment({.filename = QStringLiteral("~/") + name, .mimeType = QStringLiteral("image/jpeg"),
                                      .transferName = QFileInfo(name).fileName(), .totalBytes = 4000, .message = m});
                    // Stored without the "~/" that the database row carries, because the builder
                    // takes paths relative to the domain. Each picture is drawn from its own
                    // number, so the files differ.
                    manyPictures.append({name, pictureBytes(numberedPicture(i), "JPEG")});
                }
            }
            // With secure_delete on, SQLite overwrites deleted content with zeros. Turning it off
            // before the first DELETE leaves the old bytes in the freed space, where a recovery
            // can find them.
            if (lostDate != 0 || !gone.isEmpty())
                db.db().exec(QStringLiteral("PRAGMA secure_delete=0"));
            if (lostDate != 0) {
                // Commits the rows written so far before any of them is deleted.
                db.db().commit();
                db.db().exec(QStringLiteral("DELETE FROM chat_message_join WHERE message_id = %1").arg(lostDate));
                db.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(lostDate));
            }
            if (!gone.isEmpty()) {
                // The ids join into a list such as "7,8,9". The links to the chats go too, so that
                // no conversation refers to a row that is gone.
                db.db().exec(QStringLiteral("DELETE FROM chat_message_join WHERE message_id IN (%1)").arg(gone.join(',')));
                db.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID IN (%1)").arg(gone.join(',')));
            }
        }
        // Has to come before the damage step and readFile, which work on the file itself.
        db.close();
    }
    // Done on the finished file, since later writes through SQLite would meet the damaged page.
    if (o.damagedMessageTable)
        damageMiddleLeaf(smsPath, QStringLiteral("message"));
    {
        // The phone numbers are spelled differently from the handles on purpose of matching: "+1
        // (555) 010-2000" belongs to +15550102000, so a reader must compare cleaned numbers. The
        // bank gets no person and stays a bare number.
        AddressBook ab(abPath);
        const qint64 anna = ab.addPerson({.first = QStringLiteral("Anna"), .last = QStringLiteral("Berg")});
        ab.addPhone(anna, QStringLiteral("+1 (555) 010-2000"));
        const qint64 sato = ab.addPerson({.first = QStringLiteral("健"), .last = QStringLiteral("佐藤")});
        ab.addPhone(sato, QStringLiteral("+81 50-1234-5678"));
        const qint64 layla = ab.addPerson({.first = QStringLiteral("ليلى"), .last = QStringLiteral("حداد")});
        ab.addEmail(layla, QStringLiteral("layla@example.com"));
        ab.close();
    }

    BackupBuilder builder;
    builder.file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), readFile(smsPath));
    builder.file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                 readFile(abPath));
    builder.info.insert(QStringLiteral("Product Version"), o.productVersion);
    builder.info.insert(QStringLiteral("Device Name"), o.deviceName);
    builder.info.insert(QStringLiteral("Display Name"), o.deviceName);
    builder.info.insert(QStringLiteral("Unique Identifier"), o.udid);
    // The same two paths as in the attachment rows above, under the same option, so that rows and
    // files appear together. The picture shapes differ, 1200 x 800 and 900 x 1200, to give one
    // wide and one tall bubble.
    if (o.pictures) {
        builder.file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/5a/10/IMG_0101.PNG"),
                     pictureBytes(samplePicture(1200, 800, false), "PNG"));
        builder.file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/7c/12/IMG_0102.JPG"),
                     pictureBytes(samplePicture(900, 1200, true), "JPEG"));
    }
    for (const auto& [name, bytes] : manyPictures)
        builder.file(QStringLiteral("MediaDomain"), name, bytes);
    // An empty password leaves the backup unencrypted.
    if (!o.password.isEmpty())
        builder.encrypted(o.password);
    // The builder's answer and error text go straight to the caller; a failure in the steps before
    // is not reported through them.
    return builder.writeTo(folder, error);
}

} // namespace velmor::kit
