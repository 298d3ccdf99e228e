#pragma once
// Saving and printing from the window: the save dispatcher (copyMessageToFile:) shows the
// busy overlay, asks where to write (a folder chooser, or a save panel proposing the
// archive's name), takes the interface lock and starts the writer of the kind on the
// global queue; every save job ends with one finish step: the lock released, the files
// written shown selected in the file manager (an archive added to the history and
// opened), the conversations not written named, or "Access Denied" when nothing was
// written; a disk that filled up is named as the cause. The print job (copyMessageToPrinter_ThreadStart) prints the chosen
// conversations through the print panel. Main thread.
#include "app/interface_lock.h"
#include "export/export_job.h"
#include "ui/shell/copy_view.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;

namespace velmor {

class MainWindowController;
class SSMessageViewController;

// What saving asks of the user and the desktop beyond the popup's services: the folder
// chooser, the print panel, showing files in the file manager and the clock. The
// application uses Qt's dialogs and the workspace; tests answer them.
class SaveDesktop : public CopyViewDesktop {
public:
    // The folder chooser: one folder, no files; title "Title", default button "Save" and the
    // message. The folder chosen, or empty when cancelled.
    virtual QString chooseFolder(const QString& message, QWidget* parent);
    // The print panel for the printer, its default button "Print"; false when cancelled.
    virtual bool runPrintPanel(QPrinter& printer, QWidget* parent);
    // Shows the files or folders selected in the file manager.
    virtual void revealItems(const QStringList& paths);
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

class SaveDispatcher {
public:
    SaveDispatcher(MainWindowController& controller, SSMessageViewController& view);

    // Not owned; nullptr restores the desktop's own services.
    void setDesktop(SaveDesktop* desktop) { desktop_ = desktop ? desktop : &ownDesktop_; }
    SaveDesktop& desktop() const { return *desktop_; }
    // The conversations the text, PDF, attachment and print jobs write: the save wizard's
    // step-3 table (not owned; none: no conversation is written).
    void setChosenConversations(const ChosenConversations* chosen) { chosen_ = chosen; }
    // Where the save jobs make their files (not owned; nullptr: the disk). Tests fill a
    // disk this way.
    void setOutputFiles(OutputFiles* files) { files_ = files ? files : &diskFiles(); }
    // The wizard's options (leave attachments out, font size, logo, split), read on the
    // main thread when a job starts; unset, the defaults.
    std::function<ExportOptions()> wizardOptions;

    // copyMessageToFile: with the SaveFileType (0 archive, 1 text, 2 PDF, 3 attachments).
    void copyMessageToFile(int saveFileType);
    // copyMessageToPrinter_ThreadStart: prints the chosen conversations.
    void copyMessageToPrinter_ThreadStart();
    // copyMessageToFile_ThreadFinish:needOpenInFinderOrApp:savePath: the end of every save.
    void copyMessageToFile_ThreadFinish(const ExportOutcome& outcome, bool needOpenInFinderOrApp,
                                        const QString& savePath);

    // The name the archive save panel proposes now for the selected history row.
    QString proposedArchiveName() const;
    // What the last save or print answered at its finish (a job stopped because the
    // application quits says so, and its finish shows nothing).
    const ExportOutcome& lastOutcome() const { return last_; }

private:
    void copyMessageToFileVMSB_ThreadStart(const QString& path, const ExportOptions& options);
    // The text, PDF and attachment jobs: the writer's block on the global queue, with the
    // options' snapshot taken at the click.
    void startExportJob(int saveFileType, const QString& folder, const ExportOptions& options);
    void copyMessageToPrinter_ThreadFinish(const ExportOutcome& outcome);
    // The window's source and list, the wizard's options and the sender setting, read on
    // the main thread; the workers get this copy and read nothing of the window.
    ExportOptions takeOptions() const;
    void endJob();

    MainWindowController& c_;
    SSMessageViewController& view_;
    SaveDesktop ownDesktop_;
    SaveDesktop* desktop_ = &ownDesktop_;
    const ChosenConversations* chosen_ = nullptr;
    OutputFiles* files_ = &diskFiles();
    InterfaceLock::Hold hold_ = 0;
    ExportOutcome last_;
};

} // namespace velmor
