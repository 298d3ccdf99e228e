// The main road end to end, on the real window: the application's objects are built as
// the executable builds them (same start-up, data folder and system backup folder from
// HOME / XDG_DATA_HOME); then every backup and archive row of the history list (or the
// rows named with --row) is clicked as a user clicks it, the password prompt answered
// when it appears, and the event loop run (never a sleep) until the job's finish ran.
//
//   ui_walk [--row KEY]... [--password PW] [--shots DIR] [--bench] [--search TEXT] [--deleted]
//           [--source whatsapp|business]
//   ui_walk --import-facebook PATH... [--bench] [--shots DIR]
//   ui_walk --save txt|pdf|attachments|vmsb DIR [--row KEY] [--conversation NAME]
//           [--source whatsapp|business] [--deleted] [--password PW] [--shots DIR] [--bench]
//           [--close-while-saving]
//   ui_walk --open ARCHIVE [--source sms|whatsapp|business|messenger] [--again] [--shots DIR]
//           [--save txt|pdf|attachments|vmsb DIR [--deleted] [--close-while-saving]]
//
// One JSON line per row:
//   {"row": KEY, "conversations": N, "names": [...], "ms": click to list shown}
// then, opening each conversation in list order:
//   {"row": KEY, "conversation": NAME, "rows": N, "bubbles": N, "infos": N, "ms": click to bubbles shown}
// With --bench only the largest conversation is opened, and the bare figures are measured
// in the same run, each in a process of its own (the extraction plus the list read, the
// open of the largest conversation, the peak memory of a read of everything):
//   {"bench": "list" | "largest", "ms": ..., "bare_ms": ..., "peak_mb": ..., "bare_peak_mb": ...}
// --shots DIR saves a PNG of the window after each step, and of each error alert ("alert")
// before the walk closes it.
// --search TEXT searches each row's list through the search panel instead of opening its
// conversations (contacts, then message text; the first message hit is opened):
//   {"row": KEY, "search": TEXT, "hits": message hits, "contacts": contact hits, "first": NAME | null}
// --deleted: after each row's normal list (its conversations are not opened), every source
// it shows is switched to its deleted list as a user does (the source button, the deleted
// segment, Start when the note asks for it) and the deleted list and its conversations are
// printed as the normal ones, each line with "deleted": true. With --bench the deleted
// conversations are not opened; a backup row's recovery (Start, or the switch when no Start
// is asked, to the deleted list shown) is set beside bench/sms_read --recover (its read of
// everything plus carving and assembly) on the same working copies in the same run, each
// the fastest of three runs taken in turns (the row clicked again for each; the lines of
// the first run only are printed):
//   {"bench": "deleted", "ms": ..., "bare_ms": ..., "ratio": ms / bare_ms}
// The figure's database: bench/sms_gen OUT --delete-every 3, then
// make_test_backup BACKUP x --plain --sms-db OUT/sms.db --address-book OUT/AddressBook.sqlitedb.
// --source whatsapp|business: after each row's list the source's button is clicked as a
// user does, and that source's list (each line with "source") and conversations are walked
// instead of the first list's (with --deleted, that source's deleted list only). With --bench
// only the conversation with the most messages is opened, and beside it, in the same run:
// the bare extraction of the source's files out of the backup (a process of its own) and
// bench/wa_read's read of the copies the window read (its fastest of three, each in a
// process of its own):
//   {"bench": "wa-list", "ms": button click to list shown, "bare_ms": extraction + read, ...}
//   {"bench": "wa-largest", "ms": click to bubbles shown, "bare_ms": read, ...}
// each with "peak_mb" (this walk's) and "bare_peak_mb" (wa_read's). The figures' backup:
// bench/wa_gen OUT --largest 32000, then make_test_backup BACKUP x --plain --whatsapp-db OUT.
//
// --save walks the save wizard on the first backup or archive row (or the row named): the
// row's list is read, the conversation named is opened (without --conversation the list
// stays shown, so every conversation is chosen), then the Save segment under the list opens
// the wizard, the type's row, Next, the source's cell in step 2 with --source (its list read
// by the wizard when the window has not read it), Next (not for an archive) and Save are clicked, the
// chooser answers DIR and the walk runs until the save's finish:
//   {"row": KEY, "save": TYPE, "written": [paths], "ms": Save click to finish}
// With --bench the wizard's figures come first (the fastest of three where repeated):
//   {"bench": "wizard-step2-list", "ms": Next click to the list shown, "goal_ms": 300}
//   {"bench": "wizard-step3-enter", "ms": ..., "bare_ms": ..., "ratio": ...}
//   {"bench": "wizard-days-toggle", "ms": Deselect All + Select All of the days of the
//    largest conversation, "bare_ms": ..., "ratio": ...}
// the bare figures walking the same records in the same run (each chosen conversation's
// count, the shown conversation's days and its messages along NextMessageRecordKey).
// With --deleted, deleted reading is turned on in the options panel first; in step 2 the
// deleted list's Start is clicked, the walk waits for the deleted list and chooses it whole
// (its Select All), and the save takes the deleted conversations:
//   {"row": KEY, "save": TYPE, "deleted_conversations": N}
// --shots saves the wizard's window at each step as well, and the alert the save's finish
// shows (it is closed at once; its text is in the line as "alerts").
// --close-while-saving: once the first output file is being written (an entry the save
// makes appears in DIR, a hidden temporary file included), the main window is closed as the
// window manager closes it, and the event loop runs as the executable's does until the
// application's quit ends it; the one line printed, instead of the save's, is
//   {"closed": true, "row": KEY, "save": TYPE, "ms": close to the event loop's end,
//    "first": the entry seen, "stopped": the job saw the stop, "jobs_running": false,
//    "window_visible": false, "partial": [entries the job left unfinished], "kept": [files
//    finished before the close]}
// and the walk ends there (status 1 when the loop did not end within 60 s, a job outlived
// it or something partial was left). After --import-facebook PATH...,
// --save walks the wizard on the Facebook row the import left shown.
//
// --open ARCHIVE opens the archive as File > Open does (the chooser answers it), then
// clicks its history row, then the button of --source, and with --again that button a
// second time; a list line follows each step, with "step" ("open", "row", "source",
// "again") and "reread": whether the archive was unpacked or its source read again for
// it (its working files rewritten, or the shown store's conversations replaced). Then the
// last list's conversations are opened as in the other walks. With --save, the wizard is
// then walked on the archive's row as after --import-facebook, and its line follows. A read
// of a damaged archive lists what it read with the alert in its line as "alerts", and the
// walk goes on (the other walks print the alert as an error line and stop); a read that
// listed nothing with an alert (an archive the data folder could not take) ends the walk
// after its line, with the status 1.
//
// --bound SECONDS: how long the walk waits for each job (120 s by default; decimals allowed).
//
// SIGTERM, SIGHUP and SIGINT quit the application as the executable's do; the walk then ends
// with an error line once the quit's wait for the jobs has ended.
//
// Exit status: 0; 1 when a job did not finish within the bound, an error alert appeared, a
// password was refused or the walk was ended by a signal; 2 wrong usage.
#include "../bench_reads.h"
#include "../bench_roles.h"
#include "save_walk.h"
#include "app/application.h"
#include "app/end_signals.h"
#include "backup/history_model_itunes.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/search_list_view.h"
#include "ui/cells/message_cell_info.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

using namespace velmor;

namespace {

// How long the walk waits for a job (--bound): a job that takes longer fails the walk.
qint64 g_jobBoundMs = 120000;

// "within 120 s", as the error lines say it.
QString withinBound()
{
    return QStringLiteral("within %1 s").arg(double(g_jobBoundMs) / 1000);
}

double peakMegabytes()
{
    return bench::peakKilobytes() / 1024.0;
}

void printLine(const QJsonObject& o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// ---- the bare figures, each run in a child process of its own

// The backup in backupFolder as the history lists it, catalogued by catalogue; null when
// the folder is not a backup.
BackupRecordPtr catalogueBackup(historyModeliTunes& catalogue, const QString& backupFolder)
{
    catalogue.systemBackupFolder = QFileInfo(backupFolder).absolutePath();
    const QString folder = backupFolder.endsWith('/') ? backupFolder : backupFolder + '/';
    catalogue.readiTunesBackup(folder, QStringLiteral("0"));
    return catalogue.backup(folder);
}

// "whatsapp" / "business": the source's files copied out of the backup as its reading job
// copies them (media included) into dataFolder, where they stay for wa_read; prints
// "extract_ms".
int bareWhatsAppExtraction(bool business, const QString& dataFolder, const QString& backupFolder)
{
    bench::BenchRoles roles(dataFolder + '/', HistoryIndexCellBackup);
    historyModeliTunes catalogue;
    const BackupRecordPtr record = catalogueBackup(catalogue, backupFolder);
    if (!record)
        return 1;
    QElapsedTimer timer;
    timer.start();
    historyModeliTunes::readiTunesBackupManifestFile(*record);
    const bool ok = business ? catalogue.extractFileWABusiness(*record, 1, 40, ProgressNotifyNone, false)
                             : catalogue.extractFileWhatsapp(*record, 1, 40, ProgressNotifyNone, false);
    std::printf("%.1f\n", timer.nsecsElapsed() / 1e6);
    return ok ? 0 : 1;
}

// The chat database and contacts the extraction left below a data folder, in either layout.
struct WhatsAppCopies {
    QString chats, contacts;
};

WhatsAppCopies whatsAppCopiesBelow(const QString& dataFolder)
{
    WhatsAppCopies found;
    QDirIterator it(dataFolder, {QStringLiteral("ChatStorage.sqlite"), QStringLiteral("ContactsV2.sqlite"),
                                 QStringLiteral("Contacts.sqlite")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == QLatin1String("ChatStorage.sqlite"))
            found.chats = path;
        else if (found.contacts.isEmpty() || it.fileName() == QLatin1String("ContactsV2.sqlite"))
            found.contacts = path;
    }
    return found;
}

// bench/wa_read's measured read (beside this program) of a chat database and its contacts,
// the fastest of three, each in a process of its own: {milliseconds, peak megabytes}, or
// {-1, -1} when it failed.
QPair<double, double> waReadFigures(const QString& chats, const QString& contacts)
{
    QPair<double, double> best{-1, -1};
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/wa_read"),
                {QStringLiteral("--phase"), chats, contacts});
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {-1, -1};
        // "seconds peak-kilobytes messages conversations ok"
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(' ');
        if (f.size() < 5 || f[4] != QLatin1String("1"))
            return {-1, -1};
        const double ms = f[0].toDouble() * 1000, mb = f[1].toDouble() / 1024;
        if (best.first < 0 || ms < best.first)
            best.first = ms;
        if (best.second < 0 || mb < best.second)
            best.second = mb;
    }
    return best;
}

// "list": extraction out of the backup plus the list read, then the open of the largest
// conversation; prints "list_ms largest_ms largest_name". "mode0": extraction, then a
// read of everything; prints "peak_mb".
int barePhase(const QString& phase, const QString& backupFolder, const QString& keepIn)
{
    if (phase == QLatin1String("whatsapp") || phase == QLatin1String("business"))
        return keepIn.isEmpty() ? 2 : bareWhatsAppExtraction(phase == QLatin1String("business"), keepIn, backupFolder);
    QTemporaryDir data;
    bench::BenchRoles roles(data.path() + '/', HistoryIndexCellBackup);
    historyModeliTunes catalogue;
    const BackupRecordPtr record = catalogueBackup(catalogue, backupFolder);
    if (!record)
        return 1;
    QElapsedTimer timer;
    timer.start();
    historyModeliTunes::readiTunesBackupManifestFile(*record);
    if (!catalogue.extractFileSMS(*record, 1, 30, ProgressNotifyNone))
        return 1;
    SMSMessageManager store;
    store.setFMessageDBPath(data.path() + "/su.bws");
    store.setFAddressBookDBPath(data.path() + "/au.bws");
    store.setFAddressBookImagesDBPath(data.path() + "/iu.bws");
    store.readAddressBook(2, 6, ProgressNotifyNone);
    store.readAddressBookImages(3, 2, ProgressNotifyNone);
    if (phase == QLatin1String("mode0")) {
        store.setMessageReadModeVersion(0);
        const bool ok = store.readSMSDB_mrmv1(4, 62, ProgressNotifyNone);
        std::printf("%.1f\n", peakMegabytes());
        return ok ? 0 : 1;
    }
    store.setMessageReadModeVersion(1);
    const bool ok = store.readSMSDB_mrmv2_Index(4, 62, ProgressNotifyNone);
    const double listMs = timer.nsecsElapsed() / 1e6;
    const TMessageIndexRecordPtr largest = bench::largestConversation(store, store.FMessageDBPath());
    if (!ok || !largest)
        return 1;
    timer.restart();
    const bool opened = store.readSMSDB_mrmv2_Message(largest, 1, 50, ProgressNotifyNone);
    const double openMs = timer.nsecsElapsed() / 1e6;
    std::printf("%.1f %.1f %s\n", listMs, openMs, largest->GetDisplayName().toUtf8().constData());
    return opened ? 0 : 1;
}

QStringList runChild(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(' ');
}

// bench/sms_read --recover (beside this program) on the working copies a backup's read
// left in the data folder: its read of everything plus the carving and the assembly, in
// milliseconds; -1 when it did not run or printed no figures.
double smsReadRecoverMs(const QString& dataFolder)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sms_read"),
            {dataFolder + QStringLiteral("su.bws"), dataFolder + QStringLiteral("au.bws"), QStringLiteral("--recover")});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    double seconds = 0;
    int found = 0;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        // "read mode 0:   1.234 s (...)" and "carve + assembly:   2.345 s (...)"
        if (line.startsWith(QLatin1String("read mode 0:")) || line.startsWith(QLatin1String("carve + assembly:"))) {
            seconds += line.section(':', 1).trimmed().section(' ', 0, 0).toDouble();
            ++found;
        }
    }
    return found == 2 ? seconds * 1000 : -1;
}

// ---- the walk

// What was asked of one row's walk.
struct RowPlan {
    QString onlyConversation; // open only this conversation (null: every one, in list order)
    QString onlyKey; // open only the conversation of this index record key (null: as above)
    double* listMs = nullptr; // receives click to list shown
    double* conversationMs = nullptr; // receives click to bubbles shown of the last one opened
    double* recoveryMs = nullptr; // (deleted walk) receives the first source's recovery time
    bool openDeleted = true; // (deleted walk) open the deleted conversations
};

// The steps of one history row's walk, each a function of its own so that further steps
// (searching a row, its deleted messages) can be added beside them: openRow (the click
// and the password prompt), reportList, openConversation, backToList.
class Walk {
public:
    explicit Walk(Application& app) : app_(app)
    {
        // Alerts are the application's own message boxes; whichever part shows one, the
        // walk notes it and closes it, also from inside a box's own event loop.
        alertWatch_.setInterval(100);
        QObject::connect(&alertWatch_, &QTimer::timeout, [this] { takeAlerts(); });
        alertWatch_.start();
    }

    QString shots;
    QString password;
    QString search; // non-null: each row's list is searched instead of opening its conversations
    bool deleted = false; // each source's deleted list is walked instead of the normal conversations
    int source = -1; // the source whose button is clicked after the row's list (-1: none)
    bool quiet = false; // no list or conversation lines (a repeated bench run)

    MainWindowController& c() { return app_.controller(); }
    MainWindowView* view() { return c().view(); }
    SSMessageIndexView* list() { return app_.conversationList().list(); }

    void shot(const QString& name) { shotOf(&app_.window(), name); }

    void shotOf(QWidget* window, const QString& name)
    {
        if (shots.isEmpty())
            return;
        QCoreApplication::processEvents();
        window->grab().save(QStringLiteral("%1/%2-%3.png").arg(shots).arg(shotNumber_++, 3, 10, QChar('0')).arg(name));
    }

    // Runs the event loop until done answers true; false after the timeout, or once the
    // application quit under the walk (a signal) and its quit's wait for the jobs ended, as
    // the executable's event loop ends then.
    bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        QTimer wake; // only so that the timeout is seen when nothing else happens
        wake.start(1000);
        QElapsedTimer sinceQuit;
        while (!done()) {
            if (timer.elapsed() > g_jobBoundMs)
                return false;
            if (app_.quitting() && !sinceQuit.isValid())
                sinceQuit.start();
            if (sinceQuit.isValid() && (!app_.jobsRunning() || sinceQuit.elapsed() > Application::kQuitWaitMs))
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // The job of a history click ended: the lock is free and the area shows its result.
    bool readEnded()
    {
        const qint64 type = view()->currentRightViewType();
        return !c().dontClick() &&
               (type == RightViewIndex || type == RightViewLoader || type == RightViewBackupPassword);
    }

    void clickHistoryRow(const QString& key)
    {
        HistoryIndexView* hv = c().historyIndexView();
        const int row = int(c().historyIndexController().historyCellsSort().indexOf(key));
        const QRect r = hv->rectOfRow(row);
        hv->scrollPoint(QPoint(0, qMax(0, r.top() - 10)));
        const QPoint at(r.center().x(), r.center().y() - hv->verticalScrollBar()->value());
        QTest::mouseClick(hv->viewport(), Qt::LeftButton, {}, at);
    }

    void clickConversation(int row)
    {
        const QRectF frame = list()->cellFrameAtRow(row);
        if (auto* area = qobject_cast<QScrollArea*>(list()->parentWidget() ? list()->parentWidget()->parentWidget() : nullptr))
            area->ensureVisible(int(frame.center().x()), int(frame.center().y()), 0, int(frame.height()));
        QTest::mouseClick(list(), Qt::LeftButton, {}, frame.center().toPoint());
    }

    // Types text into a field as a keyboard does: a press and a release per character,
    // each carrying the character as its text (the key code of a Latin-1 letter, else
    // "unknown", as a keyboard layout gives for the letters it has no key of its own for).
    // QTest::keyClicks maps characters to keys itself and knows ASCII only.
    static void typeText(QWidget* field, const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString character = text.mid(i, n);
            i += n - 1;
            const char16_t upper = character.size() == 1 ? character.at(0).toUpper().unicode() : 0;
            const int key = upper > 0x20 && upper < 0xff ? int(upper) : int(Qt::Key_unknown);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, character);
            QApplication::sendEvent(field, &press);
            QApplication::sendEvent(field, &release);
        }
    }

    // Clicks the history row and, for a locked backup, answers the password prompt; runs
    // until the read's finish step ran. *ms receives click (of the row, or of the unlock
    // button) to the read's end. False (and an error line) on a failure.
    bool openRow(const QString& key, double* ms)
    {
        QElapsedTimer timer;
        timer.start();
        clickHistoryRow(key);
        if (!waitUntil([this] { return readEnded(); }))
            return fail(key, QStringLiteral("the read did not finish ") + withinBound());
        if (view()->currentRightViewType() == RightViewBackupPassword) {
            shot(QStringLiteral("password"));
            if (password.isEmpty())
                return fail(key, QStringLiteral("the backup is locked and no --password was given"));
            NeedBackupPasswordView* prompt = view()->myNeedBackupPasswordView();
            prompt->backupPassword()->clear();
            typeText(prompt->backupPassword(), password);
            int checked = -1;
            QMetaObject::Connection check = QObject::connect(&app_.unlockJob(), &BackupUnlockJob::checkFinished,
                                                             [&](bool ok) { checked = ok ? 1 : 0; });
            timer.restart();
            QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
            const bool answered = waitUntil([&] { return checked >= 0; });
            QObject::disconnect(check);
            if (!answered)
                return fail(key, QStringLiteral("the password check did not finish ") + withinBound());
            if (checked == 0) {
                shot(QStringLiteral("password-refused"));
                return fail(key, prompt->backupNotification()->text());
            }
            if (!waitUntil([this] { return readEnded(); }))
                return fail(key, QStringLiteral("the read did not finish ") + withinBound());
        }
        app_.window().repaint();
        if (ms)
            *ms = timer.nsecsElapsed() / 1e6;
        return true;
    }

    // The conversation names the list shows, in its order (none when a notice is shown).
    QStringList listedNames()
    {
        QStringList names;
        if (view()->currentRightViewType() != RightViewIndex)
            return names;
        for (int i = 0; i < list()->numberOfRows(); ++i)
            names << list()->cellAtRow(i)->GetIndexAddress();
        return names;
    }

    // A list or conversation line; those of a deleted list say so.
    void printListLine(QJsonObject o)
    {
        if (quiet)
            return;
        if (onDeletedList_)
            o.insert(QStringLiteral("deleted"), true);
        if (onChosenSource_)
            o.insert(QStringLiteral("source"), source == MessageSourceiOSWABusiness ? "business" : "whatsapp");
        printLine(o);
    }

    // Prints the row's list line; false when an error alert appeared. In the walk of an
    // opened archive the alert of a read that was not complete is the list's own news: it
    // goes into the line as "alerts", and the walk goes on with what was read; a read that
    // listed nothing (an archive the data folder could not take) ends it there.
    bool reportList(const QString& key, double ms)
    {
        const QStringList names = listedNames();
        QJsonObject line{{"row", key},
                         {"conversations", qint64(names.size())},
                         {"names", QJsonArray::fromStringList(names)},
                         {"ms", qRound64(ms * 10) / 10.0}};
        takeAlerts();
        static const QRegularExpression damaged(QStringLiteral("^The messages could not be read completely"));
        const QStringList damage = damageInLine_ ? alerts_.filter(damaged) : QStringList();
        if (!damage.isEmpty()) {
            line.insert(QStringLiteral("alerts"), QJsonArray::fromStringList(damage));
            for (const QString& d : damage)
                alerts_.removeAll(d);
        }
        for (auto it = listExtras_.constBegin(); it != listExtras_.constEnd(); ++it)
            line.insert(it.key(), it.value());
        printListLine(line);
        shot(QStringLiteral("list"));
        return noAlert(key) && (damage.isEmpty() || !names.isEmpty());
    }

    // Clicks the conversation at a row of the list, runs until its bubbles are shown and
    // prints its line. *ms receives click to bubbles shown.
    bool openConversation(const QString& key, int row, double* ms)
    {
        const QString name = list()->cellAtRow(row)->GetIndexAddress();
        bool shown = false;
        QMetaObject::Connection done = QObject::connect(&app_.displayJob(), &ConversationDisplayJob::conversationShown,
                                                        [&](const QString&) { shown = true; });
        QElapsedTimer timer;
        timer.start();
        clickConversation(row);
        const bool finished = waitUntil([&] { return shown && !c().dontClick(); });
        QObject::disconnect(done);
        if (!finished)
            return fail(key, QStringLiteral("the conversation \"%1\" was not shown ").arg(name) + withinBound());
        app_.window().repaint();
        const double cms = timer.nsecsElapsed() / 1e6;
        if (ms)
            *ms = cms;
        int bubbles = 0, infos = 0;
        const auto& rows = app_.conversationView().MessageCellsDictionary();
        for (const MessageCellPtr& cell : rows) {
            // Dates, notices, service changes and events are info rows; the rest are bubbles.
            if (dynamic_cast<const SSMessageCellInfo*>(cell.get()))
                ++infos;
            else
                ++bubbles;
        }
        printListLine({{"row", key},
                       {"conversation", name},
                       {"rows", qint64(rows.size())},
                       {"bubbles", bubbles},
                       {"infos", infos},
                       {"ms", qRound64(cms * 10) / 10.0}});
        shot(QStringLiteral("conversation-%1").arg(row));
        return noAlert(key);
    }

    // The bubble view's back button, and the list shown again.
    bool backToList(const QString& key)
    {
        QTest::mouseClick(view()->bubbleMessagesButton(), Qt::LeftButton, {},
                          view()->bubbleMessagesButton()->rect().center());
        if (!waitUntil([this] { return view()->currentRightViewType() == RightViewIndex; }))
            return fail(key, QStringLiteral("the list did not come back"));
        return true;
    }

    // One history row: its list, then its conversations in list order (all, or the one
    // the plan names).
    bool walkRow(const QString& key, const RowPlan& plan)
    {
        double ms = 0;
        if (!openRow(key, &ms))
            return false;
        if (plan.listMs)
            *plan.listMs = ms;
        if (!reportList(key, ms))
            return false;
        if (source >= 0) {
            if (!switchSource(key, source, &ms))
                return false;
            if (plan.listMs)
                *plan.listMs = ms;
            onChosenSource_ = true;
            const bool listed = reportList(key, ms);
            const bool walked = listed && walkShownSource(key, plan);
            onChosenSource_ = false;
            return walked;
        }
        return walkShownSource(key, plan);
    }

    // The list shown: searched, its deleted list walked, or its conversations opened.
    bool walkShownSource(const QString& key, const RowPlan& plan)
    {
        const QStringList names = listedNames();
        if (!search.isNull())
            return names.isEmpty() ? true : searchRow(key);
        if (deleted)
            return walkDeleted(key, plan);
        RowPlan chosen = plan;
        if (largestOnly)
            chosen.onlyKey = largestConversationKey();
        return openConversations(key, chosen);
    }

    // Clicks the button of a source as a user does and runs until its list (or notice) is
    // shown; *ms receives click to shown.
    bool switchSource(const QString& key, int sourceType, double* ms)
    {
        SourceButton* button = view()->myRightView()->sourceButton(sourceType);
        if (!button || button->isHidden())
            return fail(key, QStringLiteral("the row offers no button for source %1").arg(sourceType));
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        if (!waitUntil([this] { return readEnded(); }))
            return fail(key, QStringLiteral("the source's list did not come ") + withinBound());
        app_.window().repaint();
        if (ms)
            *ms = timer.nsecsElapsed() / 1e6;
        return c().state().shownSource == sourceType ||
               fail(key, QStringLiteral("the window did not switch to source %1").arg(sourceType));
    }

    // The key of the shown source's conversation with the most messages.
    QString largestConversationKey()
    {
        QString key;
        qint64 most = -1;
        if (MessageManager* store = c().store(c().state().shownSource))
            for (const TMessageIndexRecordPtr& r : store->GetMessageIndexList(MessageDBTypeNormal))
                if (qint64(r->GetMessageCounts(MessageTypeMaskAll)) > most) {
                    most = qint64(r->GetMessageCounts(MessageTypeMaskAll));
                    key = r->Key();
                }
        return key;
    }

    bool largestOnly = false; // open only the conversation with the most messages

    // The conversations of the list shown, in list order (all, or the one the plan names).
    bool openConversations(const QString& key, const RowPlan& plan)
    {
        const QStringList names = listedNames();
        for (int i = 0; i < names.size(); ++i) {
            if (!plan.onlyConversation.isNull() && names[i] != plan.onlyConversation)
                continue;
            if (!plan.onlyKey.isNull() && list()->cellAtRow(i)->MessageIndexRecordKey() != plan.onlyKey)
                continue;
            if (!openConversation(key, i, plan.conversationMs) || !backToList(key))
                return false;
        }
        return true;
    }

    // Clicks a segment of a segmented control where a user would: inside that segment.
    static void clickSegment(SegmentedControl* control, int segment)
    {
        const int y = control->height() / 2;
        for (int x = 0; x < control->width(); ++x) {
            if (control->segmentAt(QPointF(x, y)) == segment) {
                // The middle of the segment's run of points.
                int end = x;
                while (end + 1 < control->width() && control->segmentAt(QPointF(end + 1, y)) == segment)
                    ++end;
                QTest::mouseClick(control, Qt::LeftButton, {}, QPoint((x + end) / 2, y));
                return;
            }
        }
    }

    // The deleted list of every source the row shows: its source button (when it is not
    // the one shown), the deleted segment, Start when the note asks for it; the run of the
    // event loop until the recovery's finish showed the list; then the list and (as the
    // plan says) its conversations, each line with "deleted": true. The plan's recoveryMs
    // receives the first source's time from Start (or from the switch, when no Start is
    // asked) to the deleted list shown.
    bool walkDeleted(const QString& key, const RowPlan& plan)
    {
        RightView* r = view()->myRightView();
        bool first = true;
        for (int source = 0; source < 4; ++source) {
            SourceButton* button = r->sourceButton(source);
            if (!button || button->isHidden() || (this->source >= 0 && source != this->source))
                continue;
            if (c().state().shownSource != source) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                if (!waitUntil([this] { return readEnded(); }))
                    return fail(key, QStringLiteral("the source's list did not come back ") + withinBound());
            }
            int finished = 0;
            QMetaObject::Connection done = QObject::connect(&app_.recoveryJob(), &DeletedRecoveryJob::recoveryFinished,
                                                            [&] { ++finished; });
            QElapsedTimer timer;
            timer.start();
            clickSegment(r->segmentControlDBTypeMain(), 1);
            LoaderView* loader = view()->myLoaderView();
            if (!c().dontClick() && view()->currentRightViewType() == RightViewLoader && loader->startStopCode() == 1 &&
                !loader->startStopReadDeletedMessage()->isHidden()) {
                shot(QStringLiteral("deleted-note"));
                timer.restart();
                QTest::mouseClick(loader->startStopReadDeletedMessage(), Qt::LeftButton);
            }
            const bool ended = waitUntil([&] { return finished > 0 && readEnded(); });
            QObject::disconnect(done);
            if (!ended)
                return fail(key, QStringLiteral("the recovery did not finish ") + withinBound());
            app_.window().repaint();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (first && plan.recoveryMs)
                *plan.recoveryMs = ms;
            first = false;
            onDeletedList_ = true;
            const bool ok = reportList(key, ms) && (!plan.openDeleted || openConversations(key, {}));
            onDeletedList_ = false;
            if (!ok)
                return false;
        }
        return true;
    }

    // The search panel as a user drives it: the Search control, the query, the target, Start.
    int runSearch(bool messages)
    {
        SearchListView* panel = view()->myRightView()->mySearchListView();
        if (!panel->searchBack()->isHidden())
            QTest::mouseClick(panel->searchBack(), Qt::LeftButton);
        panel->searchEdit()->setText(search);
        panel->searchIn()->selectTag(messages ? 1 : 2);
        int hits = -1;
        QMetaObject::Connection done = QObject::connect(&app_.searchJobs(), &SearchJobs::searchFinished,
                                                        [&](bool, int n) { hits = n; });
        QTest::mouseClick(panel->searchStart(), Qt::LeftButton);
        const bool finished = waitUntil([&] { return hits >= 0; });
        QObject::disconnect(done);
        shot(messages ? QStringLiteral("search-messages") : QStringLiteral("search-contacts"));
        return finished ? hits : -1;
    }

    bool searchRow(const QString& key)
    {
        // No modal alert while walking: "no hits" is the count 0.
        app_.searchJobs().alert = [](const QString&) {};
        SegmentedControl* button = view()->myRightView()->buttonSearch();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        const int contacts = runSearch(false);
        const int hits = runSearch(true);
        if (contacts < 0 || hits < 0)
            return fail(key, QStringLiteral("the search did not finish ") + withinBound());
        QJsonValue first = QJsonValue::Null;
        if (hits > 0) {
            bool shown = false;
            QMetaObject::Connection done = QObject::connect(
                &app_.displayJob(), &ConversationDisplayJob::conversationShown, [&](const QString&) { shown = true; });
            SelectTableView* grid = view()->myRightView()->mySearchListView()->searchMessageGrid();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->rectOfRow(0).center());
            const bool opened = waitUntil([&] { return shown && !c().dontClick(); });
            QObject::disconnect(done);
            if (!opened)
                return fail(key, QStringLiteral("the first hit did not open ") + withinBound());
            first = view()->myRightView()->contactName()->text();
            shot(QStringLiteral("search-first"));
        }
        printLine({{"row", key}, {"search", search}, {"hits", hits}, {"contacts", contacts}, {"first", first}});
        QTest::mouseClick(view()->myRightView()->mySearchListView()->searchClose(), Qt::LeftButton);
        return true;
    }

    // The Facebook row's guide as a user goes through it: every page of both guides, step
    // 2, each pick through its link (a name starting "messages" is the encrypted export, a
    // file ending ".zip" is picked as a ZIP file; the chooser answers instead of a panel),
    // then Go (the encrypted prompt ignored when nothing of that kind was picked), the list
    // and the conversations. Prints the import and the conversion:
    //   {"facebook": "import", "ms": ..., "bytes": ...}  {"facebook": "convert", "ms": ..., "conversations": N}
    // *importMs and *convertMs receive the figures; with largestOnly only the conversation
    // with the most messages is opened (*largestMs: click to bubbles shown).
    bool walkFacebookImport(const QStringList& picks, bool largestOnly, double* importMs, double* convertMs,
                            double* largestMs)
    {
        const QString key = QStringLiteral("5-facebook");
        FacebookView* panel = view()->myFacebookView();
        if (!panel->importer())
            return fail(key, QStringLiteral("the guide has no import"));
        clickHistoryRow(key);
        if (!waitUntil([this] { return view()->currentRightViewType() == RightViewFacebookGuide || readEnded(); }))
            return fail(key, QStringLiteral("the guide did not show"));
        if (view()->currentRightViewType() != RightViewFacebookGuide)
            return fail(key, QStringLiteral("the Facebook row read a download instead of showing the guide"));
        for (int tab : {0, 1}) {
            clickSegment(panel->step1GuideMainTab, tab);
            for (int page = 0; page < panel->pageCount(); ++page) {
                clickSegment(panel->step1GuideSteps, page);
                shot(QStringLiteral("guide-%1-page-%2").arg(tab + 1).arg(page + 1));
            }
        }
        QTest::mouseClick(panel->step1Go, Qt::LeftButton);
        shot(QStringLiteral("step2-none"));
        QString next;
        panel->chooser = [&next](const QString&, bool) { return next; };
        QStringList alerts;
        panel->alerter = [&alerts](const QString&, const QString& message, const QString& informative,
                                   const QStringList& buttons) {
            if (buttons.size() == 1) // an error or a warning: noted, closed
                alerts << message + QStringLiteral(": ") + informative;
            return int(buttons.size()) - 1; // "Ignore" on Go's prompts
        };
        QElapsedTimer timer;
        timer.start();
        qint64 bytes = 0;
        for (const QString& pick : picks) {
            next = QFileInfo(pick).absoluteFilePath();
            const bool encrypted = QFileInfo(pick).fileName().startsWith(QLatin1String("messages"));
            const bool zip = pick.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
            bytes += zip ? QFileInfo(pick).size() : 0;
            LinkTextField* link = encrypted ? (zip ? panel->step2Line3 : panel->step2Line3Directory)
                                            : (zip ? panel->step2Line2 : panel->step2Line2Directory);
            QTest::mouseClick(link, Qt::LeftButton);
            QTimer::singleShot(50, [&] { shot(QStringLiteral("step2-importing")); });
            if (!waitUntil([&] { return !panel->importer()->running(); }))
                return fail(key, QStringLiteral("the import of %1 did not finish ").arg(pick) + withinBound());
            if (!alerts.isEmpty())
                return fail(key, alerts.join(QStringLiteral("; ")));
            shot(QStringLiteral("step2-imported"));
        }
        if (importMs)
            *importMs = timer.nsecsElapsed() / 1e6;
        printLine({{"facebook", "import"}, {"ms", qRound64(timer.nsecsElapsed() / 1e5) / 10.0}, {"bytes", bytes}});
        timer.restart();
        QTest::mouseClick(panel->step2Go, Qt::LeftButton);
        if (!waitUntil([this] { return readEnded(); }))
            return fail(key, QStringLiteral("the conversion did not finish ") + withinBound());
        app_.window().repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (convertMs)
            *convertMs = ms;
        printLine({{"facebook", "convert"}, {"ms", qRound64(ms * 10) / 10.0},
                   {"conversations", qint64(listedNames().size())}});
        if (!reportList(key, ms))
            return false;
        RowPlan plan;
        if (largestOnly) {
            // By its key: a Messenger conversation's list name is not its display name.
            plan.onlyKey = largestConversationKey();
            plan.conversationMs = largestMs;
        }
        return openConversations(key, plan);
    }

    QString dataFolder() { return c().dataStorePath(); }

    // What an archive's read leaves behind, to tell afterwards whether a step read it
    // again: the identity of its working files and the conversations of every store.
    struct ReadMarks {
        QMap<QString, QPair<qint64, qint64>> files; // name -> inode, modification time (ns)
        QList<QList<TMessageIndexRecordPtr>> conversations; // per source 0-3; held, so none is reused
    };

    ReadMarks readMarks()
    {
        ReadMarks marks;
        const QString data = dataFolder();
        for (const QString& name : {QStringLiteral("sh.bws"), QStringLiteral("fbmt.db"),
                                    QStringLiteral("attachment/device.vmsb.info")}) {
            struct stat st {};
            if (::stat(QFile::encodeName(data + name).constData(), &st) == 0)
                marks.files.insert(name, {qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        }
        for (int source = 0; source <= MessageSourceMessenger; ++source) {
            MessageManager* store = c().store(source);
            marks.conversations << (store ? store->GetMessageIndexList(MessageDBTypeNormal).values()
                                          : QList<TMessageIndexRecordPtr>());
        }
        return marks;
    }

    // The archive was unpacked again, or the shown source's conversations were made anew.
    bool readAgain(const ReadMarks& before)
    {
        const ReadMarks after = readMarks();
        if (after.files != before.files)
            return true;
        const int shown = c().state().shownSource;
        if (shown < 0 || shown >= after.conversations.size())
            return false;
        const auto identities = [](const QList<TMessageIndexRecordPtr>& list) {
            QSet<const TMessageIndexRecord*> set;
            for (const TMessageIndexRecordPtr& r : list)
                set.insert(r.get());
            return set;
        };
        return identities(after.conversations[shown]) != identities(before.conversations[shown]);
    }

    // --open: the archive opened through File > Open, its row clicked, the source's button
    // pressed (twice with again); a list line after each step, then the last list's
    // conversations opened.
    bool walkOpen(const QString& archive, int sourceType, bool again)
    {
        const QString path = QFileInfo(archive).absoluteFilePath();
        const QString key = QStringLiteral("3-") + path;
        const auto step = [&](const QString& name, const std::function<bool(double*)>& act) {
            const ReadMarks before = readMarks();
            double ms = 0;
            if (!act(&ms))
                return false;
            listExtras_ = {{"step", name}, {"reread", readAgain(before)}};
            damageInLine_ = true;
            if (name == QLatin1String("source") || name == QLatin1String("again"))
                listExtras_.insert(QStringLiteral("source"), sourceName(sourceType));
            const bool listed = reportList(key, ms);
            listExtras_ = {};
            damageInLine_ = false;
            return listed;
        };
        const bool walked =
            step(QStringLiteral("open"),
                 [&](double* ms) {
                     c().chooseArchives = [path] { return QStringList{path}; };
                     QElapsedTimer timer;
                     timer.start();
                     c().menuItemOpen()->trigger();
                     takeAlerts();
                     if (!c().historyIndexController().getCellByKey(key))
                         return noAlert(key) && fail(key, QStringLiteral("the archive was not opened"));
                     if (!waitUntil([this] { return readEnded(); }))
                         return fail(key, QStringLiteral("the read did not finish ") + withinBound());
                     app_.window().repaint();
                     *ms = timer.nsecsElapsed() / 1e6;
                     return true;
                 }) &&
            step(QStringLiteral("row"), [&](double* ms) { return openRow(key, ms); }) &&
            (sourceType < 0 || step(QStringLiteral("source"), [&](double* ms) { return switchSource(key, sourceType, ms); })) &&
            (sourceType < 0 || !again ||
             step(QStringLiteral("again"), [&](double* ms) { return switchSource(key, sourceType, ms); }));
        return walked && openConversations(key, {});
    }

    static QString sourceName(int sourceType)
    {
        switch (sourceType) {
        case MessageSourceiOSSMS: return QStringLiteral("sms");
        case MessageSourceiOSWhatsApp: return QStringLiteral("whatsapp");
        case MessageSourceiOSWABusiness: return QStringLiteral("business");
        case MessageSourceMessenger: return QStringLiteral("messenger");
        default: return QString();
        }
    }

    // --save: the row (the first backup or archive row when none is named) read, the
    // conversation named opened, then the wizard walked to the save's finish.
    bool walkSave(QString key, const QString& conversation, const walk::SavePlan& plan)
    {
        HistoryIndexController& history = c().historyIndexController();
        if (key.isEmpty() && plan.shownRow) {
            // The row the walk before left selected (the Facebook download just imported),
            // named by its key as every other line names its row: a Facebook row has no path.
            const HistoryIndexCell* selected = history.getCellSelected();
            for (const QString& k : history.historyCellsSort())
                if (selected && history.getCellByKey(k) == selected)
                    return walkSaveShown(k, plan);
            return fail(key, QStringLiteral("no history row is selected"));
        }
        for (const QString& k : history.historyCellsSort()) {
            const HistoryIndexCell* cell = history.getCellByKey(k);
            if (key.isEmpty() && cell &&
                (cell->indexCellType() == HistoryIndexCellBackup || cell->indexCellType() == HistoryIndexCellArchive))
                key = k;
        }
        if (key.isEmpty() || !history.getCellByKey(key))
            return fail(key, QStringLiteral("no such history row"));
        double ms = 0;
        if (!openRow(key, &ms))
            return false;
        reportList(key, ms); // a read that was not complete still lists what it read
        if (!conversation.isEmpty()) {
            const int row = int(listedNames().indexOf(conversation));
            if (row < 0)
                return fail(key, QStringLiteral("no conversation \"%1\" in the list").arg(conversation));
            if (!openConversation(key, row, nullptr))
                return false;
        }
        return walkSaveShown(key, plan);
    }

    // The wizard walked on what the window shows now.
    bool walkSaveShown(const QString& key, const walk::SavePlan& plan)
    {
        walk::WalkHooks hooks;
        hooks.waitUntil = [this](const std::function<bool()>& done) { return waitUntil(done); };
        hooks.shot = [this](QWidget* window, const QString& name) { shotOf(window, name); };
        hooks.shotMain = [this](const QString& name) { shot(name); };
        hooks.clickSaveSegment = [this] { clickSegment(view()->printAndCopyButton(), 1); };
        hooks.print = [](const QJsonObject& o) { printLine(o); };
        return walk::walkSave(app_, hooks, key, plan) && noAlert(key);
    }

    bool fail(const QString& key, const QString& error)
    {
        printLine({{"row", key}, {"error", error}});
        return false;
    }

    // False (and an error line) when an error alert appeared since the last look.
    bool noAlert(const QString& key)
    {
        takeAlerts();
        if (alerts_.isEmpty())
            return true;
        const QString text = alerts_.join(QStringLiteral("; "));
        alerts_.clear();
        return fail(key, text);
    }

private:
    // Notes and closes every message box on screen; warnings and errors count as error
    // alerts, any other box is only named on standard error.
    void takeAlerts()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            QString text = box->text();
            if (!box->informativeText().isEmpty())
                text += QStringLiteral(": ") + box->informativeText();
            if (box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical) {
                alerts_ << text;
                shotOf(box, QStringLiteral("alert"));
            }
            else
                std::fprintf(stderr, "ui_walk: closed a message box: %s\n", qPrintable(text));
            box->done(QMessageBox::Cancel);
        }
    }

    Application& app_;
    QTimer alertWatch_;
    QStringList alerts_;
    int shotNumber_ = 0;
    bool onDeletedList_ = false; // the lines printed now are those of a deleted list
    bool onChosenSource_ = false; // the lines printed now are those of the --source list
    QJsonObject listExtras_; // further fields of the list lines printed now (--open's steps)
    bool damageInLine_ = false; // a damaged read's alert goes into the list line (--open's steps)
};

// The Facebook walk (--import-facebook); with bench the figures beside the bare ones of
// the same run: fb_read's conversion of the same download, bsdtar -x of the same ZIP
// files, and the largest conversation shown.
int walkFacebook(Walk& walk, const QStringList& picks, bool bench);

// --source with --bench on a backup row: the list and the largest conversation through the
// window, beside the bare extraction and wa_read's read of the same files.
bool benchWhatsApp(Walk& walk, const QString& key, const QString& backupFolder)
{
    // The bare figures first, while this process is small: a child's peak memory counts
    // the parent's pages it was forked with.
    const bool business = walk.source == MessageSourceiOSWABusiness;
    QTemporaryDir bareData;
    const QStringList extraction = runChild({QStringLiteral("--bare"), business ? QStringLiteral("business")
                                                                                : QStringLiteral("whatsapp"),
                                             backupFolder, bareData.path()});
    const WhatsAppCopies copies = whatsAppCopiesBelow(bareData.path());
    if (extraction.isEmpty() || extraction[0].toDouble() <= 0 || copies.chats.isEmpty())
        return walk.fail(key, QStringLiteral("the bare extraction failed"));
    const auto [readMs, readPeak] = waReadFigures(copies.chats, copies.contacts);
    if (readMs < 0)
        return walk.fail(key, QStringLiteral("wa_read failed"));
    double listMs = 0, largestMs = 0;
    walk.largestOnly = true;
    if (!walk.walkRow(key, {.listMs = &listMs, .conversationMs = &largestMs}))
        return false;
    const double peak = peakMegabytes();
    const double bareList = extraction[0].toDouble() + readMs;
    printLine({{"bench", "wa-list"}, {"ms", qRound64(listMs)}, {"bare_ms", qRound64(bareList)},
               {"peak_mb", qRound64(peak)}, {"bare_peak_mb", qRound64(readPeak)}});
    printLine({{"bench", "wa-largest"}, {"ms", qRound64(largestMs)}, {"bare_ms", qRound64(readMs)},
               {"peak_mb", qRound64(peak)}, {"bare_peak_mb", qRound64(readPeak)}});
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: ui_walk [--row KEY]... [--password PW] [--shots DIR] [--bench] [--search TEXT] [--deleted]\n"
                 "               [--source whatsapp|business]\n"
                 "       ui_walk --import-facebook PATH... [--bench] [--shots DIR]\n"
                 "       ui_walk --save txt|pdf|attachments|vmsb DIR [--row KEY] [--conversation NAME] "
                 "[--source whatsapp|business] [--deleted] [--password PW] [--shots DIR] [--bench]\n"
                 "               [--close-while-saving]\n"
                 "       ui_walk --open ARCHIVE [--source sms|whatsapp|business|messenger] [--again] [--shots DIR]\n"
                 "               [--save txt|pdf|attachments|vmsb DIR [--deleted] [--close-while-saving]]\n"
                 "       (every form) [--bound SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // As the executable, before anything writes: a write past a file-size limit fails and
    // is told, instead of ending the walk.
    files::failWritesPastFileSizeLimit();
    // The bare phases run before any window exists.
    if ((argc == 4 || argc == 5) && QByteArray(argv[1]) == "--bare") {
        QCoreApplication core(argc, argv);
        return barePhase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString());
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QStringList rows;
    QString password, shots, search;
    bool bench = false, deleted = false, facebook = false;
    bool closeWhileSaving = false;
    int source = -1;
    QStringList picks;
    std::optional<SaveFileType> saveType;
    QString saveFolder, conversation;
    QString openArchive; // --open
    bool again = false;
    const QStringList args = qapp.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto next = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--row"))
            rows << next();
        else if (a == QLatin1String("--password"))
            password = next();
        else if (a == QLatin1String("--shots"))
            shots = next();
        else if (a == QLatin1String("--bench"))
            bench = true;
        else if (a == QLatin1String("--search") && i + 1 < args.size())
            search = next();
        else if (a == QLatin1String("--deleted"))
            deleted = true;
        else if (a == QLatin1String("--close-while-saving"))
            closeWhileSaving = true;
        else if (a == QLatin1String("--import-facebook"))
            facebook = true;
        else if (a == QLatin1String("--save") && i + 2 < args.size()) {
            saveType = walk::saveTypeByName(next());
            saveFolder = next();
            if (!saveType)
                return usage();
        } else if (a == QLatin1String("--conversation") && i + 1 < args.size())
            conversation = next();
        else if (a == QLatin1String("--source") && i + 1 < args.size()) {
            const QString name = next();
            if (name == QLatin1String("whatsapp"))
                source = MessageSourceiOSWhatsApp;
            else if (name == QLatin1String("business"))
                source = MessageSourceiOSWABusiness;
            else if (name == QLatin1String("sms"))
                source = MessageSourceiOSSMS;
            else if (name == QLatin1String("messenger"))
                source = MessageSourceMessenger;
            else
                return usage();
        } else if (a == QLatin1String("--open") && i + 1 < args.size())
            openArchive = next();
        else if (a == QLatin1String("--again"))
            again = true;
        else if (a == QLatin1String("--bound") && i + 1 < args.size()) {
            bool number = false;
            const double seconds = next().toDouble(&number);
            if (!number || seconds <= 0)
                return usage();
            g_jobBoundMs = qMax<qint64>(1, qRound64(seconds * 1000));
        }
        else if (facebook && !a.startsWith(QLatin1String("--")))
            picks << a;
        else
            return usage();
    }
    if (closeWhileSaving && !saveType)
        return usage();
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    // As the executable: what a write cut short left in the data folder goes first.
    files::removeStaleTemporaries(files::applicationDataFolder());
    Application app;
    // As the executable: SIGTERM, SIGHUP and Ctrl+C quit as closing the window does.
    const EndSignals endSignals([&](int) { app.quit(); });
    app.window().resize(1100, 720);
    Walk walk(app);
    walk.shots = shots;
    walk.password = password;
    walk.search = search;
    walk.deleted = deleted;
    walk.source = source;
    app.start();
    walk.shot(QStringLiteral("start"));

    // The cell of the source in the wizard's step 2.
    const QString sourceCell = source == MessageSourceiOSWhatsApp     ? QStringLiteral("WhatsApp")
                               : source == MessageSourceiOSWABusiness ? QStringLiteral("WABusiness")
                                                                      : QString();
    const int walked = [&]() -> int {
        if (!openArchive.isEmpty()) {
            if (!walk.walkOpen(openArchive, source, again))
                return 1;
            // --save after the open: the wizard on the archive's row, left shown, with the
            // source and the deleted list asked for, as on any other row.
            if (!saveType)
                return 0;
            return walk.walkSave({}, {},
                                 {.type = *saveType, .folder = saveFolder, .source = sourceCell, .shownRow = true,
                                  .deleted = deleted, .closeWhileSaving = closeWhileSaving})
                       ? 0
                       : 1;
        }

        if (facebook) {
            if (picks.isEmpty())
                return usage();
            const int status = walkFacebook(walk, picks, bench && !saveType);
            // --save after the import: the wizard on the Facebook row.
            if (status != 0 || !saveType)
                return status;
            return walk.walkSave({}, {},
                                 {.type = *saveType, .folder = saveFolder, .shownRow = true,
                                  .closeWhileSaving = closeWhileSaving})
                       ? 0
                       : 1;
        }

        if (saveType) {
            return walk.walkSave(rows.value(0), conversation,
                                 {.type = *saveType, .folder = saveFolder, .source = sourceCell, .bench = bench,
                                  .deleted = deleted, .closeWhileSaving = closeWhileSaving})
                       ? 0
                       : 1;
        }

        HistoryIndexController& history = app.controller().historyIndexController();
        if (rows.isEmpty()) {
            for (const QString& key : history.historyCellsSort()) {
                const HistoryIndexCell* cell = history.getCellByKey(key);
                if (cell && (cell->indexCellType() == HistoryIndexCellBackup ||
                             cell->indexCellType() == HistoryIndexCellArchive))
                    rows << key;
            }
        }

        int status = 0;
        for (const QString& key : rows) {
            const HistoryIndexCell* cell = history.getCellByKey(key);
            if (!cell) {
                walk.fail(key, QStringLiteral("no such history row"));
                status = 1;
                continue;
            }
            if (!bench) {
                if (!walk.walkRow(key, {}))
                    status = 1;
                continue;
            }
            if (source >= 0 && !deleted) {
                if (!benchWhatsApp(walk, key, cell->indexPath()))
                    status = 1;
                continue;
            }
            if (deleted) {
                // A busy machine disturbs single figures: the fastest of three runs of each.
                double best = -1, bestBare = -1;
                bool ok = true;
                for (int run = 0; run < 3 && ok; ++run) {
                    double recoveryMs = 0;
                    // Start turned deleted reading on; each run starts as the application does,
                    // with a list-only read and the note asking for Start.
                    commonController::sharedInstance().setVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), false);
                    walk.quiet = run > 0;
                    ok = walk.walkRow(key, {.recoveryMs = &recoveryMs, .openDeleted = false});
                    walk.quiet = false;
                    if (!ok || cell->indexCellType() != HistoryIndexCellBackup)
                        break;
                    // sms_read --recover on the same working copies, in a process of its own.
                    const double bare = smsReadRecoverMs(app.controller().dataStorePath());
                    if (bare <= 0) {
                        ok = walk.fail(key, QStringLiteral("sms_read --recover failed"));
                        break;
                    }
                    best = best < 0 ? recoveryMs : qMin(best, recoveryMs);
                    bestBare = bestBare < 0 ? bare : qMin(bestBare, bare);
                }
                if (!ok) {
                    status = 1;
                    continue;
                }
                if (best > 0 && bestBare > 0)
                    printLine({{"bench", "deleted"}, {"ms", qRound64(best)}, {"bare_ms", qRound64(bestBare)},
                               {"ratio", qRound64(best / bestBare * 100) / 100.0}});
                continue;
            }
            // The bare figures first, each in a fresh process.
            const QStringList bare = runChild({QStringLiteral("--bare"), QStringLiteral("list"), cell->indexPath()});
            const QStringList mode0 = runChild({QStringLiteral("--bare"), QStringLiteral("mode0"), cell->indexPath()});
            if (bare.size() < 3 || mode0.isEmpty()) {
                walk.fail(key, QStringLiteral("the bare read failed"));
                status = 1;
                continue;
            }
            const QString largest = bare.mid(2).join(' ');
            double listMs = 0, largestMs = 0;
            if (!walk.walkRow(key, {.onlyConversation = largest, .listMs = &listMs, .conversationMs = &largestMs})) {
                status = 1;
                continue;
            }
            const double peak = peakMegabytes();
            const double barePeak = mode0[0].toDouble();
            printLine({{"bench", "list"}, {"ms", qRound64(listMs)}, {"bare_ms", qRound64(bare[0].toDouble())},
                       {"peak_mb", qRound64(peak)}, {"bare_peak_mb", qRound64(barePeak)}});
            printLine({{"bench", "largest"}, {"ms", qRound64(largestMs)}, {"bare_ms", qRound64(bare[1].toDouble())},
                       {"peak_mb", qRound64(peak)}, {"bare_peak_mb", qRound64(barePeak)}});
        }
        return status;
    }();
    // A job the walk no longer waits for (a read that outlasted --bound) still uses the
    // stores: the walk ends as the application quits, the job asked to stop and waited
    // for, and the process ended at once when it outlives that wait.
    if (app.jobsRunning())
        app.quitAndWait();
    app.endProcessIfJobsRun(walked);
    return walked;
}

namespace {

// Milliseconds a program took, or -1 when it failed; its output in *out.
double timedRun(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const double ms = timer.nsecsElapsed() / 1e6;
    if (out)
        *out = p.readAllStandardOutput();
    return ms;
}

// Reads a file through once so that the page cache holds it.
void readThrough(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.read(qint64(1) << 20).isEmpty()) {
    }
}

int walkFacebook(Walk& walk, const QStringList& picks, bool bench)
{
    // The import is timed first and bsdtar after it: without this the import alone would
    // read ZIP files cold from the disk, bsdtar the same files from memory.
    if (bench)
        for (const QString& p : picks)
            if (QFileInfo(p).isFile())
                readThrough(p);
    double importMs = 0, convertMs = 0, largestMs = 0;
    if (!walk.walkFacebookImport(picks, bench, &importMs, &convertMs, &largestMs))
        return 1;
    if (!bench)
        return 0;
    // fb_read's conversion of the plain download picked first (a folder or a ZIP file).
    const QString fbRead = QCoreApplication::applicationDirPath() + QStringLiteral("/fb_read");
    QByteArray out;
    double bare = -1;
    if (timedRun(fbRead, {picks.first()}, &out) >= 0) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("conversion ([0-9.]+) s")).match(QString::fromUtf8(out));
        if (m.hasMatch())
            bare = m.captured(1).toDouble() * 1000;
    }
    printLine({{"bench", "facebook-convert"}, {"ms", qRound64(convertMs)}, {"bare_ms", qRound64(bare)},
               {"ratio", bare > 0 ? qRound64(convertMs / bare * 100) / 100.0 : -1}});
    printLine({{"bench", "facebook-largest"}, {"ms", qRound64(largestMs)}});
    // bsdtar -x of the same ZIP files, one after another, into a folder of its own.
    qint64 zipBytes = 0;
    QStringList zips;
    for (const QString& p : picks)
        if (p.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            zips << p;
            zipBytes += QFileInfo(p).size();
        }
    if (!zips.isEmpty()) {
        QTemporaryDir into(QFileInfo(walk.dataFolder()).absolutePath() + QStringLiteral("/bsdtar-XXXXXX"));
        double tar = 0;
        for (const QString& z : zips) {
            const double ms =
                timedRun(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), z, QStringLiteral("-C"), into.path()});
            tar = ms < 0 || tar < 0 ? -1 : tar + ms;
        }
        printLine({{"bench", "facebook-import"}, {"ms", qRound64(importMs)}, {"bare_ms", qRound64(tar)},
                   {"bytes", zipBytes}, {"speed_ratio", tar > 0 ? qRound64(tar / importMs * 100) / 100.0 : -1}});
    }
    return 0;
}

} // namespace
