// The schema of the table "message" is probed once per read; each kind of database the
// phones wrote (the kit's switches) must read as what it holds, or the row reader would
// skip what is there or read columns that are not.
#include "kit/sms_db.h"
#include "readers/sms/message_rows.h"
#include "readers/sms/sms_message_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace velmor {
namespace {

// Builds one small database per case, opens it as the store does, and compares the probed schema
// with the expected one. Apart from the first and last cases, one column group is changed at a
// time, so a failure points to the probe for that group.
TEST(MessageSchema, ProbedOnceFromTheColumnsOfEachKindOfDatabase)
{
    struct Case {
        const char* name;
        std::function<void(kit::SmsDbOptions&)> options;
        MessageSchema expected;
    };
    const MessageSchema current{.olderSchema = false,
                                .attributedBody = true,
                                .balloons = true,
                                .associatedMessages = true,
                                .associatedMessageEmoji = false,
                                .destinationCallerId = true,
                                .itemTypes = true};
    // Copies the current schema and changes the copy. An expectation therefore states only its
    // difference from the current schema, and a field added to the baseline reaches these cases by
    // itself.
    const auto with = [&](const std::function<void(MessageSchema&)>& change) {
        MessageSchema s = current;
        change(s);
        return s;
    };
    // The older schema is not derived from the current one: its expectation sets olderSchema alone
    // and leaves the other fields at their defaults.
    const Case cases[] = {
        {"current", [](kit::SmsDbOptions&) {}, current},
        {"no attributedBody", [](kit::SmsDbOptions& o) { o.attributedBody = false; },
         with([](MessageSchema& s) { s.attributedBody = false; })},
        {"no balloons", [](kit::SmsDbOptions& o) { o.balloons = false; },
         with([](MessageSchema& s) { s.balloons = false; })},
        {"no associations",
         [](kit::SmsDbOptions& o) {
             o.associatedMessages = false;
             o.phoneIndexes = false; // the phone's indexes name the association column
         },
         with([](MessageSchema& s) { s.associatedMessages = false; })},
        {"reaction emoji", [](kit::SmsDbOptions& o) { o.associatedMessageEmoji = true; },
         with([](MessageSchema& s) { s.associatedMessageEmoji = true; })},
        {"no destination caller id", [](kit::SmsDbOptions& o) { o.destinationCallerId = false; },
         with([](MessageSchema& s) { s.destinationCallerId = false; })},
        {"older schema", [](kit::SmsDbOptions& o) { o.olderSchema = true; },
         MessageSchema{.olderSchema = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so a database from the case before cannot be picked up
        // under the same name.
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        kit::SmsDbOptions options;
        c.options(options);
        {
            kit::SmsDb db(path, options);
            db.close();
        }
        const SqliteDb db = SMSMessageManager::sqliteOpen(path);
        ASSERT_TRUE(db);
        // The statement is prepared but not stepped. Its column names are known at that point, so
        // the probe works on a table without rows, as here.
        SqliteStatement st(db, QStringLiteral("SELECT * FROM message"));
        ASSERT_TRUE(st.isValid());
        const MessageSchema probed = MessageColumns(st).schema;
        // The fields are compared one by one, so that a failure names the field; the trace above
        // adds the case. A new field of MessageSchema needs its own line here or it goes
        // unchecked.
        EXPECT_EQ(probed.olderSchema, c.expected.olderSchema);
        EXPECT_EQ(probed.attributedBody, c.expected.attributedBody);
        EXPECT_EQ(probed.balloons, c.expected.balloons);
        EXPECT_EQ(probed.associatedMessages, c.expected.associatedMessages);
        EXPECT_EQ(probed.associatedMessageEmoji, c.expected.associatedMessageEmoji);
        EXPECT_EQ(probed.destinationCallerId, c.expected.destinationCallerId);
        EXPECT_EQ(probed.itemTypes, c.expected.itemTypes);
    }
}

} // namespace
} // namespace velmor
