#include "app/save_option_controller.h"

#include "app/main_window_controller.h"
#include "model/common_controller.h"
#include "ui/shell/appkit_geometry.h"

#include <QCheckBox>

#include <cmath>

namespace velmor {

namespace {

const QString kTitle = QStringLiteral("Velmor Phone Message Keeper");

} // namespace

SourceCells messageSourceCells(int historyType, const SourceCheck& check)
{
    const SourceCells phone{{QStringLiteral("SMS"), QStringLiteral("WhatsApp"), QStringLiteral("WABusiness")},
                            {MessageSourceiOSSMS, MessageSourceiOSWhatsApp, MessageSourceiOSWABusiness}};
    const SourceCells messenger{{QStringLiteral("Messenger")}, {MessageSourceMessenger}};
    switch (historyType) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellBackup: return phone;
    case HistoryIndexCellArchive:
        if (check.sms && check.whatsApp && check.business)
            return phone;
        return check.messenger ? messenger : SourceCells{};
    case HistoryIndexCellFacebook: return messenger;
    default: return {};
    }
}

QString nextButtonTitle(int step, SaveFileType type)
{
    switch (step) {
    case 1: return type == SaveFileVMSB ? QStringLiteral("Save") : QStringLiteral("Next");
    case 2: return type == SaveFilePrinter ? QStringLiteral("Start Print") : QStringLiteral("Save");
    default: return QStringLiteral("Next");
    }
}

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

QString openConversationKey(const OpenConversationFacts& f)
{
    if (f.wizardSource != f.shownSource || f.wizardList != f.shownList)
        return {};
    switch (f.type) {
    case SaveFilePrinter: return f.selectedKey;
    case SaveFileTXT:
    case SaveFilePDF:
    case SaveFileAttachments: return f.showsConversation ? f.selectedKey : QString();
    default: return {};
    }
}

SaveOptionController::SaveOptionController(MainWindowController& controller, WizardHandOff& handOff, QObject* parent)
    : QObject(parent), c_(controller), handOff_(handOff)
{
    // The wizard's own window: a tool window over the main window, never modal.
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(kTitle);
    window_->setFixedSize(SaveOptionView::windowContentSize());
    view_ = new SaveOptionView(window_);
    connectView();
}

SaveOptionController::~SaveOptionController() { delete window_.data(); }

void SaveOptionController::connectView()
{
    SaveOptionView* v = view_;
    connect(v->RadioBoxFiletype, &ButtonMatrix::cellClicked, this, [this] { RadioBoxFileTypeClick(); });
    connect(v->RadioBoxPrint, &ButtonMatrix::cellClicked, this, [this] { RadioBoxFileTypeClick(); });
    connect(v->mySegmentedControl, &StepSegments::clicked, this, &SaveOptionController::SegmentedControlClick);
    connect(v->NextButton, &QPushButton::clicked, this, &SaveOptionController::NextButtonClick);
    connect(v->RadioBoxMessageSource, &ButtonMatrix::cellClicked, this, &SaveOptionController::copyMessageSourceClick);
}

void SaveOptionController::open(bool print)
{
    SaveOptionView* v = view_;
    type_ = print ? SaveFilePrinter : SaveFileVMSB;
    v->RadioBoxFiletype->cell(0)->setText(QStringLiteral("Save to VMSB (.vmsb)"));
    v->RadioBoxFiletype->selectCell(0);
    v->RadioBoxFiletype->setHidden(print);
    v->RadioBoxPrint->setHidden(!print);
    const QRectF files = bottomLeftFrame(v->RadioBoxFiletype);
    setBottomLeftOrigin(v->RadioBoxPrint, QPointF(files.x(), files.y() + files.height() - 26));
    v->mySegmentedControl->setSelectedSegment(0);
    ShowBoxStep1();
    window_->setWindowTitle(kTitle);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SaveOptionController::close()
{
    if (window_)
        window_->hide();
}

int SaveOptionController::fontSizeSliderPosition() const { return view_->sliderPDFFintSize->value(); }
bool SaveOptionController::ignoreMMSChecked() const { return view_->ButtonIgnoreMMS->isChecked(); }
bool SaveOptionController::logoChecked() const { return view_->ButtonVelmorLogo->isChecked(); }

ExportOptions SaveOptionController::options() const
{
    ExportOptions o;
    o.leaveOutAttachments = ignoreMMSChecked();
    o.fontSizeSliderPosition = fontSizeSliderPosition();
    o.logo = logoChecked();
    o.split = ConversationSplitMode(qMax(0, view_->RadioBoxSaveToFile->selectedCell()));
    return o;
}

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
    v->mySegmentedControl->setSegmentEnabled(2, false);
    const OptionGroups g = optionGroups(type_);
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
        if (type_ == SaveFileVMSB)
            break;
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
    const int type = c_.getCurrentSource();
    const bool messenger = c_.selectedItemHoldsMessenger();
    const bool phone = !messenger && (type == HistoryIndexCelliDevice || type == HistoryIndexCellBackup ||
                                      type == HistoryIndexCellArchive);
    return {.sms = phone, .whatsApp = phone, .business = phone, .messenger = messenger};
}

void SaveOptionController::setupRadioBoxMessageSource()
{
    SaveOptionView* v = view_;
    const SourceCells cells = messageSourceCells(c_.getCurrentSource(), sourceCheck());
    ButtonMatrix* m = v->RadioBoxMessageSource;
    // The matrix hangs from its top edge: renewing it keeps that edge in place.
    const bool archive = type_ == SaveFileVMSB;
    m->setCells(cells.titles, cells.tags, archive ? ButtonMatrix::CellKind::Check : ButtonMatrix::CellKind::Radio);
    v->NextButton->setText(nextButtonTitle(1, type_));
    for (int i = 0; i < m->cellCount(); ++i) {
        m->cell(i)->setEnabled(true);
        if (archive)
            m->cell(i)->setChecked(true); // an archive always takes every source
        else if (m->tag(i) == c_.state().savedSource)
            m->selectCell(i);
    }
}

void SaveOptionController::copyMessageSourceClick(int cell)
{
    if (c_.dontClick())
        return;
    const int tag = view_->RadioBoxMessageSource->tag(cell);
    const int row = c_.getCurrentSource();
    const bool phoneRow = row == HistoryIndexCelliDevice || row == HistoryIndexCellBackup ||
                          row == HistoryIndexCellArchive;
    MessageSourceType source = c_.state().savedSource;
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
    WizardBusyBox* box = view_->BoxLoader;
    if (!show) {
        box->hide();
        return;
    }
    box->bar()->setVisible(showProgress);
    box->text()->setText(loadTextBackup_);
    box->show();
    box->raise();
}

void SaveOptionController::ShowBoxLoaderText(const QString& text)
{
    loadTextBackup_ = text;
    view_->BoxLoader->text()->setText(text);
}

void SaveOptionController::ShowStep2BoxLoaderNormal(bool show, bool showProgress)
{
    WizardBusyBox* box = view_->Step2BoxLoaderNormal;
    if (!show) {
        box->hide();
        return;
    }
    box->bar()->setVisible(showProgress);
    box->show();
    box->raise();
}

void SaveOptionController::ShowStep2BoxLoaderNormalText(const QString& text)
{
    loadTextBackup_ = text;
    view_->Step2BoxLoaderNormal->text()->setText(text);
}

void SaveOptionController::ShowStep2BoxLoaderDeleted(bool show, bool showText, bool showProgress,
                                                    std::optional<bool> showActionButton)
{
    WizardBusyBox* box = view_->Step2BoxLoaderDeleted;
    if (!show) {
        box->hide();
        return;
    }
    box->text()->setVisible(showText);
    box->bar()->setVisible(showProgress);
    box->action()->setVisible(showActionButton.value_or(true));
    box->show();
    box->raise();
}

void SaveOptionController::ShowStep2BoxLoaderDeletedText(const QString& text)
{
    loadTextBackup_ = text;
    view_->Step2BoxLoaderDeleted->text()->setText(text);
}

void SaveOptionController::showPercent(WizardBusyBox* box, double percent)
{
    box->text()->setText(QStringLiteral("%1 %2%").arg(loadTextBackup_).arg(int(std::floor(percent))));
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
    const MessageSourceType source = c_.state().savedSource;
    return commonController::sharedInstance().getVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true).toBool() &&
           (source == MessageSourceiOSSMS || source == MessageSourceiOSWhatsApp ||
            source == MessageSourceiOSWABusiness);
}

void SaveOptionController::ShowBoxStep2Normal_ThreadStart()
{
    SaveOptionView* v = view_;
    const bool deleted = deletedReadingOn();
    v->ButtonStep2ContactDeleteSelectAll->hide();
    v->Step2NoteDeleted->hide();
    v->Step2BoxLoaderDeleted->setActionTag(0);
    v->Step2BoxLoaderDeleted->action()->setText(QStringLiteral("Start Reading Deleted Messages"));
    v->RadioBoxMessageSource->show();
    v->layoutStep2Lists(deleted);
    v->BoxStep1->hide();
    v->BoxStep2->show();
    v->BoxStep3->hide();
    ShowStep2BoxLoaderNormal(true, true);
    if (deleted)
        ShowStep2BoxLoaderDeleted(true, false, false, true);
    else
        ShowStep2BoxLoaderDeleted(false, false, false);
    ShowBoxStep2Common_ThreadStart();
}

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

void SaveOptionController::ShowBoxStep2Common_ThreadFinish()
{
    SaveOptionView* v = view_;
    v->mySegmentedControl->setEnabled(true);
    v->RadioBoxMessageSource->setEnabled(true);
    v->Step2ContactNormal->setEnabled(true);
    v->Step2ContactDelete->setEnabled(true);
    v->ButtonStep2ContactNormalSelectAll->setEnabled(true);
    v->ButtonStep2ContactDeleteSelectAll->setEnabled(true);
}

// ---- step 3

void SaveOptionController::ShowBoxStep3()
{
    SaveOptionView* v = view_;
    v->NextButton->setText(nextButtonTitle(2, type_));
    v->BoxStep1->hide();
    v->BoxStep2->hide();
    v->BoxStep3->show();
    Q_EMIT step3Shown();
}

const ChosenConversations* SaveOptionController::chosenConversations() const { return &noConversations_; }

} // namespace velmor
