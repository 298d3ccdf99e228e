// Reactions out of the receipt blobs (ZWAMESSAGEINFO.ZRECEIPTINFO), onto their messages.
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

using ReceiptsTest = WhatsappTest;

// Checks how reactions are taken out of receipt blobs and counted onto messages. The first test
// feeds blobs straight to reactionValuesFromReceipt, which gives a plain list of values. The
// second goes through a database, where the lists of all receipt rows of one message are added up
// into a map from reaction to count, kept in the store and copied onto the message.
const QByteArray kThumbs = QByteArray("\xF0\x9F\x91\x8D");
const QByteArray kHeart = QByteArray("\xE2\x9D\xA4\xEF\xB8\x8F");
const QByteArray kLaugh = QByteArray("\xF0\x9F\x98\x82");

// Turns the loose variant map into typed counts that can be compared at once. A message without
// reactions gives an empty map here, so its missing value has to be checked separately.
QMap<QString, qint64> reactionsOf(const TMessageRecordPtr& m)
{
    QMap<QString, qint64> out;
    const QVariantMap map = m->GetAdditionalInfo("MessageReaction").toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value().toLongLong());
    return out;
}

TEST_F(ReceiptsTest, BlobRules)
{
    using Values = QList<QByteArray>;
    // The blobs built by hand are padded beyond the limit of 32 bytes, for example 6 + 4 + 2 + 30
    // = 42, so their size cannot be the reason for an empty result.
    const struct {
        const char* name;
        QByteArray blob;
        Values values;
    } cases[] = {
        {"32 bytes are ignored", kit::receiptWithReactions({kThumbs}, {}, 32), {}},
        {"33 bytes are read", kit::receiptWithReactions({kThumbs}, {}, 33), {kThumbs}},
        {"the list in order, repeats kept", kit::receiptWithReactions({kThumbs, kHeart, kThumbs}), {kThumbs, kHeart, kThumbs}},
        {"a single reaction beats the list", kit::receiptWithReactions({kHeart, kLaugh}, kThumbs), {kThumbs}},
        {"a property list is skipped", QByteArray("bplist00") + QByteArray(40, 'x'), {}},
        {"an empty reactions part", kit::receiptWithReactions({}, {}, 60), {}},
        {"no reactions part", QByteArray("\x52\x28", 2) + QByteArray(40, 'x'), {}},
        {"garbage does not parse", QByteArray(40, '\xff'), {}},
        // Written byte by byte, so that the field numbers are checked against the wire
        // format and not against our own generated classes: 7 {1 {3: value}} and 7 {2 {2: value}}.
        {"wire form of a listed reaction",
         QByteArray("\x3A\x08\x0A\x06\x1A\x04", 6) + kThumbs + QByteArray("\x52\x1E", 2) + QByteArray(30, 'x'), {kThumbs}},
        {"wire form of a single reaction",
         QByteArray("\x3A\x08\x12\x06\x12\x04", 6) + kLaugh + QByteArray("\x52\x1E", 2) + QByteArray(30, 'x'), {kLaugh}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names starting with "3" mark the two size cases. Their blobs are measured first, since
        // the limit is only tested if the helper really built 32 and 33 bytes.
        if (QByteArray(c.name).startsWith("3")) {
            EXPECT_EQ(c.blob.size(), QByteArray(c.name).startsWith("32") ? 32 : 33);
        }
        EXPECT_EQ(WhatsappMessageManager::reactionValuesFromReceipt(c.blob), c.values);
    }
}

TEST_F(ReceiptsTest, ReactionsAreCountedPerMessageAndCopiedOntoIt)
{
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
    const qint64 liked = chats.addMessage({.session = s, .text = "liked", .time = 1600000000, .fromMe = true, .toJid = kAnna});
    const qint64 plain = chats.addMessage({.session = s, .text = "plain", .time = 1600000100, .fromJid = kAnna, .toJid = kOwner});
    chats.addReceipt(liked, kit::receiptWithReactions({kThumbs, kThumbs}));
    // Both rows count towards the same message: two thumbs from the first and one heart from the
    // second.
    chats.addReceipt(liked, kit::receiptWithReactions({kHeart}));  // a second row of the same message
    chats.addReceipt(0, kit::receiptWithReactions({kLaugh}));      // ZMESSAGE NULL
    chats.db().insert("ZWAMESSAGEINFO", {{"ZMESSAGE", 0}, {"ZRECEIPTINFO", kit::receiptWithReactions({kLaugh})}});
    chats.close();
    ASSERT_TRUE(readChats());

    const QMap<QString, qint64> expected{{QString::fromUtf8(kThumbs), 2}, {QString::fromUtf8(kHeart), 1}};
    EXPECT_EQ(reactionsOf(live(liked)), expected);
    // No reactions means no value at all on the message, not an empty map.
    EXPECT_FALSE(live(plain)->GetAdditionalInfo("MessageReaction").isValid());
    ASSERT_TRUE(store.MessageReactionsTDictionary().has_value());
    // Only the liked message has an entry. The receipts with NULL or 0 as their message are left
    // out, so kLaugh is counted nowhere.
    EXPECT_EQ(store.MessageReactionsTDictionary()->size(), 1);

    // A database without receipts: an empty map.
    store.clear();
    kit::ChatStorageDb older(path("ChatStorage.sqlite"), {.older = true});
    older.addMessage({.session = older.addSession({.jid = kAnna}), .text = "x", .time = 1600000000});
    older.close();
    ASSERT_TRUE(readChats());
    // clear() left the map absent, so an empty map that is present shows that the read ran and
    // found nothing.
    EXPECT_TRUE(store.MessageReactionsTDictionary()->isEmpty());
}

} // namespace
