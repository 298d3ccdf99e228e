#pragma once
// trustiDeviceView: the connection and trust guide of the right-hand area. Mode 1 (no
// phone detected) plays three illustrated steps (plug in, unlock, tap Trust) in a loop;
// mode 2 asks for the passcode on a phone of iOS 16 or later before its backup starts.
// The user may pick a step, which then repeats.
#include "backup/device_link.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace velmor {

class trustiDeviceView : public QWidget {
    Q_OBJECT
public:
    explicit trustiDeviceView(QWidget* parent = nullptr);
    ~trustiDeviceView() override;

    // The picture timer (tests give a fake one).
    void setTimer(std::unique_ptr<BackupTimer> timer);

    // showTrustIDeviceView: lays the panel out in its parent, fills it for the mode and
    // starts the animation (the first picture at the first tick, after 2 s).
    void showTrustIDeviceView(int mode);
    // hideTrustIDeviceView: stops the animation and takes the panel out of its parent.
    void hideTrustIDeviceView();

    void stepsSegmentedControlClick(int segment);
    void guideForwardClick();
    void guideBackwardClick();

    // The animation.
    void runImages();
    void timerOnTime();
    void createTimer(double seconds);

    int mode() const { return mode_; }
    int currentStep() const { return currentStep_; }
    int currentImage() const { return currentImage_; }
    bool onlyLoopInCurrentStep() const { return onlyLoopInCurrentStep_; }
    // The name of the picture shown last ("" before the first).
    QString shownPicture() const { return shownPicture_; }
    int selectedSegment() const;
    int segmentCount() const;
    bool timerRunning() const;

    QLabel* textFieldTitle = nullptr;
    QLabel* textFieldDesc = nullptr;
    QLabel* textFieldNote = nullptr;
    QLabel* icon = nullptr;
    QLabel* stepsImage = nullptr;
    QPushButton* guideForward = nullptr;
    QPushButton* guideBackward = nullptr;
    QProgressBar* backupPreparing = nullptr;
    QWidget* stepsSegmentedControl = nullptr;

private:
    void setSegments(int count);
    void selectSegment(int segment);

    std::unique_ptr<BackupTimer> timer_;
    QButtonGroup* segments_ = nullptr;
    QHBoxLayout* segmentLayout_ = nullptr;
    int mode_ = 1;
    int currentStep_ = 1;
    int currentImage_ = 1;
    bool onlyLoopInCurrentStep_ = false;
    QString shownPicture_;
};

// A bundle picture of the guides; a drawn stand-in when the bundle has none.
QImage guidePicture(const QString& name, const QString& type = QStringLiteral("png"));

} // namespace velmor
