// Speed of the save wizard's step 3 on a large phone database (see bench/sms_gen, e.g.
// `sms_gen DIR --largest 32000`): read mode 0, then, each the fastest of N runs,
//
//   wizard_select DB [ADDRESSBOOK] [--runs N]
//
//   enter        entering step 3 with every conversation chosen (generations reset, counts
//                taken, the first conversation's days and messages listed and chosen)
//   days_deselect, days_select
//                Deselect All, then Select All, on the days of the largest conversation
//
// each against a bare walk of the same records in the same run (the conversations' counts,
// the days, the messages along NextMessageRecordKey). One JSON line per figure:
// {"figure": NAME, "seconds": S, "bare_seconds": B, "ratio": S / B, "messages": M}.
#include "bench_args.h"
#include "bench_reads.h"
#include "bench_roles.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/save/step3_models.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace velmor;
using namespace velmor::bench;

namespace {

// The fastest of runs of a step (prepare runs untimed before each).
double fastest(int runs, const std::function<void()>& prepare, const std::function<void()>& step)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        step();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// A bare walk of a conversation's days and messages; answers the messages seen (kept so
// that the walk is not optimised away).
qint64 walkConversation(TMessageIndexRecord& c, const MessageRecordDictionary& messages)
{
    qint64 n = qint64(c.GetDaysArray().size());
    double last = 0;
    for (TMessageRecordPtr m = messages.value(c.FirstMessageRecordKey()); m;
         m = messages.value(m->NextMessageRecordKey())) {
        last = std::max(last, m->UnixTime() + double(m->SelectVersion()));
        ++n;
    }
    return n + qint64(last > 0);
}

void printFigure(const char* name, double seconds, double bare, qint64 messages)
{
    std::printf("{\"figure\": \"%s\", \"seconds\": %.6f, \"bare_seconds\": %.6f, \"ratio\": %.2f, \"messages\": %lld}\n",
                name, seconds, bare, bare > 0 ? seconds / bare : 0.0, messages);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv, {}, {"--runs"});
    const int runs = int(args.number("--runs", 5));
    const QStringList files = args.positional();
    if (!args.ok() || files.isEmpty() || files.size() > 2 || runs < 1) {
        std::fprintf(stderr, "usage: wizard_select DB [ADDRESSBOOK] [--runs N]\n");
        return 2;
    }
    for (const QString& f : files) {
        if (!QFileInfo(f).isFile()) {
            std::fprintf(stderr, "cannot open %s: no such file\n", qPrintable(f));
            return 2;
        }
    }
    BenchRoles roles;
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "1");

    SMSMessageManager store;
    store.setFMessageDBPath(QFileInfo(files.at(0)).absoluteFilePath());
    if (files.size() > 1) {
        store.setFAddressBookDBPath(QFileInfo(files.at(1)).absoluteFilePath());
        store.readAddressBook(1, 6, ProgressNotifyNone);
    }
    store.setMessageReadModeVersion(0);
    if (!store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone))
        return readFailed(store);
    store.setDataLoadedNormalMessage(true);
    const MessageRecordDictionary& messages = store.GetMessageRecordList(MessageDBTypeNormal);

    // Step 2's order: the sorted list.
    QList<TMessageIndexRecordPtr> chosen;
    QList<int> rows;
    TMessageIndexRecordPtr largest;
    for (const MessageIndexSortEntry& e : store.GetMessageIndexListSort(MessageDBTypeNormal).value_or(MessageIndexSortList{})) {
        rows << int(chosen.size());
        chosen << e.MessageIndexRecord;
        if (!largest || e.MessageIndexRecord->GetMessageCounts(MessageTypeMaskAll) >
                            largest->GetMessageCounts(MessageTypeMaskAll))
            largest = e.MessageIndexRecord;
    }
    if (chosen.isEmpty()) {
        std::fprintf(stderr, "no conversation was read\n");
        return 1;
    }

    Step3ContactsModel contacts;
    Step3DaysModel days;
    Step3MessagesModel list;
    Step3Selection step3(contacts, days, list, nullptr);
    const Step3Facts facts{.type = SaveFileTXT, .source = MessageSourceiOSSMS, .messages = &messages};
    qint64 sink = 0;

    // Entering: every conversation's counts, the first one's days and messages.
    const double bareEnter = fastest(runs, {}, [&] {
        for (const TMessageIndexRecordPtr& c : chosen)
            sink += qint64(c->GetMessageCounts(MessageTypeMaskAll));
        sink += walkConversation(*chosen.first(), messages);
    });
    const double enter = fastest(runs, {}, [&] { step3.enter(facts, chosen, rows); });
    printFigure("enter", enter, bareEnter, qint64(list.rowCount()));

    // The largest conversation's days: Deselect All, then Select All.
    const int largestRow = int(chosen.indexOf(largest));
    const double bareDays = fastest(runs, {}, [&] { sink += walkConversation(*largest, messages); });
    const auto onLargest = [&] {
        step3.enter(facts, chosen, rows);
        step3.contactsClick(largestRow);
    };
    const double deselect = fastest(runs, onLargest, [&] { step3.daysSelectAllClick(); });
    printFigure("days_deselect", deselect, bareDays, qint64(list.rowCount()));
    const double select = fastest(runs, [&] {
        onLargest();
        step3.daysSelectAllClick();
    }, [&] { step3.daysSelectAllClick(); });
    printFigure("days_select", select, bareDays, qint64(list.rowCount()));
    return sink < 0 ? 1 : 0;
}
