/*
 * Prints the shown conversation in two ways: the whole bubble table goes through
 * printMessageTable, while the visible part is rendered as a widget onto a single page. Both close
 * the wizard first, check that there is something to print, then pass a high-resolution printer
 * through runPrintPanel, whose refusal ends the action with false before anything is drawn.
 */
#include "app/print_actions.h"

#include "app/main_window_controller.h"
#include "model/common_controller.h"
#include "ui/conversation/message_table_view.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/conversation/printed_pages.h"
#include "ui/shell/main_window_view.h"

#include <QPrintDialog>
#include <QPainter>
#include <QPrinter>

namespace velmor {

PrintActions::PrintActions(MainWindowController& controller, SSMessageViewController& view,
                           SSMessageTableView& table)
    : c_(controller), view_(view), table_(table)
{
    // The lambda keeps this and looks up the window when the panel opens, so a copied or moved
    // object would still call into the first one.
    runPrintPanel = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, c_.view() ? c_.view()->window() : nullptr);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        return dialog.exec() == QDialog::Accepted;
    };
}

bool PrintActions::printAllClick()
{
    MainWindowView* root = c_.view();
    if (c_.dontClick() || !root)
        return false;
    root->hidePrintOrSaveOptionView(0);
    if (root->currentRightViewType() != RightViewBubble || view_.numberOfRows() == 0)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    const QString title = root->myRightView()->contactName()->text();
    printer.setDocName(title);
    if (!runPrintPanel || !runPrintPanel(printer))
        return false;
    // Set after the panel is accepted, so a cancelled print leaves the earlier name in place.
    commonController::sharedInstance().setVar(QStringLiteral("CURRENT_PRINT_NAME"), title);
    return printMessageTable(printer, view_, table_.boundsWidth(), title);
}

bool PrintActions::printPageClick()
{
    MainWindowView* root = c_.view();
    if (!root)
        return false;
    root->hidePrintOrSaveOptionView(0);
    QWidget* scroll = root->myRightView()->messageScrollView();
    if (!scroll || scroll->isHidden())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(root->myRightView()->contactName()->text());
    if (!runPrintPanel || !runPrintPanel(printer))
        return false;
    // The view as it shows, scaled to the page's width.
    QPainter painter(&printer);
    if (!painter.isActive())
        return false;
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    // The smaller ratio keeps the whole view on the page: a 4800 by 6000 page and a 600 by 1000
    // view give 8 and 6, so 6 is used.
    const double scale = qMin(page.width() / scroll->width(), page.height() / scroll->height());
    painter.scale(scale, scale);
    scroll->render(&painter);
    return true;
}

} // namespace velmor
