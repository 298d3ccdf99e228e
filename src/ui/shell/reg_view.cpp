/*
 * Builds the options panel and refreshes it from the stored settings. The constructor creates
 * every control once at fixed coordinates and leaves the boxes hidden; showRegView then picks a
 * page and optionsSelectClick picks a tab of the options page. The backup location boxes are
 * filled when the iOS tab opens, according to the stored backup mode. Visibility has to be settled
 * before setBoxesFrameOrigin runs, because it derives all positions from which boxes are hidden.
 */
#include "ui/shell/reg_view.h"

#include "model/common_controller.h"
#include "platform/files.h"
#include "ui/shell/shell_fonts.h"

#include <QDir>
#include <QPainter>

#include <cmath>
#include <initializer_list>

namespace velmor {

namespace {

// The panel keeps no copy of the settings: each refresh reads them again through this shared
// controller.
commonController& settings() { return commonController::sharedInstance(); }

// The style sheet in label() spells out this same colour as rgba(0,0,0,128), so the two have to
// change together.
const QColor kSecondaryLabel(0, 0, 0, 128);
const QColor kSystemBlue(0, 122, 255);

// The option text style: system font 11 in the secondary label colour.
void optionTextStyle(QAbstractButton* b, const QString& title)
{
    // "&" is a character of the title, not a keyboard mnemonic.
    b->setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
    b->setFont(systemFont(11));
    QPalette pal = b->palette();
    // Styles differ in the palette role they use for a button's text, so both roles get the
    // colour.
    pal.setColor(QPalette::WindowText, kSecondaryLabel);
    pal.setColor(QPalette::ButtonText, kSecondaryLabel);
    b->setPalette(pal);
    // No layout manages these controls, and the check boxes are created without text, so each must
    // be resized once its title is set.
    b->adjustSize();
}

// The folder link style: bold system font 11, blue, underlined.
void folderLinkStyle(QPushButton* b, const QString& path)
{
    b->setText(path);
    b->setFont(boldSystemFont(11));
    // name() gives the colour in the form a style sheet accepts, here #007aff.
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; "
                                    "text-align: left; padding: 0; background: transparent; }")
                         .arg(kSystemBlue.name()));
    // The link's clickable area is the widget itself, so it is fitted to the path again after each
    // change.
    b->adjustSize();
}

// The label is fitted to the text given here. Callers that pass an empty string set a fixed
// geometry afterwards, because the text arrives later and nothing resizes the label then.
QLabel* label(const QString& text, QWidget* parent, double points = 12, bool secondary = false)
{
    auto* l = new QLabel(text, parent);
    l->setFont(systemFont(points));
    if (secondary)
        l->setStyleSheet(QStringLiteral("color: rgba(0,0,0,128)"));
    l->adjustSize();
    return l;
}

SegmentedControl* segments(const QStringList& labels, int width, QWidget* parent)
{
    auto* s = new SegmentedControl(labels, width, SegmentedControl::Tracking::SelectOne, parent);
    s->setSelectedSegment(0);
    return s;
}

} // namespace

RegView::RegView(QWidget* parent) : QWidget(parent)
{
    // Without this flag a plain child widget does not fill itself with its palette's window
    // colour.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xf8));
    setPalette(pal);

    optionsSelect_ = segments({QStringLiteral("General"), QStringLiteral("iOS")}, 100, this);
    connect(optionsSelect_, &SegmentedControl::clicked, this, &RegView::optionsSelectClick);

    // ---- the general tab
    box4Common_ = makeBox(this);
    // Only the left edge and the size given here last; setBoxesFrameOrigin sets the top edge again
    // whenever the box shows.
    box4Common_->setGeometry(40, 60, 620, 250);
    label(QStringLiteral("iPhone SMS bubbles:"), box4Common_)->move(16, 20);
    smsTheme_ = segments({QStringLiteral("Automatic"), QStringLiteral("iOS 7 and later"), QStringLiteral("iOS 6")}, 120,
                         box4Common_);
    smsTheme_->move(220, 16);
    label(QStringLiteral("WhatsApp bubbles:"), box4Common_)->move(16, 56);
    waTheme_ = segments({QStringLiteral("Automatic"), QStringLiteral("Light"), QStringLiteral("Classic")}, 120,
                        box4Common_);
    waTheme_->move(220, 52);
    // The check boxes get their titles on refresh, through optionTextStyle, not here.
    showDate_ = new QCheckBox(box4Common_);
    showDate_->move(16, 94);
    dateSelect_ = segments({QStringLiteral("Date and Time"), QStringLiteral("Time Only")}, 120, box4Common_);
    dateSelect_->move(340, 88);
    showSender_ = new QCheckBox(box4Common_);
    showSender_->move(16, 130);
    senderSelect_ = segments({QStringLiteral("Name and Address"), QStringLiteral("Name Only")}, 120, box4Common_);
    senderSelect_->move(340, 124);
    label(QStringLiteral("One conversation per:"), box4Common_)->move(16, 168);
    threadUnder_ = segments({QStringLiteral("Automatic"), QStringLiteral("Contact"), QStringLiteral("Address")}, 120,
                            box4Common_);
    threadUnder_->move(220, 164);
    ignoreMMS_ = new QCheckBox(box4Common_);
    ignoreMMS_->move(16, 206);

    // ---- the iPhone tab
    box4iOS_ = makeBox(this);
    box4iOS_->setGeometry(40, 60, 620, 280);
    readDeleted_ = new QCheckBox(box4iOS_);
    readDeleted_->move(16, 18);
    label(QStringLiteral("Backup mode:"), box4iOS_)->move(16, 60);
    backupMode_ = segments({QStringLiteral("Fast Backup"), QStringLiteral("Full Backup")}, 120, box4iOS_);
    // Centred in the tab, so that the location boxes centred under it fit the tab.
    backupMode_->move((620 - backupMode_->width()) / 2, 56);

    // The fast and full boxes get only a size here. They share one place under the mode control,
    // set in setBoxesFrameOrigin, and the showCustomize methods show one while hiding the other.
    boxFast_ = makeBox(box4iOS_);
    boxFast_->resize(580, 170);
    fast1Key_ = label(QStringLiteral("Fast Backup Location:"), boxFast_);
    fast1Key_->move(16, 16);
    fast1Value_ = new QPushButton(boxFast_);
    fast1Value_->setCursor(Qt::PointingHandCursor);
    fast1Value_->move(180, 14);
    fast2Key_ = label(QString(), boxFast_);
    fast2Key_->setGeometry(16, 48, 540, 18);
    fast2Value1_ = label(QString(), boxFast_, 11, true);
    fast2Value1_->setGeometry(16, 70, 540, 18);
    fast2Value2_ = label(QString(), boxFast_, 11, true);
    fast2Value2_->setGeometry(16, 90, 540, 18);
    fastChange_ = new QPushButton(QStringLiteral("Change Location..."), boxFast_);
    fastChange_->adjustSize();
    fastChange_->move(16, 124);

    boxFull_ = makeBox(box4iOS_);
    boxFull_->resize(580, 196);
    fullCustomize_ = new QCheckBox(boxFull_);
    fullCustomize_->move(16, 14);
    full1Key_ = label(QStringLiteral("iTunes Backup Location:"), boxFull_);
    full1Key_->move(16, 46);
    full1Value_ = new QPushButton(boxFull_);
    full1Value_->setCursor(Qt::PointingHandCursor);
    full1Value_->move(180, 44);
    full2Key_ = label(QString(), boxFull_);
    full2Key_->setGeometry(16, 76, 540, 18);
    full2Value1_ = label(QString(), boxFull_, 11, true);
    full2Value1_->setGeometry(16, 98, 540, 18);
    full2Value2_ = label(QString(), boxFull_, 11, true);
    full2Value2_->setGeometry(16, 118, 540, 18);
    fullChange_ = new QPushButton(QStringLiteral("Change Location..."), boxFull_);
    fullChange_->adjustSize();
    fullChange_->move(16, 150);

    // ---- the privacy note
    box6_ = makeBox(this);
    box6_->setGeometry(40, 30, 620, 250);
    auto* privacyTitle = new QLabel(QStringLiteral("Privacy Note"), box6_);
    privacyTitle->setFont(boldSystemFont(15));
    privacyTitle->move(20, 18);
    privacyTitle->adjustSize();
    auto* privacyText = new QLabel(
        QStringLiteral("Velmor Phone Message Keeper reads your messages only on this computer. Backups, archives and "
                       "Facebook downloads are opened from the folders you choose; nothing you read, search or save "
                       "is sent anywhere.\n\nThe copies the application makes while it reads a source stay in its "
                       "data folder until that source is read again."),
        box6_);
    privacyText->setFont(systemFont(12));
    privacyText->setWordWrap(true);
    privacyText->setGeometry(20, 50, 580, 120);
    privacyDetails_ = new QPushButton(QStringLiteral("Privacy Policy Details..."), box6_);
    privacyDetails_->adjustSize();
    privacyDetails_->move(20, 190);
    connect(privacyDetails_, &QPushButton::clicked, this, &RegView::privacyDetailsClicked);

    close_ = new QPushButton(QStringLiteral("\u2715"), this);
    close_->setFlat(true);
    close_->setFont(systemFont(13));
    close_->resize(20, 20);
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QPushButton::clicked, this, &RegView::closeClicked);

    // An explicit hide() keeps Qt from showing these children together with the panel. It also
    // sets the flag that isHidden() reports, on which the layout depends.
    for (QWidget* w : std::initializer_list<QWidget*>{optionsSelect_, box4Common_, box4iOS_, box6_, boxFast_, boxFull_})
        w->hide();
    resize(700, 600);
}

// The frame belongs to its parent, which deletes it. Auto-fill is needed for the palette colour to
// be painted.
QFrame* RegView::makeBox(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, QColor(0xfb, 0xfb, 0xfc));
    box->setPalette(pal);
    return box;
}

void RegView::showRegView(int page)
{
    page_ = page;
    // The panel fills its parent from 280 to the right edge. In a parent narrower than that, the
    // width becomes 0 instead of negative.
    if (QWidget* sup = parentWidget())
        setGeometry(280, 0, qMax(0, sup->width() - 280), sup->height());
    optionsSelect_->hide();
    // The iOS box is hidden on every call, so the options page opens on the general tab. A page
    // other than 4 or 5 leaves everything hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{box4Common_, box4iOS_, box6_})
        w->hide();
    if (page == 4) {
        optionsSelect_->show();
        box4Common_->show();
    } else if (page == 5) {
        box6_->show();
    }
    // isHidden() looks at the box's own flag. isVisible() would be false while the panel itself is
    // off screen, and the refresh would be skipped.
    if (!box4Common_->isHidden()) {
        optionsSelect_->setSelectedSegment(0);
        optionTextStyle(showDate_, QStringLiteral("Display Date Field on every message"));
        optionTextStyle(showSender_, QStringLiteral("Display Contact Info on every message"));
        optionTextStyle(ignoreMMS_, QStringLiteral("Ignore MMS when loading messages"));
        // 2 (and a missing value): the first segment; 1: the second; anything else: off.
        auto apply = [](QCheckBox* box, SegmentedControl* kind, const QVariant& value) {
            // A value that is not a number converts to 0 and so means off. For the date row, a
            // stored 1 ticks the box and selects "Time Only", while 0 clears the box and hides the
            // segments.
            const int v = value.toInt();
            box->setChecked(v == 1 || v == 2);
            kind->setVisible(v == 1 || v == 2);
            if (v == 1 || v == 2)
                kind->setSelectedSegment(v == 2 ? 0 : 1);
        };
        apply(showDate_, dateSelect_, settings().getVar(QStringLiteral("NSNumber_SHOWINFO_DATE"), 2));
        apply(showSender_, senderSelect_, settings().getVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), 2));
    }
    // This comes last because the positions depend on the boxes shown and hidden above.
    setBoxesFrameOrigin();
}

void RegView::optionsSelectClick(int segment)
{
    // The tab may also be chosen by a call from code, so the control is brought in line with the
    // segment.
    optionsSelect_->setSelectedSegment(segment);
    if (segment == 0) {
        box4Common_->show();
        box4iOS_->hide();
        // No new layout is needed: setBoxesFrameOrigin moves both tab boxes together, so the
        // general box is already in place.
        return;
    }
    box4Common_->hide();
    box4iOS_->show();
    optionTextStyle(readDeleted_, QStringLiteral("Retrieve Deleted Messages in iDevice & iTunes backup"));
    readDeleted_->setChecked(settings().getVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true).toBool());
    // The stored text and the segment order run opposite ways: "0" means full backup, which is
    // segment 1, and any other text, or no stored value, means fast backup, which is segment 0.
    const bool full = settings().getVar(QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("1")).toString() ==
                      QLatin1String("0");
    backupMode_->setSelectedSegment(full ? 1 : 0);
    if (full)
        showCustomizeFullBackup(false);
    else
        showCustomizeFastBackup(false);
    setBoxesFrameOrigin();
}

void RegView::setBoxesFrameOrigin()
{
    int y = 30;
    optionsSelect_->setLabel(1, QStringLiteral("iOS"));
    if (!optionsSelect_->isHidden()) {
        optionsSelect_->move(optionsSelect_->x(), y);
        // The next box starts 4 above the control's lower edge, so the two overlap. A control 24
        // high at 30 puts the box at 50.
        y = optionsSelect_->y() + optionsSelect_->height() - 4;
    }
    QWidget* last = nullptr;
    int lastWidth = 0;
    // One visible tab is enough to move both boxes, which keeps the hidden one ready for a tab
    // switch.
    if (!box4Common_->isHidden() || !box4iOS_->isHidden()) {
        box4Common_->move(box4Common_->x(), y);
        box4iOS_->move(box4Common_->x(), y);
        // The location boxes hang below the backup mode control, centred on it.
        for (QFrame* box : {boxFast_, boxFull_}) {
            const QRect control = backupMode_->geometry();
            // QRect::bottom() is one less than top plus height, so 1 is added before the overlap
            // of 4 is taken off. A mode control 240 wide stands at 190 in the tab, and a 580-wide
            // box under it lands at 190 - 170 = 20, leaving 20 on either side.
            box->move(int(std::round(control.x() - (box->width() - control.width()) / 2.0)), control.bottom() + 1 - 4);
        }
        last = box4Common_;
        lastWidth = box4iOS_->width();
    }
    if (!box6_->isHidden()) {
        box6_->move(box6_->x(), y);
        last = box6_;
        lastWidth = box6_->width();
    }
    // The close button is 20 wide, so starting 30 before the box's right edge leaves a gap of 10:
    // a box at 40 that is 620 wide puts it at 630. With no box showing, the button stays where it
    // was.
    if (last)
        close_->move(last->x() + lastWidth - 30, 10);
    // The segmented controls of the tabs stay level with the tab control's centre.
    optionsSelect_->move(box4Common_->x() + (box4Common_->width() - optionsSelect_->width()) / 2, optionsSelect_->y());
}

// The enabled state is separate from visibility, and the refresh methods only show, hide and tick,
// so a refresh during a backup does not switch these controls on again. The folder links are not
// affected.
void RegView::setBackupChoicesEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{backupMode_, fastChange_, fullCustomize_, fullChange_})
        w->setEnabled(enabled);
}

void RegView::showCustomizeFastBackup(bool)
{
    boxFast_->show();
    boxFull_->hide();
    QString path = settings().getVar(QStringLiteral("CONST_FastBackupDir"), QString()).toString();
    // Only the link's text is shortened, so it cannot be read back as a path. A path of 50
    // characters shows its first 44 and three dots; one of exactly 44 shows whole.
    if (path.size() > kFastBackupPathLimit)
        path = path.left(kFastBackupPathLimit) + QStringLiteral("...");
    fastChange_->show();
    fast2Key_->setText(QStringLiteral("Description:"));
    fast2Value1_->setText(QStringLiteral("1. Fast Backup mode only backups message related files from iDevice"));
    fast2Value2_->setText(QStringLiteral("2. Fast backup can't be used for restore iDevice"));
    folderLinkStyle(fast1Value_, path);
}

// The stored link status decides what is shown, and ticked matters only in the default case. The
// check box and the change button are first reset, then each case switches on what it needs.
void RegView::showCustomizeFullBackup(bool ticked)
{
    boxFull_->show();
    boxFast_->hide();
    const QString target = settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkTargetDir"), QString()).toString();
    const int status = settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkStatus"), 1).toInt();
    optionTextStyle(fullCustomize_, QStringLiteral("Customize iTunes Backup Location"));
    // In Qt, setChecked can emit toggled but does not emit clicked, so a handler on clicked is not
    // run by this refresh.
    fullCustomize_->setChecked(false);
    fullChange_->hide();
    QString folder;
    const QString restore = QStringLiteral("2. Full backup (AKA iTunes backup) can be used for restore iDevice");
    switch (status) {
    case 0: // the system folder links to the chosen folder
        fullChange_->show();
        fullCustomize_->setChecked(true);
        folder = target;
        full2Key_->setText(QStringLiteral("Description:"));
        full2Value1_->setText(QStringLiteral("1. Your iTunes backup now in a customized folder"));
        break;
    case 3: // the link's target is missing
        // The change button stays hidden from the reset above, while the ticked box and the link
        // still name the folder that cannot be reached.
        fullCustomize_->setChecked(true);
        folder = target;
        full2Key_->setText(QStringLiteral("Warning:"));
        full2Value1_->setText(QStringLiteral("1. Your customized iTunes backup location is not accessable"));
        break;
    default:
        // The stored status still says default just after the user ticks the box, so without this
        // branch the refresh would clear the tick.
        if (ticked) {
            fullChange_->show();
            fullCustomize_->setChecked(true);
        }
        folder = files::systemBackupFolder();
        full2Key_->setText(QStringLiteral("Description:"));
        full2Value1_->setText(QStringLiteral("1. Your iTunes backup now in the default folder"));
        break;
    }
    full2Value2_->setText(restore);
    // The link is styled last, once the switch has settled the folder for every status.
    folderLinkStyle(full1Value_, folder);
}

} // namespace velmor
