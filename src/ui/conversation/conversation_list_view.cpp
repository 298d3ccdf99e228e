/*
 * Paints the conversations as rows of equal height and turns clicks and keys into requests to open
 * one. Filling the list makes cells that hold a row number and a record key, and a cell fetches
 * its record from the store whenever it needs it. Painting lays a row out the first time it comes
 * into view, noting that in laidOut_, and then draws it from the frames and texts kept in the
 * cell. Changes of theme, size or delete mode clear laidOut_, so rows are laid out afresh. Mouse
 * and arrow keys share one pressed cell, and releasing the mouse or hitting Enter on it emits
 * openConversation.
 */
#include "ui/conversation/conversation_list_view.h"

#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "platform/dates.h"
#include "ui/cells/text_measurer.h"
#include "ui/shell/focus_mark.h"
#include "ui/shell/shown_state.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

const QString kThemeSMS = QStringLiteral("CONST_CURRENTTHEME_IOSSMS");
const QString kAddressNormal = QStringLiteral("NSColor_SMSINDEXADDRESS_NORMAL");
const QString kAddressClicked = QStringLiteral("NSColor_SMSINDEXADDRESS_CLICKED");
const QString kDateNormal = QStringLiteral("NSColor_SMSINDEXDATE_NORMAL");
const QString kDateClicked = QStringLiteral("NSColor_SMSINDEXDATE_CLICKED");
const QString kTextNormal = QStringLiteral("NSColor_SMSINDEXTEXT_NORMAL");
const QString kTextClicked = QStringLiteral("NSColor_SMSINDEXTEXT_CLICKED");

// Pictures of the list are built at twice their size in points, for sharp screens.
constexpr double kPictureScale = 2;

commonController& settings() { return commonController::sharedInstance(); }

QString smsTheme() { return settings().getVar(kThemeSMS, QStringLiteral("2")).toString(); }

QColor colourSetting(const QString& key, const QColor& fallback)
{
    // A missing setting, or one that holds no colour, converts to an invalid QColor, which is what
    // selects the fallback.
    const QColor c = settings().getVar(key, QVariant()).value<QColor>();
    return c.isValid() ? c : fallback;
}

QColor grey() { return QColor::fromRgbF(0.5, 0.5, 0.5); }
QColor blue() { return QColor::fromRgbF(0.17647, 0.46274, 0.85098); }

// The control-content font of the list's date and preview.
QFont controlContentFont(double size) { return cellfonts::systemFont(size); }

// The initials centred on a square picture of side points (in the picture's points).
void drawInitials(QImage& picture, const QString& initials, double side, double fontSize)
{
    if (initials.isEmpty())
        return;
    QPainter p(&picture);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    // The size is in points of the picture (72 to the inch, as everything the list lays
    // out); the picture's own resolution would make them a third larger than the circle.
    QFont font = cellfonts::boldSystemFont(fontSize);
    // At 96 dots per inch a size of 20 becomes 20 * 72 / 96 = 15, which the picture's resolution
    // brings back to 20 of its units. The lower bound of 1 keeps a picture without a resolution
    // from dividing by zero.
    font.setPointSizeF(fontSize * 72.0 / std::max(1, picture.logicalDpiY()));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, initials);
}

// One clock shared by every list. It is empty until setClock gives a function, and while it is
// empty now() reads the system time.
std::function<double()>& clock()
{
    static std::function<double()> now;
    return now;
}

} // namespace

// ---- SSMessageIndexCell

SSMessageIndexCell::SSMessageIndexCell(SSMessageIndexView& list) : list_(list) {}

// Looked up afresh on each call under the source and list the window shows now, not under source_.
// When the window has moved to another list, or the key has left it, the answer is nullptr and the
// cell lays out and draws nothing, so callers must check it.
TMessageIndexRecordPtr SSMessageIndexCell::record() const
{
    const WindowState shown = shownWindowState();
    const MessageIndexDictionary* list = storeAccess().GetMessageIndexList(shown.shownSource, shown.shownList);
    if (!list)
        return nullptr;
    return list->value(key_);
}

QString SSMessageIndexCell::GetIndexAddress() const
{
    const TMessageIndexRecordPtr r = record();
    if (!r)
        return {};
    return r->listName();
}

QString SSMessageIndexCell::GetIndexText() const
{
    const TMessageIndexRecordPtr r = record();
    return r ? r->GetDisplayText() : QString();
}

qint64 SSMessageIndexCell::GetIndexUnixTime() const
{
    const TMessageIndexRecordPtr r = record();
    return r ? qint64(r->GetUnixTime()) : 0;
}

QString SSMessageIndexCell::dateText() const
{
    const qint64 time = GetIndexUnixTime();
    // A time of zero, which is also the answer for a missing record, or one below it shows no
    // date.
    if (time <= 0)
        return {};
    // "cccc" is the pattern for the full weekday name, so a conversation of the current week shows
    // its day and an older one its date.
    const bool thisWeek = dates::sameYearAndWeek(double(time), SSMessageIndexView::now());
    return dates::format(double(time), thisWeek ? QStringLiteral("cccc") : QStringLiteral("MMM d, yyyy"));
}

// Messenger rows end in the WhatsApp layout too. A source without a case keeps whatever frames and
// texts the cell had.
void SSMessageIndexCell::calcDrawInfo()
{
    switch (source_) {
    case MessageSourceiOSSMS: calcSizeiOSSMS(); break;
    case MessageSourceiOSWhatsApp:
    case MessageSourceiOSWABusiness: calcSizeWhatsAppWABusiness(); break;
    case MessageSourceMessenger: calcSizeMessenger(); break;
    default: break;
    }
}

QImage SSMessageIndexCell::roundContactPicture(const QImage& picture, const QString& initials, double side,
                                               double fontSize)
{
    const quint64 allCorners =
        RoundedCornerUpperLeft | RoundedCornerLowerLeft | RoundedCornerUpperRight | RoundedCornerLowerRight;
    // For a side of 50 points this makes 100 pixels with a corner radius of 25 * 2 = 50, which is
    // a full circle.
    const double px = side * kPictureScale;
    QImage round = roundCornerImage(picture, allCorners, true, false, px, px, std::floor(side / 2) * kPictureScale);
    if (round.isNull())
        return {};
    // Set before the initials are drawn: from here on 100 pixels count as 50 points, and
    // drawInitials centres its text in a square of side points.
    round.setDevicePixelRatio(kPictureScale);
    drawInitials(round, initials, side, fontSize);
    return round;
}

// Draws up to four participants as circles on the stock group picture; an empty answer makes the
// caller use a stock picture instead. With W = 100 and two participants, the first circle has d =
// 53, x = 10 and y = 10, so its top is at 100 - 10 - 53 = 37; the second has d = 30 and both
// offsets 55, so its top is at 15.
QImage SSMessageIndexCell::groupComposite(const TMessageIndexRecord& conversation)
{
    const QImage base = settings().getResourceByKey(QStringLiteral("png-smscontact3.2x"));
    if (base.isNull())
        return {};
    // The places and the initials' sizes are in the units of a "2x" picture: its pixels,
    // twice as many as its points. Taken in points, initials of 18 would fill a circle 27
    // points wide edge to edge and run into the next participant's.
    const double W = std::trunc(base.deviceIndependentSize().width() * kPictureScale);
    QImage composite = base.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                           .scaled(int(W), int(W), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // One unit is one pixel while the circles are placed, since the places are fractions of W in
    // pixels. The ratio goes back to 2 once painting has ended.
    composite.setDevicePixelRatio(1);

    struct Place {
        double d, x, y, f;
    };
    const auto& accounts = conversation.MessageAccountRecordDictionary();
    const qsizetype q = accounts.size();
    std::vector<Place> places;
    // Without participants there is still one place, but the loop below has nothing to draw and
    // the plain base picture is the result.
    if (q <= 1)
        places = {{1, 0, 0, 22}};
    else if (q == 2)
        places = {{0.53, 0.1, 0.1, 18}, {0.3, 0.55, 0.55, 14}};
    else if (q == 3)
        places = {{0.47, 0.12, 0.12, 18}, {0.36, 0.52, 0.45, 14}, {0.29, 0.2, 0.6, 12}};
    else
        places = {{0.47, 0.12, 0.12, 18}, {0.36, 0.52, 0.45, 14}, {0.29, 0.2, 0.6, 12}, {0.22, 0.62, 0.19, 11}};

    QPainter p(&composite);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    size_t i = 0;
    // Participants beyond the fourth are left out, because the places run out first.
    for (auto it = accounts.cbegin(); it != accounts.cend() && i < places.size(); ++it, ++i) {
        const Place& place = places[i];
        const double d = std::round(place.d * W);
        const double x = std::round(place.x * W);
        const double y = std::round(place.y * W);
        QString initials;
        QImage picture;
        if (const TMessagePersonRecordPtr person = it.value() ? it.value()->ABPersonRecord() : nullptr)
            picture = person->getIcon(0, &initials);
        // d is passed as a side in points, so the circle has 2 * d pixels and is scaled down
        // smoothly into its d x d place. The initials' size shrinks with it.
        const QImage small = roundContactPicture(picture, initials, d, place.f);
        // The place is used up all the same: the next participant moves on to the next place and
        // this one stays empty.
        if (small.isNull())
            continue;
        // The places are measured upwards from the picture's lower edge.
        p.drawImage(QRectF(x, W - y - d, d, d), small);
    }
    p.end();
    composite.setDevicePixelRatio(kPictureScale);
    return composite;
}

void SSMessageIndexCell::calcSizeiOSSMS()
{
    const TMessageIndexRecordPtr r = record();
    if (!r)
        return;
    const QRectF row = list_.cellFrameAtRow(tag_);
    const double y = row.y(), w = row.width(), h = row.height();
    const QString theme = smsTheme();
    arrowFrame_.moveTopLeft(QPointF(w - 38, y + 20));

    // Cleared first, because an icon that is still null further down is the sign that a stock
    // picture is needed.
    icon_ = QImage();
    if (r->IndexType() == ConversationIndexGroup && theme == QLatin1String("2")) {
        icon_ = groupComposite(*r);
    } else if (r->IndexType() != ConversationIndexGroup) {
        const auto& accounts = r->MessageAccountRecordDictionary();
        if (!accounts.isEmpty()) {
            const TMessageAccountRecordPtr first = accounts.first();
            // Only the first account's person is asked for a picture. An account that is null or
            // has no person leaves the icon null.
            if (const TMessagePersonRecordPtr person = first ? first->ABPersonRecord() : nullptr) {
                QString initials;
                icon_ = roundContactPicture(person->getIcon(0, &initials), initials, 50, 20);
            }
        }
    }
    // The stock picture's key is written into the record as well. An index type that is neither
    // group nor one-to-one keeps the key its record already had.
    if (icon_.isNull()) {
        const int version = settings().getVar(QStringLiteral("CONST_CURRENTIOSVERSION"), 0).toInt();
        if (r->IndexType() == ConversationIndexGroup)
            r->setIconResourceKey(theme == QLatin1String("2") ? QStringLiteral("png-smscontact3.2x")
                                                              : QStringLiteral("png-GROUPMSG"));
        else if (r->IndexType() == ConversationIndexOneToOne)
            r->setIconResourceKey(theme == QLatin1String("2") && version >= 15 ? QStringLiteral("png-smscontact1.2x")
                                                                              : QStringLiteral("png-whatsappcontact2x"));
        icon_ = settings().getResourceByKey(r->IconResourceKey());
    }

    if (theme == QLatin1String("2")) {
        // For a row 300 wide and 60 high the icon box is 52 x 52, the preview runs from x 60 to
        // 252, the name from 60 to 152 and the date from 152 to 252. The 48 points left on the
        // right hold the arrow.
        iconRect_ = QRectF(4, y + 3, h - 8, h - 8);
        textFrame_ = QRectF(h, y + 22, w - 48 - h, h - 30);
        addressFrame_ = QRectF(h, y, w - h - 148, 22);
        dateFrame_ = QRectF(w - 148, y, 100, 22);
    } else {
        // In the other looks a missing icon gives s = 0, so the name moves left to x 8, into the
        // icon's place.
        const double s = icon_.isNull() ? 0 : 20;
        iconRect_ = QRectF(4, y + 3, s, s - 5);
        textFrame_ = QRectF(8, y + 22, w - 56, h - 30);
        addressFrame_ = QRectF(8 + s, y, w - 156 - s, 22);
        dateFrame_ = QRectF(w - 148 - s, y, 100, 22);
    }
    layoutTexts(y + h);
}

// Lays out WhatsApp, WhatsApp Business and Messenger rows. s is where the texts start, less 4, and
// o is what stays free on the right. The name's right edge, (s + 4) + (w - s - 100 - o), is the
// date's left edge, w - 96 - o, whatever s and o are. For w = 300 in a normal row (s = 57, o = 56)
// the name spans 61 to 148 and the date 148 to 248.
void SSMessageIndexCell::calcSizeWhatsAppWABusiness()
{
    const TMessageIndexRecordPtr r = record();
    if (!r)
        return;
    const QRectF row = list_.cellFrameAtRow(tag_);
    const double y = row.y(), w = row.width(), h = row.height();
    double s = 0, o = 0;
    // Delete mode moves the texts to x 72 and gives them part of the arrow's room, as no arrow is
    // drawn then. The icon is not loaded again: the cell keeps the one it has, and a null one gets
    // the stock picture below.
    if (list_.showdeletebubble()) {
        s = 68;
        o = 20;
    } else {
        icon_ = QImage();
        if (!r->IconFileName().isEmpty()) {
            const QImage file(r->IconFileName());
            icon_ = roundContactPicture(file, QString(), 50, 20);
        } else if (!r->IconResourceKey().isEmpty()) {
            icon_ = settings().getResourceByKey(r->IconResourceKey());
        }
        s = r->IndexType() == ConversationIndexWhatsAppBroadcast ? 4 : 57;
        o = 56;
        arrowFrame_.moveTopLeft(QPointF(w - 38, y + 20));
    }
    if (icon_.isNull()) {
        // Messenger shares this layout, so source_ is what tells its group picture from
        // WhatsApp's.
        const bool messenger = source_ == MessageSourceMessenger;
        if (r->IndexType() == ConversationIndexGroup)
            r->setIconResourceKey(messenger ? QStringLiteral("png-whatsappgroup2x") : QStringLiteral("png-smscontact3.2x"));
        else if (r->IndexType() == ConversationIndexOneToOne)
            r->setIconResourceKey(QStringLiteral("png-whatsappcontact2x"));
        icon_ = settings().getResourceByKey(r->IconResourceKey());
    }
    textFrame_ = QRectF(s + 4, y + 22, w - o - s, h - 27);
    addressFrame_ = QRectF(s + 4, y, w - s - 100 - o, 22);
    dateFrame_ = QRectF(w - 96 - o, y, 100, 22);
    iconRect_ = QRectF(4, y + 3, 49, 49);
    layoutTexts(y + h);
}

namespace {
TextStyle nameStyle() { return {cellfonts::boldSystemFont(13), Qt::black, false, Qt::AlignLeft}; }
TextStyle dateStyle() { return {controlContentFont(12), Qt::black, false, Qt::AlignLeft}; }
TextStyle previewStyle() { return {controlContentFont(12), Qt::black, false, Qt::AlignLeft}; }

// A name or preview shown on lines of its own: line breaks of the message become spaces
// in a name; a preview keeps them.
QString oneLine(QString text)
{
    // The four break characters are replaced one for one, so "\r\n" becomes two spaces. A break
    // left in a name would start a second line, and the name's box is one line high.
    for (QChar breakChar : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(breakChar, QLatin1Char(' '));
    return text;
}
} // namespace

// Measures date, name and preview in that order, because each later box depends on the earlier
// ones, and stores the result for drawWithFrame. It reads addressFrame_, dateFrame_ and
// textFrame_, so the caller must set them first.
void SSMessageIndexCell::layoutTexts(double rowBottom)
{
    const TextMeasurer& m = textMeasurer();
    constexpr double kGap = 6;      // between the name and the date
    constexpr double kInset = 3;    // of the first line below the row's top, as the look has it
    constexpr double kBottom = 3;   // kept free above the row's lower edge
    TextBoxes t;

    // The date first: the name ends where it begins.
    t.date = dateText();
    if (!t.date.isEmpty()) {
        // A width of 1e6 is far beyond a row's, so the text is measured unwrapped. The box hangs
        // from the frame's right edge: a date 110 wide in a frame from 148 to 248 starts at 138,
        // and the name then has to end at 132.
        const QSizeF size = m.measure(t.date, dateStyle(), 1e6);
        t.dateBox = QRectF(dateFrame_.right() - size.width(), dateFrame_.y() + kInset, size.width(), size.height());
    }
    const QString name = oneLine(GetIndexAddress());
    const double nameRight =
        std::min(addressFrame_.right(), t.date.isEmpty() ? dateFrame_.right() : t.dateBox.left() - kGap);
    // In a very narrow row the name's end can fall left of its start; the width is then 0 rather
    // than negative.
    const double nameWidth = std::max(0.0, nameRight - addressFrame_.x());
    // "X" stands in for an empty name so that the height is still that of a real line. Used as the
    // height limit below, it keeps the name to one line.
    const double nameLine = m.measure(name.isEmpty() ? QStringLiteral("X") : name, nameStyle(), 1e6).height();
    t.name = elideToFit(m, name, nameStyle(), nameWidth, nameLine);
    const QSizeF nameSize = m.measure(t.name, nameStyle(), 1e6);
    t.nameBox = QRectF(addressFrame_.x(), addressFrame_.y() + kInset, nameSize.width(), nameSize.height());

    // The preview starts below the first line as its fonts measure it, never above the
    // look's own place for it, and keeps the lines that fit the row whole.
    const double firstLineBottom = std::max(t.nameBox.bottom(), t.dateBox.isNull() ? 0.0 : t.dateBox.bottom());
    const double top = std::max(textFrame_.y(), firstLineBottom + 1);
    // In a row 60 high that leaves 60 - 3 - 22 = 35 points, room for two lines of 15. When nothing
    // is left, the preview stays empty and is not drawn.
    const double height = rowBottom - kBottom - top;
    if (textFrame_.width() > 0 && height > 0) {
        t.preview = elideToFit(m, GetIndexText(), previewStyle(), textFrame_.width(), height);
        const QSizeF size = m.measure(t.preview, previewStyle(), textFrame_.width());
        if (!t.preview.isEmpty())
            t.previewBox = QRectF(textFrame_.x(), top, size.width(), size.height());
    }
    // Replaced as a whole, so no text or box of an earlier layout lingers when the new one has no
    // date or preview.
    texts_ = t;
}

void SSMessageIndexCell::calcSizeMessenger() { calcSizeWhatsAppWABusiness(); }

QRectF SSMessageIndexCell::iconDrawRect() const
{
    if (icon_.isNull() || iconRect_.isEmpty())
        return iconRect_;
    // A picture keeps its proportions inside its box (the picture look's group picture is
    // square, its box 20 x 15).
    QSizeF size = icon_.deviceIndependentSize();
    size.scale(iconRect_.size(), Qt::KeepAspectRatio);
    // The scaled picture is centred: a square one in the 20 x 15 box becomes 15 x 15, with 2.5
    // points free on either side.
    return QRectF(iconRect_.x() + (iconRect_.width() - size.width()) / 2,
                  iconRect_.y() + (iconRect_.height() - size.height()) / 2, size.width(), size.height());
}

void SSMessageIndexCell::drawWithFrame(QPainter& painter)
{
    if (!record())
        return;
    const QRectF row = list_.cellFrameAtRow(tag_);
    // Delete mode shows no pressed look, even on a cell that was pressed before the mode was
    // switched on.
    const bool pressed = !list_.showdeletebubble() && list_.MessageIndexCellPress() == this;
    const QColor nameColour = colourSetting(pressed ? kAddressClicked : kAddressNormal, Qt::black);
    const QColor dateColour = colourSetting(pressed ? kDateClicked : kDateNormal, grey());
    const QColor textColour = colourSetting(pressed ? kTextClicked : kTextNormal, grey());

    const QImage& back = pressed ? list_.indexBack2() : list_.indexBack1();
    if (!back.isNull())
        painter.drawImage(row, back);
    if (!icon_.isNull())
        painter.drawImage(iconDrawRect(), icon_);
    if (!list_.showdeletebubble()) {
        const QImage& arrow = pressed ? list_.indexArrow2() : list_.indexArrow1();
        if (!arrow.isNull()) {
            // The layout sets only the arrow's position; its size comes from the theme's picture
            // at the time of drawing.
            arrowFrame_.setSize(arrow.deviceIndependentSize());
            painter.drawImage(arrowFrame_, arrow);
        }
    }

    // The texts where the layout measured them, in the fonts it measured them with.
    const TextMeasurer& m = textMeasurer();
    const auto drawText = [&](const QString& text, TextStyle style, const QColor& colour, const QRectF& box) {
        if (text.isEmpty() || box.isEmpty())
            return;
        style.color = colour;
        // draw() wraps at the box's width, and a box exactly as wide as the measured text could
        // push its last word onto a new line through rounding. The extra point prevents that.
        m.draw(painter, text, style, QRectF(box.topLeft(), QSizeF(box.width() + 1, box.height())));
    };
    drawText(texts_.name, nameStyle(), nameColour, texts_.nameBox);
    drawText(texts_.date, dateStyle(), dateColour, texts_.dateBox);
    drawText(texts_.preview, previewStyle(), textColour, texts_.previewBox);
}

void SSMessageIndexCell::trackMouse(Qt::MouseButton button)
{
    if (button == Qt::LeftButton && !list_.showdeletebubble())
        list_.setMessageIndexCellPress(this);
}

// ---- SSMessageIndexView

SSMessageIndexView::SSMessageIndexView(double boundsWidth, QWidget* parent)
    : QWidget(parent), cellSize_(std::max(0.0, boundsWidth - 28), kRowHeight)
{
    // Qt does not clear the background of such a widget, so paintEvent must fill the whole exposed
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab and a click both give the list the focus, without which its key handling would get no
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    resize(int(boundsWidth), 0);
}

SSMessageIndexView::~SSMessageIndexView() = default;

void SSMessageIndexView::setClock(std::function<double()> now) { clock() = std::move(now); }

double SSMessageIndexView::now()
{
    if (clock())
        return clock()();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Writes the colours into the shared settings, where drawWithFrame reads them, so they apply to
// every list. The "_ios7" pictures and black pressed texts belong to the SMS source with theme "2"
// alone; other combinations get blue dates and white pressed texts.
void SSMessageIndexView::updateTheme()
{
    const MessageSourceType source = shownWindowState().shownSource;
    const bool ios7 = source == MessageSourceiOSSMS && smsTheme() == QLatin1String("2");
    const QString suffix = ios7 ? QStringLiteral("_ios7") : QString();
    settings().setVar(kAddressNormal, QColor(Qt::black));
    settings().setVar(kDateNormal, ios7 ? grey() : blue());
    settings().setVar(kTextNormal, grey());
    const QColor pressed = ios7 ? QColor(Qt::black) : QColor(Qt::white);
    settings().setVar(kAddressClicked, pressed);
    settings().setVar(kDateClicked, pressed);
    settings().setVar(kTextClicked, pressed);
    auto picture = [&](const char* base) {
        return settings().getResourceByName(QLatin1String(base) + suffix, QStringLiteral("bmp"));
    };
    back1_ = picture("indexback1");
    back2_ = picture("indexback2");
    arrow1_ = picture("indexarrow1");
    arrow2_ = picture("indexarrow2");
    // The SMS layout has other frames and icons per theme, so a repaint alone would keep the old
    // ones.
    laidOut_.clear();
    update();
}

void SSMessageIndexView::addIndexiOSSMS(const std::optional<MessageIndexSortList>& entries)
{
    // No value leaves the list as it is, while an empty list of entries empties it.
    if (entries)
        fill(MessageSourceiOSSMS, *entries);
}

void SSMessageIndexView::addIndexWhatsappWABusiness(quint64 source, const std::optional<MessageIndexSortList>& entries)
{
    if (entries)
        fill(source, *entries);
}

void SSMessageIndexView::addIndexMessenger(const std::optional<MessageIndexSortList>& entries)
{
    if (entries)
        fill(MessageSourceMessenger, *entries);
}

void SSMessageIndexView::fill(quint64 source, const MessageIndexSortList& entries)
{
    // Both point into cells_, so they are reset before the cells they may point to are destroyed.
    press_ = nullptr;
    select_ = nullptr;
    cells_.clear();
    cells_.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto cell = std::make_unique<SSMessageIndexCell>(*this);
        cell->setTag(int(i));
        cell->setMessageSource(source);
        cell->setMessageIndexRecordKey(entries[i].MessageIndexRecordKey);
        // The row's place is noted in the record. An entry without a record still gets its cell,
        // so the row numbers stay those of the entries.
        if (const TMessageIndexRecordPtr& record = entries[i].MessageIndexRecord) {
            record->setCellYPos(cellFrameAtRow(int(i)).y());
            record->setCellRowID1(i);
        }
        cells_.push_back(std::move(cell));
    }
    sizeToCells();
    // paintEvent notices only a changed number of rows. Without this, a refill with as many rows
    // as before would count as laid out and show no texts.
    laidOut_.clear();
    update();
}

void SSMessageIndexView::clear()
{
    press_ = nullptr;
    select_ = nullptr;
    while (!cells_.empty())
        cells_.pop_back();
    sizeToCells();
    update();
}

void SSMessageIndexView::setEditDone(bool deleteMode)
{
    deleteMode_ = deleteMode;
    laidOut_.clear();
    update();
}

// Unlike setEditDone it asks for no repaint, so the new layout appears with the next paint event.
void SSMessageIndexView::setShowdeletebubble(bool deleteMode)
{
    if (deleteMode_ != deleteMode) {
        deleteMode_ = deleteMode;
        laidOut_.clear();
    }
}

void SSMessageIndexView::setMessageIndexCellPress(SSMessageIndexCell* cell)
{
    if (press_ == cell)
        return;
    // The row that loses the press needs redrawing as much as the one that gains it. Either
    // pointer may be nullptr, which redrawRow passes over.
    redrawRow(press_);
    press_ = cell;
    redrawRow(press_);
}

void SSMessageIndexView::setMessageIndexCellSelect(SSMessageIndexCell* cell) { select_ = cell; }

SSMessageIndexCell* SSMessageIndexView::cellAtRow(int row) const
{
    // The range check lets callers pass the -1 of rowAtPoint straight in and get nullptr.
    return row >= 0 && row < numberOfRows() ? cells_[size_t(row)].get() : nullptr;
}

void SSMessageIndexView::setCellSize(QSizeF size)
{
    cellSize_ = size;
    laidOut_.clear();
    sizeToCells();
}

QRectF SSMessageIndexView::cellFrameAtRow(int row) const
{
    return QRectF(0, row * cellSize_.height(), cellSize_.width(), cellSize_.height());
}

int SSMessageIndexView::rowAtPoint(QPointF point) const
{
    // The right and lower edges are exclusive: in rows 60 high, y 59.9 is row 0 and y 60 is row 1.
    // Testing the height here also guards the division below.
    if (point.x() < 0 || point.x() >= cellSize_.width() || point.y() < 0 || cellSize_.height() <= 0)
        return -1;
    const int row = int(point.y() / cellSize_.height());
    return row < numberOfRows() ? row : -1;
}

void SSMessageIndexView::sizeToCells()
{
    // The height follows the number of rows, while the width only grows, so the list never becomes
    // narrower than it already is.
    resize(std::max(width(), int(std::ceil(cellSize_.width()))), int(std::ceil(numberOfRows() * cellSize_.height())));
}

// Lays out all rows at once instead of as they are painted, and marks them so that paintEvent does
// not repeat the work.
void SSMessageIndexView::layoutCells()
{
    for (const auto& cell : cells_)
        cell->calcDrawInfo();
    laidOut_.assign(cells_.size(), true);
}

void SSMessageIndexView::redrawRow(const SSMessageIndexCell* cell)
{
    // Rounded outwards to whole pixels, so that rows with fractional edges are covered completely.
    if (cell)
        update(cellFrameAtRow(cell->tag()).toAlignedRect());
}

QAbstractScrollArea* SSMessageIndexView::scrollArea() const
{
    // Inside a scroll area the direct parent is the viewport, so the search goes on upwards. It
    // finds nothing when the list stands alone, and callers must expect that.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            return area;
    return nullptr;
}

void SSMessageIndexView::paintEvent(QPaintEvent* event)
{
    if (laidOut_.size() != cells_.size())
        laidOut_.assign(cells_.size(), false);
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF dirty = event->rect();
    const int first = std::max(0, int(dirty.top() / kRowHeight));
    for (int row = first; row < numberOfRows(); ++row) {
        const QRectF frame = cellFrameAtRow(row);
        if (frame.top() > dirty.bottom())
            break;
        // Only rows that come into view are laid out, so a long list does not load the pictures of
        // rows nobody has scrolled to.
        if (!laidOut_[size_t(row)]) {
            cells_[size_t(row)]->calcDrawInfo();
            laidOut_[size_t(row)] = true;
        }
        painter.save();
        cells_[size_t(row)]->drawWithFrame(painter);
        painter.restore();
    }
    // The mark goes round the visible part, since the widget is as tall as all its rows together.
    if (hasFocus())
        drawFocusMark(painter, visibleRegion().boundingRect(), palette());
}

void SSMessageIndexView::keyPressEvent(QKeyEvent* event)
{
    // A page is one row less than fits, so one row stays in sight: five visible rows give a step
    // of 4. It is at least 1, so a very low window still moves.
    const int page = std::max(1, int((scrollArea() ? scrollArea()->viewport()->height() : height()) / kRowHeight) - 1);
    switch (event->key()) {
    case Qt::Key_Up: moveKeyboardRow(-1); return;
    case Qt::Key_Down: moveKeyboardRow(1); return;
    case Qt::Key_PageUp: moveKeyboardRow(-page); return;
    case Qt::Key_PageDown: moveKeyboardRow(page); return;
    // Home and End press the first or the last row and show the list's start or end.
    case Qt::Key_Home:
        // A step as long as the list reaches its end from anywhere, because moveKeyboardRow limits
        // the row to the valid range.
        moveKeyboardRow(-numberOfRows());
        if (QAbstractScrollArea* area = scrollArea())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
        return;
    case Qt::Key_End:
        moveKeyboardRow(numberOfRows());
        if (QAbstractScrollArea* area = scrollArea())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (press_ && !press_->MessageIndexRecordKey().isEmpty())
            Q_EMIT openConversation(press_->tag(), press_->MessageIndexRecordKey());
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void SSMessageIndexView::moveKeyboardRow(int step)
{
    if (deleteMode_ || cells_.empty())
        return;
    const SSMessageIndexCell* from = press_ ? press_ : select_;
    // With no row to start from, counting begins just outside the list: Down gives -1 + 1 = 0, the
    // first row, and Up gives the last one.
    const int current = from ? int(from->tag()) : (step > 0 ? -1 : numberOfRows());
    // From row 8 of 10 a page of 4 would reach 12 and stops at 9. The empty list has returned
    // above, so the range is valid.
    const int row = std::clamp(current + step, 0, numberOfRows() - 1);
    setMessageIndexCellPress(cellAtRow(row));
    if (QAbstractScrollArea* area = scrollArea()) {
        const QRectF frame = cellFrameAtRow(row);
        QScrollBar* bar = area->verticalScrollBar();
        const int visible = area->viewport()->height();
        // Scrolls no further than needed: with 300 points visible from 0, a row ending at 360
        // moves the bar to 60, and a row already in full view moves nothing.
        if (frame.top() < bar->value())
            bar->setValue(int(frame.top()));
        else if (frame.bottom() > bar->value() + visible)
            bar->setValue(int(std::ceil(frame.bottom())) - visible);
    }
}

void SSMessageIndexView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SSMessageIndexView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SSMessageIndexView::mousePressEvent(QMouseEvent* event)
{
    tracking_ = true;
    // Taken in scene coordinates, because the widget itself moves under the pointer while it is
    // dragged and its own coordinates would shift with it.
    preMousePos_ = event->scenePosition();
    QAbstractScrollArea* area = scrollArea();
    preScrollerY_ = area ? area->verticalScrollBar()->value() : 0;
    if (SSMessageIndexCell* cell = cellAtRow(rowAtPoint(event->position())))
        cell->trackMouse(event->button());
}

void SSMessageIndexView::mouseMoveEvent(QMouseEvent* event)
{
    if (!tracking_)
        return;
    const double dy = event->scenePosition().y() - preMousePos_.y();
    // Once the pointer has gone beyond the slop the press is dropped for good, so a drag that ends
    // back on its row opens nothing.
    if (std::abs(dy) > kPressSlop) {
        setMessageIndexCellPress(nullptr);
        select_ = nullptr;
    }
    // The rows follow the pointer.
    if (QAbstractScrollArea* area = scrollArea())
        area->verticalScrollBar()->setValue(int(std::lround(preScrollerY_ - dy)));
}

void SSMessageIndexView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!tracking_)
        return;
    tracking_ = false;
    if (SSMessageIndexCell* cell = press_) {
        // Row number and key are copied out before the signal, because a refill by its receiver
        // destroys the cell.
        const int row = cell->tag();
        const QString key = cell->MessageIndexRecordKey();
        // The window opens the conversation while the row still shows pressed; it may
        // refill the list, so the cell is not touched afterwards.
        if (!key.isEmpty())
            Q_EMIT openConversation(row, key);
    }
    // After a refill press_ is already nullptr and this does nothing; otherwise the row goes back
    // to its normal look.
    setMessageIndexCellPress(nullptr);
}

void SSMessageIndexView::wheelEvent(QWheelEvent* event)
{
    // The scroll area scrolls (the event goes on to it); the window closes its save options.
    event->ignore();
    Q_EMIT scrollWheelTurned();
}

} // namespace velmor
