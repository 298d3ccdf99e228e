#include "ui/conversation/printed_pages.h"

#include "model/common_controller.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/message_view_controller.h"

#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

// Sums of row heights drift from whole multiples of the page height in single precision;
// a remainder this small is not a page of its own.
constexpr float kPageSlack = 0.01f;

// How many page-high pieces acc points take: ceil(acc / H), less one when the last piece
// would hold only the rounding drift.
int piecesOf(float acc, float pageHeight)
{
    int t = int(std::ceil(acc / pageHeight));
    if (t > 1 && acc - float(t - 1) * pageHeight <= kPageSlack)
        --t;
    return std::max(t, 1);
}

} // namespace

std::vector<PrintedPage> paginateRows(const std::vector<double>& rowHeights, float pageHeight)
{
    std::vector<PrintedPage> pages;
    const float H = pageHeight;
    if (!(H > 0)) {
        float total = 0;
        for (double h : rowHeights)
            total += (std::isfinite(h) && h > 0) ? float(h) : 0.0f;
        pages.push_back({0, total});
        return pages;
    }
    float acc = 0; // height gathered on the open page
    float top = 0; // start of the open page
    int n = 0;     // rows counted on the open page
    // A tall row's t pieces from top: whole pages, the last holding what is left.
    auto appendPieces = [&](int t) {
        for (int j = 0; j < t; ++j)
            pages.push_back({top + float(j) * H, j < t - 1 ? H : acc});
    };
    for (double height : rowHeights) {
        // Carried overflow of a tall row that the previous row left on the open page.
        if (acc > H) {
            const int k = piecesOf(acc, H) - 1;
            for (int j = 0; j < k; ++j)
                pages.push_back({top + float(j) * H, H});
            const float d = std::round(float(k) * H);
            top += d;
            acc -= d;
            n = 1;
        }
        const float h = (std::isfinite(height) && height > 0) ? float(height) : 0.0f;
        n += 1;
        acc += h;
        if (acc <= H)
            continue;
        if (n > 1) {
            // The open page ends before this row.
            pages.push_back({top, acc - h});
            top += acc - h;
            acc = h;
            n = 1;
            continue;
        }
        // First on its page and taller than a page: cut into page-high pieces.
        const int t = piecesOf(acc, H);
        acc -= float(t - 1) * H;
        appendPieces(t);
        top += h;
        acc = 0;
        n = 0;
    }
    if (acc > H) {
        const int t = piecesOf(acc, H);
        acc -= float(t - 1) * H;
        appendPieces(t);
    } else if (pages.empty() || acc > kPageSlack) {
        // The open page, unless it holds nothing after pages that do.
        pages.push_back({top, acc});
    }
    return pages;
}

std::vector<PrintedPage> paginateTable(SSMessageViewController& view, float pageHeight)
{
    std::vector<double> heights;
    heights.reserve(view.MessageCellsDictionary().size());
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        if (cell)
            heights.push_back(cell->getHeight());
    return paginateRows(heights, pageHeight);
}

float calculatePrintHeight(double paperHeight, double topMargin, double bottomMargin, double scale)
{
    const float printable = float(paperHeight - topMargin - bottomMargin);
    const float s = float(scale);
    return s > 0 ? printable / s : printable;
}

int fixedPageCount(double height, float pageHeight)
{
    if (!(pageHeight > 0) || !(height > 0))
        return 1;
    return piecesOf(float(height), pageHeight);
}

QString makerWebAddress() { return QStringLiteral("www.velmor.example"); }

void drawPageBorder(QPainter& painter, QSizeF pageSize, const PageBorder& border)
{
    const double W = pageSize.width();
    const double Hs = pageSize.height();
    // A rectangle of the upward page as the painter's downward one.
    auto down = [Hs](double x, double y, double w, double h) { return QRectF(x, Hs - y - h, w, h); };
    QtTextMeasurer measurer;
    TextStyle style;
    style.font = cellfonts::systemFont(13 + border.fontSizeOffset);
    style.color = QColor(128, 128, 128);
    auto box = [&](const QString& text, double width, double height) {
        const QSizeF size = measurer.measure(text, style, width);
        return QSizeF(std::min(size.width(), width), std::min(size.height(), height));
    };

    commonController& resources = commonController::sharedInstance();
    const QImage logo = resources.getResourceByName(QStringLiteral("logo.x6"), QStringLiteral("png"));
    // The logo's height at 60 points wide; the rule sits under it whether or not it is drawn.
    const double lh = logo.isNull() || logo.width() == 0 ? 0 : logo.height() * 60.0 / logo.width();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (border.logo && !logo.isNull())
        painter.drawImage(down(10, Hs - lh - 18, 60, lh), logo);

    const QSizeF title = box(border.title, 360, 60);
    measurer.draw(painter, border.title,
                  style, down(std::round((W - title.width()) / 2), Hs - title.height() - 18, title.width(),
                              title.height()));
    if (border.logo) {
        const QString address = makerWebAddress();
        const QSizeF a = box(address, 200, 60);
        measurer.draw(painter, address, style, down(W - a.width() - 20, Hs - a.height() - 18, a.width(), a.height()));
    }
    const QImage rule = resources.getResourceByName(QStringLiteral("gray"), QStringLiteral("png"));
    if (!rule.isNull())
        painter.drawImage(down(80, Hs - lh - 22, W - 100, 1), rule);
    if (border.pageNumber > 0) {
        const QString footer = QStringLiteral("- %1 -").arg(border.pageNumber);
        const QSizeF f = box(footer, 200, 60);
        measurer.draw(painter, footer, style, down(std::round((W - f.width()) / 2), 20, f.width(), f.height()));
    }
    painter.restore();
}

int currentPrinterResolution()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return 300;
    QPrinter printer(info, QPrinter::HighResolution);
    const QList<int> resolutions = printer.supportedResolutions();
    return resolutions.isEmpty() || resolutions.last() <= 0 ? 300 : resolutions.last();
}

int jobResolution()
{
    const QString text =
        commonController::sharedInstance().getVar(QStringLiteral("CURRENT_RESOLUTION"), QString()).toString();
    const std::optional<QSizeF> size = sizeFromString(text);
    return size && size->width() >= 1 && size->width() <= 9600 ? int(std::lround(size->width())) : 300;
}

void setupPdfPrinter(QPrinter& printer, const QString& path, int dpi)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setResolution(dpi > 0 ? dpi : jobResolution());
    printer.setPageSize(QPageSize(QPageSize::A4));
}

void setupPdfWriter(QPdfWriter& pdf, int dpi)
{
    pdf.setResolution(dpi > 0 ? dpi : jobResolution());
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
}

bool paintPrintedPages(SSMessageViewController& view, double tableWidth, QSizeF paper, const QString& title,
                       const std::function<QPainter*(int pageIndex)>& page)
{
    const double printableWidth = paper.width() - PrintLayout::kLeftMargin - PrintLayout::kRightMargin;
    const double scale = tableWidth > printableWidth && tableWidth > 0 ? printableWidth / tableWidth : 1.0;
    const float pageHeight =
        calculatePrintHeight(paper.height(), PrintLayout::kTopMargin, PrintLayout::kBottomMargin, scale);
    std::vector<PrintedPage> pages = paginateTable(view, pageHeight);

    bool logo = false;
    if (view.outputOptions())
        logo = view.outputOptions()->logo;
    else
        dispatchMainSync([&] { logo = conversationHost().velmorLogoChecked(); });
    const double fontSizeOffset = view.printFontSizeOffset();

    // Row tops as the table places them.
    const std::vector<MessageCellPtr>& rows = view.MessageCellsDictionary();
    std::vector<double> tops(rows.size() + 1, 0.0);
    const auto placeRows = [&] {
        for (size_t i = 0; i < rows.size(); ++i) {
            const double h = rows[i] ? rows[i]->getHeight() : 0;
            tops[i + 1] = tops[i] + ((std::isfinite(h) && h > 0) ? h : 0);
        }
    };
    placeRows();

    for (size_t p = 0; p < pages.size();) {
        const double from = pages[p].top;
        const double to = double(pages[p].top) + double(pages[p].height);
        // The pictures of the page's rows, and of the row after them (which may come up onto
        // this page), are decoded before the page is laid out for good: a row whose picture
        // does not decode is measured again as its file, and the pages from this one on are
        // laid out anew. Pages printed already keep their rows.
        bool measuredAgain = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i] || tops[i + 1] <= from)
                continue;
            measuredAgain = rows[i]->settlePictures() || measuredAgain;
            if (tops[i] >= to)
                break;
        }
        if (measuredAgain) {
            placeRows();
            pages = paginateTable(view, pageHeight);
            continue;
        }
        QPainter* painter = page(int(p));
        if (!painter)
            return false;
        const PrintedPage& slice = pages[p];
        painter->save();
        drawPageBorder(*painter, paper, {title, logo, long(p + 1), fontSizeOffset});
        painter->translate(PrintLayout::kLeftMargin, PrintLayout::kTopMargin);
        painter->scale(scale, scale);
        painter->setClipRect(QRectF(0, 0, tableWidth, slice.height));
        painter->translate(0, -double(slice.top));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        for (size_t i = 0; i < rows.size(); ++i) {
            // Only rows that meet the page: a row starting at its end belongs to the next
            // page whole (its bubble would otherwise show a sliver here).
            if (!rows[i] || tops[i + 1] <= from || tops[i] >= to)
                continue;
            painter->save();
            rows[i]->drawWithFrame(*painter, QRectF(0, tops[i], tableWidth, tops[i + 1] - tops[i]));
            painter->restore();
        }
        painter->restore();
        ++p;
    }
    return true;
}

bool printMessageTable(QPagedPaintDevice& device, SSMessageViewController& view, double tableWidth,
                       const QString& title)
{
    // The border is painted over the whole paper; the rows inside the margins. A PDF
    // writer has no margins (setupPdfWriter).
    if (auto* printer = dynamic_cast<QPrinter*>(&device)) {
        printer->setFullPage(true);
        if (printer->docName().isEmpty())
            printer->setDocName(title);
    }
    const QSizeF paper = device.pageLayout().fullRectPoints().size();
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double dotsPerPoint = device.logicalDpiX() / 72.0;
    const bool painted = paintPrintedPages(view, tableWidth, paper, title, [&](int index) -> QPainter* {
        // A stop request (the application quitting) ends the print at its next page.
        if (jobStopRequested() || (index > 0 && !device.newPage()))
            return nullptr;
        painter.resetTransform();
        painter.setClipping(false);
        painter.scale(dotsPerPoint, dotsPerPoint);
        return &painter;
    });
    return painter.end() && painted;
}

} // namespace velmor
