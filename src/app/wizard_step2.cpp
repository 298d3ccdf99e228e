/*
 * Runs step 2 as two jobs in turn: start() launches the list reading, whose end either shows the
 * deleted list at once or enables the button that launches the recovery. The facts stored by
 * start() serve both jobs, so the recovery works on the source that was listed. Button and control
 * changes go out as signals.
 */
#include "app/wizard_step2.h"

#include "app/main_window_controller.h"
#include "model/message_manager.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/shell/main_window_view.h"

namespace velmor {

QString wizardOpenConversationKey(const MainWindowController& controller, const ConversationListPane& list,
                                  MessageSourceType source, MessageDBType dbType)
{
    const WindowState& shown = controller.state();
    if (shown.shownSource != source || shown.shownList != dbType)
        return {};
    if (!controller.view() || controller.view()->currentRightViewType() != RightViewBubble)
        return {};
    const SSMessageIndexCell* cell = list.list() ? list.list()->MessageIndexCellSelect() : nullptr;
    return cell ? cell->MessageIndexRecordKey() : QString();
}

WizardStep2::WizardStep2(WizardJobs& jobs, Step2Choosing& choosing, QObject* parent)
    : QObject(parent), jobs_(jobs), choosing_(choosing)
{
}

QString WizardStep2::deletedActionTitle() const
{
    return tag_ == 0 ? QStringLiteral("Start Reading Deleted Messages") : QStringLiteral("Stop Reading Deleted Messages");
}

void WizardStep2::setRunning(bool running)
{
    running_ = running;
    Q_EMIT controlsEnabled(!running);
}

void WizardStep2::setAction(int tag, bool enabled)
{
    if (tag == tag_ && enabled == actionEnabled_)
        return;
    tag_ = tag;
    actionEnabled_ = enabled;
    Q_EMIT deletedActionChanged();
}

bool WizardStep2::deletedRead() const
{
    // False also when the source has no store.
    const MessageManager* store = jobs_.store(facts_.source);
    return store && store->DataLoadedDeletedMessage();
}

bool WizardStep2::start(const Step2Facts& facts, const WizardJobFacts& jobFacts)
{
    if (running_ || jobs_.running())
        return false;
    const Step2Facts previousFacts = facts_;
    const WizardJobFacts previousJobFacts = jobFacts_;
    facts_ = facts;
    jobFacts_ = jobFacts;
    // The recovery must not start while the list is read: both fill the same store.
    if (!jobs_.startListReading(jobFacts_, [this] { listFinished(); })) {
        // A refused start puts the old facts back, so a later recovery still matches the list on
        // show.
        facts_ = previousFacts;
        jobFacts_ = previousJobFacts;
        return false;
    }
    // The finish is queued on the main thread, so listFinished() cannot run before these lines
    // have set the state.
    choosing_.start(facts_);
    setAction(0, false);
    setRunning(true);
    return true;
}

void WizardStep2::listFinished()
{
    setRunning(false);
    const bool read = deletedRead();
    Q_EMIT normalListShown(choosing_.normalListFinish(read));
    // With the records already in the store, the button stays disabled as start() left it.
    if (facts_.deletedReading && read) {
        Q_EMIT deletedListShown(choosing_.deletedListFinish(true));
        return;
    }
    setAction(tag_, facts_.deletedReading);
}

void WizardStep2::deletedActionClick()
{
    if (tag_ != 0) {
        // The tag returns to 0 at once, but running_ stays true until recoveryFinished(); a
        // further click before then falls through to the check below and starts nothing.
        setAction(0, actionEnabled_);
        jobs_.stopRecovery();
        return;
    }
    if (!actionEnabled_ || running_)
        return;
    const bool started = jobs_.startRecovery(
        jobFacts_, [this](const QString& text) { Q_EMIT deletedBusyText(text); }, [this] { recoveryFinished(); });
    if (!started)
        return;
    setAction(1, true);
    setRunning(true);
}

void WizardStep2::recoveryFinished()
{
    setRunning(false);
    // The store is asked again because the job also finishes when there was no database to carve.
    Q_EMIT deletedListShown(choosing_.deletedListFinish(deletedRead()));
}

} // namespace velmor
