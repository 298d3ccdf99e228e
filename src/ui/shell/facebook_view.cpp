/*
 * Builds the panel that leads the user through downloading Messenger data and handing it to the
 * import. The constructor creates the widgets once; after that the show methods switch between the
 * step 1 group (box, kind tabs, guide) and the step 2 box by hiding one and showing the other. In
 * the guide, clicks on the tabs, the page strip and the arrows end in showPage, which takes its
 * kind from the tab and its text from a static list. Step 2 needs setStore first, because its file
 * links and its button pass their clicks to the FacebookImport created there. That import calls
 * back through the port methods at the end, which lock the rows, move the bar and forward to hooks
 * set from outside.
 */
#include "ui/shell/facebook_view.h"

#include "model/common_controller.h"
#include "platform/workspace.h"
#include "readers/chat/messenger_message_manager.h"
#include "ui/shell/appkit_geometry.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>

#include <cmath>

namespace velmor {

namespace {

// The social network's addresses the guide names and opens.
const QString kSite = QStringLiteral("www.facebook.com");
const QString kSiteURL = QStringLiteral("https://www.facebook.com/");
const QString kAccountCentreURL = QStringLiteral("https://accountscenter.facebook.com/info_and_permissions/dyi");
const QString kEncryptedHelpURL = QStringLiteral("https://www.facebook.com/help/messenger-app/");

const QColor kLinkNormal(22, 110, 250);
const QColor kLinkPressed(36, 100, 202);

// The step 1 box, the tabs and the guide box stack in a panel 800 high, while the step 2 box takes
// the place of the step 1 box at the top edge. A taller step 1 or guide has to be checked against
// that height.
constexpr int kStep1Width = 680, kStep1Height = 150;
constexpr int kStep2Height = 310;
constexpr int kGuideHeight = 450;
constexpr int kPageSegmentWidth = 28;

QImage svg(const QString& name, int side)
{
    return commonController::sharedInstance().getResourceByName(name, QSizeF(side, side), QStringLiteral("svg"));
}

// The parent widget owns the label, so callers keep a plain pointer. The geometry is in the
// parent's own coordinates, from its top left corner.
QLabel* label(QWidget* parent, const QString& text, const QRect& geometry, int pointSize = 11, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    l->setGeometry(geometry);
    l->setWordWrap(true);
    return l;
}

LinkTextField* link(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* l = new LinkTextField(text, parent);
    l->setGeometry(geometry);
    l->setTextColorMouseNormal(kLinkNormal);
    l->setTextColorMouseDown(kLinkPressed);
    return l;
}

QFrame* box(QWidget* parent, int w, int h)
{
    auto* f = new QFrame(parent);
    f->resize(w, h);
    // The style sheet selects by this object name. QLabel is itself a QFrame, so a plain QFrame
    // rule would draw the border and the white background around each label inside the box too.
    f->setObjectName(QStringLiteral("facebookBox"));
    f->setStyleSheet(QStringLiteral("QFrame#facebookBox { background: white; border: 1px solid #d8dbe0; border-radius: 8px; }"));
    return f;
}

} // namespace

// Kind 2 gives the encrypted list and any other value, 0 included, the information list. The lists
// are function statics, built at the first call, so the returned reference stays valid while the
// program runs. The sentence in open is declared first because both lists copy it while they are
// being built.
const QList<FacebookGuidePage>& facebookGuidePages(unsigned kind)
{
    static const QString open = QStringLiteral("Open %1 and log into your account.").arg(kSite);
    static const QList<FacebookGuidePage> information = {
        {QStringLiteral("facebooklogin15x"), open},
        {QStringLiteral("facebookmessengerdownloadyourinformation215x"),
         QStringLiteral("Open Facebook Account Center and click 'Download or transfer information'.")},
        {QStringLiteral("facebookmessengerdownloadyourinformation315x"),
         QStringLiteral("Click 'Specific types of information'.")},
        {QStringLiteral("facebookmessengerdownloadmessages115x"),
         QStringLiteral("Scroll down to find and click 'Messages', Then click Next.")},
        {QStringLiteral("facebookmessengerdownloadmessages215x"),
         QStringLiteral("Choose 'Download to device', Then click Next.")},
        {QStringLiteral("facebookmessengerdownloadmessages315x"),
         QStringLiteral("Change 'Format' to JSON, change 'Date range, Media quality' to the appropriate value. Click "
                        "Create files.")},
        {QStringLiteral("facebookmessengerdownloadmessages415x"),
         QStringLiteral("It will take several minutes for Facebook to process your request.")},
        {QStringLiteral("facebookmessengerdownloadmessages15x"),
         QStringLiteral("When your download is ready, Go to 'Facebook Account Center' click Download button.")},
    };
    static const QList<FacebookGuidePage> encrypted = {
        {QStringLiteral("facebookmessengerdownloadencryptedmessages115x"),
         open + QStringLiteral(" Click messenger icon in the top right corner. Click three dot icon. Click 'Privacy & "
                               "safety'.")},
        {QStringLiteral("facebookmessengerdownloadencryptedmessages215x"),
         QStringLiteral("Click 'End-to-end encrypted chats'.")},
        {QStringLiteral("facebookmessengerdownloadencryptedmessages315x"),
         QStringLiteral("Ensure that 'Secure storage' is turned on. If it is currently off, please turn it on.")},
        {QStringLiteral("facebookmessengerdownloadencryptedmessages415x"),
         QStringLiteral("Click 'Download secure storage data'")},
        {QStringLiteral("facebookmessengerdownloadencryptedmessages615x"), QStringLiteral("Click 'Download file'")},
        {QStringLiteral("facebookmessengerdownloadencryptedmessages715x"), QStringLiteral("Click 'Download' button")},
    };
    return kind == 2 ? encrypted : information;
}

// Pages count from 1 here, while selectedPage and showPage count from 0, so callers add 1. Page 1
// opens the site for either kind; kind 1, page 3 matches no case and gives an empty string, which
// step1GuideContentClick takes as nothing to open.
QString facebookGuidePageURL(unsigned kind, int page)
{
    if (page == 1)
        return kSiteURL;
    if (kind == 1 && page == 2)
        return kAccountCentreURL;
    if (kind == 2 && page == 4)
        return kEncryptedHelpURL;
    return {};
}

FacebookView::FacebookView(QWidget* parent) : QWidget(parent)
{
    resize(720, 800);
    // The build methods create the child widgets that the show methods use without null checks, so
    // all three have to run before any of those is called.
    buildStep1();
    buildGuide();
    buildStep2();
    // The default chooser is a modal dialog. Qt returns an empty string when the user cancels,
    // which is also what choosePath returns when no chooser is set.
    chooser = [this](const QString& title, bool folders) {
        return folders ? QFileDialog::getExistingDirectory(this, title)
                       : QFileDialog::getOpenFileName(this, title, QString(), QStringLiteral("ZIP files (*.zip)"));
    };
    alerter = [this](const QString& icon, const QString& message, const QString& informative,
                     const QStringList& buttons) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        // A PNG of the given name is tried first and an SVG of the same name second. If neither
        // loads, the message box keeps its standard warning icon.
        QImage picture = commonController::sharedInstance().getResourceByName(icon, QStringLiteral("png"));
        if (picture.isNull())
            picture = svg(icon, 52);
        if (!picture.isNull())
            box.setIconPixmap(QPixmap::fromImage(picture).scaledToHeight(52, Qt::SmoothTransformation));
        box.setText(message);
        box.setInformativeText(informative);
        // The buttons are collected in the order of the given names, so the result is an index
        // into that list: with two names, a click on the second returns 1. If the box reports no
        // clicked button, indexOf gives -1.
        QList<QAbstractButton*> made;
        for (const QString& b : buttons)
            made << box.addButton(b, QMessageBox::AcceptRole);
        box.exec();
        return int(made.indexOf(box.clickedButton()));
    };
}

FacebookView::~FacebookView() = default;

void FacebookView::setStore(MessengerMessageManager* store)
{
    // The store is kept as a plain pointer that this view does not delete, and
    // showFacebookViewStep2 reads its folders at each visit. The import gets the store and this
    // view as its ports; a null store drops the import, and the step 2 button then does nothing.
    store_ = store;
    import_ = store ? std::make_unique<FacebookImport>(*store, *this) : nullptr;
}

// ---------------------------------------------------------------- building

void FacebookView::buildStep1()
{
    PanelFacebookStep1 = box(this, kStep1Width, kStep1Height);
    step1Line1 = label(PanelFacebookStep1, QStringLiteral("Step 1: Download your Messenger chats from Facebook"),
                       QRect(20, 12, 640, 22), 13, true);
    // The image labels start empty; showFacebookViewStep1 puts the icons in.
    step1Image1 = label(PanelFacebookStep1, {}, QRect(20, 46, 18, 18));
    step1Line2Key = label(PanelFacebookStep1, QStringLiteral("Your information:"), QRect(46, 44, 170, 22), 11, true);
    step1Line2Value = label(PanelFacebookStep1,
                            QStringLiteral("the messages of your account, downloaded in JSON format."),
                            QRect(220, 44, 440, 22));
    step1Image2 = label(PanelFacebookStep1, {}, QRect(20, 74, 18, 18));
    step1Line3Key = label(PanelFacebookStep1, QStringLiteral("Encrypted chats:"), QRect(46, 72, 170, 22), 11, true);
    step1Line3Value = label(PanelFacebookStep1,
                            QStringLiteral("end-to-end encrypted chats, downloaded from secure storage."),
                            QRect(220, 72, 440, 22));
    step1Line4 = label(PanelFacebookStep1,
                       QStringLiteral("Follow the guide below for each, then continue with step 2."),
                       QRect(20, 108, 480, 22));
    step1Go = new QPushButton(QStringLiteral("Step 2 >"), PanelFacebookStep1);
    step1Go->setGeometry(540, 104, 120, 30);
    // A click toggles a checkable button, so showFacebookViewStep1 sets the checked state again
    // each time step 1 comes back.
    step1Go->setCheckable(true);
    connect(step1Go, &QPushButton::clicked, this, [this] { step1GoClick(); });
}

void FacebookView::buildGuide()
{
    PanelFacebookStep1Guide = box(this, kStep1Width, kGuideHeight);
    // The tabs are children of the view, not of the guide box, because they straddle its top edge.
    // Hiding the box therefore does not hide them, and each method that switches steps handles
    // them separately.
    step1GuideMainTab = new SegmentedControl({QStringLiteral("Your Information"), QStringLiteral("Encrypted Chats")},
                                             150, SegmentedControl::Tracking::SelectOne, this);
    step1GuideMainTab->resize(300, 26);
    connect(step1GuideMainTab, &SegmentedControl::clicked, this, [this](int) { step1GuideMainTabClick(); });
    step1GuideTitle = label(PanelFacebookStep1Guide, {}, QRect(30, 30, 70, 40), 11, true);
    step1GuideTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    step1GuideContent = link(PanelFacebookStep1Guide, {}, QRect(100, 30, 560, 44));
    QFont contentFont = step1GuideContent->font();
    contentFont.setPointSize(11);
    step1GuideContent->setFont(contentFont);
    step1GuideContent->setWordWrap(true);
    step1GuideContent->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The instruction is a link on every page but should read as plain text, so the blue set by
    // link() is replaced by dark grey. The pressed colour stays.
    step1GuideContent->setTextColorMouseNormal(QColor(40, 40, 40));
    connect(step1GuideContent, &LinkTextField::clicked, this, [this] { step1GuideContentClick(); });
    step1GuideImage = new QLabel(PanelFacebookStep1Guide);
    step1GuideImage->setGeometry(70, 80, 540, 318);
    step1GuideImage->setAlignment(Qt::AlignCenter);
    step1GuideBackward = new QPushButton(QStringLiteral("\u2039"), PanelFacebookStep1Guide);
    step1GuideBackward->setGeometry(20, 224, 36, 36);
    step1GuideForward = new QPushButton(QStringLiteral("\u203A"), PanelFacebookStep1Guide);
    // 680 - 56 puts the left edge at 624, and with a width of 36 the button ends 20 before the
    // box's edge, mirroring the back button at x 20.
    step1GuideForward->setGeometry(kStep1Width - 56, 224, 36, 36);
    connect(step1GuideBackward, &QPushButton::clicked, this, [this] { step1GuideBackwardClick(); });
    connect(step1GuideForward, &QPushButton::clicked, this, [this] { step1GuideForwardClick(); });
    // Creates the first page strip, so that step1GuideSteps is not null when selectedPage or
    // pageCount reads it. showFacebookViewStepGuide replaces the strip later.
    setPageControl(8);
}

void FacebookView::buildStep2()
{
    PanelFacebookStep2 = box(this, kStep1Width, kStep2Height);
    step2Line0 = link(PanelFacebookStep2, QStringLiteral("< Back to step 1"), QRect(20, 12, 200, 20));
    connect(step2Line0, &LinkTextField::clicked, this, [this] { step2Line0Click(); });
    step2Line1 = label(PanelFacebookStep2, QStringLiteral("Step 2: Choose what you downloaded"), QRect(20, 42, 640, 24),
                       14, true);
    // Each row holds the addresses of the member pointers, so one loop creates the widgets of both
    // kinds and stores them in the right fields. In the members, Directory marks the folder link;
    // step2Line2 and step2Line3 themselves are the ZIP links.
    struct Row {
        QLabel** image;
        QLabel** kind;
        LinkTextField** folder;
        QLabel** orLabel;
        LinkTextField** zip;
        const char* text;
        int y;
    };
    const Row rows[] = {
        {&step2Image1, &step2Line2Kind, &step2Line2Directory, &step2Line2Or, &step2Line2, "Your information:", 92},
        {&step2Image2, &step2Line3Kind, &step2Line3Directory, &step2Line3Or, &step2Line3, "Encrypted chats:", 132},
    };
    for (const Row& r : rows) {
        *r.image = label(PanelFacebookStep2, {}, QRect(20, r.y + 2, 18, 18));
        *r.kind = label(PanelFacebookStep2, QString::fromLatin1(r.text), QRect(46, r.y, 160, 22), 11, true);
        *r.folder = link(PanelFacebookStep2, QStringLiteral("Choose Folder"), QRect(210, r.y, 110, 22));
        *r.orLabel = label(PanelFacebookStep2, QStringLiteral("or"), QRect(322, r.y, 24, 22));
        *r.zip = link(PanelFacebookStep2, QStringLiteral("Choose ZIP File"), QRect(348, r.y, 130, 22));
    }
    step2Line4 = label(PanelFacebookStep2,
                       QStringLiteral("Choose the folder you unpacked or the ZIP file itself; a download in several "
                                      "parts is chosen part by part. When what you have is in place, read it."),
                       QRect(20, 176, 640, 44));
    step2Go = new QPushButton(QStringLiteral("Read Messages"), PanelFacebookStep2);
    step2Go->setGeometry(20, 240, 170, 34);
    connect(step2Go, &QPushButton::clicked, this, [this] { step2GoClick(); });
    step2Progress = new QProgressBar(PanelFacebookStep2);
    step2Progress->setRange(0, 100);
    step2Progress->setTextVisible(false);
    // The bar takes the place of a row's links: from x 210, a width of 268 reaches 478, where the
    // ZIP link ends (348 + 130).
    step2Progress->resize(268, 12);
    step2Progress->hide();
}

void FacebookView::setPageControl(int pages)
{
    QStringList labels;
    for (int i = 1; i <= pages; ++i)
        labels << QString::number(i);
    // The number of segments is set at construction, so another page count needs a new strip. The
    // old one is deleted at once, so this must not be called from the strip's own clicked signal,
    // where the sender would vanish while emitting. On the first call the pointer is null and the
    // delete does nothing.
    delete step1GuideSteps;
    step1GuideSteps = new SegmentedControl(labels, kPageSegmentWidth, SegmentedControl::Tracking::SelectOne,
                                           PanelFacebookStep1Guide);
    // Eight pages give a width of 224 and, in a box 680 wide, an x of 228; six pages give 168 and
    // 256.
    step1GuideSteps->resize(pages * kPageSegmentWidth, 24);
    // Centred in its superview, y unchanged.
    step1GuideSteps->move(int(roundHalfAway((PanelFacebookStep1Guide->width() - step1GuideSteps->width()) * 0.5)),
                          kGuideHeight - 40);
    // A child created after its parent has been shown stays hidden until it is shown itself, which
    // is the case whenever the strip is rebuilt in an open panel.
    step1GuideSteps->show();
    connect(step1GuideSteps, &SegmentedControl::clicked, this, [this](int) { step1GuideStepsClick(); });
}

void FacebookView::setStateIcon(QLabel* label, const QString& name, int side)
{
    label->setPixmap(QPixmap::fromImage(svg(name, side)));
    // A pixmap does not tell which icon it came from, so the name is kept beside it for
    // rowIconName to read.
    label->setProperty("iconName", name);
}

QString FacebookView::rowIconName(FacebookDownloadKind kind) const
{
    // Empty until showFacebookViewStep2 has run once, because that is where the two step 2 icons
    // are set.
    return (kind == FacebookDownloadKind::Plain ? step2Image1 : step2Image2)->property("iconName").toString();
}

// ---------------------------------------------------------------- step 1 and the guide

void FacebookView::showFacebookView()
{
    // The layout is computed from the superview's size, so without a parent nothing is placed.
    QWidget* superview = parentWidget();
    if (!superview)
        return;
    const double sw = superview->width(), sh = superview->height();
    const double h = height();
    // Coordinates count from the bottom left here: y = sh - h - 10 leaves 10 above the panel. It
    // keeps its height and takes the width to the right of x 280.
    setBottomLeftFrame(this, QRectF(280, sh - h - 10, sw - 280, h));
    const double H = height();
    // Both boxes hang from the panel's top edge.
    for (QFrame* b : {PanelFacebookStep1, PanelFacebookStep2})
        setBottomLeftOrigin(b, QPointF(20, H - b->height()));
    const QRectF step1 = bottomLeftFrame(PanelFacebookStep1);
    // With a panel 800 high and step 1 at 150, tabY is 620. The tabs, 26 high, then end at 646, 4
    // below the step 1 box, and the guide box reaches up to 624, 4 above the tabs' lower edge.
    const double tabY = (H - step1.height()) - 30;
    setBottomLeftOrigin(step1GuideMainTab, QPointF(step1.x() + (step1.width() - step1GuideMainTab->width()) / 2, tabY));
    setBottomLeftOrigin(PanelFacebookStep1Guide, QPointF(step1.x(), tabY - PanelFacebookStep1Guide->height() + 4));
    step1GuideMainTab->setImage(0, svg(QStringLiteral("facebookselect"), 18));
    step1GuideMainTab->setImage(1, svg(QStringLiteral("messengerselect"), 18));
    // The guide box overlaps the lower 4 of the tabs, so the tabs have to lie on top to be drawn
    // and clicked in full.
    step1GuideMainTab->raise();
}

void FacebookView::showFacebookViewStep1()
{
    PanelFacebookStep1->show();
    step1GuideMainTab->show();
    PanelFacebookStep1Guide->show();
    PanelFacebookStep2->hide();
    // This selects the tab but loads no page and does not rebuild the strip. A caller that may
    // come from the other guide follows with showFacebookViewStepGuide, as step2Line0Click does.
    step1GuideMainTab->setSelectedSegment(0);
    step1Go->setChecked(true);
    setStateIcon(step1Image1, QStringLiteral("facebookselect"), 18);
    setStateIcon(step1Image2, QStringLiteral("messengerselect"), 18);
}

void FacebookView::showFacebookViewStepGuide(unsigned kind)
{
    PanelFacebookStep1->show();
    step1GuideMainTab->show();
    PanelFacebookStep1Guide->show();
    PanelFacebookStep2->hide();
    // The kind passed in sets just the length of the strip, while showPage picks its list by
    // guideKind, that is by the selected tab. The tab must therefore already match the kind. The 6
    // and 8 have to equal the sizes of the lists in facebookGuidePages, since the arrows wrap by
    // list size.
    setPageControl(kind == 2 ? 6 : 8);
    step1GuideSteps->setSelectedSegment(0);
    showPage(0);
}

unsigned FacebookView::guideKind() const
{
    // Segment 1 is the encrypted guide; any other answer of the control, no selection included,
    // counts as kind 1.
    return step1GuideMainTab->selectedSegment() == 1 ? 2 : 1;
}

int FacebookView::selectedPage() const { return step1GuideSteps->selectedSegment(); }

int FacebookView::pageCount() const { return step1GuideSteps->segmentCount(); }

void FacebookView::showPage(int page)
{
    step1GuideTitle->setText(QStringLiteral("Step %1: ").arg(page + 1));
    const QList<FacebookGuidePage>& pages = facebookGuidePages(guideKind());
    // A page outside the list leaves the picture and the text as they were.
    if (page < 0 || page >= pages.size())
        return;
    // The name is recorded before the picture is loaded, so shownPicture tells what the page asked
    // for even if the resource is missing.
    shownPicture_ = pages[page].picture;
    const QImage picture = commonController::sharedInstance().getResourceByName(shownPicture_, QStringLiteral("png"));
    // A missing picture clears the label, so that the previous page's picture does not stay beside
    // the new text.
    step1GuideImage->setPixmap(picture.isNull() ? QPixmap()
                                                : QPixmap::fromImage(picture).scaled(step1GuideImage->size(),
                                                                                     Qt::KeepAspectRatio,
                                                                                     Qt::SmoothTransformation));
    step1GuideContent->setText(pages[page].text);
}

void FacebookView::step1GuideMainTabClick()
{
    showFacebookViewStepGuide(step1GuideMainTab->selectedSegment() != 0 ? 2 : 1);
}

void FacebookView::step1GuideStepsClick()
{
    showPage(selectedPage());
}

void FacebookView::step1GuideForwardClick()
{
    const int count = int(facebookGuidePages(guideKind()).size());
    // The remainder wraps the last page to the first: with 8 pages, (7 + 1) % 8 is 0. The page is
    // then loaded by the same method that a click on the strip uses.
    step1GuideSteps->setSelectedSegment((selectedPage() + 1) % count);
    step1GuideStepsClick();
}

void FacebookView::step1GuideBackwardClick()
{
    const int count = int(facebookGuidePages(guideKind()).size());
    // The count is added first because in C++ -1 % 8 is -1, not 7. From page 0 of 8 this gives (0
    // - 1 + 8) % 8 = 7, the last page.
    step1GuideSteps->setSelectedSegment((selectedPage() - 1 + count) % count);
    step1GuideStepsClick();
}

void FacebookView::step1GuideContentClick()
{
    step1GuideTitle->setText(QStringLiteral("Step %1: ").arg(selectedPage() + 1));
    const QString url = facebookGuidePageURL(guideKind(), selectedPage() + 1);
    if (!url.isEmpty())
        workspace().openURL(url);
}

void FacebookView::step2Line0Click()
{
    // Tab and pages agree: the information guide from its first page.
    showFacebookViewStep1();
    // The order matters: showFacebookViewStep1 has just selected the first tab, which showPage
    // reads through guideKind. The other way round, a return from the encrypted guide would load
    // an encrypted page under a strip of 8.
    showFacebookViewStepGuide(1);
}

// ---------------------------------------------------------------- step 2

void FacebookView::showFacebookViewStep2()
{
    PanelFacebookStep1->hide();
    step1GuideMainTab->hide();
    PanelFacebookStep1Guide->hide();
    step2Progress->hide();
    PanelFacebookStep2->show();
    // A kind counts as ready when the store has a folder for it; without a store both rows show
    // the exclamation mark. The icons are worked out anew on each visit, so calling this method
    // again is how a row picks up a changed folder.
    const bool plain = store_ && !store_->FMessageBackupFolder.isEmpty();
    const bool encrypted = store_ && !store_->FEncryptedMessageBackupFolder.isEmpty();
    setStateIcon(step2Image1, plain ? QStringLiteral("facebookselect") : QStringLiteral("exclamation-circle-fill"), 18);
    setStateIcon(step2Image2, encrypted ? QStringLiteral("messengerselect") : QStringLiteral("exclamation-circle-fill"),
                 18);
    for (LinkTextField* l : {step2Line0, step2Line2, step2Line3, step2Line2Directory, step2Line3Directory}) {
        l->setTextColorMouseNormal(kLinkNormal);
        l->setTextColorMouseDown(kLinkPressed);
    }
    if (!import_)
        return;
    // Connected once: the links' actions aim at the import.
    if (!step2Line2->property("wired").toBool()) {
        // This method runs on every visit to step 2, and a repeated connect would start the
        // import's action several times per click. The property on this one link stands for all
        // four.
        connect(step2Line2, &LinkTextField::clicked, this, [this] { import_->step2Line2Click(); });
        connect(step2Line3, &LinkTextField::clicked, this, [this] { import_->step2Line3Click(); });
        connect(step2Line2Directory, &LinkTextField::clicked, this, [this] { import_->step2Line2DirectoryClick(); });
        connect(step2Line3Directory, &LinkTextField::clicked, this, [this] { import_->step2Line3DirectoryClick(); });
        step2Line2->setProperty("wired", true);
    }
}

void FacebookView::step2GoClick()
{
    if (import_)
        import_->step2GoClick();
}

void FacebookView::setLinksEnabled(bool enabled)
{
    // Covers the four file links and the read button, so no second choice or reading starts from
    // them while an import runs. The back link is not touched.
    for (LinkTextField* l : {step2Line2, step2Line3, step2Line2Directory, step2Line3Directory})
        l->setLinkEnabled(enabled);
    step2Go->setEnabled(enabled);
}

void FacebookView::importStarted(FacebookDownloadKind kind)
{
    setLinksEnabled(false);
    step2Progress->show();
    const bool plain = kind == FacebookDownloadKind::Plain;
    // The row being imported gives up its links to make room for the bar, while the other row
    // keeps its links visible but disabled.
    for (QWidget* w : {static_cast<QWidget*>(step2Line2), static_cast<QWidget*>(step2Line2Or),
                       static_cast<QWidget*>(step2Line2Directory)})
        w->setVisible(!plain);
    for (QWidget* w : {static_cast<QWidget*>(step2Line3), static_cast<QWidget*>(step2Line3Or),
                       static_cast<QWidget*>(step2Line3Directory)})
        w->setVisible(plain);
    // The bar stands in the row being imported, centred on its icon.
    const QLabel* icon = plain ? step2Image1 : step2Image2;
    // Both rows have their folder link at the same x, so one link serves for either kind. For the
    // first row the icon stands at y 94 with height 18, so a bar 12 high goes to 94 + 3 = 97.
    step2Progress->move(step2Line2Directory->x(), icon->y() + (icon->height() - step2Progress->height()) / 2);
    step2Progress->raise();
}

void FacebookView::importFinished(FacebookDownloadKind)
{
    // The kind is not needed: both rows are put back, whichever one importStarted had changed.
    setLinksEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(step2Line2), static_cast<QWidget*>(step2Line2Or),
                       static_cast<QWidget*>(step2Line2Directory), static_cast<QWidget*>(step2Line3),
                       static_cast<QWidget*>(step2Line3Or), static_cast<QWidget*>(step2Line3Directory)})
        w->show();
    step2Progress->hide();
}

// ---------------------------------------------------------------- the panel's bar

void FacebookView::setupProgressSection(unsigned index, unsigned percent, double max)
{
    // Sections count from 1, and index 0 is ignored. Index 1 starts a new run: it drops the old
    // sections and sets the bar to 0, so it has to be set up before the others.
    if (index == 0)
        return;
    if (index == 1) {
        step2Progress->show();
        sections_.clear();
        step2Progress->setRange(0, 100);
        step2Progress->setValue(0);
    }
    // Sections are expected in rising order. Setting up an index that the size already covers
    // changes nothing: with two sections present, a second call for index 2 keeps the first
    // values.
    if (unsigned(sections_.size()) < index)
        sections_.insert(index, {index, percent, 0, max, 0});
}

void FacebookView::setProgressPos(unsigned index, double pos)
{
    if (index == 0 || !sections_.contains(index))
        return;
    double value = 0;
    // Earlier sections count in full, whatever position they last reported. With shares of 30 and
    // 70, the second section at half its maximum gives 30 + 35 = 65.
    for (unsigned i = 1; i < index; ++i)
        value += sections_.value(i).percent;
    const ProgressSections::Section& s = sections_[index];
    // A section whose maximum is 0 adds nothing, which avoids a division by zero.
    value += s.max > 0 ? std::round(pos / s.max * s.percent) : 0;
    // The bar moves forward only. A position that rounds to the shown value or a lower one is
    // dropped, and it is not stored in the section either.
    if (step2Progress->value() >= int(value))
        return;
    sections_[index].pos = pos;
    step2Progress->setValue(int(value));
}

// ---------------------------------------------------------------- the import's window

QString FacebookView::choosePath(const QString& title, bool folders)
{
    return chooser ? chooser(title, folders) : QString();
}

int FacebookView::alert(const QString& icon, const QString& message, const QString& informative,
                        const QStringList& buttons)
{
    // With no alerter set, the answer is the last button: 1 for two buttons, and -1 for an empty
    // list.
    return alerter ? alerter(icon, message, informative, buttons) : int(buttons.size()) - 1;
}

bool FacebookView::interfaceLocked() const
{
    // The hooks from here to startReading are optional. Without them the interface counts as
    // unlocked, and the setters and startReading do nothing, so the panel also runs without a
    // window around it.
    return lockState ? lockState() : false;
}

void FacebookView::setInterfaceLocked(bool locked)
{
    if (lockSetter)
        lockSetter(locked);
}

void FacebookView::setHistoryRowText(const QString& text)
{
    if (historyRowText)
        historyRowText(text);
}

void FacebookView::startReading()
{
    if (readingStarter)
        readingStarter();
}

} // namespace velmor
