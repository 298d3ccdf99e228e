/*
 * Drives a three-step save and print wizard that lives in its own window. Step 1 settles the
 * output type and its options, step 2 has the conversations read and chosen, and step 3 narrows
 * the choice to days and messages before the job is handed off. Clicks change the choice objects
 * first, and the display is then refreshed from those. Reading goes through jobs_: a start method
 * disables the step, and the finish callback enables it again and shows the result. The three busy
 * boxes share one base text, from which their percent texts are built.
 */
#include "app/save_option_controller.h"

#include "app/main_window_controller.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/message_manager.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/appkit_geometry.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScreen>

#include <cmath>
#include <utility>

namespace velmor {

namespace {

const QString kTitle = QStringLiteral("Velmor Phone Message Keeper");

} // namespace

// Titles and tags are parallel lists, so a cell's index finds both: cell 1 of a phone is
// "WhatsApp" with the tag MessageSourceiOSWhatsApp. The check matters for an archive row only; the
// other rows are decided by their type alone, and an unknown row gives no cells.
SourceCells messageSourceCells(int historyType, const SourceCheck& check)
{
    const SourceCells phone{{QStringLiteral("SMS"), QStringLiteral("WhatsApp"), QStringLiteral("WABusiness")},
                            {MessageSourceiOSSMS, MessageSourceiOSWhatsApp, MessageSourceiOSWABusiness}};
    const SourceCells messenger{{QStringLiteral("Messenger")}, {MessageSourceMessenger}};
    switch (historyType) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellBackup: return phone;
    case HistoryIndexCellArchive:
        // All three phone stores must be present, so an archive with only one or two of them does
        // not get the phone cells. When the phone stores and Messenger are both there, the phone
        // cells win.
        if (check.sms && check.whatsApp && check.business)
            return phone;
        return check.messenger ? messenger : SourceCells{};
    case HistoryIndexCellFacebook: return messenger;
    default: return {};
    }
}

// The step is the zero-based segment index, so 1 means the second step. An archive ends there and
// its button already says "Save", while a PDF shows "Next" at steps 0 and 1 and "Save" at step 2.
// Step 2 has no case of its own for an archive, which never gets that far through the Next button.
QString nextButtonTitle(int step, SaveFileType type)
{
    switch (step) {
    case 1: return type == SaveFileVMSB ? QStringLiteral("Save") : QStringLiteral("Next");
    case 2: return type == SaveFilePrinter ? QStringLiteral("Start Print") : QStringLiteral("Save");
    default: return QStringLiteral("Next");
    }
}

// Fields not named in a case keep their defaults, so text and attachment output, which fall to the
// last case, show no option group. An empty logoText tells ShowBoxStep1 to leave the logo label's
// wording as it is.
OptionGroups optionGroups(SaveFileType type)
{
    switch (type) {
    case SaveFileVMSB: return {.attachments = true};
    case SaveFilePDF:
        return {.attachments = true, .fontAndLogo = true, .split = true,
                .logoText = QStringLiteral("(Display Velmor logo on PDF file)")};
    case SaveFilePrinter:
        return {.attachments = true, .fontAndLogo = true, .logoText = QStringLiteral("(Display Velmor logo)")};
    default: return {};
    }
}

// Gives the key of the conversation open in the main window, for step 2 to start from, or an empty
// key when there is none to take over. A key has meaning only within its own source and list, so a
// wizard reading WhatsApp takes nothing from a window that shows SMS.
QString openConversationKey(const OpenConversationFacts& f)
{
    if (f.wizardSource != f.shownSource || f.wizardList != f.shownList)
        return {};
    switch (f.type) {
    // Printing takes the selected conversation even when the window's right side shows something
    // else; the file types also need the conversation itself on show. An archive falls to the
    // default, since it takes no single conversation.
    case SaveFilePrinter: return f.selectedKey;
    case SaveFileTXT:
    case SaveFilePDF:
    case SaveFileAttachments: return f.showsConversation ? f.selectedKey : QString();
    default: return {};
    }
}

// The order counts: the view is built inside the window, and connectView reaches through view_ to
// its widgets. The window has no parent, so the destructor has to delete it.
SaveOptionController::SaveOptionController(MainWindowController& controller, WizardHandOff& handOff, QObject* parent)
    : QObject(parent), c_(controller), handOff_(handOff), jobs_(controller)
{
    // The wizard's own window: a tool window over the main window, never modal.
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(kTitle);
    window_->setFixedSize(SaveOptionView::windowContentSize());
    view_ = new SaveOptionView(window_);
    connectView();
    // The main window's progress model forwards the wizard's notify types here.
    if (MainWindowView* root = c_.view())
        root->progress().setSaveWizard(&progress_);
}

// The progress model is given nullptr first, because it holds a pointer to progress_, a member
// that ends with this object. The main view may already be gone, and deleting a null window does
// nothing.
SaveOptionController::~SaveOptionController()
{
    if (MainWindowView* root = c_.view())
        root->progress().setSaveWizard(nullptr);
    delete window_.data();
}

// Runs once, from the constructor; a second run would connect each click twice. The tables are
// given models that are members here. A row click changes the choice object and then refreshes
// counts and buttons from it.
void SaveOptionController::connectView()
{
    SaveOptionView* v = view_;
    // Both matrices share one handler, which does not look at the cell clicked but reads the type
    // from whichever matrix is in use.
    connect(v->RadioBoxFiletype, &ButtonMatrix::cellClicked, this, [this] { RadioBoxFileTypeClick(); });
    connect(v->RadioBoxPrint, &ButtonMatrix::cellClicked, this, [this] { RadioBoxFileTypeClick(); });
    connect(v->mySegmentedControl, &StepSegments::clicked, this, &SaveOptionController::SegmentedControlClick);
    connect(v->NextButton, &QPushButton::clicked, this, &SaveOptionController::NextButtonClick);
    connect(v->RadioBoxMessageSource, &ButtonMatrix::cellClicked, this, &SaveOptionController::copyMessageSourceClick);

    // Step 2: the two lists, their select-all buttons and the recovery's Start/Stop.
    SaveOptionView::showModel(v->Step2ContactNormal, &normalModel_, {});
    SaveOptionView::showModel(v->Step2ContactDelete, &deletedModel_, {});
    for (WizardTable* t : {v->Step2ContactNormal, v->Step2ContactDelete}) {
        t->horizontalHeader()->resizeSection(Step2ListModel::CheckColumn, 28);
        t->horizontalHeader()->hide();
    }
    connect(v->Step2ContactNormal, &WizardTable::rowClicked, this, [this](int row, bool extend) {
        choosing_.normalClick(row, extend);
        UpdateStep2Text();
    });
    connect(v->Step2ContactDelete, &WizardTable::rowClicked, this, [this](int row, bool extend) {
        choosing_.deletedClick(row, extend);
        UpdateStep2Text();
    });
    connect(v->ButtonStep2ContactNormalSelectAll, &QPushButton::clicked, this, [this] { step2SelectAll(false); });
    connect(v->ButtonStep2ContactDeleteSelectAll, &QPushButton::clicked, this, [this] { step2SelectAll(true); });
    // One button both starts and stops the recovery; its action tag tells the handler which is
    // meant.
    connect(v->Step2BoxLoaderDeleted->action(), &QPushButton::clicked, this,
            &SaveOptionController::Step2ContactActionDeleteClick);
    // When the choice moves to the other list, the main window's controller is told, so that its
    // copy of the list type follows the wizard.
    connect(&choosing_, &Step2Choosing::listChanged, this,
            [this](MessageDBType list) { c_.setCurrentDBTypeMainCopy(list); });

    // Step 3: the conversations, their days and messages, the select-all buttons.
    SaveOptionView::showModel(v->Step3Contacts, &contacts_,
                              {QStringLiteral("Contact"), QStringLiteral("Chosen"), QStringLiteral("All")});
    SaveOptionView::showModel(v->Step3Days, &days_, {QString(), QStringLiteral("Day")});
    SaveOptionView::showModel(v->Step3Messages, &messages_,
                              {QString(), QStringLiteral("Date"), QStringLiteral("Message")});
    v->Step3Contacts->setColumnHidden(Step3ContactsModel::RecordColumn, true);
    QHeaderView* contactsHeader = v->Step3Contacts->horizontalHeader();
    contactsHeader->setStretchLastSection(false);
    contactsHeader->setSectionResizeMode(Step3ContactsModel::NameColumn, QHeaderView::Stretch);
    // The count columns as wide as their titles (or their numbers) need, so that the
    // header never clips "Chosen"; the name takes the rest.
    for (int column : {int(Step3ContactsModel::ChosenColumn), int(Step3ContactsModel::TotalColumn)})
        contactsHeader->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    v->Step3Days->horizontalHeader()->resizeSection(0, 28);
    v->Step3Messages->horizontalHeader()->resizeSection(0, 28);
    v->Step3Messages->horizontalHeader()->resizeSection(1, 140);
    for (WizardTable* t : {v->Step3Contacts, v->Step3Days, v->Step3Messages})
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The extend flag is dropped here: a click on a conversation works on that row alone, while
    // days and messages below accept extended clicks.
    connect(v->Step3Contacts, &WizardTable::rowClicked, this, [this](int row, bool) {
        step3_.contactsClick(row);
        showStep3Counts();
    });
    connect(v->Step3Days, &WizardTable::rowClicked, this, [this](int row, bool extend) {
        step3_.daysClick(row, extend);
        showStep3Counts();
    });
    connect(v->Step3Messages, &WizardTable::rowClicked, this, [this](int row, bool extend) {
        step3_.messagesClick(row, extend);
        showStep3Counts();
    });
    connect(v->Step3DaysSelectAll, &QPushButton::clicked, this, [this] { step3SelectAll(false); });
    connect(v->Step3MessagesSelectAll, &QPushButton::clicked, this, [this] { step3SelectAll(true); });
    connect(&step3_, &Step3Selection::countsChanged, this, [this] { showStep3Counts(); });
    // An SMS conversation listed but not read is read first, on the general bar.
    connect(&step3_, &Step3Selection::busyChanged, this, [this](bool busy) {
        // The step is covered before the loader appears, which lets coverStep note the focused
        // widget while it can still be found inside the box.
        if (busy) {
            coverStep(view_->BoxStep3);
            ShowBoxLoader(true, true);
        } else {
            ShowBoxLoader(false, false);
            uncoverStep(view_->BoxStep3);
            // The flag is cleared as it is read, so the focus goes to the contacts only for the
            // reading that began on entering step 3. After later readings uncoverStep puts the
            // focus back where it was.
            if (std::exchange(focusStep3OnShow_, false))
                focusStep3();
            showStep3Counts();
        }
    });
}

// Starts afresh at step 1 on each call, with the printer or the archive as output type. Exactly
// one of the two type matrices is shown, and RadioBoxFileTypeClick relies on that to tell printing
// from saving.
void SaveOptionController::open(bool print)
{
    SaveOptionView* v = view_;
    type_ = print ? SaveFilePrinter : SaveFileVMSB;
    v->RadioBoxFiletype->cell(0)->setText(QStringLiteral("Save to VMSB (.vmsb)"));
    v->RadioBoxFiletype->selectCell(0);
    v->RadioBoxFiletype->setHidden(print);
    v->RadioBoxPrint->setHidden(!print);
    const QRectF files = bottomLeftFrame(v->RadioBoxFiletype);
    // Coordinates count from the bottom left, so this puts the print matrix's lower edge 26 below
    // the top of the file matrix. With y 100 and height 80, for example, the top is at 180 and the
    // print matrix starts at 154.
    setBottomLeftOrigin(v->RadioBoxPrint, QPointF(files.x(), files.y() + files.height() - 26));
    v->mySegmentedControl->setSelectedSegment(0);
    ShowBoxStep1();
    window_->setWindowTitle(kTitle);
    placeWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The keys start at the output type chosen.
    const ButtonMatrix* types = print ? v->RadioBoxPrint : v->RadioBoxFiletype;
    // With no cell selected the index may be negative; qMax then takes the first cell, and the
    // test covers a matrix without one.
    if (QAbstractButton* chosen = types->cell(qMax(0, types->selectedCell())))
        chosen->setFocus(Qt::OtherFocusReason);
}

// Centres the wizard over a visible main window the first time only; later calls keep the place
// the user gave it. In both cases the whole frame, title bar included, is then fitted into the
// usable area of a screen.
void SaveOptionController::placeWindow()
{
    const auto marginsOf = [](const QWidget* w) {
        const QRect frame = w->frameGeometry(), content = w->geometry();
        // QRect's right and bottom lie one less than left plus width and top plus height, but here
        // two rights or two bottoms are subtracted, so the offset cancels out. A window 600 by 400
        // with a title bar of 28 gives margins 0, 28, 0, 0.
        return QMargins(content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                        frame.bottom() - content.bottom());
    };
    QWidget* main = c_.view() ? c_.view()->window() : nullptr;
    const bool overMain = !placed_ && main && main->isVisible();
    // The window system frames the wizard as it frames the main window (its own frame is
    // known only once it was shown).
    QMargins margins = marginsOf(window_);
    if (margins.isNull() && main)
        margins = marginsOf(main);
    // pos() and move() both work with the frame's corner and size() with the content, so the size
    // has to grow by the margins before the frame can be centred or fitted.
    QRect frame(window_->pos(), window_->size().grownBy(margins));
    if (overMain)
        frame.moveCenter(main->frameGeometry().center());
    // No screen is found when the frame's centre lies outside them all, for example after a
    // monitor was unplugged. The main window's screen is used then, or the primary one without a
    // main window.
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (screen)
        frame = placedInside(frame, screen->availableGeometry());
    window_->move(frame.topLeft());
    placed_ = true;
}

// Hides the window without destroying it, so its position and controls last until the next open.
void SaveOptionController::close()
{
    if (window_)
        window_->hide();
}

int SaveOptionController::fontSizeSliderPosition() const { return view_->sliderPDFFintSize->value(); }
bool SaveOptionController::ignoreMMSChecked() const { return view_->ButtonIgnoreMMS->isChecked(); }
bool SaveOptionController::logoChecked() const { return view_->ButtonVelmorLogo->isChecked(); }

// Reads the controls whether or not they are shown for the present type, so a hidden checkbox
// still delivers its state. Without a selected split cell the first mode, 0, is taken.
ExportOptions SaveOptionController::options() const
{
    ExportOptions o;
    o.leaveOutAttachments = ignoreMMSChecked();
    o.fontSizeSliderPosition = fontSizeSliderPosition();
    o.logo = logoChecked();
    o.split = ConversationSplitMode(qMax(0, view_->RadioBoxSaveToFile->selectedCell()));
    return o;
}

// Also serves as the refresh after a change of type, since every option group is shown or hidden
// anew here. All three step boxes are put at the same origin, so that changing steps only needs
// show and hide.
void SaveOptionController::ShowBoxStep1()
{
    SaveOptionView* v = view_;
    v->NextButton->setEnabled(true);
    v->NextButton->setText(nextButtonTitle(0, type_));
    for (QFrame* box : {v->BoxStep1, v->BoxStep2, v->BoxStep3})
        setBottomLeftOrigin(box, QPointF(9, 41));
    v->BoxStep1->show();
    v->BoxStep2->hide();
    v->BoxStep3->hide();
    v->BoxLoader->hide();
    // Step 3 stays out of reach from here until step 2 has a choice; UpdateStep2Text enables the
    // segment again.
    v->mySegmentedControl->setSegmentEnabled(2, false);
    const OptionGroups g = optionGroups(type_);
    // The casts give both entries the same type, without which the braced list could not be looped
    // over.
    for (QWidget* w : {static_cast<QWidget*>(v->ButtonIgnoreMMS), static_cast<QWidget*>(v->TextIgnoreMMS)})
        w->setVisible(g.attachments);
    QList<QWidget*> font{v->sliderPDFFintSize, v->textPDFFontSize, v->ButtonVelmorLogo, v->TextVelmorLogo};
    for (QLabel* l : v->textPDFFontSizeN)
        font << l;
    for (QWidget* w : font)
        w->setVisible(g.fontAndLogo);
    if (!g.logoText.isEmpty())
        v->TextVelmorLogo->setText(g.logoText);
    v->RadioBoxSaveToFile->setVisible(g.split);
    v->textSaveToFile->setVisible(g.split);
}

// The row in the file matrix is used directly as the SaveFileType, so the cells must keep the
// order of that enum: row 2 is PDF. Row 0 and no selection both mean an archive. isHidden is asked
// rather than isVisible, because it does not depend on whether the window around the matrix is on
// screen.
void SaveOptionController::RadioBoxFileTypeClick()
{
    const ButtonMatrix* files = view_->RadioBoxFiletype;
    const int row = files->selectedCell();
    if (!files->isHidden() && row >= 1 && row <= 3)
        type_ = SaveFileType(row);
    else
        type_ = files->isHidden() ? SaveFilePrinter : SaveFileVMSB;
    ShowBoxStep1();
}

void SaveOptionController::SegmentedControlClick(int segment)
{
    switch (segment) {
    case 1: ShowBoxStep2Normal_ThreadStart(); break;
    case 2: ShowBoxStep3(); break;
    default: ShowBoxStep1(); break;
    }
}

// Acts on the segment shown, then moves the segment and opens the next step in two separate calls.
// Handing over a job does not change the step.
void SaveOptionController::NextButtonClick()
{
    StepSegments* steps = view_->mySegmentedControl;
    switch (steps->selectedSegment()) {
    case 0:
        steps->setSelectedSegment(1);
        ShowBoxStep2Normal_ThreadStart();
        break;
    case 1:
        if (type_ == SaveFileVMSB) {
            // An archive takes every conversation of the source: step 3 is skipped.
            handOff_.copyMessageToFile(SaveFileVMSB);
            break;
        }
        steps->setSelectedSegment(2);
        ShowBoxStep3();
        break;
    case 2:
        // An archive is handed over at step 2, so nothing is started for it from here.
        if (type_ == SaveFileVMSB)
            break;
        // The chosen conversations are handed over before the job is started, so that it finds the
        // present choice.
        handOff_.setChosenConversations(chosenConversations());
        if (type_ == SaveFilePrinter)
            handOff_.copyMessageToPrinter();
        else
            handOff_.copyMessageToFile(type_);
        break;
    default: break;
    }
}

SourceCheck SaveOptionController::sourceCheck() const
{
    // setupiPhoneStyleCheckBoxSource: a phone or a backup holds the iPhone messages and both
    // WhatsApp stores; an archive the same, or Messenger alone; a Facebook download Messenger.
    const bool messenger = selectedItemHoldsMessenger(c_.state());
    const bool phone = selectedItemHoldsPhoneMessages(c_.state());
    return {.sms = phone, .whatsApp = phone, .business = phone, .messenger = messenger};
}

// Rebuilds the source cells each time step 2 starts work, since the selected history row or the
// output type may have changed. It also sets the Next button's title for that step.
void SaveOptionController::setupRadioBoxMessageSource()
{
    SaveOptionView* v = view_;
    const SourceCells cells = messageSourceCells(c_.getCurrentSource(), sourceCheck());
    ButtonMatrix* m = v->RadioBoxMessageSource;
    // The matrix hangs from its top edge: renewing it keeps that edge in place.
    const bool archive = type_ == SaveFileVMSB;
    m->setCells(cells.titles, cells.tags, archive ? ButtonMatrix::CellKind::Check : ButtonMatrix::CellKind::Radio);
    v->NextButton->setText(nextButtonTitle(1, type_));
    // For an archive the cells only inform: all are ticked. Otherwise the one cell whose tag
    // equals the saved source is selected, and when no tag matches this loop selects none.
    for (int i = 0; i < m->cellCount(); ++i) {
        m->cell(i)->setEnabled(true);
        if (archive)
            m->cell(i)->setChecked(true); // an archive always takes every source
        else if (m->tag(i) == c_.state().savedSource)
            m->selectCell(i);
    }
}

// Stores the source clicked and starts step 2 again, even when the source stays the same. For an
// archive that restart also rebuilds the cells, so a tick taken away comes back.
void SaveOptionController::copyMessageSourceClick(int cell)
{
    if (c_.dontClick())
        return;
    const int tag = view_->RadioBoxMessageSource->tag(cell);
    const int row = c_.getCurrentSource();
    const bool phoneRow = row == HistoryIndexCelliDevice || row == HistoryIndexCellBackup ||
                          row == HistoryIndexCellArchive;
    MessageSourceType source = c_.state().savedSource;
    // The SMS and Messenger tags are accepted on any history row, the two WhatsApp tags only on a
    // device, backup or archive row. Any other tag leaves the saved source in place.
    if (tag == MessageSourceiOSSMS || tag == MessageSourceMessenger)
        source = MessageSourceType(tag);
    else if ((tag == MessageSourceiOSWhatsApp || tag == MessageSourceiOSWABusiness) && phoneRow)
        source = MessageSourceType(tag);
    c_.setCurrentMessageSourceCopy(source);
    ShowBoxStep2Normal_ThreadStart();
}

// ---- busy boxes

void SaveOptionController::ShowBoxLoader(bool show, bool showProgress)
{
    // The general box takes over the last text given to any of the boxes, as they all store it in
    // loadTextBackup_. Hiding leaves the text alone.
    if (show)
        view_->BoxLoader->text()->setText(loadTextBackup_);
    view_->BoxLoader->showOnTop(show, showProgress);
}

void SaveOptionController::ShowBoxLoaderText(const QString& text)
{
    // Kept without a percentage, so that each later percent text starts from the plain wording.
    loadTextBackup_ = text;
    view_->BoxLoader->text()->setText(text);
}

void SaveOptionController::ShowStep2BoxLoaderNormal(bool show, bool showProgress)
{
    view_->Step2BoxLoaderNormal->showOnTop(show, showProgress);
}

void SaveOptionController::ShowStep2BoxLoaderNormalText(const QString& text)
{
    loadTextBackup_ = text;
    view_->Step2BoxLoaderNormal->text()->setText(text);
}

// An action button left unspecified counts as shown. Text and button are touched only when the box
// is being shown, so callers that hide it may pass anything for them.
void SaveOptionController::ShowStep2BoxLoaderDeleted(bool show, bool showText, bool showProgress,
                                                    std::optional<bool> showActionButton)
{
    WizardBusyBox* box = view_->Step2BoxLoaderDeleted;
    if (show) {
        box->text()->setVisible(showText);
        box->action()->setVisible(showActionButton.value_or(true));
    }
    box->showOnTop(show, showProgress);
}

void SaveOptionController::ShowStep2BoxLoaderDeletedText(const QString& text)
{
    loadTextBackup_ = text;
    view_->Step2BoxLoaderDeleted->text()->setText(text);
}

void SaveOptionController::showPercent(WizardBusyBox* box, double percent)
{
    // Built from the stored text and not from what the label shows now; otherwise each update
    // would add its percentage to the one before.
    box->text()->setText(busyPercentText(loadTextBackup_, percent));
}

// ---- the wizard's bars

WizardBusyBox* SaveOptionController::boxOf(ProgressNotifyType bar) const
{
    // Notify types that do not belong to the wizard give nullptr, and the callers below treat that
    // as nothing to do.
    switch (bar) {
    case ProgressNotifySaveStep2Normal: return view_->Step2BoxLoaderNormal;
    case ProgressNotifySaveStep2Deleted: return view_->Step2BoxLoaderDeleted;
    case ProgressNotifySaveStep3: return view_->BoxLoader;
    default: return nullptr;
    }
}

void SaveOptionController::resetBar(ProgressNotifyType bar)
{
    WizardBusyBox* box = boxOf(bar);
    if (!box)
        return;
    box->bar()->setRange(0, 100);
    box->bar()->setValue(0);
    // The general box of step 3 is also shown without progress, so its bar is not forced into view
    // here.
    if (bar != ProgressNotifySaveStep3)
        box->bar()->show();
}

int SaveOptionController::barValue(ProgressNotifyType bar) const
{
    const WizardBusyBox* box = boxOf(bar);
    return box ? box->bar()->value() : 0;
}

// Moves the bar and its text together. The text comes from the shared loadTextBackup_, so the
// box's own wording must be the last one set.
void SaveOptionController::showBarValue(ProgressNotifyType bar, int value)
{
    if (WizardBusyBox* box = boxOf(bar)) {
        box->bar()->setValue(value);
        showPercent(box, value);
    }
}

void SaveOptionController::ShowBoxLoaderPercent(double percent) { showPercent(view_->BoxLoader, percent); }
void SaveOptionController::ShowStep2BoxLoaderNormalPercent(double percent)
{
    showPercent(view_->Step2BoxLoaderNormal, percent);
}
void SaveOptionController::ShowStep2BoxLoaderDeletedPercent(double percent)
{
    showPercent(view_->Step2BoxLoaderDeleted, percent);
}

} // namespace velmor

namespace velmor {

// ---- step 2

bool SaveOptionController::deletedReadingOn() const
{
    // Tells whether deleted messages are to be offered for the saved source at all; whether they
    // have been read already is deletedDataRead's question.
    return step2DeletedReading(
        commonController::sharedInstance().getVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true).toBool(),
        c_.state().savedSource);
}

bool SaveOptionController::deletedDataRead() const
{
    const MessageManager* store = c_.store(c_.state().savedSource);
    // A source without a store counts as not read.
    return store && store->DataLoadedDeletedMessage();
}

void SaveOptionController::ShowBoxStep2Normal_ThreadStart()
{
    // One step-2 job at a time: a second start would rebuild the choice the running job's
    // finish shows (its controls are disabled meanwhile; this guards the calls in code).
    if (jobs_.running())
        return;
    // From here the step is reset and its controls are disabled, the facts are copied into
    // choosing_, and the reading is started; ShowBoxStep2Normal_ThreadFinish then fills the lists.
    SaveOptionView* v = view_;
    // Asked once, so that the layout, the busy box and the facts all go by the same answer.
    const bool deleted = deletedReadingOn();
    v->ButtonStep2ContactDeleteSelectAll->hide();
    v->Step2NoteDeleted->hide();
    // Tag 0 makes the next click a Start. Tag and title have to change together, as the click
    // handler looks only at the tag.
    v->Step2BoxLoaderDeleted->setActionTag(0);
    v->Step2BoxLoaderDeleted->action()->setText(QStringLiteral("Start Reading Deleted Messages"));
    v->RadioBoxMessageSource->show();
    v->layoutStep2Lists(deleted);
    v->BoxStep1->hide();
    v->BoxStep2->show();
    v->BoxStep3->hide();
    v->BoxLoader->hide();
    ShowStep2BoxLoaderNormalText(QStringLiteral("Reading Messages..."));
    ShowStep2BoxLoaderNormal(true, true);
    if (deleted)
        ShowStep2BoxLoaderDeleted(true, false, false, true);
    else
        ShowStep2BoxLoaderDeleted(false, false, false);
    ShowBoxStep2Common_ThreadStart();

    // What the lists are made from is copied now: the main window may change meanwhile.
    const WindowState& shown = c_.state();
    Step2Facts facts;
    facts.type = type_;
    facts.source = shown.savedSource;
    facts.deletedReading = deleted;
    facts.list = shown.savedList;
    OpenConversationFacts open;
    open.type = type_;
    open.showsConversation = c_.view() && c_.view()->currentRightViewType() == RightViewBubble;
    open.shownSource = shown.shownSource;
    open.shownList = shown.shownList;
    open.wizardSource = shown.savedSource;
    open.wizardList = shown.savedList;
    // The unqualified name is the member hook, which may be unset and then gives an empty key. It
    // hides the free function of the same name, hence the velmor:: in the call that follows.
    open.selectedKey = openConversationKey ? openConversationKey() : QString();
    facts.openConversationKey = velmor::openConversationKey(open);
    // Must come before the reading starts, because the finish asks choosing_ for the shape of the
    // list.
    choosing_.start(facts);

    if (!jobs_.startListReading(jobs_.factsNow(facts.source), [this] { ShowBoxStep2Normal_ThreadFinish(); })) {
        // The main window runs a job of its own: nothing is read beside it.
        ShowBoxStep2Common_ThreadFinish();
        // Next stays disabled on this path, as nothing was read to choose from. The source cells
        // work again, so clicking one tries the reading once more.
        ShowStep2BoxLoaderNormalText(QStringLiteral("Busy, please try again later"));
        ShowStep2BoxLoaderNormal(true, false);
        ShowStep2BoxLoaderDeleted(false, false, false);
        v->settleFocus(v->RadioBoxMessageSource->cell(0));
        return;
    }
    updateDeletedAction();
}

// Shared by the list reading and the recovery. The recovery's own button is left out on purpose of
// the controls disabled here, since it must still be able to stop the recovery.
void SaveOptionController::ShowBoxStep2Common_ThreadStart()
{
    SaveOptionView* v = view_;
    v->mySegmentedControl->setEnabled(false);
    v->NextButton->setEnabled(false);
    setupRadioBoxMessageSource();
    v->RadioBoxMessageSource->setEnabled(false);
    v->Step2ContactNormal->setEnabled(false);
    v->Step2ContactDelete->setEnabled(false);
    v->Step2ContactDelete->hide();
    v->ButtonStep2ContactNormalSelectAll->setEnabled(false);
    v->ButtonStep2ContactDeleteSelectAll->setEnabled(false);
}

// Undoes the shared start except for two things: Next is left to UpdateStep2Text, which knows
// whether anything is chosen, and the deleted table is left to applyListShape, which knows whether
// it has rows to show.
void SaveOptionController::ShowBoxStep2Common_ThreadFinish()
{
    SaveOptionView* v = view_;
    v->mySegmentedControl->setEnabled(true);
    v->RadioBoxMessageSource->setEnabled(true);
    v->Step2ContactNormal->setEnabled(true);
    v->Step2ContactDelete->setEnabled(true);
    v->ButtonStep2ContactNormalSelectAll->setEnabled(true);
    v->ButtonStep2ContactDeleteSelectAll->setEnabled(true);
    updateDeletedAction();
}

void SaveOptionController::updateDeletedAction()
{
    // Start waits for the list's finish: the recovery and the list reading fill one store.
    view_->Step2BoxLoaderDeleted->action()->setEnabled(!jobs_.listReading());
}

// Applies one computed shape to either list's table, button, note and busy box. Printing draws the
// rows as radio cells. A shape with a busy text shows the box as a plain message, without progress
// or action button.
void SaveOptionController::applyListShape(const Step2ListShape& shape, WizardTable* table, QPushButton* selectAll,
                                          QLabel* note, bool deleted)
{
    table->setRadioCells(type_ == SaveFilePrinter);
    table->setVisible(shape.tableShown);
    table->viewport()->update();
    selectAll->setVisible(shape.selectAllShown);
    selectAll->setText(shape.selectAllTitle);
    note->setVisible(shape.noteShown);
    note->setText(shape.noteText);
    view_->placeNote(note, bottomLeftFrame(table));
    if (!shape.busyShown) {
        deleted ? ShowStep2BoxLoaderDeleted(false, false, false) : ShowStep2BoxLoaderNormal(false, false);
        return;
    }
    if (deleted) {
        ShowStep2BoxLoaderDeletedText(shape.busyText);
        ShowStep2BoxLoaderDeleted(true, true, false, false);
    } else {
        ShowStep2BoxLoaderNormalText(shape.busyText);
        ShowStep2BoxLoaderNormal(true, false);
    }
}

// Enables the controls first, then shows the list and counts. The order matters, because
// UpdateStep2Text has the last word on Next and settleFocus needs an enabled widget to go to.
void SaveOptionController::ShowBoxStep2Normal_ThreadFinish()
{
    SaveOptionView* v = view_;
    ShowBoxStep2Common_ThreadFinish();
    const bool read = deletedDataRead();
    const Step2ListShape shape = choosing_.normalListFinish(read);
    v->Step2ContactNormal->scrollToTop();
    // A single selected row, such as the conversation taken over from the main window, is scrolled
    // into view; with several or none the list stays at its top. The default of 0 keeps the lookup
    // valid when no row is selected.
    if (const int row = normalModel_.selectedRows().value(0, 0); normalModel_.selectedCount() == 1)
        v->Step2ContactNormal->scrollTo(v->Step2ContactNormal->model()->index(row, 0));
    applyListShape(shape, v->Step2ContactNormal, v->ButtonStep2ContactNormalSelectAll, v->Step2NoteNormal, false);
    UpdateStep2Text();
    // When the store already holds the deleted messages, their list is shown at once and the user
    // need not press Start.
    if (choosing_.facts().deletedReading && read)
        ShowBoxStep2Deleted_ThreadFinish();
    // The read disabled every control of the step, and the focus went with them.
    v->settleFocus(v->Step2ContactNormal);
    Q_EMIT step2Shown();
}

// Tag 0 means the button says Start, 1 that it says Stop. Stopping only asks the recovery to end
// and leaves the controls disabled for its finish to enable. A new Start before that is turned
// away, because the job still counts as running.
void SaveOptionController::Step2ContactActionDeleteClick()
{
    WizardBusyBox* box = view_->Step2BoxLoaderDeleted;
    if (box->actionTag() == 0) {
        // Start takes no click before the list's finish: both jobs fill one store.
        if (!box->action()->isEnabled() || jobs_.running())
            return;
        box->setActionTag(1);
        box->action()->setText(QStringLiteral("Stop Reading Deleted Messages"));
        ShowBoxStep2Deleted_ThreadStart();
    } else {
        box->setActionTag(0);
        box->action()->setText(QStringLiteral("Start Reading Deleted Messages"));
        jobs_.stopRecovery();
    }
}

void SaveOptionController::ShowBoxStep2Deleted_ThreadStart()
{
    // Empties the shared base text, so that the recovery does not begin with the wording of the
    // list reading.
    ShowStep2BoxLoaderDeletedText(QString());
    ShowStep2BoxLoaderDeleted(true, true, true, true);
    ShowBoxStep2Common_ThreadStart();
    // The source comes from the facts step 2 was started with, not from the window's present
    // state, so the recovery works on the store whose lists are on show.
    const bool started = jobs_.startRecovery(
        jobs_.factsNow(choosing_.facts().source), [this](const QString& text) { ShowStep2BoxLoaderDeletedText(text); },
        [this] {
            // A recovery that read the whole store made its conversations anew.
            if (jobs_.recoveryReadListAnew())
                showNormalListAgain();
            ShowBoxStep2Deleted_ThreadFinish();
        });
    if (!started) {
        // Refused while another job holds the lock: back to Start.
        WizardBusyBox* box = view_->Step2BoxLoaderDeleted;
        box->setActionTag(0);
        box->action()->setText(QStringLiteral("Start Reading Deleted Messages"));
        ShowStep2BoxLoaderDeleted(true, false, false, true);
        ShowBoxStep2Common_ThreadFinish();
        view_->Step2ContactDelete->hide();
        // The shared start disabled Next, and this gives it back according to the choice still
        // held.
        UpdateStep2Text();
        view_->settleFocus(box->action());
    }
}

// Unlike the first finish, this neither scrolls nor moves the focus, so the user's place in the
// normal list is left alone. It runs before the deleted list's finish, whose count update then
// covers both lists.
void SaveOptionController::showNormalListAgain()
{
    SaveOptionView* v = view_;
    const Step2ListShape shape = choosing_.normalListReadAgain();
    applyListShape(shape, v->Step2ContactNormal, v->ButtonStep2ContactNormalSelectAll, v->Step2NoteNormal, false);
}

// Reached either from the recovery's end or straight from the normal list's finish. In the second
// case the controls are enabled twice, which changes nothing.
void SaveOptionController::ShowBoxStep2Deleted_ThreadFinish()
{
    SaveOptionView* v = view_;
    ShowBoxStep2Common_ThreadFinish();
    const Step2ListShape shape = choosing_.deletedListFinish(deletedDataRead());
    v->Step2ContactDelete->scrollToTop();
    applyListShape(shape, v->Step2ContactDelete, v->ButtonStep2ContactDeleteSelectAll, v->Step2NoteDeleted, true);
    UpdateStep2Text();
    v->settleFocus(v->Step2ContactDelete);
    Q_EMIT step2DeletedShown();
}

// Has to run after every change of the choice: it alone decides in step 2 whether Next may be
// enabled and whether the third segment may be clicked.
void SaveOptionController::UpdateStep2Text()
{
    SaveOptionView* v = view_;
    v->Step2Text->setText(choosing_.countText());
    v->NextButton->setEnabled(choosing_.nextEnabled());
    // Under the select-all button of the list the choice lies in.
    const QRectF normalButton = bottomLeftFrame(v->ButtonStep2ContactNormalSelectAll);
    // The text moves under the deleted list's button only while that table is shown, even if the
    // choice object already names that list.
    const bool deletedList = choosing_.list() == MessageDBTypeDeleted && !v->Step2ContactDelete->isHidden();
    const double x = deletedList ? bottomLeftFrame(v->ButtonStep2ContactDeleteSelectAll).x() : normalButton.x();
    // A smaller y is lower here, so with the button at 60 the text sits at 42. When the normal
    // button is hidden the text takes its place at 60. The height follows the normal button for
    // both lists.
    const double y = v->ButtonStep2ContactNormalSelectAll->isHidden() ? normalButton.y() : normalButton.y() - 18;
    setBottomLeftOrigin(v->Step2Text, QPointF(x, y));
    v->mySegmentedControl->setSegmentEnabled(2, choosing_.step3Enabled());
    v->Step2ContactNormal->viewport()->update();
    v->Step2ContactDelete->viewport()->update();
}

void SaveOptionController::step2SelectAll(bool deleted)
{
    // The general busy box covers the step while every row is chosen.
    SaveOptionView* v = view_;
    coverStep(v->BoxStep2);
    ShowBoxLoader(true, false);
    deleted ? choosing_.deletedSelectAllClick() : choosing_.normalSelectAllClick();
    // Both titles are renewed, not just the clicked one, as choosing in one list can change what
    // the other offers.
    v->ButtonStep2ContactNormalSelectAll->setText(choosing_.normalSelectAllTitle());
    v->ButtonStep2ContactDeleteSelectAll->setText(choosing_.deletedSelectAllTitle());
    UpdateStep2Text();
    ShowBoxLoader(false, false);
    uncoverStep(v->BoxStep2);
}

// ---- step 3

void SaveOptionController::ShowBoxStep3()
{
    // Hides all the steps behind the general box while the choice of step 2 is taken over.
    // Entering may need a conversation read first; then the box stays until busyChanged(false)
    // uncovers step 3.
    SaveOptionView* v = view_;
    v->NextButton->setText(nextButtonTitle(2, type_));
    v->BoxStep1->hide();
    v->BoxStep2->hide();
    v->BoxStep3->hide();
    ShowBoxLoader(true, true);
    const WindowState& shown = c_.state();
    Step3Facts facts;
    facts.type = type_;
    facts.source = shown.savedSource;
    // The list is the one the choice of step 2 lies in, which need not be the one the main window
    // showed at first.
    facts.list = choosing_.list();
    facts.messages = storeAccess().GetMessageRecordList(facts.source, facts.list);
    v->Step3Days->setRadioCells(false);
    v->Step3Messages->setRadioCells(false);
    step3_.enter(facts, choosing_.chosenConversations(), choosing_.chosenRows());
    v->Step3Contacts->scrollToTop();
    v->Step3Days->scrollToTop();
    v->Step3Messages->scrollToTop();
    showStep3Counts();
    if (!step3_.busy()) {
        ShowBoxLoader(false, false);
        v->BoxStep3->show();
        focusStep3();
    } else {
        // The contacts cannot take the focus while their box is hidden, so the wish is kept for
        // the busyChanged handler.
        focusStep3OnShow_ = true;
    }
    // Sent in both cases, so a receiver may get it while a conversation is still being read.
    Q_EMIT step3Shown();
}

void SaveOptionController::focusStep3() { view_->Step3Contacts->setFocus(Qt::OtherFocusReason); }

// Brings labels, titles and selection in line with step3_ and the contacts model. It can be called
// at any time, since it only reads them. A label with empty text is hidden.
void SaveOptionController::showStep3Counts()
{
    SaveOptionView* v = view_;
    const auto label = [](QLabel* l, const QString& text) {
        l->setVisible(!text.isEmpty());
        l->setText(text);
    };
    label(v->Step3Text1, step3_.daysText());
    label(v->Step3Text2, step3_.messagesText());
    label(v->Step3Text3, step3_.contactsText());
    v->Step3DaysSelectAll->setText(step3_.daysSelectAllTitle());
    v->Step3MessagesSelectAll->setText(step3_.messagesSelectAllTitle());
    // The conversation whose days are shown is drawn selected.
    QItemSelectionModel* selection = v->Step3Contacts->selectionModel();
    // A negative row means that no conversation is shown, and the selection is then cleared.
    const int row = contacts_.selectedRow();
    if (selection) {
        if (row >= 0)
            selection->select(v->Step3Contacts->model()->index(row, 0),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->clearSelection();
    }
    for (WizardTable* t : {v->Step3Contacts, v->Step3Days, v->Step3Messages})
        t->viewport()->update();
}

// The same cover and uncover sequence as in step 2, around one of two calls: true chooses among
// the messages, false among the days.
void SaveOptionController::step3SelectAll(bool messages)
{
    SaveOptionView* v = view_;
    coverStep(v->BoxStep3);
    ShowBoxLoader(true, false);
    messages ? step3_.messagesSelectAllClick() : step3_.daysSelectAllClick();
    showStep3Counts();
    ShowBoxLoader(false, false);
    uncoverStep(v->BoxStep3);
}

// Remembers the focused widget only if it lies inside the box, because hiding the box takes the
// focus from it. There is room for one widget, so each cover is to be followed by its uncover
// before the next.
void SaveOptionController::coverStep(QWidget* box)
{
    QWidget* focused = window_ ? window_->focusWidget() : nullptr;
    refocus_ = focused && box->isAncestorOf(focused) ? focused : nullptr;
    box->hide();
}

void SaveOptionController::uncoverStep(QWidget* box)
{
    box->show();
    // The box is shown first because a widget inside a hidden parent does not count as visible. A
    // widget disabled or hidden in the meantime is passed over.
    if (QWidget* w = refocus_.data(); w && w->isVisible() && w->isEnabled())
        w->setFocus(Qt::OtherFocusReason);
    refocus_ = nullptr;
}

// Hands out the contacts model itself and not a copy, so the pointer holds only as long as this
// controller and shows later changes of the choice.
const ChosenConversations* SaveOptionController::chosenConversations() const { return &contacts_; }

} // namespace velmor
