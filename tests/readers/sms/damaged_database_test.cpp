// Damaged and hostile message databases: a read that SQLite stops on an error must say so
// in the store's read report (never pass for a complete, shorter history), name the table,
// the rows read before the damage and those it could still read after it.
#include "kit/damage.h"
#include "kit/fake_app_services.h"
#include "kit/sms_db.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

constexpr qint64 kT = 1600000000;
constexpr int kMessages = 300;

class DamagedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
        services.managers[MessageSourceiOSSMS] = &store;
    }

    QString path() const { return dir.filePath("sms.db"); }

    // One chat of kMessages messages, numbered in their text, dates rising with the row id
    // and long enough texts that the table spans a good many pages; handleCount handles, the
    // first and the last writing in chats of their own.
    void write(int handleCount = 2)
    {
        kit::SmsDb db(path());
        QList<qint64> handles;
        for (int i = 0; i < handleCount; ++i)
            handles << db.addHandle(QStringLiteral("+1555%1").arg(1000000 + i));
        const qint64 first = db.addChat({.identifier = "+15551000000", .handles = {handles.first()}});
        const qint64 last = db.addChat({.identifier = QStringLiteral("+1555%1").arg(1000000 + handleCount - 1),
                                        .handles = {handles.last()}});
        for (int n = 1; n <= kMessages; ++n)
            db.addMessage({.text = QStringLiteral("message %1 ").arg(n) + QString(80, QLatin1Char('x')),
                           .handle = handles.first(), .chat = first, .time = kT + n});
        db.addMessage({.text = "from the last handle", .handle = handles.last(), .chat = last, .time = kT + 1000});
    }

    // The numbers of the "message N" texts the store holds.
    QSet<int> numbersRead()
    {
        QSet<int> out;
        for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeNormal)) {
            if (m->MSG().startsWith(QLatin1String("message ")))
                out.insert(m->MSG().section(QLatin1Char(' '), 1, 1).toInt());
        }
        return out;
    }

    bool readModeZero()
    {
        store.setFMessageDBPath(path());
        store.setMessageReadModeVersion(0);
        return store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone);
    }

    bool readModeOne()
    {
        store.setFMessageDBPath(path());
        store.setMessageReadModeVersion(1);
        if (!store.readSMSDB_mrmv2_Index(2, 94, ProgressNotifyNone))
            return false;
        for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(MessageDBTypeNormal)) {
            if (!store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyNone))
                return false;
        }
        return true;
    }

    QTemporaryDir dir;
    kit::FakeAppServices services;
    SMSMessageManager store;
};

} // namespace

TEST_F(DamagedDatabaseTest, UndamagedReadsReportComplete)
{
    write();
    ASSERT_TRUE(readModeZero());
    EXPECT_TRUE(store.readReport().complete()) << store.readReport().text().toStdString();
    EXPECT_EQ(numbersRead().size(), kMessages);
    store.clear();
    ASSERT_TRUE(readModeOne());
    EXPECT_TRUE(store.readReport().complete()) << store.readReport().text().toStdString();
    EXPECT_EQ(store.readReport().userText(), QString());
}

// A page in the middle of "message" overwritten: both read modes read the rows before
// it, skip the rows on it, read the rows after it, and the report says so.
TEST_F(DamagedDatabaseTest, MessagePageOverwrittenIsReadAround)
{
    write();
    kit::damageMiddleLeaf(path(), "message");

    for (const unsigned mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        store.clear();
        ASSERT_TRUE(mode == 0 ? readModeZero() : readModeOne()); // it read, though not everything
        const ReadReport& report = store.readReport();
        ASSERT_FALSE(report.complete());
        ASSERT_EQ(report.damages().size(), 1) << report.text().toStdString();
        const ReadReport::Damage& d = report.damages().first();
        EXPECT_EQ(d.table, "message");
        EXPECT_EQ(d.file, path());
        EXPECT_TRUE(d.reason.contains("malformed")) << d.reason.toStdString();
        EXPECT_TRUE(d.readOn);
        EXPECT_TRUE(d.skipped.startsWith("message row ids ")) << d.skipped.toStdString();

        // The skipped ids are exactly the rows missing from the store, in the middle.
        const QSet<int> read = numbersRead();
        const QString range = d.skipped.mid(QStringLiteral("message row ids ").size());
        const int from = range.section('-', 0, 0).toInt(), to = range.section('-', 1, 1).toInt();
        EXPECT_LT(1, from);
        EXPECT_LE(from, to);
        EXPECT_LT(to, kMessages);
        for (int n = 1; n <= kMessages; ++n)
            EXPECT_EQ(read.contains(n), n < from || n > to) << n;
        // The one pass reads in date order (rising with the row ids here), so the rows
        // before the damage are those before the skipped ones; a conversation is sorted
        // first and stops before its first row.
        EXPECT_EQ(d.rowsBefore, mode == 0 ? from - 1 : 0);
        EXPECT_EQ(d.rowsBefore + d.rowsAfter, read.size() + (mode == 0 ? 1 : 0)); // and the last handle's
        EXPECT_TRUE(store.readReport().userText().contains("sms.db is damaged"));
    }
}

// A page of "handle" overwritten: the handles after the damage are still read, so the
// last handle's message is filed under its own address, not dropped.
TEST_F(DamagedDatabaseTest, HandlePageOverwrittenIsReadAround)
{
    write(600);
    kit::damageMiddleLeaf(path(), "handle");
    ASSERT_TRUE(readModeZero());
    const ReadReport& report = store.readReport();
    ASSERT_FALSE(report.complete());
    const ReadReport::Damage& d = report.damages().first();
    EXPECT_EQ(d.table, "handle");
    EXPECT_GT(d.rowsBefore, 0);
    EXPECT_GT(d.rowsAfter, 0);
    EXPECT_LT(d.rowsBefore + d.rowsAfter, 600);
    EXPECT_TRUE(d.skipped.startsWith("handle row ids ")) << d.skipped.toStdString();
    EXPECT_EQ(store.HandleIDToAddressDictionary().size(), d.rowsBefore + d.rowsAfter);
    const QStringList keys = store.GetMessageIndexList(0).keys();
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const QString& k) { return k.endsWith("15551000599"); }))
        << keys.join(' ').toStdString();
    EXPECT_EQ(numbersRead().size(), kMessages); // the message table itself is whole
}

// A file cut short: the pages past the cut read as nothing; the read says the database
// is damaged and keeps what lies before the cut (the conversation list needs the join
// table, whose pages lie past the cut here: it lists nothing, and says why).
TEST_F(DamagedDatabaseTest, FileCutShortIsReported)
{
    write();
    kit::cutShort(path(), QFileInfo(path()).size() * 2 / 3);
    for (const unsigned mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        store.clear();
        (mode == 0 ? readModeZero() : readModeOne());
        EXPECT_TRUE(store.readReport().text().startsWith("sms.db: the file is cut short"))
            << store.readReport().text().toStdString();
        EXPECT_FALSE(store.readReport().userText().isEmpty());
        if (mode == 0) {
            EXPECT_GT(numbersRead().size(), 0) << store.readReport().text().toStdString();
        }
        EXPECT_LT(numbersRead().size(), kMessages);
    }
}

// Tables replaced by views over an endless query: a view is never walked as a table, and
// any statement that runs away anyway is interrupted by the work budget.
TEST_F(DamagedDatabaseTest, EndlessViewsInsteadOfTablesEndWithAnError)
{
    struct SmallBudget {
        SmallBudget() { SqliteDb::setStatementBudget(2'000'000, 10'000); }
        ~SmallBudget() { SqliteDb::setStatementBudget(200'000'000, 100'000); }
    } budget;
    struct Case {
        const char* table;
        const char* columns;
        bool readsAtAll; // the reader still reads when the table is gone
    };
    const Case cases[] = {
        {"message", "x AS ROWID, 'loop' AS text, x AS date, 0 AS handle_id", false},
        {"chat", "x AS ROWID, 'loop' AS chat_identifier, '' AS group_id, '' AS room_name", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        write();
        {
            SqliteDb db = SqliteDb::openReadWrite(path(), false);
            ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE %1").arg(c.table)));
            ASSERT_TRUE(db.exec(QStringLiteral("CREATE VIEW %1 AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL "
                                               "SELECT x+1 FROM r) SELECT %2 FROM r")
                                    .arg(c.table, c.columns)));
        }
        for (const unsigned mode : {0u, 1u}) {
            SCOPED_TRACE(mode);
            store.clear();
            const bool read = mode == 0 ? readModeZero() : readModeOne();
            if (!c.readsAtAll) {
                EXPECT_FALSE(read);
            }
            ASSERT_FALSE(store.readReport().complete());
            EXPECT_TRUE(store.readReport().text().contains(QStringLiteral("%1 is a view").arg(c.table)))
                << store.readReport().text().toStdString();
        }
    }
}

// A file SQLite refuses whole, or whose message table is missing: neither read mode
// passes it for an empty history; the report names the file and the cause every time.
TEST_F(DamagedDatabaseTest, RefusedFilesAreNamedWithTheirCause)
{
    for (const kit::RefusedDatabase& c : kit::refusedDatabases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRootless && geteuid() == 0)
            continue;
        QFile::remove(path());
        write();
        c.spoil(path(), "message");
        for (const unsigned mode : {0u, 1u}) {
            store.clear();
            (void)(mode == 0 ? readModeZero() : readModeOne()); // a cut file reads what it can
            const ReadReport& report = store.readReport();
            ASSERT_FALSE(report.complete()) << mode;
            EXPECT_EQ(report.damages().first().file, path());
            EXPECT_TRUE(report.text().contains(c.cause)) << report.text().toStdString();
            EXPECT_TRUE(report.userText().contains("sms.db")) << report.userText().toStdString();
        }
    }
}

// A message table without the columns no message can be read without: both read modes
// fail, and the report names the missing columns (not "no cause").
TEST_F(DamagedDatabaseTest, MessageTableWithoutItsColumnsNamesThem)
{
    const struct {
        QStringList dropped;
        const char* cause;
    } cases[] = {
        {{"text", "date", "handle_id"}, "the table lacks its columns text, date and handle_id"},
        {{"date"}, "the table lacks its column date"},
        {{"handle_id", "text"}, "the table lacks its columns text and handle_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.join(",").toStdString());
        QFile::remove(path());
        write();
        {
            SqliteDb db = SqliteDb::openReadWrite(path(), false);
            QStringList kept = db.columnNames("message");
            for (const QString& column : c.dropped)
                kept.removeAll(column);
            QString error;
            ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA legacy_alter_table=ON; CREATE TABLE kept AS SELECT %1 FROM message; "
                                               "DROP TABLE message; ALTER TABLE kept RENAME TO message;")
                                    .arg(kept.join(',')),
                                &error))
                << error.toStdString();
        }
        for (const unsigned mode : {0u, 1u}) {
            SCOPED_TRACE(mode);
            store.clear();
            EXPECT_FALSE(mode == 0 ? readModeZero() : readModeOne());
            const ReadReport& report = store.readReport();
            ASSERT_FALSE(report.complete());
            EXPECT_TRUE(report.text().contains(c.cause)) << report.text().toStdString();
            EXPECT_TRUE(report.userText().contains(c.cause)) << report.userText().toStdString();
        }
    }
}
