// A small WhatsApp chat database with every row the WhatsApp bubbles show, for looking at
// them: a group with sender names in their colours, notices and group events, texts in
// several scripts and emoji, quoted replies of every kind with a thumbnail, reactions,
// stars, every delivery status; pictures (with and without caption, and one whose file is
// missing), a video, a GIF, a round video, a voice note, a contact card, a location, a
// document and calls; and a one-to-one chat. Media files are written under the folder.
#include "demo_db.h"

#include "kit/whatsapp_db.h"
#include "src/schemas/whatsapp_media_metadata.pb.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

using namespace velmor;
using namespace velmor::kit;

namespace {

// Paints a landscape whose proportions follow w and h, so one routine serves wide, tall and square
// pictures. Later shapes cover earlier ones, so the order is sky, sun, far hill, near hill.
QImage demoPicture(int w, int h, const QColor& sky, const QColor& hill)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, sky);
    g.setColorAt(1, sky.lighter(150));
    // Covers the whole image first: a new QImage holds undefined pixels until they are painted.
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 90));
    // Both radii come from the height, which keeps the sun a circle at any aspect ratio. At
    // 640x480 it sits at (480, 134.4) with radius 57.6.
    p.drawEllipse(QPointF(w * 0.75, h * 0.28), h * 0.12, h * 0.12);
    p.setBrush(hill);
    // The ellipse runs past the left and bottom edges and is clipped there, so only its crown
    // shows as a hill. At 480 high it spans y 312 to 648.
    p.drawEllipse(QRectF(-w * 0.2, h * 0.65, w * 0.8, h * 0.7));
    p.setBrush(hill.darker(120));
    p.drawEllipse(QRectF(w * 0.35, h * 0.72, w * 0.9, h * 0.7));
    return image;
}

// Makes the small JPEG that goes inside a quoted reply. Expanding means the shorter side becomes
// 64 and nothing is cropped: 640x480 turns into 85x64.
QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(64, 64, Qt::KeepAspectRatioByExpanding).save(&buffer, "JPEG", 70);
    return bytes;
}

// Packs the protobuf message into the bytes stored as a media row's metadata. The conversion goes
// by length, so zero bytes inside the binary data survive.
QByteArray serialised(const ZMETADATA& m)
{
    return QByteArray::fromStdString(m.SerializeAsString());
}

} // namespace

// Fills the folder in a fixed order: pictures, contacts, then the chat database, where a media row
// must exist before the message that carries its id. False is returned when a picture cannot be
// saved, and then neither database has been started.
bool writeWhatsAppDemoDatabase(const QString& folder)
{
    QDir().mkpath(folder + QStringLiteral("/Media"));
    // Clears what an earlier run left, so its rows do not mix with the new ones. On a first run
    // there is nothing to remove, and the result is ignored.
    QFile::remove(folder + QStringLiteral("/ChatStorage.sqlite"));
    QFile::remove(folder + QStringLiteral("/ContactsV2.sqlite"));
    const QImage beach = demoPicture(640, 480, QColor(110, 170, 235), QColor(230, 200, 130));
    const QImage forest = demoPicture(300, 520, QColor(150, 190, 230), QColor(70, 140, 80));
    const QImage face = demoPicture(240, 240, QColor(240, 180, 150), QColor(180, 90, 120));
    // The forest, face and beach pictures double as still images for the clip, the round video and
    // the GIF. 200x150 keeps the beach's 4:3 shape, so plain scaling does not distort it.
    if (!beach.save(folder + QStringLiteral("/Media/beach.jpg"), "JPEG") ||
        !forest.save(folder + QStringLiteral("/Media/forest.jpg"), "JPEG") ||
        !forest.save(folder + QStringLiteral("/Media/clip-thumb.jpg"), "JPEG") ||
        !face.save(folder + QStringLiteral("/Media/round-thumb.jpg"), "JPEG") ||
        !beach.scaled(200, 150).save(folder + QStringLiteral("/Media/gif-thumb.jpg"), "JPEG"))
        return false;

    {
        WhatsAppContactsDb contacts(folder + QStringLiteral("/ContactsV2.sqlite"));
        contacts.addContact({.whatsappID = "4915550001", .fullName = "Anna Berg", .firstName = "Anna"});
        contacts.addContact({.whatsappID = "4915550002", .fullName = "Ben Okafor", .firstName = "Ben"});
        contacts.addContact({.whatsappID = "4915550003", .fullName = "Chiyo Tanaka", .firstName = "Chiyo"});
        contacts.close();
    }

    ChatStorageDb db(folder + QStringLiteral("/ChatStorage.sqlite"));
    const QString me = QStringLiteral("4915559999@s.whatsapp.net");
    const QString anna = QStringLiteral("4915550001@s.whatsapp.net");
    const QString ben = QStringLiteral("4915550002@s.whatsapp.net");
    const QString chiyo = QStringLiteral("4915550003@s.whatsapp.net");
    const QString groupJid = QStringLiteral("120363000000001@g.us");
    // The group has type 1 and a g.us address; the one-to-one chat at the end leaves type at its
    // default and uses Anna's own JID.
    const qint64 group = db.addSession({.jid = groupJid, .name = QStringLiteral("Hiking club"), .type = 1});
    const qint64 mAnna = db.addMember({.session = group, .jid = anna, .contactName = "Anna"});
    const qint64 mBen = db.addMember({.session = group, .jid = ben, .contactName = "Ben"});
    const qint64 mChiyo = db.addMember({.session = group, .jid = chiyo, .contactName = "Chiyo"});

    qint64 t = 1700000000;
    // Advances the shared clock and returns the new time, so rows get rising times in the order
    // they are added. The opening notice uses a step of 0 and keeps 1700000000; the first text
    // follows at 1700000070.
    const auto at = [&](qint64 step) { return t += step; };
    // A received group message needs both the member row and the sender's JID. A media id of 0
    // means that no media row belongs to it, and the returned row id is what a receipt needs
    // later.
    const auto in = [&](qint64 member, const QString& jid, const QVariant& text, int type = 0, qint64 media = 0) {
        return db.addMessage({.session = group, .text = text, .time = at(70), .type = type, .member = member,
                              .media = media, .fromJid = jid, .toJid = me});
    };
    // The owner has no member row in this group, so none is set, and the message is addressed to
    // the group. Status comes before type here, unlike in the argument order of in.
    const auto out = [&](const QVariant& text, int status, int type = 0, qint64 media = 0, int starred = 0) {
        return db.addMessage({.session = group, .text = text, .time = at(70), .fromMe = true, .type = type,
                              .status = status, .starred = starred, .media = media, .fromJid = me, .toJid = groupJid});
    };

    db.addMessage({.session = group, .text = QStringLiteral("Messages and calls are end-to-end encrypted."),
                   .time = at(0), .type = 6, .groupEvent = 2});
    in(mAnna, anna, QStringLiteral("Who is coming on Saturday?"));
    in(mAnna, anna, QStringLiteral("We start at the station at 8."));
    in(mBen, ben, QStringLiteral("Count me in \U0001F97E\U0001F3D4"));
    in(mChiyo, chiyo, QStringLiteral("土曜日は行けます！楽しみです。"));
    in(mChiyo, chiyo, QStringLiteral("مرحبا بالجميع، أراكم يوم السبت"));
    out(QStringLiteral("Great, see you all there"), 8);
    // The 0, 0 spell out the defaults for type and media, only to reach starred, the last
    // argument.
    out(QStringLiteral("I'll bring the map and some snacks for the way up. It is a long walk, so pack water."), 2,
        0, 0, 1);
    out(QStringLiteral("Sent"), 1);
    out(QStringLiteral("Waiting"), 9);
    out(QStringLiteral("Not sent"), 0);

    // Quoted replies.
    {
        // A reply stays a plain text of type 0, yet carries a media row: the quote lives in that
        // row's metadata. It repeats the quoted words and the sender's JID and holds no id of the
        // original message.
        ZMETADATA m;
        m.mutable_quotedmessagedata()->set_u1("We start at the station at 8.");
        m.set_senderjidmaybe(anna.toStdString());
        const qint64 media = db.addMedia({.metadata = serialised(m)});
        out(QStringLiteral("8 is early!"), 5, 0, media);
    }
    {
        ZMETADATA m;
        // This quote has a thumbnail and no text, and names the owner as the sender of the quoted
        // message.
        m.mutable_quotedmessagedata()->mutable_u3()->set_thumb(jpegOf(beach).toStdString());
        m.set_senderjidmaybe(me.toStdString());
        const qint64 media = db.addMedia({.metadata = serialised(m)});
        in(mBen, ben, QStringLiteral("Where was that?"), 0, media);
    }
    {
        ZMETADATA m;
        // Here the quote holds just a duration and its sender, with neither words nor a picture to
        // show.
        m.mutable_quotedmessagedata()->mutable_u8()->set_movieduration(65);
        m.set_senderjidmaybe(chiyo.toStdString());
        const qint64 media = db.addMedia({.metadata = serialised(m)});
        in(mAnna, anna, QStringLiteral("Could not hear the end"), 0, media);
    }
    // Pictures.
    const qint64 beachMedia = db.addMedia({.localPath = "Media/beach.jpg", .thumbPath = "Media/beach.jpg"});
    out(QVariant(), 8, 1, beachMedia);
    // The caption stands both in the media title and in the message text. No thumbPath is given,
    // unlike for the beach picture.
    const qint64 forestMedia = db.addMedia({.title = "View from the top", .localPath = "Media/forest.jpg"});
    const qint64 forestRow = in(mAnna, anna, QStringLiteral("View from the top"), 1, forestMedia);
    // gone.jpg is not among the pictures saved above, which gives the picture with a missing file.
    const qint64 goneMedia = db.addMedia({.localPath = "Media/gone.jpg"});
    in(mBen, ben, QVariant(), 1, goneMedia);
    // Videos: a clip, a GIF, a round video.
    const qint64 clip = db.addMedia({.localPath = "Media/clip.mp4", .thumbPath = "Media/clip-thumb.jpg"});
    in(mChiyo, chiyo, QVariant(), 2, clip);
    // The clip, the GIF and the round video all point to an .mp4 path; the message type, 2, 11 or
    // 54, tells them apart.
    const qint64 gif = db.addMedia({.localPath = "Media/gif.mp4", .thumbPath = "Media/gif-thumb.jpg"});
    out(QVariant(), 8, 11, gif);
    const qint64 round = db.addMedia({.localPath = "Media/round.mp4", .thumbPath = "Media/round-thumb.jpg"});
    in(mAnna, anna, QVariant(), 54, round);
    // Voice note, contact card, location, document.
    in(mBen, ben, QVariant(), 3, db.addMedia({.fileSize = 41000, .localPath = "Media/voice.opus"}));
    out(QVariant(), 8, 4,
        db.addMedia({.vcardName = "Dana Weiss",
                     .vcardString = "BEGIN:VCARD\nVERSION:3.0\nFN:Dana Weiss\nTEL:+15550100\nEND:VCARD"}));
    in(mChiyo, chiyo, QVariant(), 5, db.addMedia({.latitude = 47.42, .longitude = 10.98}));
    // For a document, vcardString holds the file type, pdf, while the contact card above keeps its
    // whole vCard in the same field.
    in(mAnna, anna, QVariant(), 8,
       db.addMedia({.title = "Trail map 2023.pdf", .vcardString = "pdf", .fileSize = 2400000,
                    .localPath = "Media/trail.pdf"}));
    // Calls.
    const auto call = [&](int type, int duration, bool group) {
        // A call is described in the metadata of a media row, and the message of type 59 refers to
        // it by the returned id. Inside this lambda group is the flag passed in and hides the
        // session id of the same name.
        ZMETADATA m;
        m.mutable_u87()->mutable_u1()->set_calltype(type);
        m.mutable_u87()->mutable_u1()->set_duration(duration);
        // A group call also gets its own mark and three u5 entries, numbered 0 to 2.
        if (group) {
            m.mutable_u87()->set_groupcall(1);
            for (int i = 0; i < 3; ++i)
                m.mutable_u87()->mutable_u1()->add_u5()->set_u2(i);
        }
        return db.addMedia({.metadata = serialised(m)});
    };
    // This call and the next both have duration 0 and differ only in the call type; the two after
    // them last 42.
    in(mBen, ben, QVariant(), 59, call(1, 0, false));
    in(mBen, ben, QVariant(), 59, call(0, 0, false));
    out(QVariant(), 1, 59, call(0, 42, false));
    in(mChiyo, chiyo, QVariant(), 59, call(0, 42, true));
    // A step of 86400 seconds puts this event a day later, so the conversation spans more than one
    // date. It is added directly because its sender address is the group, not a member.
    db.addMessage({.session = group, .text = QStringLiteral("Anna added Chiyo"), .time = at(86400), .type = 10,
                   .groupEvent = 2, .member = mAnna, .fromJid = groupJid});
    // Reactions on the forest picture and on a text.
    db.addReceipt(forestRow, receiptWithReactions({QByteArray("\xe2\x9d\xa4\xef\xb8\x8f"), QByteArray("\xf0\x9f\x98\x8d")}));
    const qint64 last = in(mAnna, anna, QStringLiteral("See you!"));
    // Reactions hang on a receipt for the message's row id, which is why in's result was kept. The
    // emoji are UTF-8 bytes: these four are U+1F44D, while the heart on the forest picture takes
    // six, U+2764 followed by the variation selector U+FE0F.
    db.addReceipt(last, receiptWithReactions({QByteArray("\xf0\x9f\x91\x8d")}));

    // A one-to-one chat.
    const qint64 chat = db.addSession({.jid = anna, .name = QStringLiteral("Anna Berg")});
    // The clock runs on from the group, so this chat starts an hour after its last message. No
    // member is set: the JIDs alone say who wrote.
    db.addMessage({.session = chat, .text = QStringLiteral("Hi! Did you get home all right?"), .time = at(3600),
                   .fromJid = anna, .toJid = me});
    db.addMessage({.session = chat, .text = QStringLiteral("Yes, thanks \U0001F60A"), .time = at(60), .fromMe = true,
                   .status = 8, .fromJid = me, .toJid = anna});
    db.close();
    return true;
}
