/*
 * Exercises MessageManager as the in-memory store of messages and conversations: record keys, own
 * ids, address cleanup, the sorted conversation list, clearing and progress steps. Most list data
 * enters through conversationAt(), which writes straight into the store's normal message and index
 * lists. The sorted list is available only once the matching data-loaded flag is set, and its
 * first read is cached, so a test must fill the store and set the flag before it reads. New
 * conversations show up there only after clear() and another load. Each test builds its own store,
 * so nothing carries over between tests.
 */
#include "model/message_manager.h"
#include "platform/dispatch.h"

#include "kit/fake_app_services.h"
#include "kit/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmor;

namespace {

// A key reads prefix-row-clone: detail 0 gives 1, 1 gives 4, 2 gives 2 and 3 gives 3, while an
// unknown detail such as 7 gives no prefix. The separator stays when the prefix is missing or
// ignored, so row 17 becomes "-17-0", not "17-0".
TEST(MessageKeys, PrefixFromDetail)
{
    struct Case {
        quint64 detail;
        bool ignorePrefix;
        const char* expected;
    } cases[] = {
        {0, false, "1-17-0"}, {1, false, "4-17-0"}, {2, false, "2-17-0"}, {3, false, "3-17-0"},
        {7, false, "-17-0"},  {0, true, "-17-0"},   {2, true, "-17-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageManager::GetMessageRecordKey(QStringLiteral("0"), QStringLiteral("17"), c.detail,
                                                      c.ignorePrefix),
                  QString::fromLatin1(c.expected))
            << c.detail;
}

TEST(MessageKeys, FromARecordAndItsClone)
{
    TMessageRecord m;
    // A new record has detail 0 and no Clone entry, so its key takes prefix 1 and ends in 0.
    m.setROWID(QStringLiteral("512"));
    EXPECT_EQ(MessageManager::GetMessageRecordKey(m, false), QStringLiteral("1-512-0"));
    m.setDBTypeDetail(MessageDBTypeDetailFreeBlock);
    EXPECT_EQ(MessageManager::GetMessageRecordKey(m, false), QStringLiteral("2-512-0"));
    // The Clone value goes into the key as it stands. It replaces the final 0 and is independent
    // of the prefix, so it also remains when the prefix is ignored.
    m.SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("3:1"));
    EXPECT_EQ(MessageManager::GetMessageRecordKey(m, false), QStringLiteral("2-512-3:1"));
    EXPECT_EQ(MessageManager::GetMessageRecordKey(m, true), QStringLiteral("-512-3:1"));
}

// AddMyID returns the position of an id, appending it only when it is new. Null and empty ids are
// refused with -1 and take no slot, so the five calls here leave a count of 2.
TEST(MessageManagerIds, AddAndGet)
{
    MessageManager store;
    EXPECT_EQ(store.AddMyID(QStringLiteral("+15550001")), 0);
    EXPECT_EQ(store.AddMyID(QStringLiteral("me@x.com")), 1);
    EXPECT_EQ(store.AddMyID(QStringLiteral("+15550001")), 0);
    EXPECT_EQ(store.AddMyID(QString()), -1);
    EXPECT_EQ(store.AddMyID(QStringLiteral("")), -1);
    EXPECT_EQ(store.myIDCount(), 2);
    EXPECT_EQ(store.GetMyID(1), QStringLiteral("me@x.com"));
    EXPECT_EQ(store.GetMyID(0), QStringLiteral("+15550001"));
    // An index outside the list gives an empty string. That includes the -1 AddMyID returns for an
    // empty id, so its result can go to GetMyID without a check.
    EXPECT_TRUE(store.GetMyID(-1).isEmpty());
    EXPECT_TRUE(store.GetMyID(2).isEmpty());
}

// Four threads add the same 200 ids, so which index an id gets depends on the interleaving. The
// test therefore relies only on the round trip: the index returned for an id must lead back to
// that id.
TEST(MessageManagerIds, ConcurrentReadersAgreeOnIndexes)
{
    MessageManager store;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const qint64 index = store.AddMyID(QString::number(i));
                if (store.GetMyID(index) != QString::number(i))
                    ++mismatches;
            }
        });
    // The workers use the store and the counter by reference, so both must outlive them. Joining
    // also makes the final checks see every addition, and a std::thread destroyed while joinable
    // would end the program.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // 800 calls bring in 200 distinct ids. A higher count would mean that two threads both found
    // an id missing and both appended it.
    EXPECT_EQ(store.myIDCount(), 200);
}

// Plus signs, spaces, brackets and dashes are stripped, unless the text holds an @, in which case
// it comes back whole: "+1 (555) a@b" is unchanged. Dots stay even in numbers. Input made only of
// stripped characters ends up empty, and QString equality does not tell null from empty.
TEST(MessageManager, AddressClean)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("+1 (555) 123-4567"), QStringLiteral("15551234567")},
        {QStringLiteral("first.last@mail.com"), QStringLiteral("first.last@mail.com")},
        {QStringLiteral("+1 (555) a@b"), QStringLiteral("+1 (555) a@b")},
        {QStringLiteral("555.123"), QStringLiteral("555.123")},
        {QString(), QString()},
        {QStringLiteral("()- +"), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MessageManager::addressClean(in), out) << in.toStdString();
    EXPECT_EQ(MessageManager::cstringToNSString(nullptr), QString());
    // The two bytes are one UTF-8 character; read as Latin-1 they would come out as two.
    EXPECT_EQ(MessageManager::cstringToNSString("\xc3\xa9"), QStringLiteral("é"));
}

// Adds a conversation to the normal index list under the given key. A nonzero messageKind also
// creates one message, "m-" plus the key, and links it, so the date comes from that message. Kind
// 0 sets the time on the conversation itself and adds no message.
TMessageIndexRecordPtr conversationAt(MessageManager& store, const char* key, quint64 time, quint64 messageKind)
{
    auto c = std::make_shared<TMessageIndexRecord>();
    c->setKey(QString::fromLatin1(key));
    // Must stay a reference: a copy of the list would take the insert below and leave the store
    // without the message.
    auto& messages = store.GetMessageRecordList(MessageDBTypeNormal);
    if (messageKind) {
        auto m = std::make_shared<TMessageRecord>();
        m->setKey(QStringLiteral("m-") + key);
        m->setUnixTime(double(time));
        m->setMessageType(messageKind);
        messages.insert(m->Key(), m);
        c->LinkMessageRecord(messages, m, true);
    } else {
        c->setUnixTime(time);
    }
    store.GetMessageIndexList(MessageDBTypeNormal).insert(c->Key(), c);
    return c;
}

TEST(MessageManagerSort, NewestFirstOnceLoaded)
{
    MessageManager store;
    conversationAt(store, "old", 1500000000, MessageTypeText);
    conversationAt(store, "new", 1600000000, MessageTypeText);
    conversationAt(store, "own", 1550000000, 0); // only its own time
    conversationAt(store, "pending", 1700000000, MessageTypeNeedDownload);
    // Until the flag is set the result is no list at all, not an empty one, although four
    // conversations are already stored.
    EXPECT_FALSE(store.GetMessageIndexListSort(MessageDBTypeNormal).has_value());

    store.setDataLoadedNormalMessage(true);
    auto sorted = store.GetMessageIndexListSort(MessageDBTypeNormal);
    ASSERT_TRUE(sorted);
    QStringList order;
    for (const auto& e : *sorted)
        order << e.MessageIndexRecordKey;
    EXPECT_EQ(order, (QStringList{"pending", "new", "own", "old"})) << "an SMS store keeps every conversation";
    EXPECT_EQ(sorted->first().date, 1700000000u);

    // The cache holds until clear().
    conversationAt(store, "late", 1800000000, MessageTypeText);
    // Still 4 although a fifth conversation, newer than the others, is now in the index list.
    EXPECT_EQ(store.GetMessageIndexListSort(MessageDBTypeNormal)->size(), 4);
    // The deleted side has a flag of its own, so loading the normal messages does not make its
    // list available.
    EXPECT_FALSE(store.GetMessageIndexListSort(MessageDBTypeDeleted).has_value());
}

// Conversations of the same date stand in the order of their keys, the same at every
// read: the store's table has no order of its own, and a list that changed from one run
// to the next would show a user another order for the same backup.
TEST(MessageManagerSort, EqualDatesStandInKeyOrder)
{
    MessageManager store;
    QStringList keys;
    // Padding to two digits makes text order equal to number order; unpadded, tie-10 would sort
    // before tie-2.
    for (int i = 0; i < 16; ++i)
        keys << QStringLiteral("tie-%1").arg(i, 2, 10, QLatin1Char('0'));
    for (const QString& key : keys)
        conversationAt(store, key.toLatin1().constData(), 1600000000, MessageTypeText);
    conversationAt(store, "newer", 1700000000, MessageTypeText);
    store.setDataLoadedNormalMessage(true);
    const auto sorted = store.GetMessageIndexListSort(MessageDBTypeNormal);
    ASSERT_TRUE(sorted);
    QStringList order;
    for (const auto& e : *sorted)
        order << e.MessageIndexRecordKey;
    // Dates run downwards but keys of equal date run upwards, so "newer" comes first and tie-00 to
    // tie-15 follow.
    EXPECT_EQ(order, QStringList{"newer"} + keys);
}

TEST(MessageManagerSort, WhatsAppLeavesOutConversationsWithNothingToShow)
{
    MessageManager store;
    store.setMessageSource(MessageSourceiOSWhatsApp);
    // The two conversations to be dropped carry later dates than the kept one, so either would
    // stand first if it got through. With the default source, the same need-download kind stays in
    // the list, as NewestFirstOnceLoaded shows.
    conversationAt(store, "text", 1500000000, MessageTypeText);
    conversationAt(store, "pending", 1600000000, MessageTypeNeedDownload);
    conversationAt(store, "undetermined", 1600000000, MessageTypeUndetermined);
    store.setDataLoadedNormalMessage(true);
    auto sorted = store.GetMessageIndexListSort(MessageDBTypeNormal);
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->size(), 1);
    EXPECT_EQ(sorted->first().MessageIndexRecordKey, QStringLiteral("text"));
}

TEST(MessageManager, ClearKeepsSourceAndReadMode)
{
    MessageManager store;
    store.setMessageSource(MessageSourceiOSWABusiness);
    store.setMessageReadModeVersion(1);
    store.setFMessageDBPath(QStringLiteral("/x/sms.db"));
    store.setFAddressBookDBPath(QStringLiteral("/x/ab"));
    store.setFAddressBookImagesDBPath(QStringLiteral("/x/abi"));
    store.AddMyID(QStringLiteral("me"));
    store.AttachmentDictionary().insert(QStringLiteral("a"), QVariantMap{});
    conversationAt(store, "c", 1500000000, MessageTypeText);
    store.GetMessageRecordList(MessageDBTypeDeleted).insert(QStringLiteral("d"), std::make_shared<TMessageRecord>());
    store.setDataLoadedNormalMessage(true);
    store.setDataLoadedDeletedMessage(true);
    // This read also fills the sort cache, so the last check of the test can tell whether clear()
    // dropped it.
    ASSERT_EQ(store.GetMessageIndexListSort(MessageDBTypeNormal)->size(), 1);

    store.clear();
    // Only the source and the read mode are expected to survive; paths, ids, attachments, lists
    // and loaded flags go back to empty.
    EXPECT_EQ(store.MessageSource(), quint64(MessageSourceiOSWABusiness));
    EXPECT_EQ(store.MessageReadModeVersion(), 1u);
    EXPECT_TRUE(store.FMessageDBPath().isEmpty());
    EXPECT_TRUE(store.FAddressBookDBPath().isEmpty());
    EXPECT_TRUE(store.FAddressBookImagesDBPath().isEmpty());
    EXPECT_EQ(store.myIDCount(), 0);
    EXPECT_TRUE(store.AttachmentDictionary().isEmpty());
    EXPECT_TRUE(store.GetMessageRecordList(MessageDBTypeNormal).isEmpty());
    EXPECT_TRUE(store.GetMessageRecordList(MessageDBTypeDeleted).isEmpty());
    EXPECT_TRUE(store.GetMessageIndexList(MessageDBTypeNormal).isEmpty());
    EXPECT_FALSE(store.DataLoadedNormalMessage());
    EXPECT_FALSE(store.DataLoadedDeletedMessage());

    // A new load after clear() must build a new list. A leftover cache would still answer with
    // "c".
    conversationAt(store, "after", 1500000000, MessageTypeText);
    store.setDataLoadedNormalMessage(true);
    EXPECT_EQ(store.GetMessageIndexListSort(MessageDBTypeNormal)->first().MessageIndexRecordKey,
              QStringLiteral("after"));
}

// Type 0 selects the normal list and the other values tried, even the unknown 9, select the
// deleted one. Comparing addresses proves that callers get the store's own lists, so inserting
// through the returned reference changes the store.
TEST(MessageManager, ListsChosenByType)
{
    MessageManager store;
    EXPECT_EQ(&store.GetMessageRecordList(0), &store.MessageRecordListNormal());
    EXPECT_EQ(&store.GetMessageRecordList(1), &store.MessageRecordListDeleted());
    EXPECT_EQ(&store.GetMessageRecordList(9), &store.MessageRecordListDeleted());
    EXPECT_EQ(&store.GetMessageIndexList(0), &store.MessageIndexListNormal());
    EXPECT_EQ(&store.GetMessageIndexList(2), &store.MessageIndexListDeleted());
}

TEST(MessageManagerProgress, StepsReachTheBarFromAnyThread)
{
    kit::FakeAppServices services;
    // A range of 100 over 4 steps makes each step worth 25, hence 25 after the first and 50 after
    // the second.
    services.sections().setupProgressSection(1, 100, 4, ProgressNotifyMain);
    MessageManager store;
    store.incProgressPosValue(1, ProgressNotifyMain);
    EXPECT_EQ(services.bar.value, 25);

    std::atomic<bool> done{false};
    // The block uses locals of the test by reference, so the test has to wait for done before it
    // ends. done is set after the step call returns.
    dispatchGlobalAsync([&] {
        store.incProgressPosValue(1, ProgressNotifyMain);
        done = true;
    });
    // Waiting by pumping keeps the main queue running, so work the step hands to the main thread
    // can still be carried out.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(services.bar.value, 50);
}

} // namespace
