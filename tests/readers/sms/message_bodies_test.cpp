// Attributed bodies and attachment copies of a message row.
#include "sms_store_fixture.h"

#include "kit/typedstream_builder.h"

#include <gtest/gtest.h>

using namespace velmor;
using test::SmsStoreFixture;

namespace {

// Checks two steps of reading a message row: taking text or a transcription from its attributed
// body, and filing one record per attachment. The body tests call the parser on a row and inspect
// that row. The attachment tests first seed the store's attachment dictionary, then have row 9
// parsed with a list of keys and read the resulting records back from the store. The store lives
// for a whole test, so records from one parse stay until the lists are cleared.
class MessageBodies : public ::testing::Test, protected SmsStoreFixture {
protected:
    // Registers the handle that the account("4") lookups below name.
    void SetUp() override { handle("4", "+15550100004"); }

    void attachment(const QString& key, const QString& path, const QString& mime)
    {
        store.AttachmentDictionary().insert(key, QVariantMap{{"attachmentpath", path}, {"mimetype", mime}});
    }
    // Files the attachment copies of row 9 and answers its clone numbers and summary.
    QStringList attach(const QStringList& keys, QString* summary = nullptr, const QString& text = {})
    {
        // Kept in the fixture so that a test can look at the row's text after the parse has
        // changed it.
        row = message(9, 1000, false, {}, text);
        store.ParseMessageRecord_cache_has_attachment(row, keys, account("4"));
        QStringList clones;
        // The copies share the row's id and differ in their "Clone" value, so the id finds them
        // all.
        for (const auto& m : store.MessageRecordListNormal())
            if (m->ROWID() == QLatin1String("9")) {
                clones << m->GetAdditionalInfo("Clone").toString();
                // Copies without the entry leave the caller's string alone; it stays empty if no
                // copy carries a summary.
                if (summary && m->GetAdditionalInfo("DisplayInIndexContent").isValid())
                    *summary = m->GetAdditionalInfo("DisplayInIndexContent").toString();
            }
        // Sorting makes the comparison independent of the dictionary's iteration order.
        clones.sort();
        return clones;
    }
    TMessageRecordPtr row;
};

} // namespace

TEST_F(MessageBodies, AttributedBodyFillsOnlyAnEmptyText)
{
    const QByteArray body = kit::archivedAttributedString(QStringLiteral("from the body"));
    auto keeps = message(1, 1000, false, {}, QStringLiteral("from the text column"));
    // True does not mean the text was used: it is also the answer for the halved body below, while
    // an empty array gives false.
    EXPECT_TRUE(store.ParseMessageRecord_attributedBody(keeps, body, 0));
    EXPECT_EQ(keeps->MSG(), QStringLiteral("from the text column"));

    auto fills = message(2, 1000, false, {}, {});
    EXPECT_TRUE(store.ParseMessageRecord_attributedBody(fills, body, 0));
    EXPECT_EQ(fills->MSG(), QStringLiteral("from the body"));

    // An undecodable body is passed over; the row keeps its text.
    auto damaged = message(3, 1000, false, {}, QStringLiteral("text"));
    EXPECT_TRUE(store.ParseMessageRecord_attributedBody(damaged, body.left(body.size() / 2), 0));
    EXPECT_EQ(damaged->MSG(), QStringLiteral("text"));
    EXPECT_FALSE(store.ParseMessageRecord_attributedBody(damaged, QByteArray(), 0));
}

TEST_F(MessageBodies, AudioMessageTakesTheTranscriptionOfItsFirstCharacter)
{
    const QString placeholder(QChar(0xFFFC));
    auto spoken = message(1, 1000, false, {}, placeholder);
    // With 1 as the last argument the transcription goes into the additional info and the text
    // stays as it was.
    store.ParseMessageRecord_attributedBody(
        spoken, kit::archivedAttributedString(placeholder, {{"IMAudioTranscription", "call me"}}), 1);
    EXPECT_EQ(spoken->GetAdditionalInfo("audiotranscription"), QStringLiteral("call me"));
    EXPECT_EQ(spoken->MSG(), placeholder);

    auto silent = message(2, 1000, false, {}, {});
    store.ParseMessageRecord_attributedBody(silent, kit::archivedAttributedString(placeholder), 1);
    EXPECT_FALSE(silent->GetAdditionalInfo("audiotranscription").isValid());
    EXPECT_TRUE(silent->MSG().isEmpty());
}

TEST_F(MessageBodies, OneCopyPerKnownAttachmentAndTheSummaryOnTheLast)
{
    attachment("a", "~/Library/SMS/Attachments/a.jpg", "image/jpeg");
    attachment("c", "~/Library/SMS/Attachments/c.jpg", "image/jpeg");
    attachment("u", "", ""); // nothing the MIME table can classify
    attachment("v", "~/Library/SMS/Attachments/v.mov", "video/quicktime");
    attachment("s1", "~/Library/SMS/Attachments/1.caf", "audio/x-caf");
    attachment("s2", "~/Library/SMS/Attachments/2.caf", "audio/x-caf");
    attachment("s3", "~/Library/SMS/Attachments/3.caf", "audio/x-caf");
    attachment("f", "~/Library/SMS/Attachments/f.pdf", "application/pdf");

    struct Case {
        QStringList keys;
        QStringList clones;
        QString summary;
    };
    // The number after "3:" is the key's position in the list: "b" is not in the dictionary, so a,
    // b, c give 3:0 and 3:2. A repeated key counts each time, and audio takes over the summary:
    // "a" with "s1" reads "1 Audio Message". A PDF gets a copy but no summary.
    const Case cases[] = {
        {{"a", "b", "c"}, {"3:0", "3:2"}, "Attachments: 2 Images"},
        {{"a", "u"}, {"3:0"}, ""},
        {{"s1", "s2", "s3"}, {"3:0", "3:1", "3:2"}, "3 Audio Messages"},
        {{"a", "s1"}, {"3:0", "3:1"}, "1 Audio Message"},
        {{"f"}, {"3:0"}, ""},
        {{"a", "a", "v"}, {"3:0", "3:1", "3:2"}, "Attachments: 2 Images,1 Video"},
        {{"v"}, {"3:0"}, "Attachment: 1 Video"},
    };
    for (const Case& c : cases) {
        // Each case files row 9 again; without clearing, 3:2 of a three-key case would show up in
        // the next one.
        store.MessageRecordListNormal().clear();
        store.MessageIndexListNormal().clear();
        QString summary;
        EXPECT_EQ(attach(c.keys, &summary), c.clones) << c.keys.join(',').toStdString();
        EXPECT_EQ(summary, c.summary) << c.keys.join(',').toStdString();
    }
    // Relies on {"v"} being the last case, whose records are still in the store.
    EXPECT_EQ(stored("1-9-3:0")->AttachmentFullKey(), QStringLiteral("v"));
    EXPECT_EQ(stored("1-9-3:0")->MessageType(), quint64(MessageTypeVideo));
}

TEST_F(MessageBodies, PlaceholdersLeaveTheText)
{
    attachment("a", "~/Library/SMS/Attachments/a.jpg", "image/jpeg");
    const QString two = QString(QChar(0xFFFC)) + QChar(0xFFFC);
    attach({"a", "a"}, nullptr, two);
    EXPECT_TRUE(row->MSG().isEmpty());
    // Replaces the fixture's row, so the next check sees this text, not the earlier one.
    attach({"a"}, nullptr, QStringLiteral("look") + QChar(0xFFFC));
    EXPECT_EQ(row->MSG(), QStringLiteral("look"));
    EXPECT_FALSE(store.ParseMessageRecord_cache_has_attachment(row, {}, account("4")));
}
