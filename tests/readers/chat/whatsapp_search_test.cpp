// Message search over the chat database.
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

// Searches message texts in the chat database and checks the hits handed to the search service.
// SetUp writes four messages and reads them into the store first, because a row only becomes a hit
// if its message is also stored. Each search starts from an empty hit list, even one that fails.
class SearchTest : public WhatsappTest {
protected:
    void SetUp() override
    {
        kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
        const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
        const qint64 hidden = chats.addSession({.jid = "status@broadcast", .type = 3});
        // The rows get the numbers 1 to 4 in this order, and the expected keys carry them: row 2
        // is "1-2-0".
        chats.addMessage({.session = s, .text = "Dinner at eight?", .time = 1600000000, .fromJid = kAnna});
        chats.addMessage({.session = s, .text = "see you at dinner", .time = 1600000100, .fromMe = true, .toJid = kAnna});
        chats.addMessage({.session = hidden, .text = "dinner status", .time = 1600000200, .fromJid = kAnna});
        chats.addMessage({.session = s, .text = "100% sure", .time = 1600000300, .fromJid = kAnna});
        chats.close();
        ASSERT_TRUE(readChats());
    }

    QStringList hits()
    {
        QStringList out;
        for (int i = 0; i < services.search.count(); ++i)
            out << services.search.hit(i).value("messagerecordkey").toString();
        return out;
    }
};

TEST_F(SearchTest, HitsNewestRowFirstAndOnlyStoredMessages)
{
    ASSERT_TRUE(store.searchSMSDB_iOS("dinner"));
    // Rows 1, 2 and 3 contain the word, whatever its case. Row 3 belongs to the hidden session and
    // has no stored message, so it is dropped.
    EXPECT_EQ(hits(), (QStringList{"1-2-0", "1-1-0"}));
    EXPECT_EQ(services.search.hit(0).size(), 2);
    EXPECT_EQ(services.search.hit(0).value("unixtime").toDouble(), 1600000100.0);
    EXPECT_EQ(services.search.hit(0).value("unixtime").typeId(), QMetaType::Double);

    // A "%" typed by the user matches anything at its place.
    ASSERT_TRUE(store.searchSMSDB_iOS("at%eight"));
    EXPECT_EQ(hits(), QStringList{"1-1-0"});
    ASSERT_TRUE(store.searchSMSDB_iOS("100%"));
    EXPECT_EQ(hits(), QStringList{"1-4-0"});

    ASSERT_TRUE(store.searchSMSDB_iOS("xyzzy"));
    EXPECT_TRUE(hits().isEmpty());
}

// A search that cannot open its database must not leave the last search's hits standing.
TEST_F(SearchTest, ASearchThatCannotRunEmptiesTheHitsFirst)
{
    ASSERT_TRUE(store.searchSMSDB_iOS("dinner"));
    // The two hits are asserted first, so that the zero below proves they were removed.
    ASSERT_EQ(services.search.count(), 2);
    store.setFMessageDBPath(path("gone.sqlite"));
    EXPECT_FALSE(store.searchSMSDB_iOS("dinner"));
    EXPECT_EQ(services.search.count(), 0);

    // Reading again points the store back to the chat database, so there are hits to lose once
    // more.
    ASSERT_TRUE(readChats());
    ASSERT_TRUE(store.searchSMSDB_iOS("dinner"));
    {
        kit::FixtureDb other(path("other.sqlite"));
        other.createTable("t", {"x"});
        other.close();
    }
    // This file opens but has no message table, so the query fails and not the opening.
    store.setFMessageDBPath(path("other.sqlite"));
    EXPECT_FALSE(store.searchSMSDB_iOS("dinner"));
    EXPECT_EQ(services.search.count(), 0);
}

} // namespace
