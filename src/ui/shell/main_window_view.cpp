/*
 * Switches the right-hand area between its views and keeps the window's buttons in step. Apart
 * from returnToLoaderView, a switch records the new type in current_, calls hideSubViews to clear
 * what other types show, then shows and fills the wanted view. The type has to be set first,
 * because hideSubViews chooses by it; resizeEvent later reads it to lay the same view out again.
 * Search mode lives in the shared settings, and the source and list shown come from
 * shownWindowState. Stores, timers and the save window are reached through the host, which must be
 * set before the list, the overlay or a panel is shown.
 */
#include "ui/shell/main_window_view.h"

#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_artwork.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/shown_state.h"

#include <QScrollBar>

#include <stdexcept>

namespace velmor {

namespace {

// Key of the shared setting behind inSearchMode. showSearchListView and hideSearchListView write
// it; resizeEvent, showIndexView and the showBubbleView without arguments read it back.
const QString kInSearchMode = QStringLiteral("CONST_inSearchMode");

commonController& settings() { return commonController::sharedInstance(); }

} // namespace

// The initializers follow the declaration order, which matters here: rightView_ must exist before
// the buttons built on its top panel, and ownList_ and ownBubbles_ before list_ and bubbles_ take
// their raw pointers.
MainWindowView::MainWindowView(QWidget* parent)
    : QWidget(parent), historyColumn_(new QWidget(this)), rightView_(new RightView(this)),
      ownList_(std::make_unique<StandInConversationList>()), ownBubbles_(std::make_unique<StandInBubbleView>()),
      list_(ownList_.get()), bubbles_(ownBubbles_.get()), password_(new NeedBackupPasswordView(this)),
      reg_(new RegView(this)), trust_(new trustiDeviceView(this)), fullDiskPanel_(new QWidget(this)),
      fullDisk_(new fullDiskAccessView(fullDiskPanel_)),
      facebook_(new FacebookView(this)), copy_(new CopyView(this)),
      contactList_(new ContactListView(this)),
      printAndCopy_(new SegmentedControl({QStringLiteral("Print"), QStringLiteral("Save")}, 70,
                                         SegmentedControl::Tracking::Momentary, this)),
      options_(new SegmentedControl({QStringLiteral("Options")}, 80, SegmentedControl::Tracking::Momentary, this)),
      bubbleMessages_(new MessagesButton(rightView_->bubbleTopPanel())),
      bubbleEditCancel_(new EditToggleButton(rightView_->bubbleTopPanel())),
      bubbleClearAll_(new PushButton4(rightView_->bubbleTopPanel())),
      bubbleDelete_(new DeleteButton(rightView_->bubbleTopPanel())),
      indexEditDone_(new EditToggleButton(rightView_->bubbleTopPanel())),
      smsPrint_(new PushButton4(rightView_->bubbleTopPanel())), backPanel_(new SmsPanelView(this)),
      backupSpinner_(new Spinner(historyColumn_)), reload_(new QToolButton(historyColumn_))
{
    ensureShellArtwork();
    // A child widget paints its palette's Window colour only with this set, so the colour below
    // would otherwise have no effect when the view is embedded.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf3, 0xf4, 0xf6));
    setPalette(pal);

    rightView_->setConversationList(ownList_.get());
    // Ownership has passed to the Qt parent, so keeping it in the unique_ptr as well would delete
    // the list twice. list_ already holds the raw pointer and stays usable.
    ownList_.release(); // now the document view of the list's scroll view
    rightView_->setBubbleWidget(ownBubbles_.get());
    ownBubbles_.release(); // now a child of the bubble area

    // The lambda asks for the host only when it is called, so the progress model can be built
    // here, before setHost has run.
    progress_ = std::make_unique<ProgressSections>(rightView_->myLoaderView(), nullptr, facebook_,
                                                   [this] { return host()->stopReadDeletedMessageFlag(); });

    backPanel_->setPanelType(2);
    // Created after options_ and printAndCopy_, the strip would be stacked over them; lowering it
    // puts it behind the controls it carries.
    backPanel_->lower();
    reload_->setText(QStringLiteral("\u21BB"));
    reload_->setAutoRaise(true);
    reload_->hide();
    backupSpinner_->hide();
    copy_->hide();
    // Saving an attachment shows the busy overlay around the save panel, then the bubbles.
    // The conversation stays in sight behind the save panel (the panel says what it does):
    // an overlay would leave the window blank while the user chooses a folder.
    bubbleDelete_->resize(110, 30);
    smsPrint_->resize(80, 30);
    // Explicit hiding does two jobs: these widgets do not appear along with the window when it is
    // first shown, and isShown, which tests isHidden, answers false for them from the start.
    for (QWidget* w : std::initializer_list<QWidget*>{rightView_, password_, reg_, trust_, fullDiskPanel_, facebook_,
                                                      contactList_, bubbleMessages_, bubbleEditCancel_,
                                                      bubbleClearAll_, bubbleDelete_, indexEditDone_, printAndCopy_})
        w->hide();
    rightView_->awakeFromNib();
    resize(1100, 720);
}

MainWindowView::~MainWindowView()
{
    // While the guide has a parent, Qt deletes it with that parent. Only the parentless guide is
    // deleted here, and the QPointer reads null if it is already gone.
    if (trust_ && !trust_->parent())
        delete trust_.data();
}

// Reached from hideSubViews for every type but the overlay and the bubbles, and from
// showLoaderView through hidePrintOrSaveOptionView, so those switches throw when no host is set.
RootViewHost* MainWindowView::host() const
{
    if (!host_)
        throw std::logic_error("no root view host handed (MainWindowView::setHost)");
    return host_;
}

void MainWindowView::setConversationList(ConversationListPort* list)
{
    rightView_->setConversationList(list);
    list_ = list;
}

void MainWindowView::setBubbleView(BubbleViewPort* bubbles)
{
    // The replaced widget is hidden, not deleted. Comparing the widgets first keeps a second call
    // with the same view from hiding the one in use.
    if (bubbles_ && bubbles_->widget() != bubbles->widget())
        bubbles_->widget()->hide();
    rightView_->setBubbleWidget(bubbles->widget());
    bubbles_ = bubbles;
}

void MainWindowView::initViews()
{
    bubbleClearAll_->setText(QStringLiteral("Clear All"));
    smsPrint_->setText(QStringLiteral("Print"));
    // The constructor's hide list leaves this button out, so it is hidden here.
    smsPrint_->hide();
    bubbleEditCancel_->updateTheme(false);
    bubbleClearAll_->updateTheme(false);
    indexEditDone_->updateTheme(false);
    smsPrint_->updateTheme(false);
    bubbleMessages_->updateTheme();
    bubbleDelete_->updateTheme();
    rightView_->bubbleTopPanel()->updateTheme();
    rightView_->bubbleBottomPanel()->updateTheme();
    backPanel_->updateTheme();
}

void MainWindowView::resizeEvent(QResizeEvent*)
{
    // The left column, the bottom strip with the options and print-or-save controls,
    // and the right-hand area laid out again for the type it shows.
    const double h = height(), w = width();
    // In a window of 1100 by 720 the column is 280 wide and 670 high, starting 50 above the bottom
    // edge.
    setBottomLeftFrame(historyColumn_, QRectF(0, kBottomStripHeight, kLeftColumnWidth, h - kBottomStripHeight));
    setBottomLeftFrame(backPanel_, QRectF(0, 0, w, kBottomStripHeight));
    // Centred in the strip's height: a control 30 high would sit (50 - 30) / 2 = 10 above the
    // bottom.
    setBottomLeftOrigin(options_, QPointF(16, std::round((kBottomStripHeight - options_->height()) / 2.0)));
    setBottomLeftOrigin(printAndCopy_, QPointF(w - printAndCopy_->width() - 16,
                                               std::round((kBottomStripHeight - printAndCopy_->height()) / 2.0)));
    // Tested as a range of enum values, so a type added between these two would also be handed to
    // rightView_. Outside the range, the panels below cover the area instead.
    if (current_ >= RightViewLoader && current_ <= RightViewBubble)
        rightView_->showRightView(int(current_), inSearchMode());
    // Placed even while hidden. The access guide is then laid out again, after its panel has the
    // new size.
    for (QWidget* panel : {static_cast<QWidget*>(reg_), fullDiskPanel_, static_cast<QWidget*>(facebook_)})
        placePanel(panel);
    if (isShown(fullDiskPanel_))
        fullDisk_->showFullDiskAccessView();
    // A hidden guide may have no parent, and its geometry would then be in screen coordinates;
    // hence the parent test. At 1100 by 720 it gets 820 by 710, leaving 10 free at the top.
    if (trust_ && trust_->parentWidget() == this && isShown(trust_))
        trust_->setGeometry(kLeftColumnWidth, 10, width() - kLeftColumnWidth, height() - 10);
    if (isShown(password_)) {
        password_->resize(width() - kLeftColumnWidth, password_->height());
        setBottomLeftOrigin(password_, QPointF(kLeftColumnWidth, h - password_->height()));
    }
    // Buttons on the right of the top panel follow its width.
    const int pw = rightView_->bubbleTopPanel()->width();
    // The edit button keeps 15 from the right edge, and Delete ends 10 to the left of it (25 = 15
    // + 10). The Print button uses the same right-hand spot as the edit button: on a panel 820
    // wide its x is 820 - 80 - 15 = 725.
    bubbleEditCancel_->move(pw - bubbleEditCancel_->width() - 15, 6);
    bubbleDelete_->move(pw - bubbleEditCancel_->width() - bubbleDelete_->width() - 25, 6);
    smsPrint_->move(pw - smsPrint_->width() - 15, 6);
}

// Starts at the bottom edge, so a panel also covers the bottom strip right of the column.
void MainWindowView::placePanel(QWidget* panel)
{
    // Panels take the whole height right of the left column.
    setBottomLeftFrame(panel, QRectF(kLeftColumnWidth, 0, width() - kLeftColumnWidth, height()));
}

// A setting that was never written counts as not searching.
bool MainWindowView::inSearchMode() const { return settings().getVar(kInSearchMode, false).toBool(); }

// Switching twice to the same type makes previous_ equal to current_: list, overlay, overlay
// leaves the overlay in both. showRegView avoids this by not calling it.
void MainWindowView::switchTo(qint64 type)
{
    previous_ = current_;
    current_ = type;
}

void MainWindowView::hideEditButtons()
{
    bubbleEditCancel_->hide();
    bubbleMessages_->hide();
    indexEditDone_->hide();
}

void MainWindowView::showRightView()
{
    // An area already in sight keeps its contact name; the name is cleared only when the area
    // comes back from being hidden.
    if (isShown(rightView_))
        return;
    rightView_->show();
    rightView_->contactName()->setText(QString());
    // All three share one spot at the left of the top panel, so at most one should be visible at a
    // time. toggleSMSBubbleEditCancel swaps Clear All and Messages for this reason.
    for (QWidget* b : {static_cast<QWidget*>(bubbleMessages_), static_cast<QWidget*>(indexEditDone_),
                       static_cast<QWidget*>(bubbleClearAll_)})
        setBottomLeftOrigin(b, QPointF(15, 6));
}

void MainWindowView::showBubbleView(bool search)
{
    switchTo(RightViewBubble);
    showRightView();
    bubbleEditCancel_->hide();
    bubbleMessages_->show();
    indexEditDone_->hide();
    printAndCopy_->show();
    hideSubViews();
    rightView_->showRightView(RightViewBubble, search);
    rightView_->segmentControlDBTypeMain()->hide();
    rightView_->buttonSearch()->hide();
}

void MainWindowView::showBubbleView() { showBubbleView(inSearchMode()); }

void MainWindowView::leaveBubbleEditMode()
{
    if (bubbles_->edit()) {
        // The button's state goes first because toggleSMSBubbleEditCancel does not flip anything:
        // it copies this state to the bubbles.
        bubbleEditCancel_->setEdit(false);
        toggleSMSBubbleEditCancel();
    }
}

// The type selector is hidden while searching and for Messenger content; the search button while
// searching and over the deleted list, where a search cannot be started from it.
void MainWindowView::updateListControls(bool search)
{
    const WindowState state = shownWindowState();
    rightView_->segmentControlDBTypeMain()->setHidden(search || state.historyType == HistoryIndexCellFacebook ||
                                                      selectedItemHoldsMessenger(state));
    rightView_->buttonSearch()->setHidden(state.shownList == MessageDBTypeDeleted || search);
}

void MainWindowView::showIndexView()
{
    bubbles_->clear();
    switchTo(RightViewIndex);
    showRightView();
    hideEditButtons();
    // Needed when coming from the bubbles: the area is already shown then, so showRightView
    // returned early and left the name standing.
    rightView_->contactName()->setText(QString());
    hideSubViews();
    const bool search = inSearchMode();
    rightView_->showRightView(RightViewIndex, search);
    printAndCopy_->show();
    list_->sizeToCells();
    leaveBubbleEditMode();
    // Leaving the edit mode shows the bubbles' back button again: not over the list.
    bubbleMessages_->hide();
    hideCopyView();
    updateListControls(search);
    // The kept position is restored once the list's area has its final size: set earlier,
    // a range still sized for the area before would cut it short.
    if (list_->currentYPos() > -1)
        rightView_->smsIndexScrollView()->verticalScrollBar()->setValue(int(list_->currentYPos()));
}

void MainWindowView::showNeedBackupPasswordView()
{
    switchTo(RightViewBackupPassword);
    hideEditButtons();
    // Empties the field so that a password typed at an earlier prompt does not reappear.
    password_->backupPassword()->clear();
    hideSubViews();
    // Right of the left column, hanging from the top edge.
    password_->resize(width() - kLeftColumnWidth, password_->height());
    setBottomLeftOrigin(password_, QPointF(kLeftColumnWidth, height() - password_->height()));
    password_->show();
    password_->raise();
    printAndCopy_->hide();
    list_->sizeToCells();
    leaveBubbleEditMode();
    bubbleMessages_->hide();
    // The message's carriage returns are its line breaks.
    password_->backupNotification()->setText(
        QStringLiteral("Backup Password Required.\r\rPlease enter the password when you backup this iDevice")
            .replace(QLatin1Char('\r'), QLatin1Char('\n')));
    password_->backupPassword()->setFocus();
}

void MainWindowView::showLoaderView(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                                    bool search, const QString& imageSVG)
{
    switchTo(RightViewLoader);
    showRightView();
    hideEditButtons();
    hideSubViews();
    rightView_->showRightView(RightViewLoader, search);
    rightView_->myLoaderView()->showLoaderView(showProgress, showSpinner, text, note, imageSVG);
    // hideSubViews leaves the save window alone for the overlay type, so it is closed here.
    hidePrintOrSaveOptionView(0);
    printAndCopy_->hide();
    hideCopyView();
}

void MainWindowView::showLoaderView(bool showProgress, const QString& text, const QString& note, bool search,
                                    const QString& imageSVG)
{
    // Capturing by reference works because the call waits until the lambda has run, so the
    // arguments are still alive.
    dispatchMainSync([&] { showLoaderView(showProgress, true, text, note, search, imageSVG); });
}

void MainWindowView::showLoaderView(bool showProgress, const QString& text, const QString& note, bool search,
                                    qint64 startStopCode, const QString& imageSVG)
{
    // Unlike the overload above, this one does not hop, so it has to be called on the main thread.
    // The button follows once the overlay is filled; code 0 hides it.
    showLoaderView(showProgress, showProgress, text, note, search, imageSVG);
    rightView_->myLoaderView()->showStartStopButton(startStopCode);
}

void MainWindowView::showRegView(int page)
{
    reg_->buttonClose()->setVisible(shownWindowState().historyType != HistoryIndexCellNone);
    // Reopening the panel on another page keeps the type it covered. From the list, two calls
    // leave previous_ at the list; switchTo would have replaced it with the options type on the
    // second.
    if (current_ != RightViewOptions)
        previous_ = current_;
    current_ = RightViewOptions;
    hideSubViews();
    placePanel(reg_);
    reg_->show();
    reg_->raise();
    printAndCopy_->hide();
    reg_->showRegView(page);
}

// Does not fill the overlay again. The text and bar are still there because hideSubViews covers
// the overlay for the options panel with a plain hide, not hideLoaderView.
void MainWindowView::returnToLoaderView()
{
    switchTo(RightViewLoader);
    showRightView();
    rightView_->showRightView(RightViewLoader, false);
}

void MainWindowView::showTrustIDeviceView(int mode)
{
    switchTo(RightViewTrustGuide);
    hideSubViews();
    printAndCopy_->hide();
    // The guide drops its parent when hidden, and hideSubViews has just hidden it. Setting a
    // parent hides a widget in Qt, so show has to come afterwards.
    if (trust_->parentWidget() != this)
        trust_->setParent(this);
    trust_->show();
    trust_->raise();
    trust_->showTrustIDeviceView(mode);
}

void MainWindowView::showFullDiskAccessView()
{
    switchTo(RightViewFullDiskAccessGuide);
    hideSubViews();
    placePanel(fullDiskPanel_);
    fullDiskPanel_->show();
    fullDiskPanel_->raise();
    fullDisk_->show();
    fullDisk_->showFullDiskAccessView();
}

void MainWindowView::showFacebookView()
{
    printAndCopy_->hide();
    switchTo(RightViewFacebookGuide);
    hideSubViews();
    placePanel(facebook_);
    facebook_->show();
    facebook_->raise();
    facebook_->showFacebookView();
    // The guide starts over at its first step each time it is opened.
    facebook_->showFacebookViewStep1();
    facebook_->showFacebookViewStepGuide(1);
}

// Works from current_, so callers set the type first, and show their own panel afterwards because
// the shared tail hides every panel, including the one about to open.
void MainWindowView::hideSubViews()
{
    QWidget* bubbleArea = rightView_->messageScrollView();
    QWidget* listArea = rightView_->smsIndexScrollView();
    LoaderView* loader = rightView_->myLoaderView();
    switch (current_) {
    case RightViewLoader:
        bubbleArea->hide();
        listArea->hide();
        break;
    case RightViewIndex:
        bubbleArea->hide();
        loader->hide();
        hidePrintOrSaveOptionView(0);
        break;
    case RightViewBubble:
        listArea->hide();
        // Takes the overlay out of its parent and hides its parts, where the list and panel cases
        // merely hide it with its content kept.
        loader->hideLoaderView();
        break;
    default:
        // The whole right-hand area goes, so the next showRightView finds it hidden and does its
        // full reset.
        rightView_->hide();
        bubbleArea->hide();
        listArea->hide();
        loader->hide();
        hidePrintOrSaveOptionView(0);
        break;
    }
    password_->hide();
    reg_->hide();
    trust_->hideTrustIDeviceView();
    fullDiskPanel_->hide();
    facebook_->hide();
    contactList_->hide();
}

// hideSubViews does not touch the copy popup, so switches to the list and the overlay call this
// themselves.
void MainWindowView::hideCopyView() { copy_->hide(); }

void MainWindowView::showCopyView(QPointF origin, const QVariantList& actions)
{
    copy_->showCopyView(origin, actions);
}

void MainWindowView::hidePrintOrSaveOptionView(int) { host()->closeSaveOptionWindow(); }

// Without a found message it goes to the end. Otherwise the target comes from a shared setting,
// and nothing moves if that is empty or its type is not "message".
void MainWindowView::scrollBubbleView(bool toFoundMessage)
{
    if (!toFoundMessage) {
        bubbles_->scrollToEnd();
        return;
    }
    const QVariantMap flicker =
        settings().getVar(QStringLiteral("NSDictionary_SCROLL_TIMER_FLICKEROBJECT"), QVariant()).toMap();
    if (flicker.isEmpty() || flicker.value(QStringLiteral("type")).toString() != QLatin1String("message"))
        return;
    const std::optional<qint64> cellKey = host()->messageCellKey(
        shownWindowState().shownSource, flicker.value(QStringLiteral("messagerecordkey")).toString());
    if (!cellKey)
        return;
    // Key 0 and a missing key differ: 0 scrolls to the end without starting the timer, while a
    // message that was not found leaves the position alone.
    if (*cellKey == 0) {
        bubbles_->scrollToEnd();
        return;
    }
    bubbles_->scrollToCell(*cellKey);
    host()->startScrollTimer();
}

// Stores -1 for "no position kept", which showIndexView and showIndexPanel test for. An offset of
// 0 is a real position, the top of the list.
void MainWindowView::setMessageIndexYPos(bool forget)
{
    if (forget)
        list_->setCurrentYPos(-1);
    else
        list_->setCurrentYPos(rightView_->smsIndexScrollView()->verticalScrollBar()->value());
}

void MainWindowView::showSaveOptionView(bool print) { host()->showSaveOptionWindow(print); }

void MainWindowView::showContactListView()
{
    // Acts as a toggle: a call while the list is open closes it.
    if (isShown(contactList_)) {
        contactList_->hide();
        return;
    }
    // First shown at its origin (336, 220) in the window; afterwards where the user dragged it.
    if (!contactList_->property("placed").toBool()) {
        setBottomLeftOrigin(contactList_, QPointF(336, 220));
        contactList_->setProperty("placed", true);
    }
    contactList_->contactListGrid()->reloadData();
    contactList_->show();
    contactList_->raise();
}

void MainWindowView::hideContactListView() { contactList_->hide(); }

void MainWindowView::showSearchListView()
{
    settings().setVar(kInSearchMode, true);
    // Indexed by source number, so the order must match the source values: 1 gives "Search in
    // WhatsApp". A source outside 0 to 3 keeps the previous title and skips showPage1Start.
    static const char* titles[] = {"Search in SMS", "Search in WhatsApp", "Search in WA Business",
                                   "Search in Messenger"};
    const int source = shownWindowState().shownSource;
    SearchListView* search = rightView_->mySearchListView();
    if (source >= 0 && source <= 3) {
        searchTitle_ = QString::fromLatin1(titles[source]);
        search->showPage1Start(searchTitle_);
    }
    rightView_->showRightView(int(current_), true);
    // Done after rightView_ is laid out, so that its current width is taken; the search list keeps
    // its own height.
    search->resize(rightView_->width(), search->height());
    search->showPage1();
    rightView_->segmentControlDBTypeMain()->hide();
    rightView_->buttonSearch()->hide();
}

void MainWindowView::hideSearchListView()
{
    // Cleared before the early return, so search mode ends even if the search list is not on show.
    settings().setVar(kInSearchMode, false);
    if (!isShown(rightView_->mySearchListView()))
        return;
    rightView_->showRightView(int(current_), false);
    // Only the list gets its selector and search button back; showBubbleView keeps both hidden
    // over the bubbles.
    if (current_ == RightViewIndex)
        updateListControls(false);
}

void MainWindowView::showStartBackup(bool startTimer)
{
    showLoaderView(true, true, QStringLiteral("Loading Messages ..."),
                   QStringLiteral("Note: Expect longer load time if your iDevice contains large amounts of data"),
                   false, QString());
    // Set up after the overlay is shown, since filling the overlay puts the bar back to 0.
    progress_->setupProgressSection(1, 0, 100, ProgressSectionWhole, ProgressNotifyMain);
    if (startTimer)
        host()->startiDeviceBackupProgressTimer(8);
}

// Applies the edit button's present state and does not change it. In edit mode Clear All and
// Delete replace Messages; either way the selection is dropped and the bubbles are reloaded.
void MainWindowView::toggleSMSBubbleEditCancel()
{
    const bool edit = bubbleEditCancel_->edit();
    bubbleClearAll_->setVisible(edit);
    bubbleDelete_->setVisible(edit);
    bubbleMessages_->setVisible(!edit);
    bubbles_->setEdit(edit);
    bubbles_->deselectAllBubbles();
    bubbles_->reloadData();
}

// This one does flip the state, taking it from the list itself.
void MainWindowView::toggleSMSIndexEditDone() { list_->setEditDone(!list_->showdeletebubble()); }

// Resets the pressed and selected cells, fills the list, then shows it. Filling comes first
// because showIndexView sizes the list to its cells and restores the kept offset. With 300 kept,
// the bar goes to 300 there; with -1 it is set to 0 below. Returns the number of conversations, 0
// for an empty store.
unsigned MainWindowView::showIndexPanel(int source)
{
    list_->setMessageIndexCellPress(0);
    list_->setMessageIndexCellSelect(0);
    list_->clear();
    const QStringList keys = host()->sortedConversationKeys(source, shownWindowState().shownList);
    list_->addIndex(source, keys);
    showIndexView();
    // A list filled afresh with no kept position starts at its first conversation; the
    // scroll bar would otherwise keep the offset of the list it replaced.
    if (list_->currentYPos() <= -1)
        rightView_->smsIndexScrollView()->verticalScrollBar()->setValue(0);
    return unsigned(keys.size());
}

unsigned MainWindowView::ShowIndexPanel_iOS_SMS() { return showIndexPanel(MessageSourceiOSSMS); }

unsigned MainWindowView::ShowIndexPanel_iOS_WhatsappWABusiness(int source) { return showIndexPanel(source); }

unsigned MainWindowView::ShowIndexPanel_Messenger() { return showIndexPanel(MessageSourceMessenger); }

} // namespace velmor
