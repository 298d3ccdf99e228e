// Writes a large WhatsApp chat database and contacts database with the test kit's
// builders, for bench/wa_read:
//
//   wa_gen OUTDIR [--messages N] [--deleted] [--largest N]
//   wa_gen OUTDIR --pictures N [--text]
//
// OUTDIR/ChatStorage.sqlite: 200,000 messages (by default) in 500 chats (50 of them
// groups of 3 to 12 members), a media item for about one message in eight (pictures,
// videos, voice notes, documents, contact cards, locations, replies with a quoted
// message, calls), a receipt row for every message sent and reactions on some;
// OUTDIR/ContactsV2.sqlite: 400 contacts. With --deleted about 2 % of the messages are
// deleted afterwards and 1 % edited (secure_delete off), leaving deleted rows and stale
// copies of live rows in the file. With --largest N, N of the messages (spread evenly over
// the time span) go to one more group chat, "Largest group" of 40 members, with a quarter
// of them media, replies or calls and reactions on one in six. The same seed gives the same
// files. With --pictures N the chat database holds one chat, "Pictures", of N messages, each
// a picture of its own (a 160 x 120 JPEG of its own colours in OUTDIR/Media/),
// or with --text N texts: a chat of many pictures against one of as many texts.
#include "kit/media_fixtures.h"
#include "kit/whatsapp_db.h"
#include "src/schemas/whatsapp_media_metadata.pb.h"

#include "../bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace velmor;

namespace {

// Message texts draw from the whole table, contact names from its first 60 entries ("the" to
// "tonight"), so it must keep at least 60. The last six entries are not ASCII, which is why
// readers go through fromUtf8. Adding or moving a word changes the generated files.
const char* const kWords[] = {
    "the", "and", "you", "that", "was", "for", "are", "with", "his", "they", "this", "have", "from", "one", "had",
    "word", "but", "not", "what", "all", "were", "when", "your", "can", "said", "there", "use", "each", "which",
    "she", "how", "their", "will", "other", "about", "out", "many", "then", "them", "these", "some", "her", "would",
    "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "see", "number", "way", "could",
    "dinner", "tomorrow", "tonight", "meeting", "coffee", "running", "late", "sorry", "thanks", "great", "sounds",
    "good", "home", "work", "weekend", "train", "station", "ok", "lol", "haha", "love", "miss", "soon", "call",
    "later", "movie", "birthday", "party", "photo", "beach", "cake", "Grüße", "café", "🙂", "👍", "مرحبا", "こんにちは"};

// Has 13 digits where number() gives 12 for the values used here, so the owner never collides with
// a generated contact or member.
const QString kOwnerJid = QStringLiteral("4915559999999@s.whatsapp.net");
// UTF-8 bytes. writeChats picks with uniform(0, 3), so a change in the number of entries must be
// made there too.
const char* const kReactions[] = {"\xF0\x9F\x91\x8D", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xF0\x9F\x98\x82", "\xF0\x9F\x98\xAE"};

// What the message loop needs to address a chat that is already in the database. A group must have
// at least one member, because the sender of a received group message is drawn from the list; it
// stays empty for one-to-one chats.
struct Chat {
    qint64 session = 0;
    QString jid;
    bool group = false;
    QList<qint64> members;   // ZWAGROUPMEMBER rows
};

// All random choices come from one generator in program order, so an added, removed or reordered
// draw changes everything written after it. Contacts and the picture chat are computed from the
// index alone and draw nothing. People are plain integers turned into numbers and jids: 0 to 399
// have a contact, 0 to 449 a chat of their own, and group members go up to 520, which gives
// senders with no contact entry.
class Generator {
public:
    Generator(int messages, bool deleted, int largest)
        : messageCount_(messages), deleted_(deleted), largest_(largest), rng_(20240611)
    {
    }

    void run(const QString& folder)
    {
        writeContacts(folder + "/ContactsV2.sqlite");
        writeChats(folder + "/ChatStorage.sqlite");
    }

    // One chat of n pictures (or texts) with the first contact.
    void runPictures(const QString& folder, int n, bool texts)
    {
        writeContacts(folder + "/ContactsV2.sqlite");
        kit::ChatStorageDb db(folder + "/ChatStorage.sqlite");
        const qint64 session = db.addSession({.jid = jid(0), .name = QStringLiteral("Pictures")});
        QDir().mkpath(folder + "/Media");
        for (int i = 0; i < n; ++i) {
            kit::WaMessage m;
            m.session = session;
            m.time = 1546300800 + i * 60;
            // Messages 0, 3, 6 and so on are sent, the two after each are received.
            m.fromMe = i % 3 == 0;
            m.fromJid = m.fromMe ? QString() : jid(0);
            m.toJid = m.fromMe ? jid(0) : kOwnerJid;
            m.status = m.fromMe ? 8 : 0;
            if (texts) {
                m.text = QStringLiteral("Message %1 of the day, with a few words").arg(i);
            } else {
                m.type = 1;
                kit::WaMedia media;
                media.localPath = QStringLiteral("Media/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
                // The picture must be on disk before the next line asks for its size. The stored
                // path is relative to the output folder, hence the prefix here.
                kit::numberedPicture(i).save(folder + "/" + media.localPath, "JPEG", 85);
                media.fileSize = QFileInfo(folder + "/" + media.localPath).size();
                m.media = db.addMedia(media);
            }
            db.addMessage(m);
        }
        db.db().commit();
        db.close();
    }

private:
    // Both ends are included, so callers pass size - 1 for an index, and hi must not be below lo.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // Adding 1000000 keeps the last part at seven digits: 0 gives 491551000000 and 399 gives
    // 491551000399.
    static QString number(int n) { return QStringLiteral("49155%1").arg(1000000 + n, 7, 10, QLatin1Char('0')); }
    static QString jid(int n) { return number(n) + "@s.whatsapp.net"; }

    // The length is skewed: half the draws lie below e^2, about 7.4 words, with a long tail cut at
    // 120. A draw below 1 truncates to 0 and is raised to 1, so a text is never empty.
    QString text()
    {
        std::lognormal_distribution<double> words(2.0, 0.9);
        const int n = std::clamp(int(words(rng_)), 1, 120);
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QString::fromUtf8(kWords[uniform(0, int(std::size(kWords)) - 1)]);
        return out.join(' ');
    }

    void writeContacts(const QString& path)
    {
        kit::WhatsAppContactsDb db(path);
        // First names repeat every 60 contacts, but the index in the family name keeps full names
        // distinct: contact 61 is "and Family61".
        for (int i = 0; i < 400; ++i)
            db.addContact({.whatsappID = number(i), .phone = "+" + number(i),
                           .fullName = QStringLiteral("%1 Family%2").arg(QString::fromUtf8(kWords[i % 60])).arg(i),
                           .firstName = QString::fromUtf8(kWords[i % 60])});
        db.close();
    }

    // Returns the serialized message for the media row; a value other than 0 or 1 gives the quoted
    // picture. Its thumbnail is 200 to 2000 filler bytes, not an image that decodes.
    QByteArray metadataFor(int kind)
    {
        ZMETADATA m;
        if (kind == 0) { // a reply quoting a text
            m.mutable_quotedmessagedata()->set_u1(text().toStdString());
            m.set_senderjidmaybe(jid(uniform(0, 499)).toStdString());
        } else if (kind == 1) { // a call
            m.mutable_u87()->mutable_u1()->set_calltype(chance(0.3) ? 1 : 0);
            m.mutable_u87()->mutable_u1()->set_duration(uniform(0, 3600));
        } else { // a quoted picture
            m.mutable_quotedmessagedata()->mutable_u3()->set_notsure(text().toStdString());
            m.mutable_quotedmessagedata()->mutable_u3()->set_thumb(std::string(size_t(uniform(200, 2000)), 'j'));
        }
        return QByteArray::fromStdString(m.SerializeAsString());
    }

    void writeChats(const QString& path)
    {
        kit::ChatStorageDb db(path);
        QList<Chat> chats;
        for (int i = 0; i < 450; ++i) {
            Chat c;
            c.jid = jid(i);
            // The first 400 have a contact and get an empty session name; the other 50 are named
            // by phone number, such as +491551000400.
            c.session = db.addSession({.jid = c.jid, .name = i < 400 ? QString() : "+" + number(i)});
            chats << c;
        }
        for (int g = 0; g < 50; ++g) {
            Chat c;
            c.group = true;
            c.jid = QStringLiteral("1203630%1@g.us").arg(10000000 + g);
            c.session = db.addSession({.jid = c.jid, .name = QStringLiteral("Group %1").arg(g), .type = 1});
            const int size = uniform(3, 12);
            for (int k = 0; k < size; ++k) {
                // Drawn with repetition, so one person can have two member rows in a group. From
                // 400 up there is no contact, and the member row carries the name instead.
                const int who = uniform(0, 520);
                c.members << db.addMember({.session = c.session, .jid = jid(who),
                                           .contactName = who >= 400 ? QStringLiteral("~ Member %1").arg(who) : QString()});
            }
            chats << c;
        }
        for (int p = 0; p < 300; ++p)
            db.addProfilePicture(jid(p), QStringLiteral("Media/Profile/%1").arg(number(p)), QString::number(1600000000 + p));

        // A few chats get most of the traffic. As 37 and 500 share no factor, i * 37 % 500 takes
        // each value from 0 to 499 once, scattering the weights 1 to 1/500 over people and groups:
        // chat 0 has weight 1 (about 15 % of the messages), chat 1 has 1/38, and group chat 473
        // has 1/2. A chat count divisible by 37 would repeat ranks.
        std::vector<double> weights;
        for (int i = 0; i < chats.size(); ++i)
            weights.push_back(1.0 / (1 + (i * 37) % chats.size()));
        std::discrete_distribution<int> pick(weights.begin(), weights.end());

        // Kept out of chats, so the weighted pick cannot choose it and its message count stays
        // exact.
        Chat largest;
        if (largest_ > 0) {
            largest.group = true;
            largest.jid = QStringLiteral("120363099999999@g.us");
            largest.session = db.addSession({.jid = largest.jid, .name = QStringLiteral("Largest group"), .type = 1});
            // 11 and 400 share no factor, so the 40 members are different people, all with a
            // contact; k = 37 gives 407 % 400 = 7.
            for (int k = 0; k < 40; ++k)
                largest.members << db.addMember({.session = largest.session, .jid = jid(k * 11 % 400)});
        }

        // Each step is at least one second, so row order is also time order across all chats.
        // Steps average about 350 s, which spreads 200,000 messages over a little more than two
        // years.
        qint64 time = 1546300800;
        QList<qint64> rows;
        rows.reserve(messageCount_);
        for (int i = 0; i < messageCount_; ++i) {
            time += uniform(1, 700);
            // The largest chat takes N of the messages, evenly spread.
            const bool toLargest =
                largest_ > 0 && qint64(i) * largest_ / messageCount_ != qint64(i + 1) * largest_ / messageCount_;
            // The quotient above climbs from 0 to N in steps of at most one, as main refuses N
            // above the message count, so exactly N messages match. With 3 of 10 they are i = 3, 6
            // and 9. The products are 64-bit because 200,000 * 200,000 does not fit an int.
            const Chat& c = toLargest ? largest : chats[pick(rng_)];
            kit::WaMessage m;
            m.session = c.session;
            m.time = time;
            m.fromMe = chance(0.4);
            // In a group the sender field of a received message holds the group's jid; the member
            // row set below tells who wrote it.
            m.fromJid = m.fromMe ? QString() : c.jid;
            m.toJid = m.fromMe ? c.jid : kOwnerJid;
            m.status = m.fromMe ? 8 : 0;
            if (c.group && !m.fromMe)
                m.member = c.members[uniform(0, int(c.members.size()) - 1)];
            // One roll decides the kind: below 125 (250 in the largest group) an item with a media
            // row, then up to 134 a group event in groups, otherwise plain text. The largest group
            // gets no group events, since its media range already covers 125 to 134.
            const int roll = uniform(0, 999);
            if (roll < (toLargest ? 250 : 125)) {
                // Media: 1 picture, 2 video, 3 voice note, 4 contact card, 5 location, 8 document, 59 call, 0 reply
                static const int kinds[] = {1, 1, 1, 1, 2, 3, 3, 4, 5, 8, 8, 59, 0, 0};
                // Repeated entries act as weights: 4 of 14 are pictures, 2 of 14 replies.
                m.type = kinds[uniform(0, int(std::size(kinds)) - 1)];
                kit::WaMedia media;
                media.localPath = QStringLiteral("Media/%1/%2.bin").arg(c.session).arg(i);
                media.fileSize = uniform(1000, 9000000);
                if (m.type == 1 || m.type == 2)
                    media.title = chance(0.3) ? text() : QString();
                if (m.type == 4) {
                    media.vcardName = QStringLiteral("Card_$!<Name-Separator>!$_%1").arg(i);
                    media.vcardString = "BEGIN:VCARD\nVERSION:3.0\nFN:Card\nEND:VCARD";
                }
                if (m.type == 5) {
                    media.latitude = 52.0 + uniform(0, 1000) / 1000.0;
                    media.longitude = 13.0 + uniform(0, 1000) / 1000.0;
                }
                // A document reuses the contact card's string field for its MIME type.
                if (m.type == 8) {
                    media.title = QStringLiteral("report-%1.pdf").arg(i);
                    media.vcardString = "application/pdf";
                }
                if (m.type == 59)
                    media.metadata = metadataFor(1);
                if (m.type == 0)
                    media.metadata = metadataFor(chance(0.5) ? 0 : 2);
                // Only a reply has a text of its own; other kinds store NULL, and no words are
                // drawn for them.
                m.text = m.type == 0 ? QVariant(text()) : QVariant();
                m.media = db.addMedia(media);
            } else if (c.group && roll < 135) {
                m.type = 6;
                m.groupEvent = uniform(1, 21);
                m.text = m.groupEvent == 1 ? QVariant(text()) : QVariant();
            } else {
                m.text = text();
            }
            const qint64 row = db.addMessage(m);
            rows << row;
            // Sent messages and all those of the largest group get a receipt row, other received
            // ones 5 % of the time. The row is written even when the reaction list is empty.
            if (m.fromMe || chance(0.05) || toLargest) {
                QList<QByteArray> reactions;
                if (chance(toLargest ? 0.17 : 0.08)) {
                    const int n = uniform(1, 3);
                    for (int k = 0; k < n; ++k)
                        reactions << QByteArray(kReactions[uniform(0, 3)]);
                }
                db.addReceipt(row, kit::receiptWithReactions(reactions, {}, 48));
            }
        }
        // The inserts are committed before the edits and deletes, which therefore work on rows
        // already stored.
        db.db().commit();
        if (deleted_) {
            QStringList gone, edited;
            for (qint64 row : rows) {
                // The second draw happens only for rows not deleted, so the lists never overlap;
                // of 200,000 messages about 4,000 go and 1,960 are listed for editing.
                if (chance(0.02))
                    gone << QString::number(row);
                else if (chance(0.01))
                    edited << QString::number(row);
            }
            // The longer text makes SQLite write the row anew, which can leave the old copy's
            // bytes behind. A NULL text stays NULL, as NULL || text is NULL. In a small run a list
            // may be empty; SQLite accepts IN () and matches nothing.
            db.db().exec("UPDATE ZWAMESSAGE SET ZTEXT = ZTEXT || ' (edited and longer than it was before)' WHERE "
                         "Z_PK IN (" + edited.join(',') + ")");
            // Deleting comes last, so the longer texts written above cannot reuse the space freed
            // here.
            db.db().exec("DELETE FROM ZWAMESSAGE WHERE Z_PK IN (" + gone.join(',') + ")");
        }
        db.close();
    }

    int messageCount_;
    bool deleted_;
    int largest_;
    // The standard fixes this engine's sequence but not the algorithms of the distributions, so
    // another standard library may give different files from the same seed.
    std::mt19937 rng_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::BenchArgs args(argc, argv, {"--deleted", "--text"}, {"--messages", "--pictures", "--largest"});
    const int messages = int(args.number("--messages", 200000));
    const bool deleted = args.has("--deleted");
    const bool texts = args.has("--text");
    const int pictures = int(args.number("--pictures", 0));
    const int largest = int(args.number("--largest", 0));
    // At least one message is required because the spreading divides by the count, and --text
    // means nothing without --pictures.
    if (!args.ok() || args.positional().size() != 1 || messages < 1 || largest < 0 || largest > messages
        || pictures < 0 || (texts && pictures == 0)) {
        std::fprintf(stderr, "usage: wa_gen OUTDIR [--messages N] [--deleted] [--largest N]\n"
                             "       wa_gen OUTDIR --pictures N [--text]\n");
        return 2;
    }
    const QString out = args.positional().first();
    QDir().mkpath(out);
    // Picture mode wins over the other mode: --messages, --deleted and --largest are still checked
    // above but have no effect on its output.
    if (pictures > 0) {
        Generator(messages, false, 0).runPictures(QDir(out).absolutePath(), pictures, texts);
        std::printf("wrote %s/ChatStorage.sqlite (a chat of %d %s) and ContactsV2.sqlite\n", qPrintable(out),
                    pictures, texts ? "texts" : "pictures");
        return 0;
    }
    Generator(messages, deleted, largest).run(QDir(out).absolutePath());
    std::printf("wrote %s/ChatStorage.sqlite (%d messages) and ContactsV2.sqlite\n", qPrintable(out), messages);
    return 0;
}
