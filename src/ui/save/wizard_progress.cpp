/*
 * Turns the progress of a job made of numbered sections into one percentage for a wizard bar, and
 * works out the busy texts and busy box state. Section 1 starts a run by clearing the earlier
 * sections; positions and increments then go to a section already set up, and others are ignored.
 * Both are scaled by the same calculation and move the bar only forward.
 */
#include "ui/save/wizard_progress.h"

#include <cmath>

namespace velmor {

QString busyPercentText(const QString& baseText, double percent)
{
    // Rounds down, so 99.9 still reads 99; NaN or infinity reads 0.
    const double whole = std::isfinite(percent) ? std::floor(percent) : 0;
    return QStringLiteral("%1 %2%").arg(baseText).arg(qint64(whole));
}

bool WizardProgress::isWizardBar(unsigned notifyType)
{
    return notifyType == ProgressNotifySaveStep2Normal || notifyType == ProgressNotifySaveStep2Deleted ||
           notifyType == ProgressNotifySaveStep3;
}

void WizardProgress::setupProgressSection(unsigned index, unsigned percent, double max, unsigned notifyType)
{
    if (index == 0)
        return;
    if (index == 1) {
        sections_.clear();
        // Without the reset, a new run's low values would be ignored until they passed the last
        // run's.
        if (bars_ && isWizardBar(notifyType))
            bars_->resetBar(ProgressNotifyType(notifyType));
    }
    // An existing section is never replaced: a second setup of it is ignored.
    if (unsigned(sections_.size()) < index)
        sections_.insert(index, Section{index, percent, 0.0, max, 0});
}

int WizardProgress::valueAt(unsigned index, double pos) const
{
    const auto it = sections_.constFind(index);
    if (it == sections_.constEnd())
        return 0;
    unsigned below = 0;
    for (unsigned i = 1; i < index; ++i)
        below += sections_.value(i).percent; // a missing section counts 0
    // With shares of 30 and 70, position 50 of 200 in section 2 gives 30 + round(17.5) = 48.
    double part = 0;
    if (it->max > 0 && std::isfinite(pos))
        part = std::round(pos / it->max * it->percent);
    return int(below) + int(part);
}

void WizardProgress::setProgressPos(unsigned index, double pos, unsigned notifyType)
{
    if (index == 0 || !sections_.contains(index))
        return;
    if (!isWizardBar(notifyType) || !bars_) {
        sections_[index].pos = pos;
        return;
    }
    const int value = valueAt(index, pos);
    const auto bar = ProgressNotifyType(notifyType);
    if (bars_->barValue(bar) >= value)
        return; // the bar never moves back, and the lower position is not kept
    sections_[index].pos = pos;
    bars_->showBarValue(bar, value);
}

void WizardProgress::setProgressInc(unsigned index, double inc, unsigned notifyType)
{
    if (index == 0 || !sections_.contains(index))
        return;
    const double pos = sections_[index].pos + inc;
    // Stored even when the bar stays put, so increments too small to show add up.
    sections_[index].pos = pos;
    if (!isWizardBar(notifyType) || !bars_)
        return;
    const int value = valueAt(index, pos);
    const auto bar = ProgressNotifyType(notifyType);
    if (value > bars_->barValue(bar))
        bars_->showBarValue(bar, value);
}

DeletedBusyBox deletedBusyBox(bool show, bool showText, bool showProgress, std::optional<bool> showActionButton,
                              bool listReading)
{
    DeletedBusyBox box;
    // Set before the early return, so it holds for a hidden box too.
    box.buttonEnabled = !listReading;
    if (!show)
        return box;
    box.boxShown = true;
    box.labelShown = showText;
    box.barShown = showProgress;
    box.buttonShown = showActionButton.value_or(true);
    return box;
}

} // namespace velmor
