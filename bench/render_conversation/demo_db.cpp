// A small phone message database with one conversation of every kind the iPhone SMS rows
// show, for looking at them: a one-to-one chat switching between iMessage and SMS, a group
// with sender names and an event, reactions of every kind, subjects, long texts, Arabic,
// Japanese and emoji-only messages, a failed message, a picture and a missing attachment;
// then every attachment kind, app balloon and link preview (tests/kit/kinds_phone.h); last
// a conversation whose newest text is in the attributed body only.
#include "demo_db.h"

#include "kit/kinds_phone.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

using namespace velmor;
using namespace velmor::kit;

namespace {

// A picture of our own for the picture bubble: a sky, a sun and hills.
bool writeDemoPicture(const QString& path)
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(120, 180, 240));
    sky.setColorAt(1, QColor(220, 236, 250));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 210, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(360, 90), 40, 40);
    p.setBrush(QColor(90, 160, 90));
    p.drawEllipse(QRectF(-80, 220, 380, 220));
    p.setBrush(QColor(70, 140, 80));
    p.drawEllipse(QRectF(180, 240, 420, 220));
    p.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}


} // namespace

bool writeDemoDatabase(const QString& path)
{
    QFile::remove(path);
    const QString home = QFileInfo(path).absolutePath();
    QDir().mkpath(home);
    SmsDbOptions options;
    options.associatedMessageEmoji = true;
    SmsDb db(path, options);
    qint64 t = 1700000000; // 14 November 2023
    auto at = [&](qint64 step) { return t += step; };

    // 1. One-to-one: iMessage and SMS, tails, date rows, subject, failure, reactions.
    const qint64 ann = db.addHandle(QStringLiteral("+15550101001"));
    const qint64 annSms = db.addHandle(QStringLiteral("+15550101001"), QStringLiteral("SMS"));
    const qint64 c1 = db.addChat({.identifier = QStringLiteral("+15550101001"), .handles = {ann, annSms}});
    db.addMessage({.text = QStringLiteral("Are we still on for lunch tomorrow?"), .handle = ann, .chat = c1, .time = at(0)});
    const qint64 yes = db.addMessage({.text = QStringLiteral("Yes! 12:30 at the usual place."), .handle = ann, .chat = c1,
                                      .time = at(20), .fromMe = true});
    db.addMessage({.text = QStringLiteral("I'll book a table by the window."), .handle = ann, .chat = c1, .time = at(30),
                   .fromMe = true});
    db.addMessage({.handle = ann, .chat = c1, .time = at(10), .associatedGuid = QStringLiteral("p:0/") + guidFor(yes), .associatedType = 2000});
    const qint64 photo = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = ann, .chat = c1, .time = at(3000)});
    db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/ab/11/hills.png"),
                      .mimeType = QStringLiteral("image/png"), .transferName = QStringLiteral("hills.png"),
                      .totalBytes = 20000, .message = photo});
    writeDemoPicture(home + QStringLiteral("/Library/SMS/Attachments/ab/11/hills.png"));
    const qint64 missing = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = ann, .chat = c1, .time = at(40)});
    db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/cd/22/IMG_4711.HEIC"),
                      .mimeType = QStringLiteral("image/heic"), .transferName = QStringLiteral("IMG_4711.HEIC"),
                      .totalBytes = 2400000, .message = missing});
    const qint64 nice = db.addMessage({.text = QStringLiteral("What a view"), .handle = ann, .chat = c1, .time = at(50),
                                       .fromMe = true});
    db.addMessage({.handle = ann, .chat = c1, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(nice), .associatedType = 2001});
    db.addMessage({.handle = ann, .chat = c1, .time = at(5), .fromMe = true, .associatedGuid = QStringLiteral("p:0/") + guidFor(nice), .associatedType = 2003});
    db.addMessage({.handle = ann, .chat = c1, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(nice), .associatedType = 2006, .associatedEmoji = QStringLiteral("🎉")});
    db.addMessage({.text = QStringLiteral("My phone has no data here, texting instead"), .handle = annSms, .chat = c1,
                   .time = at(4000), .service = QStringLiteral("SMS")});
    db.addMessage({.text = QStringLiteral("Got it"), .handle = annSms, .chat = c1, .time = at(30), .fromMe = true,
                   .service = QStringLiteral("SMS")});
    db.addMessage({.text = QStringLiteral("This one did not go through"), .handle = annSms, .chat = c1, .time = at(30),
                   .fromMe = true, .service = QStringLiteral("SMS"), .error = 4});
    db.addMessage({.text = QStringLiteral("Back on wifi"), .handle = ann, .chat = c1, .time = at(2000)});
    // A picture sent with a caption (the caption in the attributed body only).
    addPicturesWithCaption(db, home, annSms, c1, at(60), QStringLiteral("Beach day! 🏖️"), {QStringLiteral("IMG_0201.PNG")});
    // A subject sent with a picture and no other text.
    addPicturesWithCaption(db, home, annSms, c1, at(30), QString(), {QStringLiteral("IMG_0205.PNG")},
                           {.subject = QStringLiteral("Party pics")});
    db.addMessage({.text = QStringLiteral("See you there"), .handle = ann, .chat = c1, .time = at(30),
                   .subject = QStringLiteral("Lunch")});

    // 2. A group with sender names, an event and messages in three scripts.
    const qint64 ben = db.addHandle(QStringLiteral("+15550102002"));
    const qint64 chiyo = db.addHandle(QStringLiteral("chiyo@example.jp"));
    const qint64 omar = db.addHandle(QStringLiteral("+971500000003"));
    const qint64 c2 = db.addChat({.identifier = QStringLiteral("chat900100200"), .handles = {ben, chiyo, omar},
                                  .roomName = QStringLiteral("chat900100200"), .displayName = QStringLiteral("Trip")});
    db.addMessage({.handle = ben, .chat = c2, .time = at(86400), .roomNames = QStringLiteral("chat900100200"), .itemType = 2,
                   .groupTitle = QStringLiteral("Trip")});
    db.addMessage({.text = QStringLiteral("Welcome everyone! Flights are booked."), .handle = ben, .chat = c2,
                   .time = at(10), .roomNames = QStringLiteral("chat900100200")});
    db.addMessage({.text = QStringLiteral("ありがとうございます！京都で会いましょう。新幹線の時間を送ります。"), .handle = chiyo,
                   .chat = c2, .time = at(20), .roomNames = QStringLiteral("chat900100200")});
    db.addMessage({.text = QStringLiteral("شكراً جزيلاً! سأصل يوم الجمعة مساءً إن شاء الله."), .handle = omar, .chat = c2,
                   .time = at(25), .roomNames = QStringLiteral("chat900100200")});
    const qint64 party = db.addMessage({.text = QStringLiteral("🎉🎉🎉"), .handle = ben, .chat = c2, .time = at(30),
                                        .roomNames = QStringLiteral("chat900100200")});
    db.addMessage({.handle = chiyo, .chat = c2, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(party), .associatedType = 2004});
    // Keycaps and the rainbow flag: sequences with U+FE0F inside, one emoji each.
    db.addMessage({.text = QStringLiteral("👍 Seats 1️⃣ and #️⃣ 🏳️‍🌈"), .handle = ben, .chat = c2, .time = at(20), .fromMe = true, .roomNames = QStringLiteral("chat900100200")});
    db.addMessage(
        {.text = QStringLiteral(
             "A longer note so the bubble wraps: the hotel is a ten minute walk from the station, breakfast is "
             "included, and check-in opens at three in the afternoon. Bring an adapter for the plugs, and cash for the "
             "small shops near the temples."),
         .handle = ben, .chat = c2, .time = at(40), .fromMe = true, .roomNames = QStringLiteral("chat900100200")});
    const qint64 q = db.addMessage({.text = QStringLiteral("Who has the tickets?"), .handle = omar, .chat = c2,
                                    .time = at(3000), .roomNames = QStringLiteral("chat900100200")});
    db.addMessage({.handle = ben, .chat = c2, .time = at(5), .fromMe = true, .associatedGuid = QStringLiteral("p:0/") + guidFor(q), .associatedType = 2005});
    db.addMessage({.handle = chiyo, .chat = c2, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(q), .associatedType = 2002});
    // 3. The owner's number changed; an emoji reaction and a sticker-less laugh on top.
    const qint64 dana = db.addHandle(QStringLiteral("dana@example.com"));
    const qint64 c3 = db.addChat({.identifier = QStringLiteral("dana@example.com"), .handles = {dana}});
    const qint64 hello = db.addMessage({.text = QStringLiteral("New phone, same me"), .handle = dana, .chat = c3,
                                        .time = at(86400), .fromMe = true,
                                        .destinationCallerId = QStringLiteral("+15550109999")});
    db.addMessage({.handle = dana, .chat = c3, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(hello),
                   .associatedType = 2006, .associatedEmoji = QStringLiteral("😂")});
    const qint64 now = db.addMessage({.text = QStringLiteral("Texting from my new number now"), .handle = dana,
                                      .chat = c3, .time = at(30), .fromMe = true,
                                      .destinationCallerId = QStringLiteral("+15550108888")});
    db.addMessage({.handle = dana, .chat = c3, .time = at(5), .associatedGuid = QStringLiteral("p:0/") + guidFor(now),
                   .associatedType = 2003});
    db.addMessage({.text = QStringLiteral("Got it, saved 👍"), .handle = dana, .chat = c3, .time = at(40)});

    // 4 and 5. Every attachment kind with a real small file, app balloons and link previews.
    addAttachmentKindConversations(db, home, t);

    // 6. The newest text kept only in the attributed body, as newer phones keep many: the
    // conversation list previews it before the conversation is read.
    const qint64 eli = db.addHandle(QStringLiteral("+15550106006"));
    const qint64 c6 = db.addChat({.identifier = QStringLiteral("+15550106006"), .handles = {eli}});
    db.addMessage({.text = QStringLiteral("Cake or pie?"), .handle = eli, .chat = c6, .time = at(86400), .fromMe = true});
    db.addMessage({.handle = eli, .chat = c6, .time = at(60),
                   .attributedBody = archivedAttributedString(QStringLiteral("Cake 🎂 كعكة ケーキ"))});
    db.close();
    return true;
}
