#pragma once
// The application's objects as the executable builds them: the window with its root view,
// the window controller (data folder and system backup folder from HOME / XDG_DATA_HOME),
// the roles the lower layers reach it through, the conversation list and message table
// with the conversation view's rows, the reading jobs, the password prompt's unlock job
// and the display job, connected as a user's clicks reach them, and the device link that
// listens for a connected iPhone from start-up. The executable and the
// end-to-end driver (bench/ui_walk) both use this, so that they run the same road.
#include "app/backup_unlock_job.h"
#include "app/conversation_display_job.h"
#include "app/deleted_recovery_job.h"
#include "app/main_window.h"
#include "app/main_window_controller.h"
#include "app/options_actions.h"
#include "app/print_actions.h"
#include "app/save_dispatch.h"
#include "app/save_option_controller.h"
#include "app/search_jobs.h"
#include "app/source_reading_jobs.h"
#include "app/window_device_link.h"
#include "app/window_services.h"
#include "ui/conversation/bubble_press.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/conversation/message_view_controller.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace velmor {

// The conversation view's questions answered by the window controller.
class AppConversationHost : public ConversationHost {
public:
    AppConversationHost(MainWindowController& controller, MessageTablePane& table, ConversationListPane& list);

    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override;
    void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme) override;
    void reloadMessageTable() override;
    void setPrinting(bool printing) override;
    // The wizard's options while its output renders.
    int pdfFontSizeSliderPosition() const override;
    bool ignoreMMSChecked() const override;
    bool velmorLogoChecked() const override;
    void setWizard(const SaveOptionController* wizard) { wizard_ = wizard; }

private:
    const SaveOptionController* wizard_ = nullptr;
    MainWindowController& c_;
    MessageTablePane& table_;
    ConversationListPane& list_;
};

// Pressing a bubble as the root view shows it: the frames the popup is placed by, and the
// copy view that carries out its action.
class AppBubblePressWindow : public BubblePressWindow {
public:
    explicit AppBubblePressWindow(MainWindowView& root) : root_(root) {}
    QRectF rightViewFrame() const override;
    QRectF messageScrollViewFrame() const override;
    void showCopyView(QPointF origin, const QVariantList& actions) override { root_.showCopyView(origin, actions); }
    void hideCopyView() override { root_.hideCopyView(); }
    // A swipe shows a column again in the style the options panel has chosen.
    bool senderInfoFirstSegmentSelected() const override;
    bool dateInfoFirstSegmentSelected() const override;

private:
    MainWindowView& root_;
};

// The wizard's last step handed to the save dispatcher.
class DispatcherHandOff final : public WizardHandOff {
public:
    explicit DispatcherHandOff(SaveDispatcher& save) : save_(save) {}
    void setChosenConversations(const ChosenConversations* chosen) override { save_.setChosenConversations(chosen); }
    void copyMessageToFile(int saveFileType) override { save_.copyMessageToFile(saveFileType); }
    void copyMessageToPrinter() override { save_.copyMessageToPrinter_ThreadStart(); }

private:
    SaveDispatcher& save_;
};

class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shows the window, runs the start-up and opens the archives handed over.
    void start(const QStringList& archives = {});

    MainWindow& window() { return *window_; }
    MainWindowController& controller() { return *controller_; }
    SourceReadingJobs& readingJobs() { return *jobs_; }
    BackupUnlockJob& unlockJob() { return *unlock_; }
    ConversationDisplayJob& displayJob() { return *display_; }
    WindowDeviceLink& deviceLink() { return *device_; }
    DeletedRecoveryJob& recoveryJob() { return *recovery_; }
    SearchJobs& searchJobs() { return *search_; }
    OptionsActions& optionsActions() { return *options_; }
    SSMessageViewController& conversationView() { return conversationView_; }
    ConversationListPane& conversationList() { return *list_; }
    MessageTablePane& messageTable() { return *table_; }
    BubblePress& bubblePress() { return *press_; }
    PrintActions& printActions() { return *print_; }
    SaveDispatcher& saveDispatcher() { return *save_; }
    SaveOptionController& saveWizard() { return *wizard_; }

    // Quitting (the main window closed, or Quit, which closes it): every running job is
    // asked to stop (model/job_stop.h), the windows go, and the event loop runs on until
    // the jobs have ended (their finish steps ran) or kQuitWait has passed, then ends
    // (QCoreApplication::exit). Once only.
    void quit();
    static constexpr int kQuitWaitMs = 4000;
    bool quitting() const { return quitting_; }
    // Whether a job still runs: a block of the global queue, a job holding the interface
    // lock, or a backup from the phone on its own thread. The executable does not wait for
    // one still running when the event loop has ended (it would hold the process).
    bool jobsRunning() const;
    // For a driver that ends without the window being closed (bench/ui_walk, when a job
    // outlasted its bound): quits as closing the window does and runs the event loop until
    // the quit's wait ended. Nothing when quitting has begun already.
    void quitAndWait();
    // Once the event loop has ended: a job that did not stop within the quit's wait (a
    // backup from the phone, a long read) still uses the objects the destructors would
    // free, and they would wait for its thread, so the process ends here with status (its
    // output flushed), as the user asked, and what the job was writing is removed first
    // (export/export_job.h: removeUnfinishedOutput). Returns when no job runs.
    void endProcessIfJobsRun(int status) const;
    // Told when quitting starts (the executable stops taking archives from a second launch).
    std::function<void()> quitStarted;

    // Escape: closes the innermost open popup or panel (copy popup, participants, options,
    // search); false when none was open.
    bool closeOpenPanel();
    // "‹ Message" and its keys (Escape with nothing open, Alt+Left): from the conversation
    // back to the list, while the button is shown and no job runs; false otherwise. The
    // list takes the focus the conversation had.
    bool backToList();
    // Ctrl+F: opens the search panel where the source bar offers its search button.
    void findKey();

private:
    QList<QWidget*> focusChain() const;
    void showAboutPanel(const QString& name, const QString& version, const QString& credits);

    // Declared in the order they must outlive each other: the rows outlive the table
    // that shows them, the panes outlive the window that hosts their widgets.
    SSMessageViewController conversationView_;
    std::unique_ptr<ConversationListPane> list_;
    std::unique_ptr<MessageTablePane> table_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MainWindowController> controller_;
    std::unique_ptr<WindowServices> services_;
    std::unique_ptr<AppConversationHost> host_;
    ConversationHost* previousHost_ = nullptr;
    std::unique_ptr<SourceReadingJobs> jobs_;
    std::unique_ptr<BackupUnlockJob> unlock_;
    std::unique_ptr<ConversationDisplayJob> display_;
    std::unique_ptr<DeletedRecoveryJob> recovery_;
    std::unique_ptr<SearchJobs> search_;
    std::unique_ptr<OptionsActions> options_;
    std::unique_ptr<AppBubblePressWindow> pressWindow_;
    std::unique_ptr<BubblePress> press_;
    std::unique_ptr<PrintActions> print_;
    std::unique_ptr<SaveDispatcher> save_;
    std::unique_ptr<DispatcherHandOff> handOff_;
    std::unique_ptr<SaveOptionController> wizard_;
    // Goes first: a backup thread still running reaches the controller until it ends.
    std::unique_ptr<WindowDeviceLink> device_;
    // The conversation being opened was opened from the list with the keyboard focus.
    bool conversationTakesFocus_ = false;
    bool quitting_ = false;
    // Asks, while quitting, whether the jobs have ended.
    std::unique_ptr<QTimer> quitWait_;
};

} // namespace velmor
