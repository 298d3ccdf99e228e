// Linking messages in time order when they arrive newest first, as Facebook downloads
// list them: each goes to the head at once, and messages of one second keep the order
// in which they arrived.
#include "model/conversation_record.h"

#include <QMap>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// One conversation that links each message as it arrives, and walks its list from the head.
class ConversationLinkOrder : public ::testing::Test {
protected:
    void add(const QString& key, double time)
    {
        auto m = std::make_shared<TMessageRecord>();
        m->setKey(key);
        m->setUnixTime(time);
        messages.insert(key, m);
        ASSERT_TRUE(c.LinkMessageRecord(messages, m, true));
        arrival << key;
    }

    // The keys from the head along the next links; each message's previous link is the
    // one walked before it.
    QStringList order()
    {
        QStringList keys;
        QString previous;
        for (QString k = c.FirstMessageRecordKey(); !k.isEmpty() && keys.size() <= messages.size();) {
            const TMessageRecordPtr m = messages.value(k);
            if (!m) {
                ADD_FAILURE() << "the list names " << k.toStdString() << ", which is no message";
                break;
            }
            EXPECT_EQ(m->PreMessageRecordKey(), previous);
            keys << k;
            previous = k;
            k = m->NextMessageRecordKey();
        }
        return keys;
    }

    TMessageIndexRecord c;
    MessageRecordDictionary messages;
    QStringList arrival;
};

TEST_F(ConversationLinkOrder, NewestFirstArrivalLinksInTimeOrderKeepingArrivalWithinASecond)
{
    // 2000 seconds, newest first; each second holds an attachment and then a text.
    for (int t = 2000; t >= 1; --t) {
        add(QStringLiteral("a%1").arg(t), 1600000000.0 + t);
        add(QStringLiteral("t%1").arg(t), 1600000000.0 + t);
    }
    // An older message arriving late, and one inside the list.
    add("late-oldest", 1600000000.0);
    add("late-middle", 1600001000.0);

    const QStringList order = this->order();
    ASSERT_EQ(order.size(), messages.size());
    EXPECT_EQ(c.LastMessageRecordKey(), order.back());
    EXPECT_EQ(order.mid(0, 5), QStringList({"late-oldest", "a1", "t1", "a2", "t2"}));
    const qsizetype middle = order.indexOf("late-middle");
    EXPECT_EQ(order.mid(middle - 2, 3), QStringList({"a1000", "t1000", "late-middle"}));
    EXPECT_EQ(order.back(), "t2000");
}

// A message with thousands of photos gives them one time; behind a newer text, each goes
// after the ones before it. An older message arriving among them takes the head, and the
// photos after it still join their own run, in arrival order.
TEST_F(ConversationLinkOrder, ManyMessagesOfOneSecondBehindANewerOneKeepTheirArrivalOrder)
{
    add("newer", 1600000100.0);
    QStringList photos;
    for (int i = 0; i < 3000; ++i) {
        if (i == 1500)
            add("older", 1600000000.0);
        photos << QStringLiteral("p%1").arg(i);
        add(photos.back(), 1600000050.0);
    }
    add("between", 1600000060.0);

    EXPECT_EQ(order(), QStringList({"older"}) + photos + QStringList({"between", "newer"}));
}

// A conversation of many files read in their names' order (message_1, message_10,
// message_2, ...): each file newest first, the later files' messages between those read
// before, a second each with two of some seconds; the list ascends, arrival order kept
// within a second.
TEST_F(ConversationLinkOrder, FilesReadOutOfTimeOrderLinkInTimeOrder)
{
    QMap<double, QStringList> bySecond;
    for (const int file : {1, 10, 2, 3, 4, 5, 6, 7, 8, 9})
        for (int i = 0; i < 300; ++i) {
            const double time = 1600000000.0 + (10 - file) * 300 + (299 - i);
            add(QStringLiteral("f%1-%2").arg(file).arg(i), time);
            bySecond[time] << arrival.back();
            if (i % 7 == 0) {
                add(QStringLiteral("f%1-%2b").arg(file).arg(i), time);
                bySecond[time] << arrival.back();
            }
        }
    QStringList expected;
    for (const QStringList& keys : std::as_const(bySecond))
        expected += keys;
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(c.LastMessageRecordKey(), expected.back());
}

} // namespace
} // namespace velmor
