// Opens the main window in one state of its right-hand area, for looking at the views
// (screenshots under Xvfb): shell_preview overlay|progress|notice|list|bubbles|password|
// options|options-ios|privacy|trust|trust2|fulldisk|facebook|search
#include "app/main_window.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/shown_state.h"

#include <QApplication>
#include <QStringList>

using namespace velmor;

namespace {

// A list of sample names and nothing else behind the view.
struct PreviewHost : RootViewHost {
    int stopReadDeletedMessageFlag() const override { return 0; }
    QStringList sortedConversationKeys(int, int) override
    {
        // Both arguments are ignored, so every request gets these six names in this order. They
        // mix Latin, Arabic and Japanese script, joined emoji and a phone number, which exercises
        // font fallback and right-to-left text in the rows.
        return {"Anna Müller", "Papa 😀 👨‍👧", "أحمد", "田中さん", "+1 (555) 010-2233", "Book club"};
    }
    std::optional<qint64> messageCellKey(int, const QString&) override { return std::nullopt; }
    // The timer and option-window callbacks do nothing, so a view that asks the host for them gets
    // no later change from it.
    void startiDeviceBackupProgressTimer(double) override {}
    void startScrollTimer() override {}
    void showSaveOptionWindow(bool) override {}
    void closeSaveOptionWindow() override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Read after QApplication is built, because Qt removes the options it recognises from argc and
    // argv. With "-platform offscreen list", argv[1] is "list" by this point. With no argument
    // left, the state is "overlay".
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("overlay");
    MainWindow window;
    PreviewHost host;
    MainWindowView* v = window.rootView();
    v->initViews();
    v->setHost(&host);
    // A backup row is selected, as the options panel's close button expects.
    handWindowState({.historyType = HistoryIndexCellBackup});
    // The window is shown before a state is chosen, so the branches below change views in a window
    // already on show. A word that matches no branch leaves it as set up so far.
    window.show();
    RightView* r = v->myRightView();
    // Shared by the states that need the source buttons. It hides the old set first, then shows
    // the chosen ones, and sets size before origin.
    auto sources = [&] {
        r->hideMessageSourceButtons();
        r->showMessageSourceButtons(true, true, true, false, false, false, false);
        r->updateMessageSourceButtonsSize(0);
        r->updateMessageSourceButtonsOrigin();
    };
    if (what == "overlay") {
        v->showLoaderView(true, "Reading Messages...", "", false, "");
    } else if (what == "progress") {
        v->showLoaderView(true, "Reading Messages...", "Note: Expect longer load time if your iDevice contains large amounts of data", false, "");
        v->progress().setupProgressSection(1, 100, 10, 1);
        v->progress().setProgressPos(1, 4.27, 1);
        sources();
    } else if (what == "notice") {
        // This overload takes a second bool ahead of the texts. A string literal converts
        // implicitly to bool, so a misplaced argument may still compile.
        v->showLoaderView(false, false, "No Message", "", false, "exclamation-triangle-fill-yellow");
    } else if (what == "deleted") {
        v->showLoaderView(true, "Reading Deleted Messages...", "Reading deleted records may take a while.", false, 2, "");
    } else if (what == "list") {
        sources();
        v->ShowIndexPanel_iOS_SMS();
        // Clears the contact name, so the list appears with no conversation named; "bubbles" fills
        // it instead.
        r->contactName()->setText(QString());
    } else if (what == "bubbles") {
        sources();
        v->showBubbleView(false);
        r->contactName()->setText("Anna Müller");
    } else if (what == "password") {
        v->showNeedBackupPasswordView();
    } else if (what == "options") {
        v->showRegView(4);
    } else if (what == "options-ios") {
        v->showRegView(4);
        // Starts from the same panel as "options", then makes the selection through the click
        // handler.
        v->myRegView()->optionsSelectClick(1);
    } else if (what == "privacy") {
        v->showRegView(5);
    } else if (what == "trust") {
        v->showTrustIDeviceView(1);
    } else if (what == "trust2") {
        v->showTrustIDeviceView(2);
    } else if (what == "fulldisk") {
        v->showFullDiskAccessView();
    } else if (what == "facebook") {
        v->showFacebookView();
    } else if (what == "search") {
        sources();
        // The index panel is opened first and the search list is then shown on top of that state.
        v->ShowIndexPanel_iOS_SMS();
        v->showSearchListView();
    }
    // Blocks until the application quits, by default when its last window closes, so a screenshot
    // has to be taken while this runs.
    return app.exec();
}
