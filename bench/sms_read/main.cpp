// Reading speed of the SMS store on a large phone database (see bench/sms_gen):
//
//   sms_read DB [ADDRESSBOOK] [--runs N]    times and peak memory of read mode 0, of the
//                                           read mode 1 list and of opening the largest
//                                           conversation, against the sqlite3 tool scanning
//                                           the same message rows with the same joins; each
//                                           time the fastest of N runs (3)
//   sms_read DB [ADDRESSBOOK] --dump [--mode 1]
//                                           one JSON object per message and nothing else
//   sms_read DB [ADDRESSBOOK] --recover [--dump]
//                                           read mode 0, then carve the same untouched file
//                                           and assemble the deleted messages as the
//                                           recovery job does; prints the times and counts
//                                           (and checks that no live message was carved),
//                                           or with --dump the normal and deleted lists
//
// Each measured read runs in a process of its own so that its peak memory is its own.
//
// A read that met a damaged database prints the store's read report (what stopped it, how
// many rows were read before and after, what was skipped) on standard error, and the
// program exits with status 3 (1: a read failed; 2: wrong usage).
#include "../bench_args.h"
#include "../bench_reads.h"
#include "../bench_roles.h"
#include "model/common_controller.h"
#include "platform/notification_center.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

using namespace velmor;
using namespace velmor::bench;

namespace {

// The message rows with the joins the one-pass read resolves: chat, handle, attachments.
const char* const kScanSql =
    "SELECT m.*, j.chat_id, c.chat_identifier, c.display_name, h.id, a.attachment_ids FROM message m "
    "LEFT JOIN chat_message_join j ON j.message_id=m.ROWID LEFT JOIN chat c ON c.ROWID=j.chat_id "
    "LEFT JOIN handle h ON h.ROWID=m.handle_id LEFT JOIN (SELECT message_id, group_concat(attachment_id) AS "
    "attachment_ids FROM message_attachment_join GROUP BY message_id) a ON a.message_id=m.ROWID ORDER BY m.date;";

void prepareStore(SMSMessageManager& store, const QString& db, const QString& addressBook, unsigned mode)
{
    store.clear();
    store.setFMessageDBPath(db);
    store.setFAddressBookDBPath(addressBook);
    store.setMessageReadModeVersion(mode);
    if (!addressBook.isEmpty())
        store.readAddressBook(1, 6, ProgressNotifyNone);
}

// One measured read in this process: prints "seconds peak-kilobytes [more]".
int runPhase(const QString& phase, const QString& db, const QString& addressBook)
{
    SMSMessageManager store;
    QElapsedTimer timer;
    if (phase == "mode0") {
        timer.start();
        prepareStore(store, db, addressBook, 0);
        const bool ok = store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.3f %ld %lld %lld %d\n", seconds, peakKilobytes(),
                    qint64(store.GetMessageRecordList(0).size() + store.GetMessageRecordList(1).size()),
                    qint64(store.GetMessageIndexList(0).size()), ok);
        if (!ok)
            return readFailed(store);
        return reportComplete(store) ? 0 : kDamaged;
    }
    timer.start();
    prepareStore(store, db, addressBook, 1);
    const bool ok = store.readSMSDB_mrmv2_Index(2, 94, ProgressNotifyNone);
    const double listSeconds = timer.nsecsElapsed() / 1e9;
    const long listPeak = peakKilobytes();
    const TMessageIndexRecordPtr largest = largestConversation(store, db);
    timer.restart();
    const bool opened = largest && store.readSMSDB_mrmv2_Message(largest, 1, 50, ProgressNotifyNone);
    const double openSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.3f %ld %.3f %ld %lld %lld %d\n", listSeconds, listPeak, openSeconds, peakKilobytes(),
                qint64(store.GetMessageIndexList(0).size()), qint64(store.GetMessageRecordList(0).size()),
                ok && opened);
    if (!ok || !opened)
        return readFailed(store);
    return reportComplete(store) ? 0 : kDamaged;
}

int runDump(const QString& db, const QString& addressBook, unsigned mode)
{
    SMSMessageManager store;
    prepareStore(store, db, addressBook, mode);
    if (mode == 0) {
        if (!store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone)) {
            return readFailed(store);
        }
        store.setDataLoadedNormalMessage(true);
        store.setDataLoadedDeletedMessage(true);
        dumpList(store, MessageDBTypeNormal);
        dumpList(store, MessageDBTypeDeleted);
        return reportComplete(store) ? 0 : kDamaged;
    }
    if (!store.readSMSDB_mrmv2_Index(2, 94, ProgressNotifyNone)) {
        return readFailed(store);
    }
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(MessageDBTypeNormal)) {
        if (c->ReadMessageStatus() == 1 && !store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyNone)) {
            return readFailed(store);
        }
    }
    store.setDataLoadedNormalMessage(true);
    dumpList(store, MessageDBTypeNormal);
    return reportComplete(store) ? 0 : kDamaged;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Read mode 0, then the deleted-record recovery on the same file: every carved row is
// posted as "observerDeletedSqliteRecords" and handed to the store, which files the
// accepted messages afterwards. The carving is getSqliteRecords' without its progress and
// diagnostic lines, so that --dump output stays JSON lines only.
int runRecover(const QString& db, const QString& addressBook, bool dump)
{
    SMSMessageManager store;
    prepareStore(store, db, addressBook, 0);
    QElapsedTimer timer;
    timer.start();
    if (!store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone)) {
        return readFailed(store);
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    store.readLiveMessageIdentities(SMSMessageManager::sqliteOpen(db));

    const QByteArray before = fileBytes(db);
    auto& center = NotificationCenter::defaultCenter();
    int owner = 0;
    qint64 posted = 0, intakeNanoseconds = 0;
    QElapsedTimer intake;
    center.addObserver(&owner, recovery::kDeletedSqliteRecordsNotification, [&](const QVariant& object) {
        ++posted;
        intake.start();
        store.DealWithSqliteJson(object.toString());
        intakeNanoseconds += intake.nsecsElapsed();
    });
    uint64_t counter = 0;
    const recovery::CarveError error = recovery::carveSqliteFile(db.toStdString(), [&](const recovery::CarvedRow& row) {
        const std::string json = recovery::carvedRowJson(row, counter);
        center.post(recovery::kDeletedSqliteRecordsNotification, QString::fromUtf8(json.data(), qsizetype(json.size())));
    });
    center.removeObserver(&owner);
    const double carveSeconds = timer.nsecsElapsed() / 1e9;
    store.ProcessDeletedMessageRecords();
    store.setDataLoadedNormalMessage(true);
    store.setDataLoadedDeletedMessage(true);
    const double recoverSeconds = timer.nsecsElapsed() / 1e9;
    if (error) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }

    qint64 carved = 0, live = 0;
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeDeleted)) {
        if (m->DBTypeDetail() != MessageDBTypeDetailFreeBlock && m->DBTypeDetail() != MessageDBTypeDetailUnallocated)
            continue;
        ++carved;
        if (store.LiveMessageGUIDs().contains(m->GUID())
            || (m->DBTypeDetail() == MessageDBTypeDetailUnallocated && store.LiveMessageRowIDs().contains(m->ROWID())))
            ++live;
    }
    const bool untouched = fileBytes(db) == before;
    if (dump) {
        dumpList(store, MessageDBTypeNormal);
        dumpList(store, MessageDBTypeDeleted);
    } else {
        std::printf("read mode 0:                 %8.3f s  (%lld message records)\n", readSeconds,
                    qint64(store.GetMessageRecordList(MessageDBTypeNormal).size()));
        std::printf("carve, rows to the store:    %8.3f s  (%lld rows posted, %lld carved messages)\n", carveSeconds,
                    posted, carved);
        std::printf("  of which the store's intake: %8.3f s\n", intakeNanoseconds / 1e9);
        std::printf("carve + assembly:            %8.3f s  (%lld conversations of deleted messages)\n",
                    recoverSeconds, qint64(store.GetMessageIndexList(MessageDBTypeDeleted).size()));
        std::printf("live messages among carved:  %8lld\n", live);
        std::printf("file byte-identical:         %8s\n", untouched ? "yes" : "NO");
    }
    if (live != 0 || !untouched)
        return 1;
    return reportComplete(store) ? 0 : kDamaged;
}

// Runs this program on one phase and answers its output fields; *status is its exit status.
QStringList childPhase(const QString& phase, const QString& db, const QString& addressBook, int* status)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--phase", phase, db, addressBook});
    child.waitForFinished(-1);
    *status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(' ');
}

double sqliteScanSeconds(const QString& db)
{
    const QString tool = QStandardPaths::findExecutable("sqlite3");
    if (tool.isEmpty())
        return -1;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(tool, {"-readonly", db, QString::fromLatin1(kScanSql)});
    p.waitForFinished(-1);
    return p.exitCode() == 0 ? timer.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchArgs options(argc, argv, {"--dump", "--recover"}, {"--phase", "--mode", "--runs"});
    const QStringList& args = options.positional();
    const QString phase = options.value("--phase");
    const bool dump = options.has("--dump");
    const bool recover = options.has("--recover");
    const unsigned mode = options.value("--mode", "0").toUInt();
    const int runs = int(options.number("--runs", 3));
    if (!options.ok() || args.isEmpty() || args.size() > 2 || mode > 1 || runs < 1) {
        std::fprintf(stderr, "usage: sms_read DB [ADDRESSBOOK] [--runs N] [--dump [--mode 1]] [--recover [--dump]]\n");
        return 2;
    }
    const QString db = QFileInfo(args.at(0)).absoluteFilePath();
    const QString addressBook = args.size() > 1 && !args.at(1).isEmpty() ? QFileInfo(args.at(1)).absoluteFilePath() : QString();
    for (const QString& file : {db, addressBook}) {
        if (!file.isEmpty() && !QFileInfo(file).isFile()) {
            std::fprintf(stderr, "cannot open %s: no such file\n", qPrintable(file));
            return 2;
        }
    }
    bench::BenchRoles roles;
    // One conversation per contact, as the application starts.
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "1");

    if (!phase.isEmpty())
        return runPhase(phase, db, addressBook);
    if (recover)
        return runRecover(db, addressBook, dump);
    if (dump)
        return runDump(db, addressBook, mode);

    // Each measurement is the fastest of a few runs, so that a busy machine disturbs the
    // figures less; the runs alternate between the three.
    QStringList zero, one;
    double scan = -1;
    for (int run = 0; run < runs; ++run) {
        int zeroStatus = 0, oneStatus = 0;
        const QStringList z = childPhase("mode0", db, addressBook, &zeroStatus);
        const QStringList o = childPhase("mode1", db, addressBook, &oneStatus);
        if (zeroStatus == kDamaged || oneStatus == kDamaged)
            return kDamaged; // the child printed the report; no figures from a damaged database
        const double sc = sqliteScanSeconds(db);
        if (z.size() < 5 || o.size() < 7 || zeroStatus != 0 || oneStatus != 0) {
            std::fprintf(stderr, "a read failed\n");
            return 1;
        }
        if (zero.isEmpty() || z[0].toDouble() < zero[0].toDouble())
            zero = z;
        if (one.isEmpty() || o[0].toDouble() < one[0].toDouble())
            one = o;
        if (sc >= 0 && (scan < 0 || sc < scan))
            scan = sc;
    }
    const double mode0 = zero[0].toDouble();
    const double list = one[0].toDouble();
    std::printf("read mode 0 (one pass):      %8.3f s  peak %7.1f MB  (%s message records, %s conversations)\n", mode0,
                zero[1].toDouble() / 1024, qPrintable(zero[2]), qPrintable(zero[3]));
    std::printf("read mode 1 (list):          %8.3f s  peak %7.1f MB  (%s conversations)\n", list,
                one[1].toDouble() / 1024, qPrintable(one[4]));
    std::printf("read mode 1 (largest open):  %8.3f s  peak %7.1f MB  (%s message records)\n", one[2].toDouble(),
                one[3].toDouble() / 1024, qPrintable(one[5]));
    if (scan >= 0) {
        std::printf("sqlite3 scan, same joins:    %8.3f s\n", scan);
        std::printf("mode 0 / sqlite3 scan:       %8.2f  (target at most 1.5)\n", mode0 / scan);
    } else {
        std::printf("sqlite3 scan:                not available\n");
    }
    std::printf("mode 1 list / mode 0:        %8.3f  (target under 0.1)\n", list / mode0);
    return 0;
}
