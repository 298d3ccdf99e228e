// The WhatsApp bubble: measuring frame, text, sender name, time, star and ticks, borders,
// colours and templates, and painting. The content kinds are in
// message_cell_whatsapp_kinds.cpp, quoted replies and reactions in
// message_cell_whatsapp_reply.cpp.
#include "ui/cells/message_cell_whatsapp.h"

#include "platform/dispatch.h"
#include "ui/cells/message_cell_whatsapp_parts.h"
#include "ui/cells/cell_context.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmor {

using namespace wa_cell;

namespace {

// Both prefixes end in a newline, so the names start on a line of their own under the heading.
const QString kSenderSent = QStringLiteral("Sent To:\n");
const QString kSenderReceived = QStringLiteral("From:\n");

// A border's value as the cells use it: the number truncated toward zero, never below 0.
double border(double value)
{
    // Truncation comes before the floor: 13 + 1.5 gives 14, and a shrink larger than the border
    // gives 0 instead of a negative inset.
    return std::max(0.0, std::trunc(value));
}

// Rounds each side up to whole points, so a rectangle made from the result is never smaller than
// the text that was measured.
QSizeF ceilSize(QSizeF s)
{
    return {std::ceil(s.width()), std::ceil(s.height())};
}

void drawText(QPainter& painter, const StyledText& text, const QRectF& rect)
{
    textMeasurer().draw(painter, text.text, text.style, rect);
}

} // namespace

SSMessageCellWhatsApp::SSMessageCellWhatsApp(CellContext& view) : view_(view)
{
    // The source takes part in the record lookup. SetupTheme_BubbleConfig and
    // SetupPanelMessageStatus do nothing unless it is this one or MessageSourceiOSWABusiness.
    messageSource_ = MessageSourceiOSWhatsApp;
    canEdit_ = true;
    hide_ = false;
}

// Finds the record anew on each call from source, database type and row key, so the cell keeps no
// record of its own between calls. The result may be null, and callers test it before use.
TMessageRecordPtr SSMessageCellWhatsApp::lookupRecord() const
{
    MessageRecordDictionary* messages =
        storeAccess().GetMessageRecordList(MessageSourceType(messageSource_), MessageDBType(dbTypeMain_));
    return messages ? messages->value(messageRecordKey_) : TMessageRecordPtr();
}

// Gives the whole message text, unlike textBubbleText, which cuts it for display.
QString SSMessageCellWhatsApp::stringValue() const
{
    const TMessageRecordPtr message = lookupRecord();
    return message ? message->MSG() : QString();
}

QString SSMessageCellWhatsApp::rowKind() const
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return QStringLiteral("whatsapp");
    // MessageType is a set of bits and the first match wins, so the order matters: a record with
    // both the text and the link text bit is "whatsapp-text". CalcPanelSize tests the bits in the
    // same order when it picks a start step; keep the two in step, or the row's name and its
    // layout can disagree.
    static const std::pair<quint64, const char*> kinds[] = {
        {MessageTypeText, "whatsapp-text"},       {MessageTypeAudio, "whatsapp-audio"},
        {MessageTypeLocation, "whatsapp-location"}, {MessageTypeContact, "whatsapp-contact"},
        {MessageTypeVideo, "whatsapp-video"},     {MessageTypeImage, "whatsapp-picture"},
        {MessageTypeFile, "whatsapp-file"},       {MessageTypeNeedDownload, "whatsapp-need-download"},
        {MessageTypeOther, "whatsapp-other"},     {MessageTypeLinkText, "whatsapp-link-text"},
        {MessageTypeUndetermined, "whatsapp-unknown"},
    };
    for (const auto& [bit, name] : kinds)
        if (message->MessageType() & bit)
            return QString::fromLatin1(name);
    return QStringLiteral("whatsapp");
}

double SSMessageCellWhatsApp::fontOffset() const
{
    return view_.printFontSizeOffset();
}

// Extra inset for output, half of what the print font offset exceeds 2: an offset of 5 gives 1.5,
// an offset of 0 gives -1 and so narrows the borders. Outside output it is 0, although fontOffset
// still applies there to the text.
double SSMessageCellWhatsApp::borderEnlargement() const
{
    return forOutput() ? (view_.printFontSizeOffset() - 2) * 0.5 : 0;
}

// ---------------------------------------------------------------- borders

double SSMessageCellWhatsApp::GetBorderInBubbleLeft(const TMessageRecord& m, int shrink) const
{
    // A received bubble has 13 on its left and 8 on its right, a sent one the reverse; the wider
    // inset is on the side where getTail puts the tail. With an enlargement of 1.5 a received left
    // border is 14.5, cut to 14.
    return border((received(m) ? 13 : 8) - shrink + borderEnlargement());
}

double SSMessageCellWhatsApp::GetBorderInBubbleRight(const TMessageRecord& m, int shrink) const
{
    return border((received(m) ? 8 : 13) - shrink + borderEnlargement());
}

double SSMessageCellWhatsApp::GetBorderInBubbleTop(const TMessageRecord&, int shrink) const
{
    return border(9 - shrink + borderEnlargement());
}

double SSMessageCellWhatsApp::GetBorderInBubbleBottom(const TMessageRecord&, int shrink) const
{
    return border(9 - shrink + borderEnlargement());
}

double SSMessageCellWhatsApp::GetBorderInBubbleLeft(const TMessageRecord& m) const
{
    return GetBorderInBubbleLeft(m, 0);
}

// Not the same as calling the two-argument form with a shrink of 0: for a received message and an
// enlargement of 1.5 this gives 8 + 3 = 11, the other 9. The time, star and ticks are all placed
// with this form, so they must keep using the same one to stay aligned.
double SSMessageCellWhatsApp::GetBorderInBubbleRight(const TMessageRecord& m) const
{
    // The enlargement counts twice on the right.
    return border((received(m) ? 8 : 13) + 2 * borderEnlargement());
}

double SSMessageCellWhatsApp::GetBorderInBubbleTop(const TMessageRecord& m) const
{
    return GetBorderInBubbleTop(m, 0);
}

double SSMessageCellWhatsApp::GetBorderInBubbleBottom(const TMessageRecord& m) const
{
    return GetBorderInBubbleBottom(m, 0);
}

// ---------------------------------------------------------------- colours and templates

QColor SSMessageCellWhatsApp::getBubbleColoriOS(const TMessageRecord& m)
{
    return received(m) ? QColor(250, 250, 250) : QColor(215, 254, 231);
}

QColor SSMessageCellWhatsApp::getBubbleColoriOSP(const TMessageRecord& m)
{
    return received(m) ? QColor(249, 249, 249) : QColor(208, 245, 224);
}

QColor SSMessageCellWhatsApp::getBubbleInBubbleColoriOS(const TMessageRecord& m)
{
    return received(m) ? QColor(239, 239, 239) : QColor(215, 242, 201);
}

// The quote box keeps its fill when pressed. SetupTheme_BubbleInBubbleConfig still needs a second
// key, because the bubble colour around the box does change.
QColor SSMessageCellWhatsApp::getBubbleInBubbleColoriOSP(const TMessageRecord& m)
{
    return getBubbleInBubbleColoriOS(m);
}

// Returns the corner that carries the tail, or 0 when DataBool1 is not set, which
// SetupTheme_BubbleConfig reads as a hidden tail.
quint64 SSMessageCellWhatsApp::getTail(const TMessageRecord& m)
{
    if (!m.DataBool1())
        return 0;
    return received(m) ? RoundedCornerLowerLeft : RoundedCornerLowerRight;
}

// Asks the view for two bubble looks, normal and pressed, and keeps only their keys;
// PaintOnCanvas_Bubble_New later draws by key. For other sources the keys are left as they are,
// and while the normal key is empty the bubble is painted from the nine-part pictures.
void SSMessageCellWhatsApp::SetupTheme_BubbleConfig(const TMessageRecord& m, QSizeF resolution)
{
    if (messageSource_ != MessageSourceiOSWhatsApp && messageSource_ != MessageSourceiOSWABusiness)
        return;
    const QColor back = CellContext::getWhiteColor();
    // The side is passed even when the tail is hidden, so the look still knows the message's
    // direction; hideTail carries the other half of the choice.
    const quint64 side = received(m) ? RoundedCornerLowerLeft : RoundedCornerLowerRight;
    const bool hideTail = getTail(m) == 0;
    const double radius = forOutput() ? 15 + fontOffset() : 15;
    const QSizeF size(44, 40);
    const QColor normal = getBubbleColoriOS(m), pressedColour = getBubbleColoriOSP(m);
    bubbleConfigKey_ = view_.useBubblesConfig(normal, normal, back, side, hideTail, &m, resolution, size, radius);
    bubbleConfigKeyP_ = view_.useBubblesConfig(pressedColour, pressedColour, back, side, hideTail, &m, resolution,
                                               size, radius);
}

// The box lies on the bubble, so the colour behind it is the bubble's own, normal or pressed,
// where the bubble itself is given white. Corner 0 means that no side is named for a tail.
void SSMessageCellWhatsApp::SetupTheme_BubbleInBubbleConfig(const TMessageRecord& m, QSizeF resolution)
{
    const QSizeF size(40, 36);
    const QColor box = getBubbleInBubbleColoriOS(m), boxP = getBubbleInBubbleColoriOSP(m);
    replyBubbleConfigKey_ =
        view_.useBubblesConfig(box, box, getBubbleColoriOS(m), 0, false, nullptr, resolution, size, 12);
    replyBubbleConfigKeyP_ =
        view_.useBubblesConfig(boxP, boxP, getBubbleColoriOSP(m), 0, false, nullptr, resolution, size, 12);
}

void SSMessageCellWhatsApp::SetupTheme_ReactionBubbleConfig(const TMessageRecord&, QSizeF resolution)
{
    const double radius = 12 + borderEnlargement();
    reactionBubbleConfigKey_ = view_.useBubblesConfig(QColor(255, 255, 255), QColor(234, 234, 234), QColor(), 0, false,
                                                      nullptr, resolution, QSizeF(36, 32), radius);
    // Both keys name the same look, so the reaction pill does not change when the row is pressed.
    reactionBubbleConfigKeyP_ = reactionBubbleConfigKey_;
}

// Red marks a record from the deleted messages. The colour is put in at painting time only;
// measuring uses the black of textStyle, which has no effect on the size.
QColor SSMessageCellWhatsApp::GetTextColor() const
{
    const TMessageRecordPtr message = lookupRecord();
    if (message && message->DBTypeMain() == MessageDBTypeDeleted)
        return QColor::fromRgbF(1, 0, 0, 1);
    return QColor::fromRgbF(0, 0, 0, 1);
}

// Writes hours only when there are some, and pads every part but the first: 3725 gives 1 hour, 2
// minutes and 5 seconds, so "1:02:05"; 65 gives "1:05" and 0 gives "0:00".
QString SSMessageCellWhatsApp::SecondToDateTimeString(quint64 n)
{
    const quint64 hours = n / 3600;
    const quint64 minutes = (n - 3600 * hours) / 60;
    const quint64 seconds = (n - 3600 * hours) % 60;
    const auto padded = [](quint64 v) {
        const QString text = QString::number(v);
        return v < 10 ? QStringLiteral("0") + text : text;
    };
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(padded(minutes), padded(seconds));
    return QStringLiteral("%1:%2").arg(minutes).arg(padded(seconds));
}

// ---------------------------------------------------------------- icon lists

void SSMessageCellWhatsApp::AddtoPngIconDictionary(const QString& key, const QRectF& rect,
                                                   const std::optional<StyledText>& object)
{
    // The key is a three-letter kind, a colon and a name, as PaintOnCanvas_Icons takes it apart.
    // The rectangle is relative to the bubble's top left corner, so it stays valid when the row
    // moves. Adding the same key again replaces the earlier entry.
    icons_.insert(key, BubbleIcon{rect, object});
}

void SSMessageCellWhatsApp::AddtoPngIconReplyDictionary(const QString& name, const QRectF& rect)
{
    // Here the key is the bare resource name, without the kind prefix that icons_ uses.
    replyIcons_.insert(name, rect);
}

// ---------------------------------------------------------------- measuring

QString SSMessageCellWhatsApp::timeRoomSuffix(const TMessageRecord& message)
{
    // These letters are measured but never drawn: CalcPanelSize appends them to the text,
    // PaintOnCanvas draws the text without them. They widen the last line, or wrap to one more, so
    // the time does not cover words. A sent message needs more room because its ticks follow the
    // time.
    return received(message) ? QStringLiteral(" AAAA") : QStringLiteral(" AAAAAAA");
}

// Measuring and painting must both take the text from here. If one used the full message and the
// other the cut one, the rectangle would not fit what is drawn.
QString SSMessageCellWhatsApp::textBubbleText(const TMessageRecord& message)
{
    return boundedBeginning(message.MSG(), kBubbleTextUnits);
}

TextStyle SSMessageCellWhatsApp::textStyle(double printFontSizeOffset)
{
    return TextStyle{cellfonts::systemFont(12 + printFontSizeOffset), Qt::black};
}

// The names are fetched on the main thread, and the call waits for them, so capturing the locals
// by reference is sound. Callers pass 3 for the detailed column and 2 for the simple one, when
// measuring and when painting alike.
QString SSMessageCellWhatsApp::senderColumnText(const TMessageRecord& message, int flags) const
{
    QString names;
    dispatchMainSync([&] { names = view_.participantNames(MessageSourceType(messageSource_), message, flags, 0); });
    return (received(message) ? kSenderReceived : kSenderSent) + names;
}

// Returns true only after the row has been measured again, which tells the caller that its height
// may have changed. A missing picture, one still pending and one that decoded well all give false.
bool SSMessageCellWhatsApp::settlePictures()
{
    if (!mainBitmap_ || mainBitmap_->imageFileName().isEmpty() || !mainBitmap_->hasPicture())
        return false;
    // Still being decoded (settled when it has come), or decoded.
    const std::optional<QImage> picture = mainBitmap_->imageOrPending();
    if (!picture || !picture->isNull())
        return false;
    // Its header read, its pixels did not: measured again as a picture refused by its header.
    dispatchMainSync([this] { CalcPanelSize(); });
    return true;
}

// Lays out the row in a fixed order, as each stage reads what earlier ones stored: the quote and
// the start step of the kind fill their rectangles, the text is measured, the bubble size follows
// from all of them, and the finish step, quote icon, time, star and ticks are placed from that
// size. Without a record the old layout stays.
void SSMessageCellWhatsApp::CalcPanelSize()
{
    const TMessageRecordPtr record = lookupRecord();
    if (!record)
        return;
    TMessageRecord& m = *record;
    const QSizeF resolution = currentOutputResolution();
    const double offset = fontOffset();
    const double L = GetBorderInBubbleLeft(m), R = GetBorderInBubbleRight(m);
    const double T = GetBorderInBubbleTop(m), B = GetBorderInBubbleBottom(m);

    // Side column: a floor for the row's height.
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender == 2 || sender == 1) {
        const QString names = view_.participantNames(MessageSourceType(messageSource_), m, sender == 2 ? 3 : 2, 0);
        senderInfoSize_ = ceilSize(measure(QStringLiteral("Sent To ") + names, textStyle(offset), 84));
        // The side column's own sizes too, while the walk remembers the names (the table
        // asks for every row's height at once when it shows them).
        calcSizeDateAndSenderInfo();
    } else if (sender == 0) {
        senderInfoSize_.setWidth(0);
    }

    // Group sender name.
    if (m.DataBool2()) {
        const QString name = view_.participantNames(MessageSourceType(messageSource_), m, 0, 0);
        WhatsappMessageManager* store = whatsappStore(messageSource_);
        const QColor colour = store ? store->GetContactColor(false, m) : QColor(Qt::black);
        contactName_ = StyledText{name, TextStyle{cellfonts::boldSystemFont(12 + offset), colour}};
        const QSizeF s = measure(name, contactName_->style, 260);
        // The arguments are the left, right, top and bottom borders, then the full size with those
        // borders included. The bottom border is 0 here: with a top border of 9, a name 15 high
        // gives a height of 24.
        contactRect_ = CGRect2Make(L, R, T, 0, std::ceil(L + s.width() + R), std::ceil(T + s.height()));
    }

    // The reply step hands back the name of a kind icon, which can be placed only later, when the
    // height of the quote box is final. An empty name means no icon.
    QString replyIcon;
    CalcPanelSize_Reply(m, replyIcon, resolution);

    const quint64 type = m.MessageType();
    if (type & MessageTypeText)
        CalcPanelSize_Start_Text(m, resolution);
    else if (type & MessageTypeAudio)
        CalcPanelSize_Start_Audio(m, resolution);
    else if (type & MessageTypeLocation)
        CalcPanelSize_Start_Location(m, resolution);
    else if (type & MessageTypeContact)
        CalcPanelSize_Start_Contact(m, resolution);
    else if (type & MessageTypeVideo)
        CalcPanelSize_Start_Video(m, resolution);
    else if (type & MessageTypeImage)
        CalcPanelSize_Start_Image(m, resolution);
    else if (type & MessageTypeFile)
        CalcPanelSize_Start_File(m, resolution);
    else if (type & MessageTypeNeedDownload)
        CalcPanelSize_Start_NeedDownload(m, resolution);
    else if (type & MessageTypeOther)
        CalcPanelSize_Start_Other(m, resolution);
    else if (type & MessageTypeLinkText)
        CalcPanelSize_Start_UrlWithText(m, resolution);
    else if (type & MessageTypeUndetermined)
        CalcPanelSize_Start_Unknown(m, resolution);

    CalcPanelSize_Reaction(m, resolution);

    // A picture that quotes a reply keeps its bubble.
    if (simpleBubble_ && bubbleInBubble_.size.width() > 0)
        simpleBubble_ = false;

    // The text, with room for the time on its last line.
    std::optional<QString> text;
    // A contact, file, simple picture or pending download is given a text even when the message is
    // empty, so that the suffix alone reserves room for the time. Contacts get one more line as
    // well. For the other kinds an empty message leaves the text rectangle untouched.
    const QString suffix = timeRoomSuffix(m);
    const QString shown = textBubbleText(m);
    if (type & MessageTypeContact)
        text = shown + suffix + QStringLiteral("\r\n");
    else if ((type & MessageTypeFile) || simpleBubble_ || (type & MessageTypeNeedDownload))
        text = shown + suffix;
    else if (!shown.isEmpty())
        text = shown + suffix;
    const bool withPicture = mainBitmap_ && mainBitmap_->destRect2().size.height() > 0 && !simpleBubble_;
    if (text) {
        measuredText_ = *text;
        const QSizeF s = measure(*text, textStyle(offset), kTextWidth);
        // The top border is dropped when a quote box, a file or a picture stands above the text,
        // since that part already separates it from the bubble's edge. A sender name above does
        // not count.
        const double top = bubbleInBubble_.size.height() != 0 || (type & MessageTypeFile) || withPicture ? 0 : T;
        textRect_ = CGRect2Make(L, R, top, B, L + std::ceil(s.width()) + R, top + std::ceil(s.height()) + B);
    }

    // The bubble.
    const CGRect2& P = pngIconRect_;
    const CGRect2& X = textRect_;
    const CGRect2& C = contactRect_;
    const CGRect2& I = bubbleInBubble_;
    bool showBubbleMask = false;
    double W = 0, H = 0;
    // Parts stacked on each other add their heights and the widest sets the width; the icon area
    // and the text stand side by side, so there the widths add and the taller counts. Received
    // text of 100 by 15 with borders 13, 8, 9 and 9 takes 121 by 33; a name of 60 by 15 takes 81
    // by 24; together they make a bubble of 121 by 57.
    if (mainBitmap_ && !simpleBubble_) {
        const CGRect2& D = mainBitmap_->destRect2();
        H = std::max(P.size.height(), X.size.height()) + C.size.height() + D.size.height() + I.size.height();
        W = std::max({D.size.width(), I.size.width(), C.size.width(), X.size.width() + P.size.width()});
        // With no caption the time lies on the picture itself, so it is drawn in white further
        // down and the finish step is told as well.
        showBubbleMask = m.MSG().isEmpty();
    } else {
        H = std::max(P.size.height(), X.size.height()) + C.size.height() + I.size.height();
        W = std::max({L + R + I.size.width() - 8, C.size.width(), X.size.width() + P.size.width()});
    }
    mainBubbleSize_ = QSizeF(W, H);
    // The quote box is stretched to the bubble, so that it fills the width even when the text or
    // the name is wider.
    if (bubbleInBubble_.size.width() > 0)
        bubbleInBubble_.size.setWidth(W);

    // These steps must run after mainBubbleSize_ is set and the quote box is stretched.
    if (type & MessageTypeAudio) {
        // The player was placed by the start step.
    } else if (type & MessageTypeLocation) {
        CalcPanelSize_Finish_Location(m);
    } else if (type & MessageTypeContact) {
        CalcPanelSize_Finish_Contact(m);
    } else if (type & MessageTypeImage) {
        CalcPanelSize_Finish_Image(m, showBubbleMask);
    } else if (type & MessageTypeVideo) {
        CalcPanelSize_Finish_Video(m, showBubbleMask);
    } else if (type & MessageTypeFile) {
        CalcPanelSize_Finish_File(m);
    } else if (type & MessageTypeNeedDownload) {
        CalcPanelSize_Finish_NeedDownload(m);
    }

    // The kind icon of a quote, in front of the quoted text.
    if (!replyIcon.isEmpty()) {
        const QImage picture = settings().getResourceByName(replyIcon, QStringLiteral("png"));
        // Counts up from the bottom of the quote box by the height of the quoted text, which lines
        // the icon up with that text. With no name, a box 60 high without bottom border, no
        // enlargement and quoted text 30 high: 60 - 7 + 9 - 9 - 30 = 23.
        const double y = C.size.height() + I.size.height() - I.bottomBorder - GetBorderInBubbleTop(m, 2) + 9 -
                         GetBorderInBubbleBottom(m, 0) - replyTextSize_.height();
        // The picture is placed at half its pixel size, so one of 40 pixels takes 20 points.
        AddtoPngIconReplyDictionary(replyIcon, QRectF(12, y, picture.width() / 2.0, picture.height() / 2.0));
    }

    // The time, white over a picture without caption.
    time_ = StyledText{m.GetDateTimeString(QStringLiteral("HH:mm")),
                       TextStyle{cellfonts::systemFont(9 + offset),
                                 showBubbleMask ? QColor(Qt::white) : QColor::fromRgbF(0.5, 0.5, 0.5)}};
    // The huge width keeps the time on one line. Only the size of timeRect_ is written here; its
    // borders are read, so they have to be set beforehand.
    const QSizeF t0 = measure(time_->text, time_->style, 1e6);
    timeRect_.size = QSizeF(std::ceil(t0.width() + timeRect_.leftBorder + timeRect_.rightBorder),
                            std::ceil(t0.height() + timeRect_.topBorder + timeRect_.bottomBorder));
    const double tw = timeRect_.size.width(), th = timeRect_.size.height();

    if (infoNumber(m, "Starred") == 1) {
        // Puts the star 2 points left of the time box, using the same 4 and 16 as PaintOnCanvas
        // does for the time. Received, with a width of 121, a right border of 8 and a time box of
        // 30 by 11: the star starts at 66 and ends at 77, the time box starts at 79.
        const double x = received(m) ? W - R - 4 - tw - th - 2 : W - R - 16 - tw - th - 2;
        AddtoPngIconDictionary(QStringLiteral("svg:star-fill"), QRectF(x, H - B - th - 1, th, th));
    }
    if (m.Direction() == MessageDirectionSent)
        SetupPanelMessageStatus(m, infoNumber(m, "MessageStatus"));
}

// Needs mainBubbleSize_ and the size of timeRect_, so it has to come after both in CalcPanelSize.
// A status without a case adds no icon.
void SSMessageCellWhatsApp::SetupPanelMessageStatus(TMessageRecord& m, qint64 status)
{
    if (messageSource_ != MessageSourceiOSWhatsApp && messageSource_ != MessageSourceiOSWABusiness)
        return;
    const double W = mainBubbleSize_.width(), H = mainBubbleSize_.height();
    const double th = timeRect_.size.height();
    // This is where the time box of a sent message ends, so the ticks stand directly to the right
    // of the time.
    const double x = W - GetBorderInBubbleRight(m) - 16;
    const double y = H - GetBorderInBubbleBottom(m) - th - 2;
    switch (status) {
    case 1: AddtoPngIconDictionary(QStringLiteral("svg:check2"), QRectF(x, y, th + 6, th + 6)); break;
    case 2:
    case 6: AddtoPngIconDictionary(QStringLiteral("svg:check2-all"), QRectF(x, y, th + 6, th + 6)); break;
    case 5:
    case 8: AddtoPngIconDictionary(QStringLiteral("svg:check2-all-blue"), QRectF(x, y, th + 6, th + 6)); break;
    case 9: AddtoPngIconDictionary(QStringLiteral("svg:stopwatch"), QRectF(x, y, th + 4, th + 4)); break;
    case 0:
    case 3:
        // The error mark lies outside the bubble, 2 points to its right and centred on its height.
        // bubbleRect moves the bubble left under the same condition; change both together, or the
        // mark loses its room.
        if (whatsappType(m) != 59)
            AddtoPngIconDictionary(QStringLiteral("svg:exclamation-circle-fill"),
                                   QRectF(W + 2, std::round((H - 16) / 2), 16, 16));
        break;
    default: break;
    }
}

// Measures both forms of the side column, so switching between them needs no new measuring. The
// record and the font offset are read on the main thread, the measuring itself runs on the
// caller's. The style must match the one in PaintOnCanvas_SenderLeftAndTimeRight, otherwise the
// names are drawn into a rectangle of the wrong size.
void SSMessageCellWhatsApp::calcSizeDateAndSenderInfo()
{
    TMessageRecordPtr message;
    double offset = 0;
    dispatchMainSync([&] {
        message = lookupRecord();
        offset = fontOffset();
    });
    if (!message)
        return;
    const TextStyle style{cellfonts::systemFont(std::max(7.0, offset + 9)), cellfonts::grey()};
    senderDetail_ = ceilSize(measure(senderColumnText(*message, 3), style, 100));
    senderSimple_ = ceilSize(measure(senderColumnText(*message, 2), style, 90));
}

double SSMessageCellWhatsApp::getHeight()
{
    double c = std::max(mainBubbleSize_.height() + mainBubbleOffset_.y(), senderInfoSize_.height());
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender == 2 || sender == 1) {
        // A width of 0 stands for not measured yet; CalcPanelSize normally fills these sizes
        // earlier.
        if (senderDetail_.width() == 0 || senderSimple_.width() == 0)
            calcSizeDateAndSenderInfo();
        c = std::max(c, (sender == 2 ? senderDetail_ : senderSimple_).height());
    }
    // The first 6 is the gap that bubbleRect leaves above the bubble, the second the gap below. A
    // reaction counts for its height less 6: a content height of 57 with a reaction 26 high gives
    // 57 + 12 + 20 = 89.
    return c + 6 + 6 + (reactionSize_.height() - 6);
}

// ---------------------------------------------------------------- placement and hit test

QRectF SSMessageCellWhatsApp::bubbleRect(const TMessageRecord& m, const QRectF& frame) const
{
    // Expects the whole row starting at x = 0: the frame's own x is not read, only its width and
    // y. The side margin is taken off here, on the left for a received bubble and on the right for
    // a sent one.
    const double e = sideMargin();
    const double paintWidth = frame.width() - e;
    double x = e + mainBubbleOffset_.x();
    const double y = frame.y() + mainBubbleOffset_.y();
    // A sent bubble is placed from the right and ignores the horizontal offset. In a row 600 wide
    // with a margin of 10, a bubble of 121 starts at 469 before the column shift, and at 445 with
    // the error mark's room taken off.
    if (!received(m))
        x = paintWidth - mainBubbleSize_.width();
    x += sideColumnsShift(received(m));
    if (!received(m)) {
        const qint64 status = infoNumber(m, "MessageStatus");
        if ((status == 0 || status == 3) && whatsappType(m) != 59)
            x -= 24; // room for the error mark right of the bubble
    }
    return QRectF(std::round(x), std::round(y + 6), mainBubbleSize_.width(), mainBubbleSize_.height());
}

// Tests the horizontal position only, edges included; the point's y is not looked at, so the
// caller must already know that the point is in this row.
bool SSMessageCellWhatsApp::mouseInBubble(QPointF point)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return false;
    // The band is the bubble as drawn in a row as wide as the table: a sent bubble ends one
    // side inset from the right (further left by its columns and error room).
    const double width = controlView_ ? controlView_->boundsWidth() : 0;
    const QRectF bubble = bubbleRect(*message, QRectF(0, 0, width, 0));
    return bubble.left() <= point.x() && point.x() <= bubble.left() + mainBubbleSize_.width();
}

// ---------------------------------------------------------------- painting

void SSMessageCellWhatsApp::drawWithFrame(QPainter& painter, const QRectF& frame)
{
    // Cuts the side margin off the left of the row. PaintOnCanvas adds it back before it calls
    // bubbleRect, which takes the margin off itself.
    const double e = sideMargin();
    PaintOnCanvas(painter, QRectF(e, frame.y(), frame.width() - e, frame.height()));
}

// Paints from back to front: bubble, quote box, picture, icons, quoted reply, reaction, then the
// texts. It relies on the rectangles left by CalcPanelSize and measures nothing itself.
void SSMessageCellWhatsApp::PaintOnCanvas(QPainter& painter, const QRectF& F)
{
    const TMessageRecordPtr record = lookupRecord();
    if (!record)
        return;
    const TMessageRecord& m = *record;
    const QRectF B = bubbleRect(m, QRectF(0, F.y(), F.width() + F.x(), F.height()));
    const double C = contactRect_.size.height();
    const double I = bubbleInBubble_.size.height();

    PaintOnCanvas_Bubble(painter, m, B);
    PaintOnCanvas_BubbleInBubble(painter, m, B);
    double pictureHeight = 0;
    if (mainBitmap_) {
        const CGRect2& D = mainBitmap_->destRect2();
        pictureHeight = D.size.height();
        // bubbleRect has already moved the bubble down by the vertical offset; taking it off again
        // keeps the picture at the top of the row while the bubble sits lower.
        const double top = B.y() + C + I - mainBubbleOffset_.y();
        double left = B.x();
        // A sent picture can be wider than its small bubble. For a picture of 200 and a bubble of
        // 80 it starts 132 to the left of the bubble, so its right edge ends 12 points inside the
        // bubble's.
        if (!received(m) && simpleBubble_)
            left = B.x() - (D.size.width() - B.width()) - 12;
        mainBitmap_->drawImage(painter, left, top);
    }
    PaintOnCanvas_Icons(painter, B);
    {
        const ClipTo inside(painter, B);
        PaintOnCanvas_Reply(painter, m, B);
    }
    PaintOnCanvas_Reaction(painter, m, B);

    // The texts stay in their bubble (the pill, a sent picture's overhang and the columns
    // lie outside it).
    {
        const ClipTo inside(painter, B);
        if (!m.MSG().isEmpty()) {
            const CGRect2& X = textRect_;
            // When the bubble itself was moved down past the picture, the picture's height must
            // not push the text down a second time. An offset of 209 with a bottom border of 9
            // gives 200, which cancels a picture 200 high.
            const double c = mainBubbleOffset_.y() != 0 ? mainBubbleOffset_.y() - GetBorderInBubbleBottom(m) : 0;
            const QRectF rect(B.x() + X.leftBorder + pngIconRect_.size.width(),
                              B.y() + X.topBorder + C + pictureHeight + I - c,
                              X.size.width() - X.leftBorder - X.rightBorder,
                              X.size.height() - X.topBorder - X.bottomBorder);
            // Takes the font that was used for measuring and changes only the colour, so the line
            // breaks stay as measured.
            textMeasurer().draw(painter, textBubbleText(m), TextStyle{textStyle(fontOffset()).font, GetTextColor()},
                                rect);
        }
        if (m.DataBool2() && contactName_) {
            const CGRect2& K = contactRect_;
            drawText(painter, *contactName_,
                     QRectF(B.x() + K.leftBorder, B.y() + K.topBorder, K.size.width() - K.leftBorder - K.rightBorder,
                            K.size.height() - K.topBorder - K.bottomBorder));
        }
        if (time_) {
            const CGRect2& Tm = timeRect_;
            // Leaves 4 points to the right of a received time and 16 to the right of a sent one,
            // where the ticks go. The star and tick positions in CalcPanelSize count on these same
            // numbers.
            const double x = B.x() + B.width() - GetBorderInBubbleRight(m) - (received(m) ? 4 : 16) - Tm.size.width() +
                             Tm.leftBorder;
            const double y = B.y() + B.height() - GetBorderInBubbleBottom(m) - Tm.size.height() + Tm.topBorder;
            drawText(painter, *time_,
                     QRectF(x, y, Tm.size.width() - Tm.leftBorder - Tm.rightBorder,
                            Tm.size.height() - Tm.topBorder - Tm.bottomBorder));
        }
    }
    // The names and the date column are left out while the view is in edit mode.
    if (!view_.edit())
        PaintOnCanvas_SenderLeftAndTimeRight(painter, F);
}

void SSMessageCellWhatsApp::PaintOnCanvas_Icons(QPainter& painter, const QRectF& B)
{
    if (icons_.isEmpty())
        return;
    const QString resolutionText = settings().getVar(QStringLiteral("CURRENT_RESOLUTION"), {}).toString();
    const std::optional<QSizeF> resolution = sizeFromString(resolutionText);
    // Pixels per point, from a base of 72: a width of 144 gives 2, so an svg of 16 points is
    // rendered at 32 pixels and drawn into 16 points without blurring. A missing or unreadable
    // setting gives 1.
    const double s = resolution && resolution->width() > 0 ? resolution->width() / 72 : 1;
    // QMap keeps its keys in ascending order: "cac:" before "png:", "svg:" and "wxt:".
    for (auto it = icons_.cbegin(); it != icons_.cend(); ++it) {
        // Splits a key such as "svg:star-fill" into "svg" and "star-fill"; the colon at position 3
        // is skipped. A kind that is not handled below, or a picture that cannot be found, leaves
        // the image null and draws nothing.
        const QString kind = it.key().left(3);
        const QString name = it.key().mid(4);
        const QRectF R = it.value().destrect;
        const QRectF dest(B.x() + R.x(), B.y() + R.y(), R.width(), R.height());
        QImage picture;
        if (kind == QLatin1String("svg"))
            picture = settings().getResourceByName(
                name, QSizeF(std::round(R.width() * s), std::round(R.height() * s)), QStringLiteral("svg"));
        else if (kind == QLatin1String("png"))
            picture = settings().getResourceByName(name, QStringLiteral("png"));
        else if (kind == QLatin1String("cac"))
            picture = settings().getVar(name, {}).value<QImage>();
        else if (kind == QLatin1String("wxt") && it.value().object) {
            // Text entries come last in the key order, so they lie over the pictures. They are
            // drawn here directly, clipped to the bubble, and leave the image null.
            const ClipTo inside(painter, B);
            drawText(painter, *it.value().object, dest);
        }
        if (!picture.isNull()) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(dest, picture);
            painter.restore();
        }
    }
}

// Tries the look made from the bubble keys first and falls back to the nine-part pictures when
// that reports false. If the picture is null too, no bubble is drawn.
void SSMessageCellWhatsApp::PaintOnCanvas_Bubble(QPainter& painter, const TMessageRecord& m, const QRectF& B)
{
    if (PaintOnCanvas_Bubble_New(painter, m, B))
        return;
    const bool tail = m.DataBool1();
    const QImage& picture = received(m) ? (tail ? view_.whatsAppArrowIn() : view_.whatsAppIn())
                                        : (tail ? view_.whatsAppArrowOut() : view_.whatsAppOut());
    if (picture.isNull())
        return;
    // This is a copy, so shifting the parts for the pressed look leaves the view's own rectangles
    // as they are. For a picture 80 high the shift is 40.
    NineRects s = received(m) ? (tail ? view_.rectMessageCellWhatsAppArrowI() : view_.rectMessageCellWhatsAppI())
                              : (tail ? view_.rectMessageCellWhatsAppArrowO() : view_.rectMessageCellWhatsAppO());
    // The normal look is the band at the picture's origin, the pressed look the band above.
    if (pressed_)
        for (QRectF& r : s)
            r.translate(0, std::round(picture.height() * 0.5));
    // The picture is flipped upside down because the part rectangles count from its bottom row.
    drawNineParts(painter, picture.mirrored(false, true), s, B);
}

// The result tells the caller whether the bubble was drawn. It is false without a key, in the
// picture look, or when the view cannot draw the key.
bool SSMessageCellWhatsApp::PaintOnCanvas_Bubble_New(QPainter& painter, const TMessageRecord&, const QRectF& B)
{
    if (bubbleConfigKey_.isEmpty() || pictureLook())
        return false;
    const QString& key = pressed_ && !bubbleConfigKeyP_.isEmpty() ? bubbleConfigKeyP_ : bubbleConfigKey_;
    return view_.drawBubbleConfig(painter, key, B);
}

void SSMessageCellWhatsApp::PaintOnCanvas_BubbleInBubble(QPainter& painter, const TMessageRecord& m, const QRectF& B)
{
    const CGRect2& I = bubbleInBubble_;
    // A size of 0 either way means that the message has no quote box.
    if (I.size.width() == 0 || I.size.height() == 0)
        return;
    // The box starts below the sender name and is reduced by its own borders; its width was
    // stretched to the bubble by CalcPanelSize.
    const QRectF box(B.x() + I.leftBorder, B.y() + contactRect_.size.height() + I.topBorder,
                     I.size.width() - I.leftBorder - I.rightBorder, I.size.height() - I.topBorder - I.bottomBorder);
    if (pictureLook())
        PaintOnCanvas_BubbleInBubble_FromResource(painter, m, box);
    else
        PaintOnCanvas_BubbleInBubble_FromCache(painter, box);
}

void SSMessageCellWhatsApp::PaintOnCanvas_BubbleInBubble_FromResource(QPainter& painter, const TMessageRecord& m,
                                                                      const QRectF& box)
{
    // In the picture look these kinds get no inner box.
    if (m.MessageType() & (MessageTypeOther | MessageTypeFile))
        return;
    const QImage& picture = received(m) ? view_.whatsAppReplyIn() : view_.whatsAppReplyOut();
    if (picture.isNull())
        return;
    // Again a copy. The pressed look is a third of the picture's height further on, not half as
    // for the bubble: 30 for a picture 90 high.
    NineRects s = view_.rectMessageCellWhatsAppReply();
    if (pressed_)
        for (QRectF& r : s)
            r.translate(0, std::round(picture.height() / 3.0));
    drawNineParts(painter, picture.mirrored(false, true), s, box);
}

// Uses the normal key when there is no pressed one. Unlike with the bubble, the caller ignores the
// result, so without a key the box is simply not painted.
bool SSMessageCellWhatsApp::PaintOnCanvas_BubbleInBubble_FromCache(QPainter& painter, const QRectF& box)
{
    if (replyBubbleConfigKey_.isEmpty())
        return false;
    const QString& key = pressed_ && !replyBubbleConfigKeyP_.isEmpty() ? replyBubbleConfigKeyP_ : replyBubbleConfigKey_;
    return view_.drawBubbleConfig(painter, key, box);
}

// Works in the frame already reduced by the side margin. The names go to the left edge and the
// date to the right, both in the small grey style, which never falls below 7 points.
void SSMessageCellWhatsApp::PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& F)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    TextStyle style{cellfonts::systemFont(std::max(7.0, fontOffset() + 9)), cellfonts::grey()};
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender != 0) {
        const QString text = senderColumnText(*message, sender == 2 ? 3 : 2);
        const QSizeF s = sender == 2 ? senderDetail_ : senderSimple_;
        // Centres the names in the row; when they are as tall as the row or taller they start at
        // its top, so the first line is not pushed out above.
        const double y = F.height() > s.height() ? F.y() + (F.height() - s.height()) / 2 : F.y();
        textMeasurer().draw(painter, text, style, QRectF(F.x() + 8, y, s.width(), s.height()));
    }
    const qint64 date = showInfo("NSNumber_SHOWINFO_DATE");
    if (date == 1 || date == 2) {
        // The longer date form gets the wider column. It ends 12 points before the right edge: a
        // frame at 10 with a width of 590 puts a column of 80 at 508.
        const double column = date == 2 ? 80 : 60;
        const QString text = message->GetDateTimeString(date == 2 ? QStringLiteral("MMM d, yyyy HH:mm:ss")
                                                                  : QStringLiteral("HH:mm:ss"));
        textMeasurer().draw(painter, text, style,
                            QRectF(F.x() + F.width() - column - 12, F.y() + F.height() / 2 - 8, column, F.height()));
    }
}

} // namespace velmor
