// Writes a large phone message database and address book with the test kit's builders,
// for bench/sms_read:
//
//   sms_gen OUTDIR [--messages N] [--delete-every K] [--largest N]
//   sms_gen OUTDIR --one-message-chats N [--email]
//                                          OUTDIR/sms.db: N chats of one message each,
//                                          each with a handle of its own (no address book),
//                                          a phone number or, with --email, an e-mail address
//
// OUTDIR/sms.db: 200,000 messages (by default) in 500 conversations (50 of them groups),
// 20,000 attachments, reactions, recently deleted rows; OUTDIR/AddressBook.sqlitedb:
// 2,000 contacts. Texts follow a long-tailed length distribution; the same seed gives
// the same files. --delete-every K deletes every K-th message row (with its chat and
// attachment rows) once everything is written, as the phone deletes: the rows stay in the
// file's free space, for the deleted-record recovery. --largest N adds one more one-to-one
// conversation of N messages (from 2021 on), for the figures of one long conversation.
#include "kit/address_book.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace velmor;

namespace {

const char* const kWords[] = {
    "the", "and", "you", "that", "was", "for", "are", "with", "his", "they", "this", "have", "from", "one", "had",
    "word", "but", "not", "what", "all", "were", "when", "your", "can", "said", "there", "use", "each", "which",
    "she", "how", "their", "will", "other", "about", "out", "many", "then", "them", "these", "some", "her", "would",
    "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "see", "number", "way", "could",
    "people", "than", "first", "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day",
    "did", "get", "come", "made", "may", "part", "dinner", "tomorrow", "tonight", "meeting", "coffee", "running",
    "late", "sorry", "thanks", "great", "sounds", "good", "home", "work", "weekend", "train", "station", "ok", "lol",
    "haha", "love", "miss", "see", "soon", "call", "later", "movie", "birthday", "party", "photo", "beach", "cake"};

struct Conversation {
    bool group = false;
    QList<qint64> chats;          // one or two chats (merged contact conversations)
    QList<qint64> handles;        // per chat: the party's handle (one-to-one)
    QList<qint64> members;        // group: member handles
    QString room;
    int messages = 0;
};

class Generator {
public:
    Generator(int messageCount, int deleteEvery, int largest)
        : messageCount_(messageCount), deleteEvery_(deleteEvery), largest_(largest), rng_(20240601)
    {
    }

    void run(const QString& folder)
    {
        writeAddressBook(folder + "/AddressBook.sqlitedb");
        writeMessages(folder + "/sms.db");
    }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    QString phone(int n) const { return QStringLiteral("+1555%1").arg(1000000 + n, 7, 10, QLatin1Char('0')); }

    // Mostly short texts, a long tail of paragraphs.
    QString text()
    {
        std::lognormal_distribution<double> words(2.0, 0.9);
        const int n = std::clamp(int(words(rng_)), 1, 120);
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QString::fromLatin1(kWords[uniform(0, int(std::size(kWords)) - 1)]);
        QString s = out.join(' ');
        s[0] = s[0].toUpper();
        return s + (chance(0.3) ? "?" : ".");
    }

    void writeAddressBook(const QString& path)
    {
        kit::AddressBook ab(path);
        for (int i = 0; i < kContacts; ++i) {
            const qint64 p = ab.addPerson({.first = QString::fromLatin1(kWords[i % std::size(kWords)]) + QString::number(i),
                                           .last = QStringLiteral("Family%1").arg(i / 3),
                                           .organization = i % 7 == 0 ? QStringLiteral("Company %1").arg(i) : QString()});
            // The phone shows numbers as the user typed them.
            const QString n = phone(i);
            ab.addPhone(p, QStringLiteral("+1 (555) %1-%2").arg(n.mid(5, 3), n.mid(8)));
            if (i % 4 == 0)
                ab.addEmail(p, QStringLiteral("person%1@example.com").arg(i));
        }
    }

    void writeMessages(const QString& path)
    {
        kit::SmsDb db(path);
        QList<Conversation> conversations;
        // 450 one-to-one conversations: contacts 0..399 (60 of them over two chats, SMS and
        // iMessage), 50 numbers nobody knows.
        for (int i = 0; i < 450; ++i) {
            Conversation c;
            const bool known = i < 400;
            const QString number = known ? phone(i * 5) : phone(kContacts + i);
            const qint64 h = db.addHandle(number, "iMessage");
            c.handles << h;
            c.chats << db.addChat({.identifier = number, .handles = {h}, .lastAddressedHandle = kOwner});
            if (known && i % 7 == 0) {
                const qint64 sms = db.addHandle(number, "SMS");
                c.handles << sms;
                c.chats << db.addChat({.identifier = number, .handles = {sms}, .service = "SMS"});
            }
            conversations << c;
        }
        // 50 groups of 3 to 8 known people (handles ascending, as the phone adds them).
        for (int g = 0; g < 50; ++g) {
            Conversation c;
            c.group = true;
            c.room = QStringLiteral("chat%1").arg(100000000 + g * 7919);
            const int size = uniform(3, 8);
            QList<qint64> members;
            while (members.size() < size) {
                const qint64 h = conversations[uniform(0, 399)].handles.first();
                if (!members.contains(h))
                    members << h;
            }
            std::sort(members.begin(), members.end());
            c.members = members;
            c.chats << db.addChat({.identifier = c.room, .handles = members, .roomName = c.room,
                                   .displayName = g % 2 ? QStringLiteral("Group %1").arg(g) : QString(),
                                   .lastAddressedHandle = kOwner});
            conversations << c;
        }

        // Long-tailed sizes: a few conversations hold most messages.
        std::vector<double> weights;
        for (int i = 0; i < conversations.size(); ++i)
            weights.push_back(1.0 / (1 + (i * 37) % conversations.size()));
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        std::vector<int> owner(messageCount_);
        for (int& o : owner)
            o = pick(rng_);
        // The last rows of every conversation are plain texts (no reaction ends a chat).
        std::vector<int> lastIndex(conversations.size(), -1);
        for (int i = 0; i < messageCount_; ++i)
            lastIndex[owner[i]] = i;

        std::vector<QList<QString>> guids(conversations.size());
        const int attachmentEvery = std::max(1, messageCount_ / kAttachments);
        qint64 time = 1546300800; // 2019-01-01
        int attachments = 0;
        int deleted = 0;
        for (int i = 0; i < messageCount_; ++i) {
            time += uniform(1, 700);
            Conversation& c = conversations[owner[i]];
            const bool last = lastIndex[owner[i]] >= i - 3 && lastIndex[owner[i]] <= i + 3;
            const int chatIndex = c.chats.size() > 1 ? uniform(0, 1) : 0;
            kit::SmsMessage m;
            m.time = time;
            m.chat = c.chats[chatIndex];
            m.fromMe = chance(0.4);
            m.service = c.group || chatIndex == 0 ? "iMessage" : "SMS";
            m.destinationCallerId = kOwner;
            if (c.group) {
                m.roomNames = c.room;
                m.handle = m.fromMe ? 0 : c.members[uniform(0, int(c.members.size()) - 1)];
            } else {
                m.handle = c.handles[chatIndex];
            }
            const bool reaction = !last && !guids[owner[i]].isEmpty() && chance(0.02);
            if (reaction) {
                const QString target = guids[owner[i]][uniform(0, int(guids[owner[i]].size()) - 1)];
                m.associatedGuid = "p:0/" + target;
                m.associatedType = 2000 + uniform(0, 5);
                m.text = QStringLiteral("Reacted to a message");
            } else {
                m.text = text();
                // Newer phones keep the body archived beside the text.
                if (chance(0.1))
                    m.attributedBody = kit::archivedAttributedString(m.text);
            }
            const bool recentlyDeleted = !last && !reaction && deleted < kRecentlyDeleted && chance(0.003);
            if (recentlyDeleted)
                m.chat = 0; // the phone moves it out of its chat
            const qint64 id = db.addMessage(m);
            guids[owner[i]] << kit::guidFor(id);
            if (recentlyDeleted) {
                db.markRecentlyDeleted(c.chats[chatIndex], id, time + 60);
                ++deleted;
            }
            if (!reaction && !recentlyDeleted && attachments < kAttachments && i % attachmentEvery == 0) {
                const int count = chance(0.1) ? 2 : 1;
                for (int a = 0; a < count && attachments < kAttachments; ++a, ++attachments) {
                    const bool video = chance(0.15);
                    const QString name =
                        QString(video ? "IMG_%1.MOV" : "IMG_%1.HEIC").arg(attachments, 4, 10, QLatin1Char('0'));
                    const QString folder = QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/")
                                               .arg(attachments % 256, 2, 16, QLatin1Char('0'))
                                               .arg(attachments % 16, 2, 10, QLatin1Char('0'))
                                               .arg(kit::guidFor(500000 + attachments));
                    db.addAttachment({.filename = folder + name,
                                      .mimeType = video ? "video/quicktime" : "image/heic",
                                      .transferName = name,
                                      .totalBytes = uniform(50000, 9000000),
                                      .message = id});
                }
            }
        }
        std::printf("sms.db: %d messages, %lld conversations, %d attachments, %d recently deleted\n", messageCount_,
                    qint64(conversations.size()), attachments, deleted);
        if (largest_ > 0)
            writeLargest(db);
        if (deleteEvery_ > 0) {
            // Deleted once every row is written, so that no later row reuses their space.
            const QString gone = QStringLiteral("SELECT ROWID FROM message WHERE ROWID % %1 = 0").arg(deleteEvery_);
            db.db().exec(QStringLiteral("PRAGMA secure_delete=0"));
            db.db().exec(QStringLiteral("DELETE FROM attachment WHERE ROWID IN (SELECT attachment_id FROM "
                                        "message_attachment_join WHERE message_id IN (%1))").arg(gone));
            for (const char* table : {"message_attachment_join", "chat_message_join", "chat_recoverable_message_join"})
                db.db().exec(QStringLiteral("DELETE FROM %1 WHERE message_id IN (%2)").arg(QLatin1String(table), gone));
            db.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID IN (%1)").arg(gone));
            std::printf("sms.db: every %d. message deleted (%d rows)\n", deleteEvery_, messageCount_ / deleteEvery_);
        }
    }

    // One conversation of largest_ messages with a number of its own, after the others.
    void writeLargest(kit::SmsDb& db)
    {
        const QString number = phone(kContacts + 777);
        const qint64 h = db.addHandle(number, "iMessage");
        const qint64 chat = db.addChat({.identifier = number, .handles = {h}, .lastAddressedHandle = kOwner});
        qint64 time = 1609459200; // 2021-01-01
        for (int i = 0; i < largest_; ++i) {
            time += uniform(30, 3000);
            kit::SmsMessage m;
            m.time = time;
            m.chat = chat;
            m.fromMe = chance(0.45);
            m.handle = h;
            m.service = "iMessage";
            m.destinationCallerId = kOwner;
            m.text = text();
            db.addMessage(m);
        }
        std::printf("sms.db: one more conversation (%s) of %d messages\n", qPrintable(number), largest_);
    }

    static constexpr int kContacts = 2000;
    static constexpr int kAttachments = 20000;
    static constexpr int kRecentlyDeleted = 500;
    const QString kOwner = QStringLiteral("+15550000001");
    int messageCount_;
    int deleteEvery_;
    int largest_;
    std::mt19937 rng_;
};

// Many small conversations: the conversation list's cost per chat shows.
void oneMessageChats(const QString& dir, int chats, bool email)
{
    kit::SmsDb db(dir + QStringLiteral("/sms.db"));
    for (int i = 0; i < chats; ++i) {
        const QString number = email ? QStringLiteral("person%1@example.com").arg(i)
                                     : QStringLiteral("+1555%1").arg(2000000 + i);
        const qint64 h = db.addHandle(number);
        const qint64 c = db.addChat({.identifier = number, .handles = {h}});
        db.addMessage({.text = QStringLiteral("message %1").arg(i), .handle = h, .chat = c, .time = 1546300800 + i});
    }
    db.close();
    std::printf("sms.db: %d chats of one message each\n", chats);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int messages = 200000;
    const int at = int(args.indexOf("--messages"));
    if (at >= 0 && at + 1 < args.size()) {
        messages = args.at(at + 1).toInt();
        args.remove(at, 2);
    }
    int deleteEvery = 0;
    const int del = int(args.indexOf("--delete-every"));
    if (del >= 0 && del + 1 < args.size()) {
        deleteEvery = args.at(del + 1).toInt();
        args.remove(del, 2);
    }
    int oneMessage = 0;
    const int one = int(args.indexOf("--one-message-chats"));
    if (one >= 0 && one + 1 < args.size()) {
        oneMessage = args.at(one + 1).toInt();
        args.remove(one, 2);
    }
    int largest = 0;
    const int large = int(args.indexOf("--largest"));
    if (large >= 0 && large + 1 < args.size()) {
        largest = args.at(large + 1).toInt();
        args.remove(large, 2);
    }
    const bool email = args.removeAll(QStringLiteral("--email")) > 0;
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-')) || messages <= 0 || oneMessage < 0 ||
        deleteEvery < 0 || largest < 0 || (email && oneMessage == 0)) {
        std::fprintf(stderr, "usage: sms_gen OUTDIR [--messages N] [--delete-every K] [--largest N]\n"
                             "       sms_gen OUTDIR --one-message-chats N [--email]\n");
        return 2;
    }
    QDir().mkpath(args.first());
    if (oneMessage > 0) {
        oneMessageChats(QDir(args.first()).absolutePath(), oneMessage, email);
        return 0;
    }
    Generator(messages, deleteEvery, largest).run(QDir(args.first()).absolutePath());
    return 0;
}
