// Linking messages in time order when they arrive newest first, as Facebook downloads
// list them: each goes to the head at once, and messages of one second keep the order
// in which they arrived.
#include "model/conversation_record.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(ConversationLinkOrder, NewestFirstArrivalLinksInTimeOrderKeepingArrivalWithinASecond)
{
    TMessageIndexRecord c;
    MessageRecordDictionary messages;
    QStringList arrival;
    auto add = [&](const QString& key, double time) {
        auto m = std::make_shared<TMessageRecord>();
        m->setKey(key);
        m->setUnixTime(time);
        messages.insert(key, m);
        ASSERT_TRUE(c.LinkMessageRecord(messages, m, true));
        arrival << key;
    };
    // 2000 seconds, newest first; each second holds an attachment and then a text.
    for (int t = 2000; t >= 1; --t) {
        add(QStringLiteral("a%1").arg(t), 1600000000.0 + t);
        add(QStringLiteral("t%1").arg(t), 1600000000.0 + t);
    }
    // An older message arriving late, and one inside the list.
    add("late-oldest", 1600000000.0);
    add("late-middle", 1600001000.0);

    QStringList order;
    QString previous;
    for (QString k = c.FirstMessageRecordKey(); !k.isEmpty() && order.size() <= messages.size();) {
        const TMessageRecordPtr m = messages.value(k);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->PreMessageRecordKey(), previous);
        order << k;
        previous = k;
        k = m->NextMessageRecordKey();
    }
    ASSERT_EQ(order.size(), messages.size());
    EXPECT_EQ(c.LastMessageRecordKey(), order.back());
    EXPECT_EQ(order.mid(0, 5), QStringList({"late-oldest", "a1", "t1", "a2", "t2"}));
    const qsizetype middle = order.indexOf("late-middle");
    EXPECT_EQ(order.mid(middle - 2, 3), QStringList({"a1000", "t1000", "late-middle"}));
    EXPECT_EQ(order.back(), "t2000");
}

} // namespace
} // namespace velmor
