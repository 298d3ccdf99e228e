#pragma once
// The save wizard's own bars and busy boxes, without widgets. The wizard keeps its own
// progress sections (the main window's model forwards notify types 2, 3 and 4 here
// unchanged): the conversation list's bar (2), the deleted list's bar (3) and the general
// bar (4). The window maps each notify type to its bar and its box's label through
// WizardBars; tests record what reaches it. Main thread.
#include "model/enums.h"
#include "ui/shell/progress_sections.h"

#include <QMap>
#include <QString>

#include <optional>

namespace velmor {

// The bars as the window shows them.
class WizardBars {
public:
    virtual ~WizardBars() = default;
    // A bar set up afresh: maximum 100, determinate, value 0; the two step-2 bars are
    // also made visible.
    virtual void resetBar(ProgressNotifyType bar) = 0;
    // The bar's current value.
    virtual int barValue(ProgressNotifyType bar) const = 0;
    // The bar takes the value and its box's label shows the percent (busyPercentText).
    virtual void showBarValue(ProgressNotifyType bar, int value) = 0;
};

// A bar nobody shows (the bench tools): values are kept so that the bar still never moves
// back, nothing is drawn.
class NullWizardBars final : public WizardBars {
public:
    void resetBar(ProgressNotifyType bar) override { values_[bar] = 0; }
    int barValue(ProgressNotifyType bar) const override { return values_.value(bar); }
    void showBarValue(ProgressNotifyType bar, int value) override { values_[bar] = value; }

private:
    QMap<int, int> values_;
};

// The label of a busy box at a percent: the base text, " ", the whole part of the
// percent (rounded down) and "%".
QString busyPercentText(const QString& baseText, double percent);

class WizardProgress final : public ForwardedProgressTarget {
public:
    // The main window's section record; the wizard's sections have no type.
    using Section = ProgressSections::Section;

    // bars may be null (nothing drawn; values are then not bounded by a bar).
    explicit WizardProgress(WizardBars* bars) : bars_(bars) {}

    // Index 0 is ignored; index 1 empties the sections (and resets the bar of a wizard
    // notify type); a section is stored only when fewer sections exist than its index.
    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned notifyType) override;
    // For a wizard bar: a value not above the bar's is ignored and the position is not
    // stored; otherwise stored and shown. Other notify types store only.
    void setProgressPos(unsigned index, double pos, unsigned notifyType) override;
    // The new position is always stored; the bar moves only forward.
    void setProgressInc(unsigned index, double inc, unsigned notifyType) override;

    // mainProgressDictionary: section index to section.
    const QMap<unsigned, Section>& mainProgressDictionary() const { return sections_; }
    // The bar value a position of a section stands for: the shares of the sections before
    // it plus round(pos / max x share).
    int valueAt(unsigned index, double pos) const;

private:
    static bool isWizardBar(unsigned notifyType);

    WizardBars* bars_;
    QMap<unsigned, Section> sections_;
};

// What the deleted list's busy box shows after a show call (ShowStep2BoxLoaderDeleted…):
// hidden with the show flag NO (the rest unchanged, so nullopt); otherwise its label and
// bar by their flags and the start/stop button shown, or by the fourth flag when given.
// The button is usable only while no list of step 2 is being read: a recovery must not
// start while the list reading fills the same store.
struct DeletedBusyBox {
    bool boxShown = false;
    std::optional<bool> labelShown;
    std::optional<bool> barShown;
    std::optional<bool> buttonShown;
    bool buttonEnabled = true;
};
DeletedBusyBox deletedBusyBox(bool show, bool showText, bool showProgress,
                              std::optional<bool> showActionButton, bool listReading);

} // namespace velmor
