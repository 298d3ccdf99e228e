#pragma once
// What long jobs report their progress to. A job is cut into numbered sections (from 1),
// each owning a share of a bar of 100; the notify type chooses the bar
// (ProgressNotifyType). The model drives views, so it is called on the main thread only;
// workers report through mainThreadProgress() (model/app_services.h), which hops there.

namespace velmor {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    virtual void setupProgressSection(unsigned index, unsigned percent, double max, unsigned sectionType,
                                      unsigned notifyType) = 0;
    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned notifyType)
    {
        setupProgressSection(index, percent, max, 0, notifyType);
    }
    virtual void setupFinishedProgressSection(unsigned index, unsigned percent, unsigned notifyType) = 0;
    virtual void setProgressPos(unsigned index, double pos, unsigned notifyType) = 0;
    virtual void setProgressInc(unsigned index, double inc, unsigned notifyType) = 0;
    // Reports the position, then answers the stop flag of the deleted-record recovery
    // (1 when the user asked it to stop, or the application quits: model/job_stop.h) for
    // notify types 1 and 3, else 0.
    virtual int setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType) = 0;
    virtual void setProgressPosVariable(unsigned index, unsigned percent) = 0;
};

} // namespace velmor
