#pragma once
// What the reading bench tools (sms_read, wa_read, ui_walk) share: the damaged-read exit
// status and report, peak memory, the test kit's JSON lines on standard output, and the
// conversation they time opening.
#include "kit/message_dump.h"
#include "model/message_manager.h"
#include "readers/sms/sms_message_manager.h"

#include <QHash>

#include <sys/resource.h>

#include <cstdio>

namespace velmor::bench {

// Exit status of a read that SQLite stopped on damage (the rest of the output stands).
constexpr int kDamaged = 3;

// Prints the report of a read that was not complete; answers whether it was.
inline bool reportComplete(const MessageManager& store)
{
    const ReadReport& report = store.readReport();
    if (report.complete())
        return true;
    std::fprintf(stderr, "damaged database:\n%s\n%s\n", qPrintable(report.text()), qPrintable(report.userText()));
    return false;
}

// A read that failed: the store's read report names the cause (a file SQLite refused, a
// missing table, a damaged page); exit status 1.
inline int readFailed(const MessageManager& store)
{
    const ReadReport& report = store.readReport();
    std::fprintf(stderr, "the read failed: %s\n",
                 report.complete() ? "no cause was reported" : qPrintable(report.text()));
    return 1;
}

inline long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The JSON lines of the test kit (kit/message_dump.h), written to standard output.
inline void dumpList(MessageManager& store, quint64 list)
{
    kit::dumpMessageLines(store, list, [](const QString& line) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    });
}

// The SMS conversation whose chats hold the most message rows.
inline TMessageIndexRecordPtr largestConversation(SMSMessageManager& store, const QString& db)
{
    QHash<QString, qint64> perChat;
    {
        const SqliteDb conn = SMSMessageManager::sqliteOpen(db);
        SqliteStatement st(conn, "SELECT chat_id, count(*) FROM chat_message_join GROUP BY chat_id");
        while (st.step())
            perChat.insert(st.textAt(0), st.integerAt(1));
    }
    TMessageIndexRecordPtr best;
    qint64 bestCount = -1;
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(MessageDBTypeNormal)) {
        qint64 n = 0;
        for (const QString& chat : c->DataString3().split(',', Qt::SkipEmptyParts))
            n += perChat.value(chat);
        if (n > bestCount) {
            best = c;
            bestCount = n;
        }
    }
    return best;
}

} // namespace velmor::bench
