#include "save_walk.h"

#include "model/app_services.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/reg_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace velmor::walk {

namespace {

// The save's panels answered with the walk's folder; what the finish shows is kept.
struct WalkDesktop final : SaveDesktop {
    QString folder;
    QStringList revealed;
    QStringList alerts;
    QString archive; // the archive path the save panel answered
    bool finished = false;

    QString chooseFolder(const QString&, QWidget*) override { return folder; }
    QString runSavePanel(const SavePanel& panel, QWidget*) override
    {
        QString name = panel.proposedName;
        if (!name.endsWith(QLatin1String(".vmsb"), Qt::CaseInsensitive))
            name += QStringLiteral(".vmsb");
        archive = QDir(folder).filePath(name);
        return archive;
    }
    void runAlert(const QString& message, const QString& informative, const QString& button, QWidget* parent) override
    {
        alerts << message + QStringLiteral(": ") + informative;
        finished = true;
        // The alert as the window shows it, shot (with --shots) and closed at once.
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shotAlert(box);
                box->done(0);
            }
        });
        SaveDesktop::runAlert(message, informative, button, parent);
    }
    std::function<void(QWidget* alert)> shotAlert;
    void revealItems(const QStringList& paths) override
    {
        revealed << paths;
        finished = true;
    }
};

// How long the walk lets the event loop run after the close before it calls it stuck.
constexpr int kCloseTimeoutMs = 60000;

double msSince(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }
double rounded(double ms) { return qRound64(ms * 10) / 10.0; }

// The records step 3 reads, walked bare: every chosen conversation's count, then the days
// of the conversation shown and its messages from the first along NextMessageRecordKey.
// Answers the messages walked (so that the walk is not optimised away).
qint64 bareStep3Walk(const QList<TMessageIndexRecordPtr>& chosen, const TMessageIndexRecordPtr& shown,
                     const MessageRecordDictionary& messages, quint64* countSum)
{
    for (const TMessageIndexRecordPtr& c : chosen)
        *countSum += c->GetMessageCounts(1022);
    if (!shown)
        return 0;
    qint64 walked = qint64(shown->GetDaysArray().size());
    QString key = shown->FirstMessageRecordKey();
    for (qsizetype steps = 0; !key.isEmpty() && steps <= messages.size(); ++steps) {
        const TMessageRecordPtr m = messages.value(key);
        if (!m)
            break;
        ++walked;
        key = m->NextMessageRecordKey();
    }
    return walked;
}

class SaveWalk {
public:
    SaveWalk(Application& app, const WalkHooks& hooks, const QString& rowKey, const SavePlan& plan)
        : app_(app), w_(app.saveWizard()), v_(w_.mySaveOptionView()), hooks_(hooks), key_(rowKey), plan_(plan)
    {
        desktop_.folder = plan.folder;
        desktop_.shotAlert = [this](QWidget* alert) { hooks_.shot(alert, QStringLiteral("save-alert")); };
        app_.saveDispatcher().setDesktop(&desktop_);
    }
    ~SaveWalk() { app_.saveDispatcher().setDesktop(nullptr); }

    bool run()
    {
        if (plan_.deleted) {
            // As a user does: the options panel's check box.
            QCheckBox* box = app_.controller().view()->myRegView()->checkboxReadDeletedMessage();
            if (!box->isChecked())
                box->click();
        }
        hooks_.clickSaveSegment();
        if (w_.saveOptionWindow()->isHidden())
            return fail(QStringLiteral("the Save segment did not open the wizard"));
        if (plan_.type != SaveFileVMSB)
            v_->RadioBoxFiletype->cell(int(plan_.type))->click();
        shot(QStringLiteral("save-step1"));

        double step2Ms = 0;
        if (!enterStep2(&step2Ms))
            return false;
        if (!plan_.source.isEmpty() && !clickSource(plan_.source))
            return false;
        shot(QStringLiteral("save-step2"));
        if (plan_.deleted && !walkDeletedList())
            return false;
        if (plan_.bench)
            hooks_.print({{"bench", "wizard-step2-list"}, {"ms", rounded(step2Ms)}, {"goal_ms", 300}});

        if (plan_.type != SaveFileVMSB) {
            if (!enterStep3(nullptr))
                return false;
            if (plan_.bench && !benchStep3())
                return false;
            shot(QStringLiteral("save-step3"));
        }
        return save();
    }

private:
    bool fail(const QString& error)
    {
        hooks_.print({{"row", key_}, {"save", saveName()}, {"error", error}});
        return false;
    }
    QString saveName() const
    {
        static const char* const names[] = {"vmsb", "txt", "pdf", "attachments", "print"};
        return QString::fromLatin1(names[plan_.type]);
    }
    void shot(const QString& name) { hooks_.shot(w_.saveOptionWindow(), name); }
    void clickNext() { QTest::mouseClick(v_->NextButton, Qt::LeftButton); }
    bool step3Ready() { return !v_->BoxStep3->isHidden() && !w_.step3Selection().busy(); }

    // Next in step 1, to the list shown (its reading job ended).
    bool enterStep2(double* ms)
    {
        bool shown = false;
        QMetaObject::Connection c = QObject::connect(&w_, &SaveOptionController::step2Shown, [&] { shown = true; });
        QElapsedTimer timer;
        timer.start();
        clickNext();
        const bool ok = hooks_.waitUntil([&] { return shown; });
        *ms = msSince(timer);
        QObject::disconnect(c);
        if (!ok)
            return fail(QStringLiteral("step 2's list was not shown within the timeout"));
        if (!v_->NextButton->isEnabled())
            return fail(QStringLiteral("step 2 chose nothing: ") + v_->Step2Text->text());
        return true;
    }

    // A cell of the source matrix, then its list read (a WhatsApp source not read yet is
    // read by the wizard).
    bool clickSource(const QString& title)
    {
        const ButtonMatrix* m = v_->RadioBoxMessageSource;
        for (int i = 0; i < m->cellCount(); ++i) {
            if (m->cell(i)->text() != title)
                continue;
            bool shown = false;
            QMetaObject::Connection c =
                QObject::connect(&w_, &SaveOptionController::step2Shown, [&] { shown = true; });
            // On its button: a radio cell takes clicks on its button and title only.
            QTest::mouseClick(m->cell(i), Qt::LeftButton, {}, QPoint(8, m->cell(i)->height() / 2));
            const bool ok = hooks_.waitUntil([&] { return shown; });
            QObject::disconnect(c);
            if (!ok)
                return fail(QStringLiteral("the list of %1 was not shown within the timeout (lock %2, job %3)")
                                .arg(title)
                                .arg(app_.controller().dontClick())
                                .arg(w_.jobs().running()));
            if (!v_->NextButton->isEnabled()) {
                shot(QStringLiteral("save-step2-empty"));
                return fail(QStringLiteral("step 2 chose nothing in %1: ").arg(title) + v_->Step2Text->text());
            }
            return true;
        }
        return fail(QStringLiteral("no source cell \"%1\"").arg(title));
    }

    // The deleted list beside the conversations: Start, the recovery's run until the list
    // is shown, then its Select All so that the save takes the deleted conversations.
    bool walkDeletedList()
    {
        WizardBusyBox* box = v_->Step2BoxLoaderDeleted;
        if (box->isHidden() || box->action()->isHidden())
            return fail(QStringLiteral("step 2 shows no Start for the deleted list"));
        if (!box->action()->isEnabled())
            return fail(QStringLiteral("the deleted list's Start takes no click after the list's finish"));
        bool shown = false;
        QMetaObject::Connection c =
            QObject::connect(&w_, &SaveOptionController::step2DeletedShown, [&] { shown = true; });
        QTest::mouseClick(box->action(), Qt::LeftButton);
        shot(QStringLiteral("save-step2-deleted-reading"));
        const bool ok = hooks_.waitUntil([&] { return shown && !w_.jobs().running(); });
        QObject::disconnect(c);
        if (!ok)
            return fail(QStringLiteral("the deleted list was not shown within the timeout"));
        shot(QStringLiteral("save-step2-deleted"));
        if (w_.step2DeletedModel().rowCount() == 0)
            return fail(QStringLiteral("the deleted list is empty: ") + box->text()->text());
        QPushButton* all = v_->ButtonStep2ContactDeleteSelectAll;
        if (all->isHidden())
            return fail(QStringLiteral("the deleted list has no Select All"));
        QTest::mouseClick(all, Qt::LeftButton);
        shot(QStringLiteral("save-step2-deleted-chosen"));
        if (w_.step2Choosing().list() != MessageDBTypeDeleted || !v_->NextButton->isEnabled())
            return fail(QStringLiteral("Select All of the deleted list chose nothing: ") + v_->Step2Text->text());
        hooks_.print({{"row", key_}, {"save", saveName()}, {"deleted_conversations",
                                                             qint64(w_.step2DeletedModel().selectedCount())}});
        return true;
    }

    // Next in step 2, to step 3 shown with its lists.
    bool enterStep3(double* ms)
    {
        QElapsedTimer timer;
        timer.start();
        clickNext();
        if (!hooks_.waitUntil([&] { return step3Ready(); }))
            return fail(QStringLiteral("step 3 was not shown within the timeout"));
        if (ms)
            *ms = msSince(timer);
        return true;
    }

    // Entering step 3 with every conversation chosen, and Deselect All then Select All on
    // the days of the largest conversation, each beside a bare walk of the same records
    // taken in the same run; the fastest of three of each.
    bool benchStep3()
    {
        const Step3ContactsModel& contacts = w_.step3ContactsModel();
        QList<TMessageIndexRecordPtr> chosen;
        int largestRow = -1;
        quint64 largestCount = 0;
        for (int row = 0; row < contacts.rowCount(); ++row) {
            chosen << contacts.conversationAt(row);
            const quint64 n = chosen.last()->GetMessageCounts(1022);
            if (n > largestCount) {
                largestCount = n;
                largestRow = row;
            }
        }
        const MessageRecordDictionary* messages =
            storeAccess().GetMessageRecordList(app_.controller().state().savedSource, w_.step2Choosing().list());
        if (!messages || largestRow < 0)
            return fail(QStringLiteral("step 3 lists no conversation"));

        // Step 2 again (segment 1) and Next: the first conversation's messages are read by now.
        double enter = -1, enterBare = -1;
        quint64 sum = 0;
        qint64 walked = 0;
        for (int run = 0; run < 3; ++run) {
            bool shown = false;
            QMetaObject::Connection c =
                QObject::connect(&w_, &SaveOptionController::step2Shown, [&] { shown = true; });
            QTest::mouseClick(v_->mySegmentedControl->segment(1), Qt::LeftButton);
            const bool back = hooks_.waitUntil([&] { return shown; });
            QObject::disconnect(c);
            double ms = 0;
            if (!back || !enterStep3(&ms))
                return fail(QStringLiteral("step 3 could not be entered again"));
            QElapsedTimer bare;
            bare.start();
            walked += bareStep3Walk(chosen, contacts.conversationAt(0), *messages, &sum);
            const double bareMs = msSince(bare);
            enter = enter < 0 ? ms : qMin(enter, ms);
            enterBare = enterBare < 0 ? bareMs : qMin(enterBare, bareMs);
        }
        hooks_.print({{"bench", "wizard-step3-enter"}, {"conversations", qint64(chosen.size())},
                      {"ms", rounded(enter)}, {"bare_ms", rounded(enterBare)},
                      {"ratio", enterBare > 0 ? qRound64(enter / enterBare * 100) / 100.0 : -1}});

        // The largest conversation, then its days' Deselect All and Select All.
        QTest::mouseClick(v_->Step3Contacts->viewport(), Qt::LeftButton, {},
                          v_->Step3Contacts->visualRect(v_->Step3Contacts->model()->index(largestRow, 0)).center());
        if (!hooks_.waitUntil([&] { return step3Ready() && contacts.selectedRow() == largestRow; }))
            return fail(QStringLiteral("the largest conversation was not shown in step 3"));
        double toggle = -1, toggleBare = -1;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            for (int click = 0; click < 2; ++click)
                QTest::mouseClick(v_->Step3DaysSelectAll, Qt::LeftButton);
            const double ms = msSince(timer);
            QElapsedTimer bare;
            bare.start();
            for (int click = 0; click < 2; ++click)
                walked += bareStep3Walk({}, chosen[largestRow], *messages, &sum);
            const double bareMs = msSince(bare);
            toggle = toggle < 0 ? ms : qMin(toggle, ms);
            toggleBare = toggleBare < 0 ? bareMs : qMin(toggleBare, bareMs);
        }
        hooks_.print({{"bench", "wizard-days-toggle"}, {"messages", qint64(largestCount)},
                      {"days", qint64(w_.step3DaysModel().rowCount())}, {"ms", rounded(toggle)},
                      {"bare_ms", rounded(toggleBare)},
                      {"ratio", toggleBare > 0 ? qRound64(toggle / toggleBare * 100) / 100.0 : -1},
                      {"chosen_after", v_->Step3Text2->text()}, {"walked", walked + qint64(sum % 2)}});
        return true;
    }

    // What the chosen folder holds, hidden entries included.
    QStringList folderEntries() const
    {
        return QDir(plan_.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Save clicked: once an entry the job makes appears in the folder, the main window is
    // closed as the window manager closes it, and the event loop runs as the executable's
    // does until the application's quit ends it.
    bool closeWhileSaving(const QStringList& before)
    {
        QStringList made;
        QTimer look; // the folder is looked at often, not only when the job reports
        look.start(2);
        const bool writing = hooks_.waitUntil([&] {
            made.clear();
            for (const QString& e : folderEntries())
                if (!before.contains(e))
                    made << e;
            return !made.isEmpty() || !app_.controller().dontClick();
        });
        look.stop();
        // A job that has not begun a file within the walk's timeout (an archive's extraction
        // of a large backup) is closed on all the same: the quit must end it too.
        if (writing && made.isEmpty())
            return fail(QStringLiteral("no file was being written before the save ended"));
        shot(QStringLiteral("save-writing"));
        hooks_.shotMain(QStringLiteral("save-writing-main"));
        QElapsedTimer timer;
        timer.start();
        app_.window().close();
        // A loop that does not end is cut by the walk's timeout.
        QTimer::singleShot(kCloseTimeoutMs, qApp, [] { QCoreApplication::exit(1); });
        const int code = QCoreApplication::exec();
        const double ms = msSince(timer);
        const ExportOutcome& outcome = app_.saveDispatcher().lastOutcome();
        QStringList partial, kept;
        for (const QString& e : folderEntries()) {
            if (before.contains(e))
                continue;
            const QString path = QDir(plan_.folder).filePath(e);
            (outcome.written.contains(path) ? kept : partial) << path;
        }
        const bool running = app_.jobsRunning();
        hooks_.print({{"closed", code == 0}, {"row", key_}, {"save", saveName()}, {"ms", rounded(ms)},
                      {"first", made.isEmpty() ? QJsonValue() : QJsonValue(made.first())},
                      {"stopped", outcome.stopped}, {"jobs_running", running},
                      {"window_visible", app_.window().isVisible() || w_.saveOptionWindow()->isVisible()},
                      {"partial", QJsonArray::fromStringList(partial)}, {"kept", QJsonArray::fromStringList(kept)}});
        if (running) {
            // As the executable: the objects a job still uses are not destroyed under it.
            std::fflush(nullptr);
            std::_Exit(1);
        }
        return code == 0 && partial.isEmpty();
    }

    // Save (or Next for an archive): the writer runs until its finish.
    bool save()
    {
        MainWindowController& c = app_.controller();
        const QStringList before = folderEntries();
        QElapsedTimer timer;
        timer.start();
        clickNext();
        if (plan_.closeWhileSaving)
            return closeWhileSaving(before);
        const bool archive = plan_.type == SaveFileVMSB;
        // An archive's finish opens the new archive: its read ends the walk.
        const bool ended = hooks_.waitUntil([&] {
            if (c.dontClick())
                return false;
            if (desktop_.finished)
                return true;
            return archive && !desktop_.archive.isEmpty() &&
                   c.archiveHistory().history().contains(desktop_.archive);
        });
        if (!ended)
            return fail(app_.quitting() ? QStringLiteral("the application quit before the save finished")
                                        : QStringLiteral("the save did not finish within the timeout"));
        const double ms = msSince(timer);
        QStringList written = desktop_.revealed;
        if (archive && QFileInfo::exists(desktop_.archive))
            written << desktop_.archive;
        QJsonObject line{{"row", key_}, {"save", saveName()}, {"written", QJsonArray::fromStringList(written)},
                         {"ms", rounded(ms)}};
        if (!desktop_.alerts.isEmpty())
            line.insert(QStringLiteral("alerts"), QJsonArray::fromStringList(desktop_.alerts));
        hooks_.print(line);
        return !written.isEmpty();
    }

    Application& app_;
    SaveOptionController& w_;
    SaveOptionView* v_;
    const WalkHooks& hooks_;
    QString key_;
    SavePlan plan_;
    WalkDesktop desktop_;
};

} // namespace

std::optional<SaveFileType> saveTypeByName(const QString& name)
{
    if (name == QLatin1String("vmsb"))
        return SaveFileVMSB;
    if (name == QLatin1String("txt"))
        return SaveFileTXT;
    if (name == QLatin1String("pdf"))
        return SaveFilePDF;
    if (name == QLatin1String("attachments"))
        return SaveFileAttachments;
    return std::nullopt;
}

bool walkSave(Application& app, const WalkHooks& hooks, const QString& rowKey, const SavePlan& plan)
{
    SaveWalk walk(app, hooks, rowKey, plan);
    return walk.run();
}

} // namespace velmor::walk
