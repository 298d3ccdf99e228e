/*
 * Carries out the save wizard's choices: an archive, text, PDF or attachment save, or a print.
 * Each one reads its options and window state first, takes the interface lock, does the long work
 * on a global queue and comes back to the main thread with an ExportOutcome. The finish step calls
 * endJob, which gives the lock back and removes the overlay, and only then tells the user or opens
 * the result. The jobs hold this and raw pointers to the chosen conversations and output files, so
 * those must outlive a running job. hold_ links the start of a job to its end, and last_ keeps the
 * latest outcome.
 */
#include "app/save_dispatch.h"

#include "app/main_window_controller.h"
#include "export/attachment_export.h"
#include "export/output_names.h"
#include "export/text_export.h"
#include "export/vmsb_writer.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"
#include "platform/workspace.h"
#include "ui/conversation/conversation_output.h"
#include "ui/conversation/printed_pages.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/reg_view.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPrintDialog>
#include <QPrinter>

Q_LOGGING_CATEGORY(lcSave, "velmor.save")

namespace velmor {

namespace {

// The busy overlay's note, shown from the job's thread.
class OverlayNotes final : public ExportFeedback {
public:
    // The job waits here until the main thread has shown the note, which is why the lambda may
    // take it by reference. The main thread must therefore never wait for a running export, or
    // both would stand still.
    void showNote(const QString& note) override
    {
        dispatchMainSync([&] { windowHooks().showLoaderViewNote(note, QSizeF(260, 60)); });
    }
};

// No conversation chosen.
const ConversationList kNoConversations;

// A save that met the system's file-size limit for this process (ulimit -f): it holds in
// every folder, so another directory would fare no better.
const QString kTooLargeText = QStringLiteral(
    "Nothing was saved: the file is larger than the system lets this program write (its file-size limit). Choose "
    "fewer conversations or messages, or ask for a higher limit, and try again");

// Null without a main view; the panels and alerts are then given no parent window.
QWidget* windowOf(const MainWindowController& c)
{
    return c.view() ? c.view()->window() : nullptr;
}

} // namespace

// Runs modally and answers an empty string when the user cancels or nothing is selected;
// copyMessageToFile takes an empty path as a cancelled save.
QString SaveDesktop::chooseFolder(const QString& message, QWidget* parent)
{
    // Qt's dialog has no message line: the title carries the panel's purpose.
    QFileDialog dialog(parent, message.isEmpty() ? QStringLiteral("Title") : message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

bool SaveDesktop::runPrintPanel(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    // The choice of pages is switched off, so the dialog offers no range to the user.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return dialog.exec() == QDialog::Accepted;
}

void SaveDesktop::revealItems(const QStringList& paths) { workspace().revealItems(paths); }

SaveDispatcher::SaveDispatcher(MainWindowController& controller, SSMessageViewController& view)
    : c_(controller), view_(view)
{
}

// Only a device or backup row has a record to take an alias from. For another row, no selected row
// or a record that is not found, the alias stays empty and the name is built from that and the
// current time.
QString SaveDispatcher::proposedArchiveName() const
{
    QString alias;
    const HistoryIndexCell* cell = c_.historyIndexController().getCellSelected();
    const int type = cell ? cell->indexCellType() : 0;
    if (type == HistoryIndexCelliDevice || type == HistoryIndexCellBackup) {
        if (const BackupRecordPtr record = c_.backupCatalogue().backup(cell->indexPath()))
            alias = record->values.value(QStringLiteral("alias")).toString();
    }
    // The qualifier is needed: inside the class the plain name would find this member instead of
    // the free function.
    return velmor::proposedArchiveName(alias, desktop_->now());
}

// The wizard supplies the base, or defaults stand in when no wizardOptions is set. Source, list
// and sender setting are then written over whatever the wizard gave, so these three come from the
// window and the settings store.
ExportOptions SaveDispatcher::takeOptions() const
{
    ExportOptions options = wizardOptions ? wizardOptions() : ExportOptions{};
    options.source = c_.state().savedSource;
    options.dbType = c_.state().savedList;
    options.senderSetting =
        commonController::sharedInstance().getVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), 2).toInt();
    return options;
}

// Shows the overlay, asks for a destination, and only with a path in hand takes the lock and
// starts the job. A type without a case in the switch leaves the text empty, so no panel opens and
// the call ends like a cancelled one.
void SaveDispatcher::copyMessageToFile(int saveFileType)
{
    MainWindowView* root = c_.view();
    if (c_.dontClick() || !root)
        return;
    // What is saved is what the window showed at the click: the panels below run their own
    // event loop, in which a finishing job may switch the window's source or list.
    const ExportOptions options = takeOptions();
    QString text;
    switch (saveFileType) {
    case SaveFileVMSB: text = QStringLiteral("Saving %1 file...").arg(QStringLiteral("VMSB")); break;
    case SaveFileTXT: text = QStringLiteral("Saving TXT file..."); break;
    case SaveFilePDF: text = QStringLiteral("Saving PDF file..."); break;
    case SaveFileAttachments: text = QStringLiteral("Saving Attachment file..."); break;
    default: break;
    }
    QString path;
    if (!text.isEmpty()) {
        root->showLoaderView(true, text, QString(), false, QString());
        if (saveFileType == SaveFileVMSB) {
            CopyViewDesktop::SavePanel panel;
            panel.title = QStringLiteral("Title");
            panel.message = QStringLiteral("Save Messages To %1 File").arg(QStringLiteral("VMSB"));
            panel.proposedName = proposedArchiveName();
            panel.allowedFileTypes = {QStringLiteral("vmsb"), QStringLiteral("VMSB")};
            path = desktop_->runSavePanel(panel, windowOf(c_));
        } else {
            static const char* const kMessages[] = {"", "Save Messages To Text File", "Save Messages To PDF File",
                                                    "Save Attachment To Folder"};
            // The type's own value is the index into the table, so text, PDF and attachments must
            // keep the values 1, 2 and 3 in that order; a new type needs an entry here as well as
            // a case above.
            path = desktop_->chooseFolder(QString::fromLatin1(kMessages[saveFileType]), windowOf(c_));
        }
    }
    // The lock is not held yet at this point, so a cancelled panel only has to take the overlay
    // down and bring the index back.
    if (path.isEmpty()) {
        root->myLoaderView()->hideLoaderView();
        root->showIndexView();
        return;
    }
    // Taken once the panels are done and kept in hold_ until endJob; every path from here on must
    // reach a finish step, or the window stays locked.
    hold_ = c_.takeLock();
    if (saveFileType == SaveFileVMSB)
        copyMessageToFileVMSB_ThreadStart(path, options);
    else
        startExportJob(saveFileType, path, options);
}

// Gathers everything the writer needs from the window, its controls and the selected row before
// the dispatch, so that the job works from the request and does not read widgets from its own
// thread.
void SaveDispatcher::copyMessageToFileVMSB_ThreadStart(const QString& path, const ExportOptions& options)
{
    VmsbSaveRequest request;
    request.archivePath = path;
    request.dataFolder = c_.dataStorePath();
    request.historyType = c_.getCurrentSource();
    request.catalogue = &c_.backupCatalogue();
    BackupRecordPtr record;
    const HistoryIndexCell* cell = c_.historyIndexController().getCellSelected();
    if (cell && (request.historyType == HistoryIndexCelliDevice || request.historyType == HistoryIndexCellBackup))
        record = c_.backupCatalogue().backup(cell->indexPath());
    // A raw pointer, null when the row has no record. The lambda below captures record as well,
    // although its body never names it, to keep the object alive until the archive is written.
    request.backupRecord = record.get();
    request.leaveOutAttachments = options.leaveOutAttachments;
    if (RegView* regView = c_.view()->myRegView())
        request.dontLoadWhatsAppMedia = regView->checkboxIgnoreAllMMS()->isChecked();
    request.deviceInfo = c_.archiveHistory().currentDeviceInfo();
    request.files = files_;
    dispatchGlobalAsync([this, request, record] {
        const VmsbWriteResult result = saveVmsbArchive(request);
        ExportOutcome outcome;
        // A stop asked for just as the archive was completed counts too: the path is then in
        // written, yet the finish step returns early and does not open it.
        outcome.stopped = result.stopped || jobStopRequested();
        if (result.ok)
            outcome.written << request.archivePath;
        else if (!result.stopped)
            qCWarning(lcSave) << "cannot save the archive" << request.archivePath << result.error;
        outcome.diskFull = result.diskFull;
        outcome.tooLarge = result.tooLarge;
        // dataFolder tells a failure in the application's data folder from one at the destination.
        // Only the former fills dataFolderError, which leads to advice about attachments instead
        // of the advice to pick another directory.
        if (!result.ok && result.dataFolder)
            outcome.dataFolderError = result.error;
        // False stands for not revealing the file: a finished archive is added to the history and
        // opened in the window.
        dispatchMainAsync([this, outcome, path = request.archivePath] {
            copyMessageToFile_ThreadFinish(outcome, false, path);
        });
    });
}

// The conversations are read through a pointer, not copied, so the chosen list must stay unchanged
// until the finish step. With none set, the shared empty list is exported.
void SaveDispatcher::startExportJob(int saveFileType, const QString& folder, const ExportOptions& options)
{
    const ChosenConversations* chosen = chosen_ ? chosen_ : &kNoConversations;
    // Asked for before the dispatch and handed to the job as a number; the other formats draw no
    // pages and get 0.
    const int dpi = saveFileType == SaveFilePDF ? currentPrinterResolution() : 0;
    OutputFiles* files = files_;
    dispatchGlobalAsync([this, saveFileType, folder, options, chosen, dpi, files] {
        OverlayNotes notes;
        ExportOutcome outcome;
        if (saveFileType == SaveFileTXT)
            outcome = exportText(folder, *chosen, options, notes, *files);
        else if (saveFileType == SaveFilePDF)
            outcome = exportPdf(view_, folder, *chosen, options, notes, dpi, {}, *files);
        else
            outcome = exportAttachments(folder, *chosen, options, notes, *files);
        // Asked to stop after the last file, or between two conversations.
        if (jobStopRequested())
            outcome.stopped = true;
        dispatchMainAsync([this, outcome, folder] { copyMessageToFile_ThreadFinish(outcome, true, folder); });
    });
}

// The exchange empties hold_ as it hands the value over, so the same hold is not released twice.
// The lock is given back even when the main view is gone.
void SaveDispatcher::endJob()
{
    c_.releaseLock(std::exchange(hold_, 0));
    if (MainWindowView* root = c_.view()) {
        root->myLoaderView()->hideLoaderView();
        root->showIndexView();
    }
}

// The cases are tested in a fixed order, and each early one returns: stopped, only empty
// conversations, a data folder failure, nothing written at all. What passes them is a full or
// partial save, which may show one collected alert and then still reveals or opens what was
// written.
void SaveDispatcher::copyMessageToFile_ThreadFinish(const ExportOutcome& outcome, bool needOpenInFinderOrApp,
                                                    const QString& savePath)
{
    // The overlay goes before the new archive is opened: its reading shows its own.
    endJob();
    last_ = outcome;
    // Stopped because the application quits: nobody is told, nothing is opened.
    if (outcome.stopped)
        return;
    // Conversations with nothing to write: the cause is theirs, not the folder's.
    if (outcome.written.isEmpty() && outcome.notWritten.isEmpty() && outcome.filesNotCopied.isEmpty()
        && !outcome.empty.isEmpty()) {
        desktop_->runAlert(QStringLiteral("Nothing Was Saved"),
                           QStringLiteral("The chosen conversations hold no messages:\n")
                               + outcome.empty.join(QLatin1Char('\n')),
                           QStringLiteral("Ok"), windowOf(c_));
        return;
    }
    if (!outcome.dataFolderError.isEmpty()) {
        // Another folder would fare no better: the data folder is what must be freed, or
        // the file-size limit (which holds in every folder) what must be raised.
        const QString remedy =
            outcome.diskFull   ? QStringLiteral("Free some space on the disk of the application's data folder, or "
                                                "choose \"Leave attachments out\", and try again")
            : outcome.tooLarge ? QStringLiteral("Choose \"Leave attachments out\", or ask for a higher file-size "
                                                "limit, and try again")
                               : QStringLiteral("Choose \"Leave attachments out\", and try again");
        desktop_->runAlert(QStringLiteral("Nothing Was Saved"),
                           QStringLiteral("The archive was not made: %1. %2").arg(outcome.dataFolderError, remedy),
                           QStringLiteral("Ok"), windowOf(c_));
        return;
    }
    // An attachment save whose files could not be read is let through to the collected alert,
    // which names them. Otherwise one cause is reported, a full disk before the size limit, and
    // without either flag the folder itself is taken as the cause.
    if (outcome.written.isEmpty() && outcome.filesNotCopied.isEmpty()) {
        // "Access Denied" would send the user to another folder of the same full disk, or
        // of the same file-size limit (which holds in every folder).
        if (outcome.diskFull)
            desktop_->runAlert(QStringLiteral("The Disk Is Full"),
                               QStringLiteral("Nothing was saved: there is no space left on the disk of the chosen "
                                              "folder. Free some space or choose another directory, and try again"),
                               QStringLiteral("Ok"), windowOf(c_));
        else if (outcome.tooLarge)
            desktop_->runAlert(QStringLiteral("The File Is Too Large"), kTooLargeText, QStringLiteral("Ok"),
                               windowOf(c_));
        else
            desktop_->runAlert(QStringLiteral("Access Denied"),
                               QStringLiteral("Please choose another directory, and try again"), QStringLiteral("Ok"),
                               windowOf(c_));
        return;
    }
    // What was not saved, each with its cause: conversations not written whole, files that
    // could not be read (named one by one: the rest of their conversation was saved), and
    // conversations with no message.
    QStringList parts;
    // Both causes may be appended, since one conversation can meet the full disk and another the
    // size limit.
    if (!outcome.notWritten.isEmpty()) {
        QString names = outcome.notWritten.join(QLatin1Char('\n'));
        if (outcome.diskFull)
            names += QStringLiteral("\n\nThe disk is full: there was no space left for them.");
        if (outcome.tooLarge)
            names += QStringLiteral("\n\nTheir files are larger than the system lets this program write.");
        parts << names;
    }
    if (!outcome.filesNotCopied.isEmpty())
        parts << outcome.filesNotCopied.join(QLatin1Char('\n'))
                     + QStringLiteral("\n\nThese attachments could not be read.");
    if (!outcome.picturesNotDrawn.isEmpty())
        parts << outcome.picturesNotDrawn.join(QLatin1Char('\n'))
                     + QStringLiteral("\n\nThese pictures are shown as files: the application's data folder did not "
                                      "take their previews.");
    if (!outcome.empty.isEmpty())
        parts << outcome.empty.join(QLatin1Char('\n')) + QStringLiteral("\n\nThese conversations hold no messages.");
    // Titled as the other saves that wrote nothing are (an attachment save whose every
    // file could not be read comes here with no folder written).
    const bool onlyPictures =
        outcome.notWritten.isEmpty() && outcome.filesNotCopied.isEmpty() && outcome.empty.isEmpty();
    // No parts means a complete save and no alert. With one conversation written and one not, the
    // title is "Some Conversations Were Not Saved"; with everything written and one preview
    // missing, it is "Some Pictures Are Shown As Files".
    if (!parts.isEmpty())
        desktop_->runAlert(outcome.written.isEmpty() ? QStringLiteral("Nothing Was Saved")
                           : onlyPictures            ? QStringLiteral("Some Pictures Are Shown As Files")
                                                     : QStringLiteral("Some Conversations Were Not Saved"),
                           parts.join(QStringLiteral("\n\n")), QStringLiteral("Ok"), windowOf(c_));
    if (outcome.written.isEmpty())
        return;
    if (needOpenInFinderOrApp) {
        desktop_->revealItems(outcome.written);
        return;
    }
    // The order matters: the archive enters the history first, the index is then shown again with
    // it, and only after that can its row be clicked by path.
    const bool added =
        c_.archiveHistory().addToHistory(savePath, QFileInfo(savePath).fileName(), desktop_->now());
    c_.showHistoryIndexVelmor(false);
    c_.showHistoryIndex();
    c_.historyIndexClickByPath(savePath, !added);
}

// Unlike the file saves, the lock is taken before the panel appears, because the panel is asked
// for by printConversations inside the job. A print given up there therefore also has to pass
// through the finish step to unlock the window.
void SaveDispatcher::copyMessageToPrinter_ThreadStart()
{
    MainWindowView* root = c_.view();
    if (c_.dontClick() || !root)
        return;
    root->showLoaderView(true, QStringLiteral("Printing messages..."), QString(), false, QString());
    hold_ = c_.takeLock();
    const ExportOptions options = takeOptions();
    const ChosenConversations* chosen = chosen_ ? chosen_ : &kNoConversations;
    const int dpi = currentPrinterResolution();
    dispatchGlobalAsync([this, options, chosen, dpi] {
        ExportOutcome outcome = printConversations(view_, *chosen, options, dpi, [this](QPrinter& printer) {
            return desktop_->runPrintPanel(printer, windowOf(c_));
        });
        outcome.stopped = jobStopRequested();
        dispatchMainAsync([this, outcome] { copyMessageToPrinter_ThreadFinish(outcome); });
    });
}

// Releases the lock and the overlay before the alert, as the file saves do. An empty printError
// ends without a message, and so does a stop, even if an error was recorded.
void SaveDispatcher::copyMessageToPrinter_ThreadFinish(const ExportOutcome& outcome)
{
    endJob();
    last_ = outcome;
    if (!outcome.stopped && !outcome.printError.isEmpty())
        desktop_->runAlert(QStringLiteral("Printing Failed"),
                           QStringLiteral("\"%1\" could not be printed.").arg(outcome.printError), QStringLiteral("Ok"),
                           windowOf(c_));
}

} // namespace velmor
