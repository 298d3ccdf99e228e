#pragma once
// The multi-section progress model behind the busy overlay's bar (plain logic; the
// bars themselves are reached through small target interfaces).
#include "model/enums.h"
#include "model/progress_sink.h"

#include <QMap>

#include <functional>

namespace velmor {

// A bar that only moves forward: setProgress answers false and changes nothing when
// the value is not above the current one.
class ProgressBarTarget {
public:
    virtual ~ProgressBarTarget() = default;
    virtual void initProgress() = 0;
    virtual bool setProgress(int value) = 0;
};

// The save wizard's bars (notify types 2, 3, 4) take the calls as they come.
class ForwardedProgressTarget {
public:
    virtual ~ForwardedProgressTarget() = default;
    virtual void setupProgressSection(unsigned index, unsigned percent, double max, unsigned notifyType) = 0;
    virtual void setProgressPos(unsigned index, double pos, unsigned notifyType) = 0;
    virtual void setProgressInc(unsigned index, double inc, unsigned notifyType) = 0;
};

// The Facebook import guide's bar (notify type 6): setup and positions only.
class GuideProgressTarget {
public:
    virtual ~GuideProgressTarget() = default;
    virtual void setupProgressSection(unsigned index, unsigned percent, double max) = 0;
    virtual void setProgressPos(unsigned index, double pos) = 0;
};

class ProgressSections : public ProgressSink {
public:
    struct Section {
        unsigned index = 0;
        unsigned percent = 0;
        double pos = 0;
        double max = 0;
        double type = 0;
    };

    // The model runs on the main thread; targets may be null (nothing drawn).
    ProgressSections(ProgressBarTarget* overlay, ForwardedProgressTarget* saveWizard = nullptr,
                     GuideProgressTarget* facebookGuide = nullptr, std::function<int()> stopFlag = {});

    using ProgressSink::setupProgressSection;
    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned sectionType,
                              unsigned notifyType) override;
    void setupFinishedProgressSection(unsigned index, unsigned percent, unsigned notifyType) override;
    void setProgressPos(unsigned index, double pos, unsigned notifyType) override;
    void setProgressInc(unsigned index, double inc, unsigned notifyType) override;
    int setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType) override;
    void setProgressPosVariable(unsigned index, unsigned percent) override;

    // mainProgressDictionary: section index to section.
    const QMap<unsigned, Section>& mainProgressDictionary() const { return sections_; }
    // The save wizard's bars, installed once the wizard exists (null: its reports dropped).
    void setSaveWizard(ForwardedProgressTarget* saveWizard) { saveWizard_ = saveWizard; }

private:
    unsigned sharesBelow(unsigned index) const;
    void overlayPos(unsigned index, double pos);

    ProgressBarTarget* overlay_;
    ForwardedProgressTarget* saveWizard_;
    GuideProgressTarget* facebookGuide_;
    std::function<int()> stopFlag_;
    QMap<unsigned, Section> sections_;
};

} // namespace velmor
