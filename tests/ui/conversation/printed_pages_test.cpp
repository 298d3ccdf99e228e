// Printed pages: page breaks between rows, tall rows cut into page-high pieces, no empty
// page at the end, the page header and footer, and the rows painted page by page.
#include "kit/fake_conversation_host.h"
#include "kit/main_queue.h"
#include "kit/test_files.h"
#include "model/common_controller.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/conversation/printed_pages.h"
#include "platform/dispatch.h"
#include "ui/shell/shell_artwork.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace velmor {

void PrintTo(const PrintedPage& p, std::ostream* os) { *os << "(" << p.top << ", " << p.height << ")"; }

namespace {

using Pages = std::vector<PrintedPage>;

struct PaginationCase {
    const char* name;
    float pageHeight;
    std::vector<double> rows;
    Pages pages;
};

// The page lists of rows of given heights.
TEST(PrintedPages, PageBreaksFallBetweenRowsAndTallRowsAreCut)
{
    const PaginationCase cases[] = {
        {"rows fill a page until the next does not fit", 700, {300, 300, 300}, {{0, 600}, {600, 300}}},
        {"a tall first row, then a short one", 700, {1500, 100}, {{0, 700}, {700, 700}, {1400, 100}, {1500, 100}}},
        {"a tall row after a short one shares its last piece",
         700,
         {600, 1500, 100},
         {{0, 600}, {600, 700}, {1300, 700}, {2000, 200}}},
        {"no rows: one empty page", 700, {}, {{0, 0}}},
        {"a row exactly a page high fits", 700, {700, 700}, {{0, 700}, {700, 700}}},
        {"a tall last row after others is cut at the end", 700, {100, 1500}, {{0, 100}, {100, 700}, {800, 700}, {1500, 100}}},
        // Mends: the list ends on the last page holding content.
        {"a last row first on its page and taller than a page", 700, {1500}, {{0, 700}, {700, 700}, {1400, 100}}},
        {"a last tall row of whole pages", 700, {1400}, {{0, 700}, {700, 700}}},
        {"a trailing empty row after a tall row", 700, {1400, 0}, {{0, 700}, {700, 700}}},
        {"a tall row carried over and ending on a page boundary",
         700,
         {100, 1400, 700},
         {{0, 100}, {100, 700}, {800, 700}, {1500, 700}}},
    };
    for (const PaginationCase& c : cases)
        EXPECT_EQ(paginateRows(c.rows, c.pageHeight), c.pages) << c.name;
}

// A row of three pages, measured in double precision, comes out a hair over three pages in
// single precision: the hair is no page of its own.
TEST(PrintedPages, RoundingDriftGivesNoEmptyPage)
{
    const float H = 701.11f; // 3 * H rounds up to 2103.33008 as a float: 3.0000002 pages
    const Pages alone = paginateRows({double(H) * 3}, H);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_FLOAT_EQ(alone.back().height, H);
    const Pages afterOthers = paginateRows({100, double(H) * 3}, H);
    ASSERT_EQ(afterOthers.size(), 4u);
    EXPECT_FLOAT_EQ(afterOthers.back().top, 100 + 2 * H);
    EXPECT_EQ(fixedPageCount(double(H) * 3, H), 3);
}

TEST(PrintedPages, PrintHeightAndFixedPagination)
{
    EXPECT_FLOAT_EQ(calculatePrintHeight(841.89, 40, 40, 1), 761.89f);
    EXPECT_FLOAT_EQ(calculatePrintHeight(800, 40, 40, 0.5), 1440);
    const struct {
        double height;
        int pages;
    } cases[] = {{0, 1}, {1, 1}, {700, 1}, {701, 2}, {1400, 2}, {1400.5, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(fixedPageCount(c.height, 700), c.pages) << c.height;
}

// A row of a height, filled with its colour over its whole rectangle.
class ColourRow : public MessageCell {
public:
    ColourRow(double height, QColor colour) : height_(height), colour_(colour) {}
    bool mouseInBubble(QPointF) override { return false; }
    double getHeight() override { return height_; }
    void CalcPanelSize() override {}
    void drawWithFrame(QPainter& painter, const QRectF& frame) override { painter.fillRect(frame, colour_); }
    QString rowKind() const override { return QStringLiteral("colour"); }

private:
    double height_;
    QColor colour_;
};

// A row measured as a picture that, once its picture is decoded (settled), is measured again
// as a shorter file row of another colour.
class SettlingRow : public MessageCell {
public:
    SettlingRow(double pictureHeight, double fileHeight) : height_(pictureHeight), fileHeight_(fileHeight) {}
    bool mouseInBubble(QPointF) override { return false; }
    double getHeight() override { return height_; }
    void CalcPanelSize() override {}
    bool settlePictures() override
    {
        ++settles;
        if (settled_)
            return false;
        settled_ = true;
        height_ = fileHeight_;
        return true;
    }
    void drawWithFrame(QPainter& painter, const QRectF& frame) override
    {
        painter.fillRect(frame, settled_ ? Qt::darkCyan : Qt::magenta);
    }
    QString rowKind() const override { return QStringLiteral("settling"); }
    int settles = 0;

private:
    double height_;
    double fileHeight_;
    bool settled_ = false;
};

class PrintedPagesPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureShellArtwork();
        cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    }
    // Paints the pages into pictures of one pixel per point.
    std::vector<QImage> paint(double tableWidth, QSizeF paper, const QString& title)
    {
        std::vector<QImage> images;
        painter.reset();
        images.reserve(64);
        const bool ok = paintPrintedPages(view, tableWidth, paper, title, [&](int index) -> QPainter* {
            EXPECT_EQ(size_t(index), images.size());
            painter.reset();
            images.emplace_back(paper.toSize(), QImage::Format_ARGB32);
            images.back().fill(Qt::white);
            painter = std::make_unique<QPainter>(&images.back());
            return painter.get();
        });
        painter.reset();
        EXPECT_TRUE(ok);
        return images;
    }
    // Whether any pixel of the rectangle differs from white.
    static bool inked(const QImage& image, const QRect& r)
    {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255))
                    return true;
        return false;
    }

    kit::FakeConversationHost host;
    SSMessageViewController view;
    std::unique_ptr<QPainter> painter;
};

// A picture that does not decode is printed as the row it is measured as then: the rows of
// a page, and the row after them, settle their pictures before the page is laid out for
// good, so that a row that became shorter comes up onto the page where it now fits, and no
// row is ever drawn as the picture it was measured as.
TEST_F(PrintedPagesPaint, RowsWhosePicturesDoNotDecodeAreLaidOutAgainBeforeTheirPage)
{
    // 220 points of table per page: 150 + 100 do not fit, 150 + 60 do.
    view.addRow(std::make_shared<ColourRow>(150, Qt::red));
    const auto first = std::make_shared<SettlingRow>(100, 60);
    view.addRow(first);
    view.addRow(std::make_shared<ColourRow>(100, Qt::green));
    const auto later = std::make_shared<SettlingRow>(200, 40); // page 2 after the green row
    view.addRow(later);
    view.addRow(std::make_shared<ColourRow>(100, Qt::blue));
    const std::vector<QImage> pages = paint(260, QSizeF(300, 300), QStringLiteral("Anna"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].pixel(30, 40 + 151), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(pages[0].pixel(30, 40 + 209), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(pages[1].pixel(30, 40 + 99), QColor(Qt::green).rgb());
    EXPECT_EQ(pages[1].pixel(30, 40 + 101), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(pages[1].pixel(30, 40 + 141), qRgb(255, 255, 255)); // the blue row begins page 3
    EXPECT_EQ(pages[2].pixel(30, 41), QColor(Qt::blue).rgb());
    for (const QImage& page : pages)
        for (int y = 40; y < 260; ++y)
            ASSERT_NE(page.pixel(30, y), QColor(Qt::magenta).rgb()) << y;
    EXPECT_GE(first->settles, 1);
    EXPECT_GE(later->settles, 1);
}

// Rows land inside the margins, a page break falls between rows, a tall row continues on
// the next page where it left off; the header holds the title and the footer the number.
TEST_F(PrintedPagesPaint, RowsHeaderAndFooterOnEveryPage)
{
    // Paper 300 x 300 points: 220 points of table per page at width 260.
    view.addRow(std::make_shared<ColourRow>(150, Qt::red));
    view.addRow(std::make_shared<ColourRow>(100, Qt::green)); // does not fit: page 2
    view.addRow(std::make_shared<ColourRow>(400, Qt::blue));  // cut: pages 3 and 4
    const std::vector<QImage> pages = paint(260, QSizeF(300, 300), QStringLiteral("Anna"));
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].pixel(30, 45), QColor(Qt::red).rgb());
    EXPECT_EQ(pages[0].pixel(30, 40 + 149), QColor(Qt::red).rgb());
    EXPECT_EQ(pages[0].pixel(30, 40 + 151), qRgb(255, 255, 255)); // the green row went on
    EXPECT_EQ(pages[0].pixel(10, 100), qRgb(255, 255, 255));      // left margin
    EXPECT_EQ(pages[1].pixel(30, 40 + 99), QColor(Qt::green).rgb());
    EXPECT_EQ(pages[1].pixel(30, 40 + 101), qRgb(255, 255, 255)); // the blue row begins page 3
    // The blue row: 220 points on page 3, the other 180 on page 4.
    EXPECT_EQ(pages[2].pixel(30, 41), QColor(Qt::blue).rgb());
    EXPECT_EQ(pages[2].pixel(30, 40 + 219), QColor(Qt::blue).rgb());
    EXPECT_EQ(pages[2].pixel(30, 262), qRgb(255, 255, 255)); // bottom margin stays clear
    EXPECT_EQ(pages[3].pixel(30, 40 + 179), QColor(Qt::blue).rgb());
    EXPECT_EQ(pages[3].pixel(30, 40 + 181), qRgb(255, 255, 255));
    for (const QImage& page : pages) {
        EXPECT_TRUE(inked(page, QRect(120, 18, 60, 16))) << "title centred at the top";
        EXPECT_TRUE(inked(page, QRect(130, 262, 40, 16))) << "page number at the bottom";
        EXPECT_FALSE(inked(page, QRect(10, 18, 60, 14))) << "no logo while its box is off";
    }
}

TEST_F(PrintedPagesPaint, LogoAndAddressWhenTheBoxIsOn)
{
    host.logo = true;
    view.addRow(std::make_shared<ColourRow>(10, Qt::red));
    const std::vector<QImage> pages = paint(260, QSizeF(400, 300), QStringLiteral("Anna"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(inked(pages[0], QRect(10, 18, 60, 14)));
    EXPECT_TRUE(inked(pages[0], QRect(300, 18, 80, 14)));
}

// A table wider than the printable width is scaled down to it, and shows more rows a page.
TEST_F(PrintedPagesPaint, WideTableIsScaledToThePrintableWidth)
{
    for (int i = 0; i < 4; ++i)
        view.addRow(std::make_shared<ColourRow>(100, i % 2 ? Qt::green : Qt::red));
    // Printable 260 x 220; a table 520 wide prints at half size: 440 points a page.
    const std::vector<QImage> pages = paint(520, QSizeF(300, 300), QString());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].pixel(275, 45), QColor(Qt::red).rgb());
    EXPECT_EQ(pages[0].pixel(30, 40 + 175), QColor(Qt::green).rgb());
}

// The PDF form of Qt's printer writes a file of one page per page of the list.
TEST_F(PrintedPagesPaint, PdfFileIsWritten)
{
    QTemporaryDir dir;
    view.addRow(std::make_shared<ColourRow>(1500, Qt::red));
    QPrinter printer(QPrinter::HighResolution);
    const QString path = dir.filePath(QStringLiteral("a.pdf"));
    setupPdfPrinter(printer, path, 0);
    EXPECT_EQ(printer.resolution(), 300);
    ASSERT_TRUE(printMessageTable(printer, view, 595, QStringLiteral("Anna")));
    ASSERT_TRUE(QFileInfo::exists(path));
    // A4 shows 761.89 * 595 / 555 points of a 595-wide table a page: 1500 points take 2.
    EXPECT_EQ(kit::pdfPageCount(path), 2);

    QPrinter unwritable(QPrinter::HighResolution);
    setupPdfPrinter(unwritable, dir.filePath(QStringLiteral("no/such/folder/a.pdf")), 300);
    EXPECT_FALSE(printMessageTable(unwritable, view, 595, QStringLiteral("Anna")));
}

// A PDF file is written at the job's printer resolution, 300 dots per inch without one.
TEST(PrintedPages, PdfResolutionIsTheJobsOr300)
{
    commonController& settings = commonController::sharedInstance();
    const struct {
        QString stored;
        int dpi;
    } cases[] = {{"{600, 600}", 600}, {"{1200, 600}", 1200}, {"", 300}, {"{0, 0}", 300}, {"300x300", 300}};
    for (const auto& c : cases) {
        settings.setVar("CURRENT_RESOLUTION", c.stored);
        QPrinter printer(QPrinter::HighResolution);
        setupPdfPrinter(printer, QStringLiteral("/tmp/unused.pdf"), 0);
        EXPECT_EQ(printer.resolution(), c.dpi) << c.stored.toStdString();
    }
    settings.setVar("CURRENT_RESOLUTION", QString());
    if (QPrinterInfo::defaultPrinter().isNull()) {
        EXPECT_EQ(currentPrinterResolution(), 300);
    }
}

// A PDF job prints on its worker: the logo box is read on the main thread meanwhile.
TEST_F(PrintedPagesPaint, PdfIsPrintedOnAWorkerThread)
{
    QTemporaryDir dir;
    host.logo = true;
    view.addRow(std::make_shared<ColourRow>(300, Qt::red));
    const QString path = dir.filePath(QStringLiteral("worker.pdf"));
    std::atomic<int> result{-1};
    dispatchGlobalAsync([&] {
        QPrinter printer(QPrinter::HighResolution);
        setupPdfPrinter(printer, path, 300);
        result = printMessageTable(printer, view, 595, QStringLiteral("Trip")) ? 1 : 0;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return result.load() >= 0; }));
    waitForGlobalQueue();
    EXPECT_EQ(result.load(), 1);
    EXPECT_GT(QFileInfo(path).size(), 1000);
}

} // namespace
} // namespace velmor
