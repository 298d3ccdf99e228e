#pragma once
// The options panel of the right-hand area, with two pages: the options page (a general
// tab: bubble looks, date and contact columns, conversation grouping, MMS; and an "iOS"
// tab: deleted-message recovery, backup mode and the two backup location boxes) and the
// privacy note page. The panel writes no setting: every control's signal goes to the
// window controller, which writes the setting and calls back to refresh the panel. The
// panel is laid out top-down from the numbers of the original panel (it is flipped).
// Main thread only.
#include "ui/shell/themed_controls.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace velmor {

class RegView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFastBackupPathLimit = 44;

    explicit RegView(QWidget* parent = nullptr);

    // OptionsPanelPage 4 (options) or 5 (privacy note): shows that page, refreshed.
    void showRegView(int page);
    int page() const { return page_; }
    // The tab of the options page: 0 general, any other the iPhone tab (refreshed).
    void optionsSelectClick(int segment);
    void setBoxesFrameOrigin();
    // The two backup location boxes, filled from the settings; ticked: the user has just
    // ticked the customise checkbox (it stays on and the change button shows).
    void showCustomizeFastBackup(bool reset);
    void showCustomizeFullBackup(bool ticked);
    // The controls that choose the backup road and the backup folders; off while a backup
    // runs, whose finish uses the choices it started with.
    void setBackupChoicesEnabled(bool enabled);

    // ---- outlets
    SegmentedControl* optionsSelect() const { return optionsSelect_; }
    QFrame* box4Common() const { return box4Common_; }
    QFrame* box4iOS() const { return box4iOS_; }
    SegmentedControl* iOSSMSThemeSelect() const { return smsTheme_; }
    SegmentedControl* iOSWhatsAppThemeSelect() const { return waTheme_; }
    QCheckBox* showDateInfo() const { return showDate_; }
    SegmentedControl* dateInfoSelect() const { return dateSelect_; }
    QCheckBox* showSenderInfo() const { return showSender_; }
    SegmentedControl* senderInfoSelect() const { return senderSelect_; }
    SegmentedControl* threadUnderSelect() const { return threadUnder_; }
    QCheckBox* checkboxIgnoreAllMMS() const { return ignoreMMS_; }
    QCheckBox* checkboxReadDeletedMessage() const { return readDeleted_; }
    SegmentedControl* backupModeSelect() const { return backupMode_; }
    QFrame* boxBackupModeFast() const { return boxFast_; }
    QLabel* textCustomizeFastBackup1Key() const { return fast1Key_; }
    QPushButton* textCustomizeFastBackup1Value() const { return fast1Value_; }
    QLabel* textCustomizeFastBackup2Key() const { return fast2Key_; }
    QLabel* textCustomizeFastBackup2Value1() const { return fast2Value1_; }
    QLabel* textCustomizeFastBackup2Value2() const { return fast2Value2_; }
    QPushButton* buttonCustomizeBackupDirFastBackup() const { return fastChange_; }
    QFrame* boxBackupModeFull() const { return boxFull_; }
    QCheckBox* checkboxCustomizeBackupDirFullBackup() const { return fullCustomize_; }
    QLabel* textCustomizeFullBackup1Key() const { return full1Key_; }
    QPushButton* textCustomizeFullBackup1Value() const { return full1Value_; }
    QLabel* textCustomizeFullBackup2Key() const { return full2Key_; }
    QLabel* textCustomizeFullBackup2Value1() const { return full2Value1_; }
    QLabel* textCustomizeFullBackup2Value2() const { return full2Value2_; }
    QPushButton* buttonCustomizeBackupDirFullBackup() const { return fullChange_; }
    QFrame* box6() const { return box6_; }
    QPushButton* privacyDetails() const { return privacyDetails_; }
    QPushButton* buttonClose() const { return close_; }

    // Whether a part of the panel shows (hidden flags only: the panel may be off screen).
    static bool isShown(const QWidget* w) { return w && !w->isHidden(); }

Q_SIGNALS:
    void closeClicked();
    void privacyDetailsClicked();

private:
    QFrame* makeBox(QWidget* parent);

    int page_ = 0;
    SegmentedControl* optionsSelect_;
    QFrame* box4Common_;
    QFrame* box4iOS_;
    SegmentedControl* smsTheme_;
    SegmentedControl* waTheme_;
    QCheckBox* showDate_;
    SegmentedControl* dateSelect_;
    QCheckBox* showSender_;
    SegmentedControl* senderSelect_;
    SegmentedControl* threadUnder_;
    QCheckBox* ignoreMMS_;
    QCheckBox* readDeleted_;
    SegmentedControl* backupMode_;
    QFrame* boxFast_;
    QLabel* fast1Key_;
    QPushButton* fast1Value_;
    QLabel* fast2Key_;
    QLabel* fast2Value1_;
    QLabel* fast2Value2_;
    QPushButton* fastChange_;
    QFrame* boxFull_;
    QCheckBox* fullCustomize_;
    QLabel* full1Key_;
    QPushButton* full1Value_;
    QLabel* full2Key_;
    QLabel* full2Value1_;
    QLabel* full2Value2_;
    QPushButton* fullChange_;
    QFrame* box6_;
    QPushButton* privacyDetails_;
    QPushButton* close_;
};

} // namespace velmor
