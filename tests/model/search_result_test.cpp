/*
 * Checks the numbered list of search hits: each added hit returns its row, and hit(row) gives back
 * its fields as a map. Rows are stored under decimal text keys, so a dozen hits are needed to show
 * that lookup goes by number and not by text order. Clearing starts the numbering again, and
 * message and conversation hits share one sequence.
 */
#include "model/search_result.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

TEST(SearchResultDictionary, RowsAreDecimalKeysInTheOrderHitsCame)
{
    SearchResultDictionary results;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(results.addMessageHit(QStringLiteral("1-%1-0").arg(i), 1000.0 + i), i);
    EXPECT_EQ(results.count(), 12);
    EXPECT_TRUE(results.hits().contains(QStringLiteral("11")));
    EXPECT_EQ(results.hit(10).value(QStringLiteral("messagerecordkey")).toString(), QStringLiteral("1-10-0"))
        << "row 10 sorts before row 2 as text, yet is the eleventh hit";
    EXPECT_DOUBLE_EQ(results.hit(2).value(QStringLiteral("unixtime")).toDouble(), 1002.0);
    // Row 12 is one past the last of twelve hits and gives an empty map instead of failing.
    EXPECT_TRUE(results.hit(12).isEmpty());

    results.clear();
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(results.addConversationHit(QStringLiteral("chat-7"), 5.0), 0) << "rows start at 0 again";
    EXPECT_EQ(results.addMessageHit(QStringLiteral("1-3-0"), 6.0, QStringLiteral("hello"), QStringLiteral("chat-7")), 1);
    const QVariantMap conversation = results.hit(0);
    // A QVariantMap returns its keys sorted, so this exact comparison also proves that a
    // conversation hit carries no further fields.
    EXPECT_EQ(conversation.keys(), (QStringList{QStringLiteral("messageindexrecordkey"), QStringLiteral("unixtime")}));
    const QVariantMap message = results.hit(1);
    EXPECT_EQ(message.value(QStringLiteral("content")).toString(), QStringLiteral("hello"));
    EXPECT_EQ(message.value(QStringLiteral("messageindexrecordkey")).toString(), QStringLiteral("chat-7"));
}

} // namespace
