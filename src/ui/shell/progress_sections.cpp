/*
 * Turns per-section progress reports into one whole-number bar value and sends each report to the
 * overlay bar, the save wizard, the guide or nowhere, according to its notify type. Overlay
 * sections sit in a map keyed by index, and the bar shows the shares of the lower sections plus
 * the reporting section's own fraction of its share. Setting up section 1 empties the map and
 * restarts the bar, so a run has to begin there. Overlay reports for a section that was not set up
 * are ignored.
 */
#include "ui/shell/progress_sections.h"

#include "model/job_stop.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

enum class Route { Overlay, SaveWizard, None, Guide };

Route routeOf(unsigned notifyType)
{
    switch (notifyType) {
    case ProgressNotifySaveStep2Normal:
    case ProgressNotifySaveStep2Deleted:
    case ProgressNotifySaveStep3:
        return Route::SaveWizard;
    case ProgressNotifyNone:
        return Route::None;
    case ProgressNotifyFacebookGuide:
        return Route::Guide;
    default:
        return Route::Overlay;
    }
}

// Halves away from zero, as the bar's whole-number value is defined. A section set up
// with a maximum of 0 gives no finite part: it adds nothing rather than an undefined
// conversion.
int roundPart(double part)
{
    if (!std::isfinite(part))
        return 0;
    // A double outside int's range has no defined conversion, so the value is limited first.
    return int(std::round(std::clamp(part, -1e9, 1e9)));
}

} // namespace

ProgressSections::ProgressSections(ProgressBarTarget* overlay, ForwardedProgressTarget* saveWizard,
                                   GuideProgressTarget* facebookGuide, std::function<int()> stopFlag)
    : overlay_(overlay), saveWizard_(saveWizard), facebookGuide_(facebookGuide), stopFlag_(std::move(stopFlag))
{
}

void ProgressSections::setupProgressSection(unsigned index, unsigned percent, double max, unsigned sectionType,
                                            unsigned notifyType)
{
    switch (routeOf(notifyType)) {
    case Route::SaveWizard:
        if (saveWizard_)
            saveWizard_->setupProgressSection(index, percent, max, notifyType);
        return;
    case Route::None:
        return;
    case Route::Guide:
        if (facebookGuide_)
            facebookGuide_->setupProgressSection(index, percent, max);
        return;
    case Route::Overlay:
        break;
    }
    if (index == 0)
        return;
    if (index == 1) {
        sections_.clear();
        if (overlay_)
            overlay_->initProgress();
    }
    // A section that exists is never replaced; sections below a gap count as share 0.
    if (unsigned(sections_.size()) < index)
        sections_.insert(index, Section{index, percent, 0.0, max, double(sectionType)});
}

void ProgressSections::setupFinishedProgressSection(unsigned index, unsigned percent, unsigned notifyType)
{
    // A maximum of 1 with position 1 makes the fraction 1, so the section counts its full share at
    // once.
    setupProgressSection(index, percent, 1.0, 0, notifyType);
    setProgressPos(index, 1.0, notifyType);
}

unsigned ProgressSections::sharesBelow(unsigned index) const
{
    unsigned sum = 0;
    // QMap iterates in ascending key order, so the walk can stop at the first key that is not
    // below index.
    for (auto it = sections_.cbegin(); it != sections_.cend() && it.key() < index; ++it)
        sum += it->percent;
    return sum;
}

void ProgressSections::overlayPos(unsigned index, double pos)
{
    auto it = sections_.find(index);
    if (index == 0 || it == sections_.end())
        return;
    // A section of the whole type counts its full share whatever the position. Otherwise, with
    // share 20, maximum 50, position 25 and 30 in the sections below, the part is 10 and the bar
    // gets 40.
    const double part = it->type == double(ProgressSectionWhole) ? double(it->percent) : it->percent * (pos / it->max);
    const int bar = roundPart(part) + int(sharesBelow(index));
    // The position is kept only when the bar moved, and setProgressInc continues from this stored
    // value.
    if (overlay_ && overlay_->setProgress(bar))
        it->pos = pos;
}

void ProgressSections::setProgressPos(unsigned index, double pos, unsigned notifyType)
{
    switch (routeOf(notifyType)) {
    case Route::SaveWizard:
        if (saveWizard_)
            saveWizard_->setProgressPos(index, pos, notifyType);
        return;
    case Route::None:
        return;
    case Route::Guide:
        if (facebookGuide_)
            facebookGuide_->setProgressPos(index, pos);
        return;
    case Route::Overlay:
        overlayPos(index, pos);
        return;
    }
}

void ProgressSections::setProgressInc(unsigned index, double inc, unsigned notifyType)
{
    const Route route = routeOf(notifyType);
    if (route == Route::SaveWizard) {
        if (saveWizard_)
            saveWizard_->setProgressInc(index, inc, notifyType);
        return;
    }
    if (route == Route::None)
        return;
    // Increments of the guide's type drive the busy overlay's bar.
    auto it = sections_.find(index);
    if (index == 0 || it == sections_.end())
        return;
    // Here the position is kept even when the bar stays put, so small steps add up. With share 10
    // and maximum 100, increments of 1 first raise the bar at the fifth, where 0.5 rounds to 1.
    it->pos += inc;
    const int bar = roundPart((it->pos / it->max) * it->percent) + int(sharesBelow(index));
    if (overlay_)
        overlay_->setProgress(bar);
}

int ProgressSections::setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType)
{
    setProgressPos(index, pos, notifyType);
    // The position is reported for every type, but only these two can be told to stop; the others
    // get 0.
    const bool asks = notifyType == ProgressNotifyMain || notifyType == ProgressNotifySaveStep2Deleted;
    if (!asks)
        return 0;
    // The application quitting stops the walk as the Stop button does.
    if (jobStopRequested())
        return 1;
    return stopFlag_ ? stopFlag_() : 0;
}

void ProgressSections::setProgressPosVariable(unsigned index, unsigned percent)
{
    auto it = sections_.find(index);
    if (index == 0 || it == sections_.end())
        return;
    // The new share also counts for later sections through sharesBelow. Reporting the maximum then
    // fills this section: with 30 below and a new share of 25, the bar is sent 55.
    it->percent = percent;
    overlayPos(index, it->max);
}

} // namespace velmor
