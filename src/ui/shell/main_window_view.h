#pragma once
// The root view of the main window: the history column at the left, the right-hand
// area switched between the busy overlay, the conversation list, the bubbles, the
// password prompt, the options panel and the guides (RightViewType, with the type shown
// before the last switch), and the window's buttons. It owns the progress model whose
// bar is the busy overlay's. Main thread only, except the one overlay entry that hops.
#include "model/enums.h"
#include "ui/shell/copy_view.h"
#include "ui/shell/facebook_view.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/progress_sections.h"
#include "ui/shell/contact_list_view.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/right_view.h"
#include "ui/shell/standin_panels.h"
#include "ui/shell/themed_controls.h"
#include "ui/shell/full_disk_access_view.h"
#include "ui/shell/trust_guide_view.h"

#include <QPointer>

#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

namespace velmor {

// What the root view asks of the window controller: the stores' answers it lists and
// the commands it hands on. The state it shows (the selected row, the source and list
// shown) it reads from the copy the controller hands the views, ui/shell/shown_state.h.
// app/ implements it; a tool or test with no controller hands a NullRootViewHost, and
// asking with none handed is a programming error.
class RootViewHost {
public:
    virtual ~RootViewHost() = default;
    // The flag the deleted-message read's Stop button sets (0: go on).
    virtual int stopReadDeletedMessageFlag() const = 0;
    // The conversation keys of a source's store, newest first, for a MessageDBType.
    virtual QStringList sortedConversationKeys(int source, int dbType) = 0;
    // The CellKey of a normal message of the displayed source (nullopt: not found).
    virtual std::optional<qint64> messageCellKey(int source, const QString& messageKey) = 0;
    virtual void startiDeviceBackupProgressTimer(double seconds) = 0;
    virtual void startScrollTimer() = 0;
    virtual void showSaveOptionWindow(bool print) = 0;
    virtual void closeSaveOptionWindow() = 0;
};

// The host of a root view with no controller behind it: nothing to stop, no stores to
// list, no message to find, no timers and no save wizard.
class NullRootViewHost final : public RootViewHost {
public:
    int stopReadDeletedMessageFlag() const override { return 0; }
    QStringList sortedConversationKeys(int, int) override { return {}; }
    std::optional<qint64> messageCellKey(int, const QString&) override { return std::nullopt; }
    void startiDeviceBackupProgressTimer(double) override {}
    void startScrollTimer() override {}
    void showSaveOptionWindow(bool) override {}
    void closeSaveOptionWindow() override {}
};

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeftColumnWidth = 280;
    static constexpr int kBottomStripHeight = 50;

    explicit MainWindowView(QWidget* parent = nullptr);
    ~MainWindowView() override;

    void setHost(RootViewHost* host) { host_ = host; }
    // The host handed; throws std::logic_error when none was.
    RootViewHost* host() const;

    qint64 currentRightViewType() const { return current_; }
    qint64 previousRightViewType() const { return previous_; }

    // One-time wiring at start-up.
    void initViews();

    // ---- switching
    void showRightView();
    void showBubbleView(bool inSearchMode);
    void showBubbleView();
    void showIndexView();
    void showNeedBackupPasswordView();
    void showLoaderView(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                        bool inSearchMode, const QString& imageSVG);
    // The spinner always shown; callable from any thread (hops to the main thread and
    // returns once the overlay shows).
    void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                        const QString& imageSVG);
    // The spinner shown with the bar; then the start/stop button by its request code.
    void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                        qint64 startStopCode, const QString& imageSVG);
    void showRegView(int page);
    // Back from the options panel to the busy overlay it covered, outside search mode.
    void returnToLoaderView();
    void showTrustIDeviceView(int mode);
    void showFullDiskAccessView();
    void showFacebookView();
    void hideSubViews();
    void hideCopyView();
    // The copy popup carries out a bubble's action list at a point of this view.
    void showCopyView(QPointF origin, const QVariantList& actions);
    void hidePrintOrSaveOptionView(int);

    // ---- other operations
    void scrollBubbleView(bool toFoundMessage);
    void setMessageIndexYPos(bool forget);
    void showSaveOptionView(bool print);
    void showContactListView();
    void hideContactListView();
    void showSearchListView();
    void hideSearchListView();
    void showStartBackup(bool startTimer);
    void toggleSMSBubbleEditCancel();
    void toggleSMSIndexEditDone();
    void showLeftView() {}

    // ---- conversation list
    unsigned ShowIndexPanel_iOS_SMS();
    unsigned ShowIndexPanel_iOS_WhatsappWABusiness(int source);
    unsigned ShowIndexPanel_Messenger();

    // ---- progress model (its bar is the overlay's)
    ProgressSections& progress() { return *progress_; }

    // ---- outlets
    QWidget* historyColumn() const { return historyColumn_; }
    RightView* myRightView() const { return rightView_; }
    LoaderView* myLoaderView() const { return rightView_->myLoaderView(); }
    ConversationListPort* messageIndexView() const { return list_; }
    BubbleViewPort* messageViewController() const { return bubbles_; }
    NeedBackupPasswordView* myNeedBackupPasswordView() const { return password_; }
    RegView* myRegView() const { return reg_; }
    trustiDeviceView* myTrustiDeviceView() const { return trust_; }
    // The access guide sits in a panel right of the left column.
    QWidget* myFullDiskAccessView() const { return fullDiskPanel_; }
    fullDiskAccessView* fullDiskAccessGuide() const { return fullDisk_; }
    FacebookView* myFacebookView() const { return facebook_; }
    CopyView* myCopyView() const { return copy_; }
    ContactListView* contactListView() const { return contactList_; }
    SegmentedControl* printAndCopyButton() const { return printAndCopy_; }
    SegmentedControl* optionsButton() const { return options_; }
    MessagesButton* bubbleMessagesButton() const { return bubbleMessages_; }
    EditToggleButton* bubbleEditCancelButton() const { return bubbleEditCancel_; }
    PushButton4* bubbleClearAllButton() const { return bubbleClearAll_; }
    DeleteButton* bubbleDeleteButton() const { return bubbleDelete_; }
    EditToggleButton* indexEditDoneButton() const { return indexEditDone_; }
    PushButton4* smsPrintButton() const { return smsPrint_; }
    SmsPanelView* segmentControlBackPanel() const { return backPanel_; }
    Spinner* backupProgressIndicator() const { return backupSpinner_; }
    QToolButton* reloadiDeviceButton() const { return reload_; }
    QString searchListTitle() const { return searchTitle_; }

    // Replaces the stand-ins of the conversation list and the bubble view (not owned
    // when given: the caller keeps them alive as long as the view).
    void setConversationList(ConversationListPort* list);
    void setBubbleView(BubbleViewPort* bubbles);

    // Whether a view is in the right-hand area now (views leave it by being hidden).
    static bool isShown(const QWidget* w) { return w && !w->isHidden(); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void switchTo(qint64 type);
    void placePanel(QWidget* panel);
    void hideEditButtons();
    void leaveBubbleEditMode();
    bool inSearchMode() const;
    void updateListControls(bool inSearch);
    unsigned showIndexPanel(int source);

    RootViewHost* host_ = nullptr;
    qint64 current_ = RightViewNone;
    qint64 previous_ = RightViewNone;

    QWidget* historyColumn_;
    RightView* rightView_;
    std::unique_ptr<StandInConversationList> ownList_;
    std::unique_ptr<StandInBubbleView> ownBubbles_;
    ConversationListPort* list_;
    BubbleViewPort* bubbles_;
    NeedBackupPasswordView* password_;
    RegView* reg_;
    // The trust guide leaves its parent when it is hidden: the root view owns it then.
    QPointer<trustiDeviceView> trust_;
    QWidget* fullDiskPanel_;
    fullDiskAccessView* fullDisk_;
    FacebookView* facebook_;
    CopyView* copy_;
    ContactListView* contactList_;
    SegmentedControl* printAndCopy_;
    SegmentedControl* options_;
    MessagesButton* bubbleMessages_;
    EditToggleButton* bubbleEditCancel_;
    PushButton4* bubbleClearAll_;
    DeleteButton* bubbleDelete_;
    EditToggleButton* indexEditDone_;
    PushButton4* smsPrint_;
    SmsPanelView* backPanel_;
    Spinner* backupSpinner_;
    QToolButton* reload_;
    QString searchTitle_;
    std::unique_ptr<ProgressSections> progress_;
};

} // namespace velmor
