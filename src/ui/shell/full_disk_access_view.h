#pragma once
// fullDiskAccessView: shown when the system backup folder cannot be listed for lack of
// permission. On this system there is no privacy pane to open: the steps say how to
// give the user access to the folder, the step 1 button opens the folder's parent in the
// file manager, and hovering a step shows its figure.
#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace velmor {

class fullDiskAccessView : public QWidget {
    Q_OBJECT
public:
    explicit fullDiskAccessView(QWidget* parent = nullptr);

    // showFullDiskAccessView: fills and places the panel (figure 1 shown).
    void showFullDiskAccessView();
    // The step 1 button: opens the folder that holds the backups (or the nearest
    // existing folder above it) in the file manager.
    void openPreferenceClick();
    // Shows the figure of the selected segment.
    void stepsSegmentedControlClick(int segment);
    // Hover of a step control (user data "1" to "4").
    void stepEntered(int step);
    void stepExited(int step);

    int selectedSegment() const;
    int segmentCount() const;
    QString shownFigure() const { return shownFigure_; }
    // The folder the step 1 button opens.
    QString folderToOpen() const;

    QPushButton* buttonStep1 = nullptr;
    QLabel* textFileStep2 = nullptr;
    QLabel* textFileStep3 = nullptr;
    QLabel* textFileStep4 = nullptr;
    QLabel* stepsImage = nullptr;
    QWidget* stepsSegmentedControl = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* stepField(int step) const;

    QButtonGroup* segments_ = nullptr;
    QString shownFigure_;
};

} // namespace velmor
