#pragma once
// Step 2 of the save wizard as a flow without widgets: its start reads the listed source
// when it must (WizardJobs), the list's finish makes the first choice (Step2Choosing), and
// the deleted list's start/stop button carves the source's deleted records. The window
// shows what the signals say and sends its clicks here. Main thread.
#include "app/wizard_reading.h"
#include "ui/save/step2_models.h"

#include <QObject>
#include <QString>

namespace velmor {

class ConversationListPane;

// The conversation open in the main window, for the wizard's first choice: its key when
// the right-hand area shows a conversation of the wizard's source and list, else empty
// (a position in the main window's list would name another conversation otherwise).
QString wizardOpenConversationKey(const MainWindowController& controller, const ConversationListPane& list,
                                  MessageSourceType source, MessageDBType dbType);

class WizardStep2 : public QObject {
    Q_OBJECT
public:
    WizardStep2(WizardJobs& jobs, Step2Choosing& choosing, QObject* parent = nullptr);

    // ShowBoxStep2Normal_ThreadStart: the controls disabled, the deleted button reset to
    // Start (and unusable until the list's finish), the list reading started. Answers false
    // when another job holds the interface lock (nothing changes then).
    bool start(const Step2Facts& facts, const WizardJobFacts& jobFacts);

    // Step2ContactActionDeleteClick: Start carves (only after the list's finish, and only
    // while no job runs); Stop asks the carver to stop.
    void deletedActionClick();
    // Step2ActionDeleted: tag 0 (Start) or 1 (Stop), its title, whether it takes a click.
    int deletedActionTag() const { return tag_; }
    QString deletedActionTitle() const;
    bool deletedActionEnabled() const { return actionEnabled_; }

    // A job of step 2 runs: the step indicator, Next, the source matrix, both tables and
    // both select-all buttons are disabled.
    bool running() const { return running_; }

Q_SIGNALS:
    // ShowBoxStep2Common_ThreadStart (false) and ShowBoxStep2Common_ThreadFinish (true).
    void controlsEnabled(bool enabled);
    // The normal list's finish, then (when the deleted data is there) the deleted list's.
    void normalListShown(const velmor::Step2ListShape& shape);
    void deletedListShown(const velmor::Step2ListShape& shape);
    // The deleted list's busy box takes this text (with label, bar and button).
    void deletedBusyText(const QString& text);
    // The deleted button's tag, title or enabled state changed.
    void deletedActionChanged();

private:
    void setRunning(bool running);
    void setAction(int tag, bool enabled);
    void listFinished();
    void recoveryFinished();
    bool deletedRead() const;

    WizardJobs& jobs_;
    Step2Choosing& choosing_;
    Step2Facts facts_;
    WizardJobFacts jobFacts_;
    int tag_ = 0;
    bool actionEnabled_ = false;
    bool running_ = false;
};

} // namespace velmor
