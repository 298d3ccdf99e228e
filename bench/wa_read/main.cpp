// Reading speed of the WhatsApp store on a large chat database (see bench/wa_gen):
//
//   wa_read CHATSTORAGE [CONTACTS] [--runs N]
//                          time and peak memory of reading the contacts and the chat
//                          database in the store's order, against the sqlite3 tool scanning
//                          the same message rows with the same joins (session, group member,
//                          media item, receipt); each time the fastest of N runs (3)
//   wa_read CHATSTORAGE [CONTACTS] --dump
//                          one JSON object per message and nothing else
//   wa_read CHATSTORAGE [CONTACTS] --recover [--dump]
//                          the read, then carve the same untouched file and file the deleted
//                          messages as the recovery job does; prints the times and counts
//                          (and checks that no live message was carved and that the file is
//                          byte-identical), or with --dump the normal and deleted lists
//
// A read that SQLite stopped on damage prints the read report to the standard error and
// ends with status 3 (its output stands: the rows it could read).
// Each measured read runs in a process of its own so that its peak memory is its own.
#include "../bench_reads.h"
#include "../bench_roles.h"
#include "model/read_report.h"
#include "platform/notification_center.h"
#include "readers/chat/whatsapp_message_manager.h"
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

// The message rows with the joins the reader resolves, in its order.
const char* const kScanSql =
    "SELECT m.*, s.ZCONTACTJID, s.ZPARTNERNAME, s.ZSESSIONTYPE, g.ZMEMBERJID, g.ZCONTACTNAME, g.ZFIRSTNAME, "
    "i.ZTITLE, i.ZVCARDNAME, i.ZVCARDSTRING, i.ZLATITUDE, i.ZLONGITUDE, i.ZFILESIZE, i.ZMEDIALOCALPATH, "
    "i.ZMETADATA, r.ZRECEIPTINFO FROM ZWAMESSAGE m LEFT JOIN ZWACHATSESSION s ON s.Z_PK=m.ZCHATSESSION "
    "LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK=m.ZGROUPMEMBER LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK=m.ZMEDIAITEM "
    "LEFT JOIN ZWAMESSAGEINFO r ON r.ZMESSAGE=m.Z_PK ORDER BY m.ZCHATSESSION, m.ZSORT;";

bool read(WhatsappMessageManager& store, const QString& db, const QString& contacts)
{
    store.clear();
    if (!contacts.isEmpty()) {
        store.setFAddressBookDBPath(contacts);
        if (QFileInfo(contacts).fileName() == QLatin1String("ContactsV2.sqlite"))
            store.readAddressBookV2(2, 20, ProgressNotifyNone);
        else
            store.readAddressBook(2, 20, ProgressNotifyNone);
    }
    store.setFMessageDBPath(db);
    const bool ok = store.readSMSDBiOS(3, 40, ProgressNotifyNone, true);
    store.setDataLoadedNormalMessage(ok);
    return ok;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One measured read in this process: prints "seconds peak-kilobytes messages conversations ok".
int runPhase(const QString& db, const QString& contacts)
{
    WhatsappMessageManager store;
    QElapsedTimer timer;
    timer.start();
    const bool ok = read(store, db, contacts);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.3f %ld %lld %lld %d\n", seconds, peakKilobytes(), qint64(store.GetMessageRecordList(0).size()),
                qint64(store.GetMessageIndexList(0).size()), ok);
    if (!ok)
        return readFailed(store);
    return reportComplete(store) ? 0 : kDamaged;
}

int runRecover(const QString& db, const QString& contacts, bool dump)
{
    const QByteArray before = fileBytes(db);
    const QByteArray beforeContacts = contacts.isEmpty() ? QByteArray() : fileBytes(contacts);
    WhatsappMessageManager store;
    QElapsedTimer timer;
    timer.start();
    if (!read(store, db, contacts))
        return readFailed(store);
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    {
        SqliteDb conn = SqliteDb::openReadOnly(db);
        store.readLiveMessageIdentities(conn);
    }
    auto& center = NotificationCenter::defaultCenter();
    int owner = 0;
    qint64 posted = 0;
    center.addObserver(&owner, recovery::kDeletedSqliteRecordsNotification, [&](const QVariant& object) {
        ++posted;
        store.DealWithSqliteJson(object.toString());
    });
    uint64_t counter = 0;
    const recovery::CarveError error = recovery::carveSqliteFile(db.toStdString(), [&](const recovery::CarvedRow& row) {
        const std::string json = recovery::carvedRowJson(row, counter);
        center.post(recovery::kDeletedSqliteRecordsNotification, QString::fromUtf8(json.data(), qsizetype(json.size())));
    });
    center.removeObserver(&owner);
    store.ProcessDeletedMessageRecords();
    store.setDataLoadedDeletedMessage(true);
    const double recoverSeconds = timer.nsecsElapsed() / 1e9;
    if (error) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    // Live messages among the carved: the same stanza id, or the same row id of a whole cell.
    QSet<QString> liveStanzas;
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeNormal))
        liveStanzas.insert(m->GetAdditionalInfo("StanzaID", QString()).toString());
    qint64 live = 0;
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeDeleted)) {
        const QString stanza = m->GetAdditionalInfo("StanzaID", QString()).toString();
        if ((!stanza.isEmpty() && liveStanzas.contains(stanza))
            || (m->DBTypeDetail() == MessageDBTypeDetailUnallocated
                && store.GetMessageRecordList(0).contains(QStringLiteral("1-%1-0").arg(m->ROWID()))))
            ++live;
    }
    const bool untouched = fileBytes(db) == before && (contacts.isEmpty() || fileBytes(contacts) == beforeContacts);
    if (dump) {
        dumpList(store, MessageDBTypeNormal);
        dumpList(store, MessageDBTypeDeleted);
    } else {
        std::printf("read:                        %8.3f s  (%lld message records)\n", readSeconds,
                    qint64(store.GetMessageRecordList(MessageDBTypeNormal).size()));
        std::printf("carve and file:              %8.3f s  (%lld rows posted, %lld deleted messages in %lld "
                    "conversations)\n",
                    recoverSeconds, posted, qint64(store.GetMessageRecordList(MessageDBTypeDeleted).size()),
                    qint64(std::count_if(store.GetMessageIndexList(1).begin(), store.GetMessageIndexList(1).end(),
                                         [](const TMessageIndexRecordPtr& c) { return !c->FirstMessageRecordKey().isEmpty(); })));
        std::printf("live messages among carved:  %8lld\n", live);
        std::printf("files byte-identical:        %8s\n", untouched ? "yes" : "NO");
    }
    if (live != 0 || !untouched)
        return 1;
    return reportComplete(store) ? 0 : kDamaged;
}

QStringList childPhase(const QString& db, const QString& contacts)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--phase", db, contacts});
    child.waitForFinished(-1);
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
    bench::BenchRoles roles; // no progress, nothing selected
    QStringList args = app.arguments().mid(1);
    const bool phase = args.removeAll("--phase") > 0;
    const bool dump = args.removeAll("--dump") > 0;
    const bool recover = args.removeAll("--recover") > 0;
    int runs = 3;
    const qsizetype runsAt = args.indexOf("--runs");
    if (runsAt >= 0) {
        runs = runsAt + 1 < args.size() ? args.at(runsAt + 1).toInt() : 0;
        args.remove(runsAt, std::min<qsizetype>(2, args.size() - runsAt));
    }
    const bool unknownOption = std::any_of(args.begin(), args.end(), [](const QString& a) { return a.startsWith('-'); });
    if (args.isEmpty() || args.size() > 2 || unknownOption || runs < 1) {
        std::fprintf(stderr, "usage: wa_read CHATSTORAGE [CONTACTS] [--runs N] [--dump] [--recover [--dump]]\n");
        return 2;
    }
    const QString db = QFileInfo(args.at(0)).absoluteFilePath();
    const QString contacts = args.size() > 1 && !args.at(1).isEmpty() ? QFileInfo(args.at(1)).absoluteFilePath() : QString();
    for (const QString& file : {db, contacts}) {
        if (!file.isEmpty() && !QFileInfo(file).isFile()) {
            std::fprintf(stderr, "cannot open %s: no such file\n", qPrintable(file));
            std::fprintf(stderr, "usage: wa_read CHATSTORAGE [CONTACTS] [--runs N] [--dump] [--recover [--dump]]\n");
            return 2;
        }
    }
    if (phase)
        return runPhase(db, contacts);
    if (recover)
        return runRecover(db, contacts, dump);
    if (dump) {
        const QByteArray before = fileBytes(db);
        WhatsappMessageManager store;
        if (!read(store, db, contacts))
            return readFailed(store);
        dumpList(store, MessageDBTypeNormal);
        if (fileBytes(db) != before)
            return 1;
        return reportComplete(store) ? 0 : kDamaged;
    }

    QStringList best;
    double scan = -1;
    for (int run = 0; run < runs; ++run) {
        const QStringList r = childPhase(db, contacts);
        const double sc = sqliteScanSeconds(db);
        if (r.size() < 5 || r[4] != "1") {
            std::fprintf(stderr, "a read failed\n");
            return 1;
        }
        if (best.isEmpty() || r[0].toDouble() < best[0].toDouble())
            best = r;
        if (sc >= 0 && (scan < 0 || sc < scan))
            scan = sc;
    }
    const double seconds = best[0].toDouble();
    std::printf("contacts and chat database:  %8.3f s  peak %7.1f MB  (%s message records, %s conversations)\n",
                seconds, best[1].toDouble() / 1024, qPrintable(best[2]), qPrintable(best[3]));
    if (scan >= 0) {
        std::printf("sqlite3 scan, same joins:    %8.3f s\n", scan);
        std::printf("read / sqlite3 scan:         %8.2f  (target at most 3)\n", seconds / scan);
    } else {
        std::printf("sqlite3 scan:                not available\n");
    }
    return 0;
}
