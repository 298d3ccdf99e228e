#pragma once
// Printing the shown conversation from the window: "Print..." of the File menu prints the
// whole bubble table as it shows, through the system's print panel, on row-based pages
// with the conversation's name in every page header and page numbers in the footers.
// Main thread only.
#include <QString>

#include <functional>

class QPrinter;

namespace velmor {

class MainWindowController;
class SSMessageViewController;
class SSMessageTableView;

class PrintActions {
public:
    PrintActions(MainWindowController& controller, SSMessageViewController& view, SSMessageTableView& table);

    // Runs the print panel for the printer; false when the user cancels. The default is
    // Qt's print dialog over the window.
    std::function<bool(QPrinter&)> runPrintPanel;

    // Nothing while the interface lock is set or no conversation is shown; otherwise the
    // save wizard closes and the bubble table is printed, titled by the conversation's
    // name. Answers whether pages were printed.
    bool printAllClick();
    // printPageClick: the save wizard closes and the visible part of the bubble view is
    // printed on one page. Answers whether it was printed.
    bool printPageClick();

private:
    MainWindowController& c_;
    SSMessageViewController& view_;
    SSMessageTableView& table_;
};

} // namespace velmor
