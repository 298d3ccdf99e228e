#pragma once
// Printed pages of a conversation: the message table paginated for the printer or a PDF
// file, with page breaks between rows (a row taller than a page cut into page-high
// pieces), a header (optional logo, the job's title, the maker's web address beside the
// logo, a thin rule) and the page number in the footer. Printing and PDF output both go
// through printMessageTable; PDF files are written by Qt's PDF writer into a device the
// job checks (a printer in PDF form writes its own file and answers no write error).
//
// Threads. A PDF job prints on its worker thread: the table's rows are read there (their
// heights and their drawing), while the options panel's logo box and the font-size offset
// are read on the main thread through a synchronous hop (run at once there). The print job
// prints on the main thread.
#include <QPainter>
#include <QSizeF>
#include <QString>

#include <functional>
#include <vector>

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

namespace velmor {

class SSMessageViewController;

// One printed page: where it starts in the table (points from the top of the first row)
// and how much of the table it shows. Single precision, as the page list is kept.
struct PrintedPage {
    float top = 0;
    float height = 0;
    bool operator==(const PrintedPage&) const = default;
};

// The page list of rows of these heights on pages showing pageHeight points of table each.
// Rows fill a page until the next one does not fit; that row starts the next page. A row
// taller than a page is cut into page-high pieces, and its last piece is shared with the
// rows after it unless the row began its own page. The list always ends on the last page
// that holds content: a last row that began its page and fills whole pages, or rows whose
// height is a whole number of pages, add no empty page after them. No rows give one empty
// page (0, 0). A page height that is not positive lays every row out as one page.
std::vector<PrintedPage> paginateRows(const std::vector<double>& rowHeights, float pageHeight);
// The same for the rows of the conversation view (rows without a cell add nothing).
std::vector<PrintedPage> paginateTable(SSMessageViewController& view, float pageHeight);

// The height of table content one page shows: the paper's height less its top and bottom
// margins, divided by the scale the table is printed at. Single precision.
float calculatePrintHeight(double paperHeight, double topMargin, double bottomMargin, double scale);

// Pages of the fixed pagination used to print the visible part of the conversation: as
// many page-high slices as it takes to cover the height (at least one, never an empty
// slice after a height that is a whole number of pages).
int fixedPageCount(double height, float pageHeight);

// What the page border draws.
struct PageBorder {
    QString title;             // the job's title, centred at the top
    bool logo = false;         // logo at the top left and the web address at the top right
    long pageNumber = 0;       // "- n -" centred at the bottom; 0 leaves the footer out
    double fontSizeOffset = 0; // points added to the 13-point texts
};

// The web address printed beside the logo.
QString makerWebAddress();

// Draws the border of a page of pageSize points. The painter's units are points with the
// origin at the top-left corner of the paper; the positions are those of a page whose y
// grows upwards from its bottom edge, turned over.
void drawPageBorder(QPainter& painter, QSizeF pageSize, const PageBorder& border);

// The page set-up of print and PDF jobs: margins top 40, bottom 40, left 20, right 20
// points; the table is printed as wide as the printable width allows (never enlarged).
struct PrintLayout {
    static constexpr double kTopMargin = 40;
    static constexpr double kBottomMargin = 40;
    static constexpr double kLeftMargin = 20;
    static constexpr double kRightMargin = 20;
};

// Dots per inch for output: the resolution of the system's default printer (the last it
// lists), else 300.
int currentPrinterResolution();

// The dots per inch a job prints at: the resolution the job stored in CURRENT_RESOLUTION
// ("{600, 600}", the horizontal one), 300 when it stored none or one that is not positive.
int jobResolution();

// Prepares printer to write a PDF file at path: Qt's printer in PDF form on A4, at dpi dots
// per inch (the job's resolution when not positive).
void setupPdfPrinter(QPrinter& printer, const QString& path, int dpi);
// The same for Qt's PDF writer: A4 without margins (the border is painted over the whole
// paper, as a printer's full page), at dpi dots per inch (the job's when not positive).
void setupPdfWriter(QPdfWriter& pdf, int dpi);

// Paints the pages of the conversation view's rows laid out tableWidth points wide on paper
// of that size (points): page(i) answers the painter of page i (0 first), its units points
// from the paper's top-left corner, or null to stop. The table is scaled down to the
// printable width when it is wider. Answers false when a page could not be had.
bool paintPrintedPages(SSMessageViewController& view, double tableWidth, QSizeF paper, const QString& title,
                       const std::function<QPainter*(int pageIndex)>& page);

// Prints the rows of the conversation view onto a printer or a PDF writer: tableWidth is
// the width the rows were laid out for; title the job's title in every page header. A
// printer is set to its full page. The logo box of the save options is read on the main
// thread. Answers false when the device could not be painted on (a PDF path that cannot
// be written), a new page could not be started, or a stop request (model/job_stop.h)
// came before a page.
bool printMessageTable(QPagedPaintDevice& device, SSMessageViewController& view, double tableWidth,
                       const QString& title);

} // namespace velmor
