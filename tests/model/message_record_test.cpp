/*
 * Checks a single TMessageRecord: how it cleans and formats its time, derives its main type from
 * the detail, keeps its optional bag of extra values, and copies itself. A time is corrected once,
 * when setUnixTime stores it, and GetDateTimeString later weighs the stored value against the
 * detail. copy() resets what ties a record to a list and keeps the content, sharing the objects
 * the bag points to. The tests build their own records and can run in any order.
 */
#include "model/message_record.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

struct TimeCase {
    const char* name;
    double input;
    double expected;
};

// Passed as the current time, so the one-week limit does not move with the real clock.
constexpr double kNow = 1700000000.0;

// Values above 1e17 are taken as nanoseconds and divided by 1e9, then the result must lie between
// 0 and now plus 604800 seconds, or it becomes 0. So 1.7e18 turns into 1.7e9 and is kept, while
// 1e17 itself counts as seconds, lies far in the future and is dropped. The upper limit is
// inclusive, and NaN and infinity also end as 0.
TEST(MessageRecordTime, NormalisesTimes)
{
    const TimeCase cases[] = {
        {"negative becomes 0", -5, 0},
        {"zero stays", 0, 0},
        {"plain seconds", 1600000000.5, 1600000000.5},
        {"nanoseconds divided, fraction kept", 1.7e18, 1.7e9},
        {"1e17 itself is not divided", 1e17, 0}, // taken as seconds: far future
        {"just above 1e17 is nanoseconds", 1.0000001e17, 1.0000001e8},
        {"one week ahead is kept", kNow + 604800, kNow + 604800},
        {"a second less than a week ahead", kNow + 604799, kNow + 604799},
        {"a week and a second ahead becomes 0", kNow + 604801, 0},
        {"NaN becomes 0", std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinity becomes 0", std::numeric_limits<double>::infinity(), 0},
        {"negative nanoseconds become 0", -1.7e18, 0},
    };
    for (const auto& c : cases) {
        TMessageRecord m;
        m.setUnixTime(c.input, kNow);
        EXPECT_DOUBLE_EQ(m.UnixTime(), c.expected) << c.name;
    }
}

// Without a second argument the setter reads the system clock, a moment after the test has done
// so.
TEST(MessageRecordTime, UsesTheClock)
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    TMessageRecord m;
    // The 5 extra seconds allow for that gap: the clock may move on a little and the time still
    // lies beyond the week.
    m.setUnixTime(now + 604801 + 5);
    EXPECT_EQ(m.UnixTime(), 0);
    m.setUnixTime(now + 604799 - 5);
    EXPECT_DOUBLE_EQ(m.UnixTime(), now + 604794);
}

// "Unknown" needs both a nonzero detail and a time before 1167580800, which is 16:00 UTC on Dec
// 31, 2006. One second earlier gives "Unknown", and the limit itself is formatted. A live record
// prints even time 0 as a date.
TEST(MessageRecordTime, FormatsUnknownOnlyForImplausibleRecoveredTimes)
{
    struct Case {
        quint64 detail;
        double time;
        const char* expected;
    } cases[] = {
        {MessageDBTypeDetailFreeBlock, 0, "Unknown"},
        {MessageDBTypeDetailRecentlyDeleted, 1167580799, "Unknown"},
        {MessageDBTypeDetailLive, 0, "Jan 1, 1970"},
        {MessageDBTypeDetailFreeBlock, 1167580800, "Dec 31, 2006"},
        {7, 0, "Unknown"},
    };
    for (const auto& c : cases) {
        TMessageRecord m;
        m.setDBTypeDetail(c.detail);
        m.setUnixTime(c.time);
        EXPECT_EQ(m.GetDateTimeString(QStringLiteral("MMM d, yyyy")), QString::fromLatin1(c.expected))
            << c.detail << " " << c.time;
    }
}

// Only details 1 to 3 map to main type 1; values outside the known range fall back to 0. Date
// formatting differs here, since the unknown detail 7 above is treated like a recovered one.
TEST(MessageRecord, DBTypeMainFollowsDetail)
{
    const std::pair<quint64, quint64> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {99, 0}};
    for (auto [detail, main] : cases) {
        TMessageRecord m;
        m.setDBTypeDetail(detail);
        EXPECT_EQ(m.DBTypeMain(), main) << detail;
    }
}

TEST(MessageRecord, AdditionalInfoIgnoresEmptyKeysAndNullValues)
{
    TMessageRecord m;
    // Reading works before a bag exists and gives an invalid QVariant.
    EXPECT_FALSE(m.GetAdditionalInfo(QStringLiteral("Clone")).isValid());
    m.SetAdditionalInfo(QString(), 1);
    m.SetAdditionalInfo(QStringLiteral(""), 1);
    m.SetAdditionalInfo(QStringLiteral("Clone"), QVariant());
    EXPECT_FALSE(m.AdditionalInfo().has_value()) << "ignored stores must not create the bag";

    m.SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("1"));
    EXPECT_EQ(m.GetAdditionalInfo(QStringLiteral("Clone")).toString(), QStringLiteral("1"));
    m.SetAdditionalInfo(QStringLiteral("Clone"), QVariant());
    EXPECT_EQ(m.GetAdditionalInfo(QStringLiteral("Clone")).toString(), QStringLiteral("1"))
        << "a null value removes nothing";
    // The second argument is returned only because the key is missing.
    EXPECT_EQ(m.GetAdditionalInfo(QStringLiteral("missing"), 7).toInt(), 7);
}

TEST(MessageRecord, CopyIsAnUnlinkedMessageWithTheSameContent)
{
    auto reaction = std::make_shared<TAssociateMessageRecord>();
    reaction->setMessageHandleID(QStringLiteral("3"));
    TMessageRecord m;
    m.setKey(QStringLiteral("1-17-0"));
    m.setROWID(QStringLiteral("17"));
    m.setMSG(QStringLiteral("hello"));
    // Fields that copy() resets are first given values other than their defaults, otherwise a
    // missed reset would go unnoticed.
    m.setSelectVersion(5);
    m.setCellKey(12);
    m.setPreMessageRecordKey(QStringLiteral("1-16-0"));
    m.setNextMessageRecordKey(QStringLiteral("1-18-0"));
    m.setAddedToList(true);
    m.setDisplayInIndex(false);
    m.setMessageIndexRecordKey(QStringLiteral("chat-1"));
    m.setGUID(QStringLiteral("G-1"));
    m.setAttachmentFullKey(QStringLiteral("att-1"));
    m.setDBTypeDetail(2);
    m.setMyIDIndex(1);
    m.setDataBool1(true);
    m.setDataInteger1(3);
    m.setUnixTime(1600000000);
    m.SetAdditionalInfo(QStringLiteral("associated_message"),
                        QVariantMap{{QStringLiteral("3"), QVariant::fromValue(reaction)}});

    const TMessageRecordPtr c = m.copy();
    // Key, neighbours, selection, cell and list state start afresh, so the copy cannot pass for
    // the original inside a list and needs a key of its own before it is stored.
    EXPECT_TRUE(c->Key().isEmpty());
    EXPECT_TRUE(c->PreMessageRecordKey().isEmpty());
    EXPECT_TRUE(c->NextMessageRecordKey().isEmpty());
    EXPECT_EQ(c->SelectVersion(), 1);
    EXPECT_EQ(c->CellKey(), 0u);
    EXPECT_FALSE(c->AddedToList());
    EXPECT_TRUE(c->DisplayInIndex());
    EXPECT_EQ(c->ROWID(), m.ROWID());
    EXPECT_EQ(c->MSG(), m.MSG());
    // The conversation key counts as content and is kept, so the copy still names its conversation
    // without being linked into it.
    EXPECT_EQ(c->MessageIndexRecordKey(), m.MessageIndexRecordKey());
    EXPECT_EQ(c->GUID(), m.GUID());
    EXPECT_EQ(c->AttachmentFullKey(), m.AttachmentFullKey());
    EXPECT_EQ(c->DBTypeDetail(), 2u);
    EXPECT_EQ(c->MyIDIndex(), 1);
    EXPECT_TRUE(c->DataBool1());
    EXPECT_EQ(c->DataInteger1(), 3);
    EXPECT_EQ(c->UnixTime(), 1600000000);
    const auto shared = c->GetAdditionalInfo(QStringLiteral("associated_message"))
                            .toMap()
                            .value(QStringLiteral("3"))
                            .value<TAssociateMessageRecordPtr>();
    // Both records hold the same reaction object, so a change made to it through one is seen
    // through the other.
    EXPECT_EQ(shared, reaction) << "bag values are shared, not copied";

    // The bag of the copy is its own dictionary.
    c->SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("1"));
    EXPECT_FALSE(m.GetAdditionalInfo(QStringLiteral("Clone")).isValid());
}

// copy() creates a bag even where the source has none, so has_value() on a copy does not tell
// whether the original had one. A null string stays null and does not turn into an empty one.
TEST(MessageRecord, CopyOfARecordWithoutBagHasAnEmptyBag)
{
    TMessageRecord m;
    const auto c = m.copy();
    ASSERT_TRUE(c->AdditionalInfo().has_value());
    EXPECT_TRUE(c->AdditionalInfo()->isEmpty());
    EXPECT_TRUE(c->AttachmentFullKey().isNull());
}

TEST(MessageRecord, InitialValues)
{
    TMessageRecord m;
    EXPECT_EQ(m.Direction(), 1u);
    EXPECT_EQ(m.MessageType(), 1024u);
    // The same -1 that AddMyID returns for an empty id, so a new record points to no own id.
    EXPECT_EQ(m.MyIDIndex(), -1);
    EXPECT_EQ(m.RecordVersion(), 1u);
    EXPECT_TRUE(m.CanEdit());
    TAssociateMessageRecord r;
    // A reaction starts with direction 2, whereas a message starts with 1.
    EXPECT_EQ(r.MessageDirection(), 2u);
    EXPECT_EQ(r.UnixTime(), 0);
}

} // namespace
