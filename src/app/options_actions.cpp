/*
 * Connects the options panel, the options button and the participant list to handlers that store
 * choices, change backup locations and switch views. A control's signal reaches its handler, which
 * reads the control's current state, writes the shared settings (and, for some choices, the user
 * defaults) and refreshes the panel. The two location changes also reread the backups, so the
 * history list follows the new folder. The hooks for alerts, folder choice, links and the About
 * panel are tested before each call, so an unset one is skipped. View switches and the interface
 * lock belong to the window controller.
 */
#include "app/options_actions.h"

#include "app/app_info.h"
#include "app/main_window_controller.h"
#include "backup/backup_location.h"
#include "model/common_controller.h"
#include "platform/workspace.h"
#include "ui/shell/right_view.h"

#include <QFileInfo>
#include <QPushButton>

namespace velmor {

namespace {

commonController& settings() { return commonController::sharedInstance(); }

// Removes trailing slashes so the path names the entry itself: "/a/b//" becomes "/a/b". The size
// test keeps a lone "/" intact, and an empty path comes back empty.
QString stripSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// The controller's view and its option panel must already exist, because both are dereferenced
// here to make the connections.
OptionsActions::OptionsActions(MainWindowController& controller, QObject* parent) : QObject(parent), c_(controller)
{
    RegView& p = panel();
    connect(&p, &RegView::closeClicked, this, &OptionsActions::optionsCloseClick);
    connect(&p, &RegView::privacyDetailsClicked, this, [this] {
        if (openURL)
            openURL(QStringLiteral("https://velmor.example/privacy"));
    });
    // The typed member pointer lets one helper serve every segmented control. Passing this as the
    // receiver makes Qt drop the connections when this object is destroyed.
    auto onSegment = [this](SegmentedControl* s, void (OptionsActions::*action)()) {
        connect(s, &SegmentedControl::clicked, this, action);
    };
    onSegment(p.iOSSMSThemeSelect(), &OptionsActions::iOSSMSThemeChangeClick);
    onSegment(p.iOSWhatsAppThemeSelect(), &OptionsActions::iOSWhatsAppThemeChangeClick);
    onSegment(p.dateInfoSelect(), &OptionsActions::DateInfoTypeClick);
    onSegment(p.senderInfoSelect(), &OptionsActions::SenderInfoTypeClick);
    onSegment(p.threadUnderSelect(), &OptionsActions::ThreadUnderTypeClick);
    onSegment(p.backupModeSelect(), &OptionsActions::backupModeSelectClick);
    auto onClick = [this](QAbstractButton* b, void (OptionsActions::*action)()) {
        connect(b, &QAbstractButton::clicked, this, action);
    };
    onClick(p.showDateInfo(), &OptionsActions::showDateInfoClick);
    onClick(p.showSenderInfo(), &OptionsActions::showSenderInfoClick);
    onClick(p.checkboxIgnoreAllMMS(), &OptionsActions::checkboxIgnoreAllMMSClick);
    onClick(p.checkboxReadDeletedMessage(), &OptionsActions::checkboxReadDeletedMessageClick);
    onClick(p.buttonCustomizeBackupDirFastBackup(), &OptionsActions::buttonCustomizeBackupDirFastBackupClick);
    onClick(p.buttonCustomizeBackupDirFullBackup(), &OptionsActions::buttonCustomizeBackupDirFullBackupClick);
    onClick(p.checkboxCustomizeBackupDirFullBackup(), &OptionsActions::checkboxCustomizeBackupDirFullBackupClick);
    onClick(p.textCustomizeFastBackup1Value(), &OptionsActions::textCustomizeFastBackup1ValueClick);
    onClick(p.textCustomizeFullBackup1Value(), &OptionsActions::textCustomizeFullBackup1ValueClick);

    MainWindowView* v = c_.view();
    connect(v->optionsButton(), &SegmentedControl::clicked, this, &OptionsActions::optionsClick);
    connect(v->myRightView(), &RightView::contactNameClicked, this, &OptionsActions::ContactNameClick);
    connect(v->contactListView(), &ContactListView::closeClicked, this, &OptionsActions::ContactListCloseClick);
}

// Looked up through the controller on each call, so no separate pointer to the panel is kept here.
RegView& OptionsActions::panel() const { return *c_.view()->myRegView(); }

// ---- opening and closing

void OptionsActions::optionsClick()
{
    // While a job holds the interface lock the button does nothing, so the view on display is not
    // replaced under the job.
    if (!c_.dontClick())
        c_.view()->showRegView(4);
}

void OptionsActions::menuOptionsClick() { c_.view()->showRegView(4); }

void OptionsActions::privacyPolicyClick()
{
    if (!c_.dontClick())
        c_.view()->showRegView(5);
}

QString OptionsActions::aboutCredits(const QString& bundleVersion)
{
    // An exact text comparison: "1" gives the Intel text, while "1.0" or an empty string gives the
    // Universal one.
    return bundleVersion == QLatin1String("1") ? QStringLiteral("Intel Version") : QStringLiteral("Universal Version");
}

QString OptionsActions::homePageAddress() { return QStringLiteral("https://velmor.example/"); }

void OptionsActions::menuAboutClick()
{
    if (aboutPanel)
        aboutPanel(productName(), QStringLiteral(VELMOR_VERSION), aboutCredits(QStringLiteral(VELMOR_VERSION)));
}

void OptionsActions::web()
{
    if (openURL)
        openURL(homePageAddress());
}

void OptionsActions::optionsCloseClick()
{
    MainWindowView* v = c_.view();
    // Goes back to the area that was shown before the panel. Each known case hides the panel
    // itself instead of one call before the switch, because the default case must leave it open.
    switch (v->previousRightViewType()) {
    case RightViewLoader:
        panel().hide();
        v->returnToLoaderView();
        break;
    case RightViewIndex:
        panel().hide();
        v->showIndexView();
        break;
    case RightViewBubble: {
        // The conversation comes back with its title: re-showing the area clears it.
        const QString title = v->myRightView()->contactName()->text();
        panel().hide();
        v->showBubbleView();
        v->scrollBubbleView(false);
        v->myRightView()->contactName()->setText(title);
        break;
    }
    case RightViewBackupPassword:
        panel().hide();
        v->showNeedBackupPasswordView();
        break;
    case RightViewTrustGuide:
        panel().hide();
        // The guide returns in the mode it had; mode 1 is used when no guide view exists.
        v->showTrustIDeviceView(v->myTrustiDeviceView() ? v->myTrustiDeviceView()->mode() : 1);
        break;
    case RightViewFullDiskAccessGuide:
        panel().hide();
        v->showFullDiskAccessView();
        break;
    case RightViewFacebookGuide:
        panel().hide();
        v->showFacebookView();
        break;
    default:
        break; // nothing to go back to: the panel stays
    }
}

// ---- option controls

void OptionsActions::iOSSMSThemeChangeClick()
{
    const int segment = panel().iOSSMSThemeSelect()->selectedSegment();
    // Segment order and stored value are crossed: segment 2 gives "1" and segment 1 gives "2".
    // Segment 0 also leaves "2" in this variable, but stores "0" as the default below.
    const QString look = segment == 2 ? QStringLiteral("1") : QStringLiteral("2");
    if (segment == 1 || segment == 2) {
        settings().setVar(QStringLiteral("CONST_DEFAULTTHEME_IOSSMS"), look);
        settings().setVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), look);
    } else {
        // Automatic: the choice is stored, the look in use stays until the next display.
        settings().setVar(QStringLiteral("CONST_DEFAULTTHEME_IOSSMS"), QStringLiteral("0"));
    }
    // The hook, when set, takes the place of the controller's update, so just one of the two runs.
    if (applySMSLook)
        applySMSLook(look);
    else
        c_.updateThemes_iOSSMS(look);
}

void OptionsActions::iOSWhatsAppThemeChangeClick()
{
    const int segment = panel().iOSWhatsAppThemeSelect()->selectedSegment();
    // Crossed as for the SMS look: segment 1 stores "2", segment 2 stores "1", and anything else
    // stores "0". The current look has no automatic value, so with segment 0 the default becomes
    // "0" and the current look "2".
    const QString choice = segment == 1 ? QStringLiteral("2") : segment == 2 ? QStringLiteral("1") : QStringLiteral("0");
    settings().setVar(QStringLiteral("CONST_DEFAULTTHEME_IOSWHATSAPP"), choice);
    settings().setVar(QStringLiteral("CONST_CURRENTTHEME_IOSWHATSAPP"),
                      segment == 2 ? QStringLiteral("1") : QStringLiteral("2"));
}

// Shared by the date and the sender controls; the flag selects the checkbox, the segments and both
// keys together, so the pairs cannot be mixed.
void OptionsActions::storeShowInfo(bool date)
{
    RegView& p = panel();
    const QCheckBox* box = date ? p.showDateInfo() : p.showSenderInfo();
    const SegmentedControl* kind = date ? p.dateInfoSelect() : p.senderInfoSelect();
    // One number holds both controls: 0 when unticked, whatever the segment; ticked, segment 0
    // gives 2 and any other segment gives 1. Ticking the box again therefore restores the kind
    // still selected in the segments.
    const int value = !box->isChecked() ? 0 : kind->selectedSegment() == 0 ? 2 : 1;
    settings().setVar(date ? QStringLiteral("NSNumber_SHOWINFO_DATE") : QStringLiteral("NSNumber_SHOWINFO_SENDER"),
                      value);
    c_.userDefaults().setValue(date ? QStringLiteral("SHOWINFO_DATE") : QStringLiteral("SHOWINFO_SENDER"), value);
}

void OptionsActions::showDateInfoClick()
{
    // The kind selector is shown only while the box is ticked. Hiding it does not change its
    // segment, which the next line still reads.
    panel().dateInfoSelect()->setVisible(panel().showDateInfo()->isChecked());
    storeShowInfo(true);
}

void OptionsActions::DateInfoTypeClick() { storeShowInfo(true); }

void OptionsActions::showSenderInfoClick()
{
    panel().senderInfoSelect()->setVisible(panel().showSenderInfo()->isChecked());
    storeShowInfo(false);
}

void OptionsActions::SenderInfoTypeClick() { storeShowInfo(false); }

void OptionsActions::ThreadUnderTypeClick()
{
    const int segment = panel().threadUnderSelect()->selectedSegment();
    // Any segment other than 0 or 1, including no selection, is stored as "2".
    settings().setVar(QStringLiteral("CONST_DEFAULTTHREADUNDER"),
                      segment == 0 ? QStringLiteral("0") : segment == 1 ? QStringLiteral("1") : QStringLiteral("2"));
}

void OptionsActions::checkboxIgnoreAllMMSClick()
{
    settings().setVar(QStringLiteral("CONST_IgnoreMMS"),
                      panel().checkboxIgnoreAllMMS()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void OptionsActions::checkboxReadDeletedMessageClick()
{
    // Stored as a boolean, whereas the MMS choice above is stored as the text "1" or "0"; code
    // reading these settings has to keep to the matching type.
    settings().setVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), panel().checkboxReadDeletedMessage()->isChecked());
}

void OptionsActions::backupModeSelectClick()
{
    // Segment 1 is the full backup and is stored as "0"; every other segment counts as fast and is
    // stored as "1". The segment number and the stored value are thus opposites.
    const bool full = panel().backupModeSelect()->selectedSegment() == 1;
    const QString mode = full ? QStringLiteral("0") : QStringLiteral("1");
    settings().setVar(QStringLiteral("CONST_BACKUPMODE"), mode);
    // Written to the user defaults as well as the shared settings, since the settings are filled
    // from the user defaults at start-up.
    c_.userDefaults().setValue(QStringLiteral("CONST_BACKUPMODE"), mode);
    if (full)
        panel().showCustomizeFullBackup(false);
    else
        panel().showCustomizeFastBackup(false);
}

// ---- backup locations

void OptionsActions::rereadBackups()
{
    bool allowed = true;
    c_.readBackups(&allowed);
    c_.showHistoryIndexiTunes(false);
    c_.showHistoryIndex();
}

void OptionsActions::buttonCustomizeBackupDirFastBackupClick()
{
    // A cancelled dialog, or no dialog hook, gives an empty path and nothing is changed.
    const QString chosen = chooseFolder ? chooseFolder() : QString();
    if (chosen.isEmpty())
        return;
    QString folder;
    // The folder to store is the one answered through the second argument, not the chosen path. On
    // failure the method leaves before either store is written, so the previous folder stays in
    // force.
    const backuplocation::Result r = backuplocation::chooseFastBackupFolder(chosen, &folder);
    if (!r.ok) {
        if (alert)
            alert(QStringLiteral("Warning"), r.text, {});
        return;
    }
    if (alert)
        alert(QStringLiteral("Information"), r.text, {});
    settings().setVar(QStringLiteral("CONST_FastBackupDir"), folder);
    c_.userDefaults().setValue(QStringLiteral("CONST_FastBackupDir"), folder);
    panel().showCustomizeFastBackup(false);
    rereadBackups();
}

void OptionsActions::buttonCustomizeBackupDirFullBackupClick()
{
    // Checked before the folder dialog, so the user is not asked for a place that could not be
    // used.
    if (backuplocation::sipStatus() == backuplocation::SipStatus::Enabled) {
        if (alert)
            alert(QStringLiteral("Warning"),
                  QStringLiteral("System Integrity Protection does not allow the iTunes backup location to move"), {});
        return;
    }
    const QString chosen = chooseFolder ? chooseFolder() : QString();
    if (chosen.isEmpty())
        return;
    historyModeliTunes& catalogue = c_.backupCatalogue();
    // What lies at the folder's place now, not when the catalogue was last read.
    catalogue.checkiTunesBackupPathSymLinkStatus();
    // Read only after the check above, which refreshes this setting; the relocation depends on the
    // present state of the system folder.
    const int status = settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkStatus"), 1).toInt();
    // The slash is stripped because a path ending in one would resolve through a symbolic link to
    // its target instead of naming the link.
    const backuplocation::Result r =
        backuplocation::relocateSystemBackupFolder(stripSlash(catalogue.systemBackupFolder), chosen, status);
    if (alert)
        alert(r.warning ? QStringLiteral("Warning") : QStringLiteral("Information"), r.text, {});
    // Checked again whatever the result, so the panel and the reread below work from what is on
    // disk now.
    catalogue.checkiTunesBackupPathSymLinkStatus();
    panel().showCustomizeFullBackup(false);
    rereadBackups();
}

void OptionsActions::checkboxCustomizeBackupDirFullBackupClick()
{
    const bool ticked = panel().checkboxCustomizeBackupDirFullBackup()->isChecked();
    historyModeliTunes& catalogue = c_.backupCatalogue();
    catalogue.checkiTunesBackupPathSymLinkStatus();
    const int status = settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkStatus"), 1).toInt();
    // A link whose target is missing still counts as customised, so unticking the box can undo it
    // too.
    const bool customised = status == BackupFolderLinkTargetExists || status == BackupFolderLinkTargetMissing;
    // Ticking alone moves nothing: the panel just opens its location controls, and the folder
    // changes when the button is used.
    if (ticked && !customised) {
        panel().showCustomizeFullBackup(true);
        return;
    }
    if (!ticked && customised) {
        const QString system = stripSlash(catalogue.systemBackupFolder);
        const backuplocation::Result r = backuplocation::turnOffRelocation(system, status);
        // A non-empty setAside means a folder was put aside, and the user decides about it. The
        // answer is the index in the button list: 0 restores, 1 opens, anything else leaves it.
        // Without an alert hook it also stays where it is.
        if (!r.setAside.isEmpty() && alert) {
            // "OK" leaves the set-aside folder where it is.
            const int answer = alert(QStringLiteral("Information"), r.text,
                                     {QStringLiteral("Restore"), QStringLiteral("Open"), QStringLiteral("OK")});
            if (answer == 0)
                backuplocation::restoreSetAside(system, r.setAside);
            else if (answer == 1)
                workspace().openFolder(r.setAside);
        } else if (alert) {
            alert(r.warning ? QStringLiteral("Warning") : QStringLiteral("Information"), r.text, {});
        }
        // Comes after a possible restore, so the catalogue sees the final state of the folder.
        catalogue.checkiTunesBackupPathSymLinkStatus();
        rereadBackups();
    }
    // Also reached when the box already agreed with the disk; then only the panel is refreshed.
    panel().showCustomizeFullBackup(false);
}

void OptionsActions::textCustomizeFastBackup1ValueClick()
{
    if (c_.dontClick())
        return;
    const QString folder = settings().getVar(QStringLiteral("CONST_FastBackupDir"), QString()).toString();
    // An unset setting gives an empty path, which is no directory, so nothing opens; the same
    // holds for a folder that has been removed.
    if (QFileInfo(folder).isDir())
        workspace().openFolder(folder);
}

void OptionsActions::textCustomizeFullBackup1ValueClick()
{
    if (c_.dontClick())
        return;
    const int status = settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkStatus"), 1).toInt();
    // For a relocated folder the link's target is opened, otherwise the system folder itself. When
    // the target is missing, the directory test below fails and the click has no effect.
    const QString folder = status == BackupFolderLinkTargetExists || status == BackupFolderLinkTargetMissing
        ? settings().getVar(QStringLiteral("CONST_iTunesBackupSymLinkTargetDir"), QString()).toString()
        : c_.backupCatalogue().systemBackupFolder;
    if (QFileInfo(folder).isDir())
        workspace().openFolder(folder);
}

// ---- participants

void OptionsActions::ContactNameClick()
{
    // The participant list belongs to an open conversation, so a click on the title in any other
    // area is ignored.
    if (c_.view()->currentRightViewType() == RightViewBubble)
        c_.view()->showContactListView();
}

void OptionsActions::ContactListCloseClick() { c_.view()->hideContactListView(); }

} // namespace velmor
