/*
 * Builds, measures and paints a row that shows one text or a small grid of blocks in a box centred
 * across the view. A SetupTheme builder fills either the text or the grid and may choose a
 * background, which is a resource picture or a pair of keys into the view's bubble cache.
 * CalcPanelSize then adds the in-bubble margins to the content and stores the box size, so builder
 * and margins have to come before it. Height, hit test and painting read that stored size. A text
 * that is set takes precedence over the grid.
 */
#include "ui/cells/message_cell_info.h"

#include "model/common_controller.h"
#include "ui/cells/cell_context.h"

#include <QPainter>

#include <cmath>

namespace velmor {

namespace {

QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

// The drawn bubble of every info box: 28 x 28 points, corner radius 6.
const QSizeF kInfoBubbleSize(28, 28);
constexpr double kInfoBubbleRadius = 6;

} // namespace

SSMessageCellInfo::SSMessageCellInfo(CellContext& view) : view_(view)
{
    canEdit_ = true;
}

void SSMessageCellInfo::setMarginDefault()
{
    marginLeft_ = 0;
    marginRight_ = 0;
    if (!forOutput()) {
        marginTop_ = 6;
        marginBottom_ = 6;
        inLeft_ = 13;
        inRight_ = 8;
        inTop_ = 8;
        inBottom_ = 9;
        return;
    }
    // Output text is larger than screen text, so each margin grows by half of what the font offset
    // exceeds 2, and the fraction is cut off. An offset of 2 gives the screen values; an offset of
    // 5 adds 1.5, so 6 becomes 7 and 13 becomes 14.
    const double half = (view_.printFontSizeOffset() - 2) / 2;
    auto m = [&](double base) { return qint64(std::trunc(base + half)); };
    marginTop_ = m(6);
    marginBottom_ = m(6);
    inLeft_ = m(13);
    inRight_ = m(8);
    inTop_ = m(8);
    inBottom_ = m(9);
}

// The rectangle is a carrier for four numbers, not a geometry: QRectF(1, 2, 3, 4) sets left 1,
// right 2, top 3 and bottom 4. Fractions are cut toward zero, so 6.9 becomes 6.
void SSMessageCellInfo::setMargin(const QRectF& r)
{
    marginLeft_ = qint64(std::trunc(r.x()));
    marginRight_ = qint64(std::trunc(r.y()));
    marginTop_ = qint64(std::trunc(r.width()));
    marginBottom_ = qint64(std::trunc(r.height()));
}

void SSMessageCellInfo::setMarginInBubble(const QRectF& r)
{
    inLeft_ = qint64(std::trunc(r.x()));
    inRight_ = qint64(std::trunc(r.y()));
    inTop_ = qint64(std::trunc(r.width()));
    inBottom_ = qint64(std::trunc(r.height()));
}

// Rows and columns have to be numbered from 1 without gaps, since measuring and drawing count from
// 1 up to the map's size. With rows 1 and 3 filled the size is 2, so row 3 would not be reached.
void SSMessageCellInfo::addCell(const DisplayContentCell& block, int row, int column)
{
    cells_[row][column] = block;
}

void SSMessageCellInfo::setTextInfo(const QString& text, const TextStyle& style)
{
    textInfo_ = text;
    textInfoStyle_ = style;
}

QString SSMessageCellInfo::stringValue() const
{
    if (textInfo_)
        return *textInfo_;
    QString joined;
    // The maps iterate by ascending key, so texts join in row and column order, with nothing put
    // between them. Icon blocks are passed over because their text is a resource name.
    for (const auto& row : cells_)
        for (const DisplayContentCell& block : row)
            if (block.cellType() == DisplayContentCell::Text)
                joined += block.text();
    return joined;
}

void SSMessageCellInfo::SetupTheme_iOSSMS_Date(const QString&, QSizeF, const QString& value1, const QString& value2)
{
    const double offset = view_.printFontSizeOffset();
    DisplayContentCell day;
    day.setText(value1, {cellfonts::boldSystemFont(12 + offset), cellfonts::grey()});
    DisplayContentCell time;
    time.setText(value2, {cellfonts::systemFont(12 + offset), cellfonts::grey()});
    addCell(day, 1, 1);
    addCell(time, 1, 2);
}

void SSMessageCellInfo::SetupTheme_iOSSMS_Notification(const QString&, QSizeF, const QString& value, bool isBold)
{
    const double size = 12 + view_.printFontSizeOffset();
    setTextInfo(value, {isBold ? cellfonts::boldSystemFont(size) : cellfonts::systemFont(size), cellfonts::grey()});
}

void SSMessageCellInfo::SetupTheme_iOSWhatsApp_Date(const QString& theme, QSizeF resolution, const QString& value)
{
    const QFont font = cellfonts::systemFont(10 + view_.printFontSizeOffset());
    if (theme == QLatin1String("1")) {
        setTextInfo(value, {font, rgb(117, 117, 117)});
        resourceName_ = QStringLiteral("whatsapppurple");
        return;
    }
    setTextInfo(value, {font, rgb(78, 73, 73)});
    const QColor box = rgb(244, 240, 234);
    SetupTheme_BubbleConfig(resolution, box, box, box, box, kInfoBubbleSize, kInfoBubbleRadius);
}

// Theme 1 shows each kind as plain text over a yellow or blue picture, calls included. The other
// themes choose by message type first and then by event type, and only there do events 1 and 4 of
// type 10 become an icon with underlined text.
void SSMessageCellInfo::SetupTheme_iOSWhatsApp_Notification(const QString& theme, QSizeF resolution,
                                                            qint64 messageType, qint64 groupEventType,
                                                            const QString& value)
{
    const QFont font = cellfonts::systemFont(10 + view_.printFontSizeOffset());
    const bool yellow = messageType == 10 && (groupEventType == 2 || groupEventType == 3 || groupEventType == 26 ||
                                              groupEventType == 56);
    if (theme == QLatin1String("1")) {
        setTextInfo(value, {font, Qt::black});
        resourceName_ = yellow ? QStringLiteral("whatsappyellow") : QStringLiteral("whatsappblue");
        return;
    }
    const QColor blueBox = rgb(245, 245, 245);
    const QColor yellowBox = rgb(253, 244, 192);
    if (messageType == 6) {
        setTextInfo(value, {font, rgb(1, 1, 1)});
        SetupTheme_BubbleConfig(resolution, blueBox, blueBox, blueBox, blueBox, kInfoBubbleSize, kInfoBubbleRadius);
    } else if (messageType == 10 && (groupEventType == 1 || groupEventType == 4)) {
        if (groupEventType == 1)
            SetupTheme_iOSWhatsApp_Notification_MissedVoiceCall(value, resolution, rgb(0, 123, 252));
        else
            SetupTheme_iOSWhatsApp_Notification_MissedVideoCall(value, resolution, rgb(0, 123, 252));
        SetupTheme_BubbleConfig(resolution, blueBox, blueBox, blueBox, blueBox, kInfoBubbleSize, kInfoBubbleRadius);
    } else if (yellow) {
        TextStyle style{font, rgb(28, 28, 30)};
        if (groupEventType == 3)
            style.alignment = Qt::AlignHCenter;
        setTextInfo(value, style);
        SetupTheme_BubbleConfig(resolution, yellowBox, yellowBox, yellowBox, yellowBox, kInfoBubbleSize,
                                kInfoBubbleRadius);
    } else {
        // The WhatsApp generator asks for no other kind; such a row shows its text plainly.
        setTextInfo(value, {font, Qt::black});
    }
}

// Fills the grid and leaves the text unset, which sends CalcPanelSize and drawWithFrame down their
// grid branch. For the icon block the text is the name of the resource, and its size is given by
// hand.
void SSMessageCellInfo::missedCall(const QString& icon, const QString& value, const QColor& textColor)
{
    DisplayContentCell picture;
    picture.setCellType(DisplayContentCell::SvgIcon);
    picture.setText(icon);
    picture.setCellSize(QSizeF(12, 12));
    DisplayContentCell text;
    TextStyle style{cellfonts::systemFont(10 + view_.printFontSizeOffset()), textColor};
    style.underline = true;
    text.setText(value, style);
    addCell(picture, 1, 1);
    addCell(text, 1, 2);
}

void SSMessageCellInfo::SetupTheme_iOSWhatsApp_Notification_MissedVoiceCall(const QString& value, QSizeF,
                                                                            const QColor& textColor)
{
    missedCall(QStringLiteral("telephone-inbound-fill-missed"), value, textColor);
}

void SSMessageCellInfo::SetupTheme_iOSWhatsApp_Notification_MissedVideoCall(const QString& value, QSizeF,
                                                                            const QColor& textColor)
{
    missedCall(QStringLiteral("camera-video-fill-in-missed"), value, textColor);
}

// Asks the view for one key per look, without a tail side and without a message, and keeps only
// the keys. PaintOnCanvas_Bubble_New hands them back to the view when it paints.
void SSMessageCellInfo::SetupTheme_BubbleConfig(QSizeF resolution, const QColor& bubbleColor,
                                                const QColor& borderColor, const QColor& bubbleColorP,
                                                const QColor& borderColorP, QSizeF bubbleSize, double cornerRadius)
{
    const QColor white = CellContext::getWhiteColor();
    bubbleConfigKey_ = view_.useBubblesConfig(bubbleColor, borderColor, white, 0, false, nullptr, resolution,
                                              bubbleSize, cornerRadius);
    bubbleConfigKeyP_ = view_.useBubblesConfig(bubbleColorP, borderColorP, white, 0, false, nullptr, resolution,
                                               bubbleSize, cornerRadius);
}

void SSMessageCellInfo::CalcPanelSize()
{
    if (textInfo_) {
        // Texts wrap at 260 points. A text measured as 100.4 x 14.6 with margins 13, 8, 8 and 9
        // gives a box of 121 x 32. A height that rounds to 0 leaves the earlier size untouched.
        const QSizeF size = textMeasurer().measure(*textInfo_, textInfoStyle_, 260);
        const double h = std::round(size.height());
        if (h == 0)
            return;
        mainBubbleSize_ = QSizeF(std::round(size.width()) + double(inLeft_ + inRight_), h + double(inTop_ + inBottom_));
        return;
    }
    // A row without text and without a grid keeps its size.
    if (cells_.isEmpty())
        return;
    double width = mainBubbleSize_.width();
    double height = mainBubbleSize_.height();
    const int rows = int(cells_.size());
    for (int r = 1; r <= rows; ++r) {
        auto row = cells_.find(r);
        if (row == cells_.end())
            continue;
        double rowWidth = 0;
        double rowHeight = 0;
        const int columns = int(row->size());
        for (int c = 1; c <= columns; ++c) {
            auto block = row->find(c);
            if (block == row->end())
                continue;
            // The size is stored in the map's own block, reached through the non-const find,
            // because drawWithFrame later advances by these sizes and does not measure again. An
            // icon of 12 x 12 next to a text of 90 x 13 makes a row of 102 x 13.
            block->calcCellSize();
            rowWidth += block->cellSize().width();
            rowHeight = qMax(rowHeight, block->cellSize().height());
        }
        width = qMax(width, rowWidth);
        height += rowHeight;
    }
    mainBubbleSize_ = QSizeF(width + double(inLeft_ + inRight_), height + double(inTop_ + inBottom_));
}

double SSMessageCellInfo::getHeight()
{
    return double(marginTop_) + mainBubbleSize_.height() + double(marginBottom_);
}

void SSMessageCellInfo::drawWithFrame(QPainter& painter, const QRectF& frame)
{
    const double w = mainBubbleSize_.width();
    const double h = mainBubbleSize_.height();
    // Centred in the view (the row's own left edge is not added); the bottom margin above
    // the box, as rows have always been placed.
    const QRectF box(std::round((frame.width() - w) / 2), frame.y() + double(marginBottom_), w, h);
    PaintOnCanvas_Bubble(painter, box);
    if (textInfo_) {
        // Taking off the same margins that CalcPanelSize added gives the text back the rounded
        // size it was measured with.
        textMeasurer().draw(painter, *textInfo_, textInfoStyle_,
                            QRectF(box.x() + double(inLeft_), box.y() + double(inTop_),
                                   w - double(inLeft_ + inRight_), h - double(inTop_ + inBottom_)));
        return;
    }
    double y = box.y() + double(inTop_);
    const int rows = int(cells_.size());
    for (int r = 1; r <= rows; ++r) {
        auto row = cells_.constFind(r);
        if (row == cells_.constEnd())
            continue;
        double x = box.x() + double(inLeft_);
        double rowHeight = 0;
        const int columns = int(row->size());
        for (int c = 1; c <= columns; ++c) {
            auto block = row->constFind(c);
            if (block == row->constEnd())
                continue;
            block->drawCell(painter, QPointF(x, y));
            x += block->cellSize().width();
            rowHeight = qMax(rowHeight, block->cellSize().height());
        }
        y += rowHeight;
    }
}

void SSMessageCellInfo::PaintOnCanvas_Bubble(QPainter& painter, const QRectF& box)
{
    // The drawn bubble has priority. The picture is used only when there is no key or the view
    // reports that it drew nothing, and a row with neither shows its bare content.
    if (PaintOnCanvas_Bubble_New(painter, box))
        return;
    if (resourceName_.isEmpty())
        return;
    const QImage picture =
        commonController::sharedInstance().getResourceByName(resourceName_, QStringLiteral("png"));
    if (picture.isNull())
        return;
    // The rectangles are in the picture's upward units, so they address the picture
    // mirrored top to bottom directly. The pressed look is the band at the origin; the
    // normal look the band above it.
    const QImage shown = picture.mirrored(false, true);
    const double band = pressed_ ? 0 : std::round(picture.height() * 0.25);
    // This is a copy, so moving the rectangles to the band does not disturb the view's own set.
    // With a picture 100 pixels high the normal look is read from 25 upwards in the mirrored
    // picture.
    NineRects s = view_.rectMessageCellInfo();
    for (QRectF& r : s)
        r.translate(0, band);
    drawNineParts(painter, shown, s, box);
}

bool SSMessageCellInfo::PaintOnCanvas_Bubble_New(QPainter& painter, const QRectF& box)
{
    if (bubbleConfigKey_.isEmpty())
        return false;
    const QString& key = pressed_ && !bubbleConfigKeyP_.isEmpty() ? bubbleConfigKeyP_ : bubbleConfigKey_;
    return view_.drawBubbleConfig(painter, key, box);
}

// Tests the horizontal extent only, with both edges included, and repeats the centring of
// drawWithFrame. In a view 400 wide a box of 121 starts at 139.5, rounded to 140, and is hit from
// 140 to 261. Without a control view the width counts as 0.
bool SSMessageCellInfo::mouseInBubble(QPointF point)
{
    const double b = controlView_ ? controlView_->boundsWidth() : 0;
    const double w = mainBubbleSize_.width();
    const double left = std::round((b - w) / 2);
    return left <= point.x() && point.x() <= left + w;
}

} // namespace velmor
