// A damaged chat database: the read says so in the store's read report, names the table
// and reads on past the damage; it never passes for a complete, shorter history.
#include "kit/damage.h"
#include "whatsapp_fixture.h"

#include <unistd.h>

using namespace velmor;
using namespace velmor::test;

namespace {

using DamagedChatsTest = WhatsappTest;

TEST_F(DamagedChatsTest, ReadsPastADamagedMessagePageAndReportsIt)
{
    constexpr int kMessages = 300;
    {
        kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
        const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
        for (int n = 1; n <= kMessages; ++n)
            chats.addMessage({.session = s, .text = QStringLiteral("message %1 ").arg(n) + QString(80, QLatin1Char('x')),
                              .time = 1600000000 + n, .fromJid = kAnna, .toJid = kOwner});
        chats.close();
    }
    ASSERT_TRUE(readChats());
    EXPECT_TRUE(store.readReport().complete());
    ASSERT_EQ(store.GetMessageRecordList(0).size(), kMessages);

    kit::damageMiddleLeaf(path("ChatStorage.sqlite"), "ZWAMESSAGE");
    store.clear();
    ASSERT_TRUE(readChats());
    ASSERT_FALSE(store.readReport().complete());
    const ReadReport::Damage& damage = store.readReport().damages().first();
    EXPECT_EQ(damage.table, "ZWAMESSAGE");
    EXPECT_FALSE(damage.reason.isEmpty());
    EXPECT_TRUE(damage.readOn);
    const qsizetype read = store.GetMessageRecordList(0).size();
    EXPECT_LT(read, kMessages);
    EXPECT_GT(read, kMessages / 2);
    // The last message, after the damaged page, was read.
    bool last = false;
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(0))
        last = last || m->MSG().startsWith(QStringLiteral("message %1 ").arg(kMessages));
    EXPECT_TRUE(last);
    EXPECT_FALSE(store.databaseMessage().isOpen());

    // A search over the same damage still finds the messages that read, and says so.
    store.readReport().clear();
    ASSERT_TRUE(store.searchSMSDB_iOS("message 30"));
    EXPECT_GT(services.search.count(), 0);
    EXPECT_FALSE(store.readReport().complete());
}

// A chat database SQLite refuses whole, or without its message table: the read fails
// and the report names the file and the cause.
TEST_F(DamagedChatsTest, RefusedFilesAreNamedWithTheirCause)
{
    for (const kit::RefusedDatabase& c : kit::refusedDatabases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRootless && geteuid() == 0)
            continue;
        const QString file = path("ChatStorage.sqlite");
        QFile::remove(file);
        {
            kit::ChatStorageDb chats(file);
            const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
            for (int n = 1; n <= 50; ++n)
                chats.addMessage({.session = s, .text = QString(200, QLatin1Char('x')), .time = 1600000000 + n,
                                  .fromJid = kAnna, .toJid = kOwner});
            chats.close();
        }
        c.spoil(file, "ZWAMESSAGE");
        store.clear();
        (void)readChats(); // a cut file reads what it can
        const ReadReport& report = store.readReport();
        ASSERT_FALSE(report.complete());
        EXPECT_EQ(report.damages().first().file, file);
        EXPECT_TRUE(report.text().contains(c.cause)) << report.text().toStdString();
        EXPECT_TRUE(report.userText().contains("ChatStorage.sqlite")) << report.userText().toStdString();
    }
}

} // namespace
