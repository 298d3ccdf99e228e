#include "app/application.h"

#include "backup/fast_backup_engine.h"
#include "backup/history_model_itunes.h"
#include "export/export_job.h"
#include "model/common_controller.h"
#include "model/job_stop.h"
#include "model/picture_cache.h"
#include "platform/dispatch.h"
#include "ui/shell/about_panel.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/contact_list_view.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/scroll_bar_style.h"
#include "ui/shell/search_list_view.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/trust_guide_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <utility>

Q_LOGGING_CATEGORY(lcApplication, "velmor.application")

namespace velmor {

AppConversationHost::AppConversationHost(MainWindowController& controller, MessageTablePane& table,
                                         ConversationListPane& list)
    : c_(controller), table_(table), list_(list)
{
}

void AppConversationHost::updateThemesIOSSMS(SSMessageViewController& view, const QString& theme)
{
    c_.updateThemes_iOSSMS(theme);
    view.updateiOSSMSTheme();
    c_.view()->myCopyView()->updateTheme(c_.state().shownSource);
    if (list_.list())
        list_.list()->updateTheme();
}

void AppConversationHost::updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme)
{
    c_.updateThemes_iOSWhatsAppWABusiness(theme);
    view.updateiOSSMSTheme();
    c_.view()->myCopyView()->updateTheme(c_.state().shownSource);
    view.updateiOSWhatsAppTheme();
    if (list_.list())
        list_.list()->updateTheme();
}

void AppConversationHost::reloadMessageTable() { table_.reloadData(); }

void AppConversationHost::setPrinting(bool printing) { c_.setPrinting(printing); }

int AppConversationHost::pdfFontSizeSliderPosition() const
{
    return wizard_ ? wizard_->fontSizeSliderPosition() : NullConversationHost().pdfFontSizeSliderPosition();
}

bool AppConversationHost::ignoreMMSChecked() const { return wizard_ && wizard_->ignoreMMSChecked(); }

bool AppConversationHost::velmorLogoChecked() const { return wizard_ && wizard_->logoChecked(); }

QRectF AppBubblePressWindow::rightViewFrame() const { return bottomLeftFrame(root_.myRightView()); }

QRectF AppBubblePressWindow::messageScrollViewFrame() const
{
    return bottomLeftFrame(root_.myRightView()->messageScrollView());
}

bool AppBubblePressWindow::senderInfoFirstSegmentSelected() const
{
    return root_.myRegView()->senderInfoSelect()->selectedSegment() == 0;
}

bool AppBubblePressWindow::dateInfoFirstSegmentSelected() const
{
    return root_.myRegView()->dateInfoSelect()->selectedSegment() == 0;
}

Application::Application()
    : list_(std::make_unique<ConversationListPane>()),
      table_(std::make_unique<MessageTablePane>(conversationView_)), window_(std::make_unique<MainWindow>())
{
    // The application quits through quit() when its main window closes; Qt's own quit on
    // the last window closed would end the event loop under a running job.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    setJobStopRequested(false);
    installScrollBarStyle();
    window_->closed = [this] { quit(); };
    MainWindowView* root = window_->rootView();
    root->setConversationList(list_.get());
    root->setBubbleView(table_.get());
    controller_ = std::make_unique<MainWindowController>(window_.get(), root);
    // The layers below the window reach it through these roles.
    services_ = std::make_unique<WindowServices>(controller_.get());
    services_->install();
    host_ = std::make_unique<AppConversationHost>(*controller_, *table_, *list_);
    previousHost_ = installConversationHost(host_.get());

    jobs_ = std::make_unique<SourceReadingJobs>(*controller_, conversationView_);
    jobs_->alert = [this](const QString& message, const QString& details) {
        if (quitting_) // a job's finish while the application quits has no one to tell
            return;
        // Over the window the user works in: the save wizard's own reads tell of damage there.
        QWidget* over = QApplication::activeWindow();
        auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok,
                                    over ? over : window_.get());
        box->setInformativeText(details);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    controller_->alert = jobs_->alert;
    controller_->setReadingJobs(jobs_.get());
    unlock_ = std::make_unique<BackupUnlockJob>(*controller_);
    display_ = std::make_unique<ConversationDisplayJob>(*controller_, conversationView_, *list_, *table_);
    // A click on a bubble presses it and opens its copy popup; in edit mode it selects the row.
    pressWindow_ = std::make_unique<AppBubblePressWindow>(*root);
    press_ = std::make_unique<BubblePress>(conversationView_, *table_->table(), *pressWindow_);
    table_->table()->setActions(press_.get());
    print_ = std::make_unique<PrintActions>(*controller_, conversationView_, *table_->table());
    save_ = std::make_unique<SaveDispatcher>(*controller_, conversationView_);
    handOff_ = std::make_unique<DispatcherHandOff>(*save_);
    wizard_ = std::make_unique<SaveOptionController>(*controller_, *handOff_);
    host_->setWizard(wizard_.get());
    save_->wizardOptions = [this] { return wizard_->options(); };
    wizard_->openConversationKey = [this] {
        const SSMessageIndexCell* cell = list_->list() ? list_->list()->MessageIndexCellSelect() : nullptr;
        return cell ? cell->MessageIndexRecordKey() : QString();
    };
    controller_->saveWizardOpener = [this](bool print) { wizard_->open(print); };
    controller_->saveWizardCloser = [this] { wizard_->close(); };
    // printAndCopyClick: the Print segment opens the wizard for printing, Save for saving.
    QObject::connect(root->printAndCopyButton(), &SegmentedControl::clicked, wizard_.get(),
                     [root](int segment) { root->showSaveOptionView(segment == 0); });
    QObject::connect(root->smsPrintButton(), &ThemedButton::clicked, wizard_.get(),
                     [this] { print_->printPageClick(); });
    // Listening starts at start-up when the system backup folder can be listed.
    device_ = std::make_unique<WindowDeviceLink>(*controller_);
    controller_->setDeviceListening(device_.get());

    // The source buttons, the normal/deleted switch and the overlay's Start/Stop button.
    recovery_ = std::make_unique<DeletedRecoveryJob>(*controller_, *jobs_);
    RightView* right = root->myRightView();
    QObject::connect(right, &RightView::messageSourceClicked, recovery_.get(),
                     [this](int source) { recovery_->messageSourceClick(source); });
    QObject::connect(right, &RightView::dbTypeMainClicked, recovery_.get(),
                     [this](int segment) { recovery_->dbTypeMainClick(segment); });
    QObject::connect(right->myLoaderView(), &LoaderView::startStopClicked, recovery_.get(),
                     [this](qint64 code) { recovery_->startStopReadDeletedMessageClick(code); });

    search_ = std::make_unique<SearchJobs>(*controller_, *display_, conversationView_, *list_, *table_);
    search_->alert = [this](const QString& informative) {
        if (quitting_)
            return;
        QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, window_.get());
        box.setIconPixmap(QPixmap::fromImage(guidePicture(QStringLiteral("warning2x"))).scaledToHeight(64));
        box.setInformativeText(QString(informative).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        box.button(QMessageBox::Ok)->setText(QStringLiteral("Ok"));
        box.exec();
    };
    controller_->scrollTimerStarter = [this] { search_->startScrollTimer(); };

    options_ = std::make_unique<OptionsActions>(*controller_);
    options_->applySMSLook = [this](const QString& look) { host_->updateThemesIOSSMS(conversationView_, look); };
    options_->chooseFolder = [this] { return QFileDialog::getExistingDirectory(window_.get()); };
    options_->alert = [this](const QString& title, const QString& text, const QStringList& buttons) {
        if (quitting_)
            return -1;
        QMessageBox box(title == QLatin1String("Warning") ? QMessageBox::Warning : QMessageBox::Information, title,
                        text, QMessageBox::NoButton, window_.get());
        QList<QAbstractButton*> added;
        for (const QString& b : buttons)
            added << box.addButton(b, QMessageBox::AcceptRole);
        if (buttons.isEmpty())
            box.addButton(QMessageBox::Ok);
        box.exec();
        return int(added.indexOf(box.clickedButton()));
    };
    options_->openURL = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    options_->aboutPanel = [this](const QString& name, const QString& version, const QString& credits) {
        showAboutPanel(name, version, credits);
    };
    // The participants panel lists the conversation selected in the list now shown.
    ContactListGridModel& participants = root->contactListView()->gridModel();
    participants.setConversationQuery([this]() -> TMessageIndexRecordPtr {
        const SSMessageIndexCell* cell = list_->list() ? list_->list()->MessageIndexCellSelect() : nullptr;
        MessageIndexDictionary* conversations =
            storeAccess().GetMessageIndexList(controller_->state().shownSource, controller_->state().shownList);
        return cell && conversations ? conversations->value(cell->MessageIndexRecordKey()) : nullptr;
    });

    SSMessageIndexView* list = list_->list();
    // A click in the list keeps the search panel open when it is (CONST_inSearchMode).
    QObject::connect(list, &SSMessageIndexView::openConversation, display_.get(), [this, list](int, const QString& key) {
        const bool search =
            commonController::sharedInstance().getVar(QStringLiteral("CONST_inSearchMode"), false).toBool();
        // A conversation opened from the keyboard takes the focus over from the list, which
        // the bubbles replace, so its keys scroll it at once.
        conversationTakesFocus_ = list->hasFocus();
        display_->displayMessage_ThreadStart(key, search);
    });
    QObject::connect(list, &SSMessageIndexView::scrollWheelTurned, display_.get(),
                     [root] { root->hidePrintOrSaveOptionView(0); });
    QObject::connect(display_.get(), &ConversationDisplayJob::conversationShown, display_.get(), [this] {
        if (std::exchange(conversationTakesFocus_, false) && table_->table())
            table_->table()->setFocus(Qt::OtherFocusReason);
        jobs_->reportDamage(controller_->state().shownSource);
    });
    // The window's keys: Escape closes what is open, else goes back from the conversation
    // to the list (as Alt+Left does), Ctrl+F opens the search, Tab walks the history, the
    // list or conversation and the open panel.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
    QObject::connect(escape, &QShortcut::activated, display_.get(), [this] {
        if (!closeOpenPanel())
            backToList();
    });
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), window_.get());
    QObject::connect(back, &QShortcut::activated, display_.get(), [this] { backToList(); });
    auto* find = new QShortcut(QKeySequence::Find, window_.get());
    QObject::connect(find, &QShortcut::activated, display_.get(), [this] { findKey(); });
    window_->focusChain = [this] { return focusChain(); };

    // The bubble view's back button returns to the conversation list.
    QObject::connect(root->bubbleMessagesButton(), &MessagesButton::clicked, display_.get(), [this] { backToList(); });
}

Application::~Application()
{
    window_->closed = nullptr;
    controller_->setDeviceListening(nullptr);
    device_.reset();
    controller_->scrollTimerStarter = nullptr;
    controller_->saveWizardOpener = nullptr;
    controller_->saveWizardCloser = nullptr;
    host_->setWizard(nullptr);
    if (table_->table())
        table_->table()->setActions(nullptr);
    controller_->setReadingJobs(nullptr);
    installConversationHost(previousHost_);
}

void Application::quit()
{
    if (std::exchange(quitting_, true))
        return;
    setJobStopRequested(true);
    // A fast backup from the phone stops at its next data block, its folder left as the
    // phone's cancel leaves it, rather than be cut off when the wait ends.
    fastbackup::cancelFastBackup();
    // The window's pictures not begun yet are not made (the one being made is waited for).
    PictureCache::shared().dropQueued();
    if (quitStarted)
        quitStarted();
    wizard_->close();
    window_->hide();
    // The jobs' blocks hop to the main thread (progress, rows, their finish steps): the
    // event loop keeps serving them while it waits, asking every few milliseconds.
    QElapsedTimer waited;
    waited.start();
    quitWait_ = std::make_unique<QTimer>();
    quitWait_->setInterval(10);
    QObject::connect(quitWait_.get(), &QTimer::timeout, quitWait_.get(), [this, waited] {
        const bool running = jobsRunning();
        if (running && waited.elapsed() < kQuitWaitMs)
            return;
        if (running)
            qCWarning(lcApplication) << "a job did not stop within" << kQuitWaitMs << "ms of quitting";
        quitWait_->stop();
        QCoreApplication::exit(0);
    });
    quitWait_->start();
}

bool Application::jobsRunning() const
{
    return !globalQueueIdle() || controller_->dontClick() || (device_ && device_->link().backupRunning());
}

void Application::quitAndWait()
{
    if (quitting_)
        return;
    quit();
    QCoreApplication::exec();
}

void Application::endProcessIfJobsRun(int status) const
{
    if (!jobsRunning())
        return;
    // The job's own clean-up never runs: what it was writing goes here (a save's file half
    // written, the hidden temporary file of a PDF or an archive).
    if (const int removed = removeUnfinishedOutput())
        qCWarning(lcApplication) << "removed" << removed << "unfinished output files of a job still running";
    std::fflush(nullptr);
    std::_Exit(status);
}

bool Application::closeOpenPanel()
{
    MainWindowView* root = window_->rootView();
    RightView* right = root->myRightView();
    SearchListView* search = right->mySearchListView();
    if (MainWindowView::isShown(root->myCopyView())) {
        root->hideCopyView();
    } else if (MainWindowView::isShown(root->contactListView())) {
        options_->ContactListCloseClick();
    } else if (MainWindowView::isShown(root->myRegView()) && root->myRegView()->buttonClose()->isVisible()) {
        options_->optionsCloseClick();
    } else if (MainWindowView::isShown(search) && search->searchClose()->isEnabled()) {
        search_->SearchListCloseClick();
    } else {
        return false;
    }
    return true;
}

bool Application::backToList()
{
    MainWindowView* root = window_->rootView();
    // Hidden in the conversation's edit mode, whose Cancel comes first.
    if (root->currentRightViewType() != RightViewBubble || !MainWindowView::isShown(root->bubbleMessagesButton()) ||
        controller_->dontClick())
        return false;
    const bool focused = table_->table() && table_->table()->hasFocus();
    root->myRightView()->contactName()->setText(QString());
    root->showIndexView();
    if (focused && list_->list())
        list_->list()->setFocus(Qt::OtherFocusReason);
    return true;
}

void Application::findKey()
{
    SegmentedControl* button = window_->rootView()->myRightView()->buttonSearch();
    if (!button->isVisible() || !button->isEnabled() || controller_->dontClick())
        return;
    search_->searchClick();
    window_->rootView()->myRightView()->mySearchListView()->searchEdit()->setFocus(Qt::ShortcutFocusReason);
}

QList<QWidget*> Application::focusChain() const
{
    MainWindowView* root = window_->rootView();
    SearchListView* search = root->myRightView()->mySearchListView();
    QList<QWidget*> chain{controller_->historyIndexView()};
    if (root->currentRightViewType() == RightViewIndex)
        chain << list_->list();
    else if (root->currentRightViewType() == RightViewBubble)
        chain << table_->table();
    else if (root->currentRightViewType() == RightViewBackupPassword)
        chain << root->myNeedBackupPasswordView()->backupPassword();
    if (MainWindowView::isShown(search))
        chain << search->searchEdit() << search->searchMessageGrid() << search->searchContactGrid();
    chain << root->contactListView()->contactListGrid();
    return chain;
}

void Application::showAboutPanel(const QString& name, const QString& version, const QString& credits)
{
    AboutPanel box(name, version, credits, OptionsActions::homePageAddress(), window_.get());
    QObject::connect(&box, &AboutPanel::homePageClicked, options_.get(), [this] { options_->web(); });
    box.exec();
}

void Application::start(const QStringList& archives)
{
    window_->show();
    controller_->initAfterLaunching();
    if (QMenu* menu = controller_->appMenu(); menu && !options_->property("menus").toBool()) {
        QAction* options = new QAction(QStringLiteral("Options..."), menu);
        QAction* privacy = new QAction(QStringLiteral("Privacy Policy"), menu);
        menu->insertActions(menu->actions().value(1), {options, privacy});
        QObject::connect(options, &QAction::triggered, options_.get(), &OptionsActions::menuOptionsClick);
        QObject::connect(privacy, &QAction::triggered, options_.get(), &OptionsActions::privacyPolicyClick);
        if (QAction* about = controller_->menuAbout())
            QObject::connect(about, &QAction::triggered, options_.get(), &OptionsActions::menuAboutClick);
        options_->setProperty("menus", true);
    }
    // "Print..." in the File menu prints the conversation shown.
    for (QAction* menu : window_->menuBar()->actions()) {
        if (!menu->menu() || menu->text() != QLatin1String("File"))
            continue;
        QAction* print = menu->menu()->addAction(QStringLiteral("Print..."));
        print->setShortcut(QKeySequence::Print);
        QObject::connect(print, &QAction::triggered, display_.get(), [this] { print_->printAllClick(); });
    }
    controller_->openArchives(archives);
}

} // namespace velmor
