/*
 * Measures, paints and hit-tests one message bubble of an iPhone SMS or iMessage conversation. The
 * cell holds a record key and looks the record up in the store when it needs it. CalcPanelSize
 * chooses a measuring method by message type and leaves bubble size, text, picture, reaction band
 * and error mark size in the cell; height, hit test and painting work from those, so it has to run
 * first. Painting goes from the edit marks over the bubble and its content to the tapbacks and
 * side columns. settlePictures can send a row back to measuring when its picture does not decode.
 */
#include "ui/cells/message_cell_sms.h"

#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/image_decode.h"
#include "ui/cells/attachment_texts.h"
#include "ui/cells/bubble_picture.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/message_cell_sms_parts.h"
#include "ui/cells/text_measurer.h"

#include <QFileInfo>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmor {

using namespace sms_cell;

namespace {

QString currentTheme()
{
    return settings().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2")).toString();
}

bool isReaction(qint64 kind)
{
    return kind >= AssociatedMessageLoved && kind <= AssociatedMessageSticker;
}

// The message's reactions (any kind), earliest first; equal times in the order of their
// handle ids, so that a redraw never reorders them.
QList<TAssociateMessageRecordPtr> sortedReactions(const TMessageRecord& message)
{
    QList<TAssociateMessageRecordPtr> values;
    const QVariantMap reactions = message.GetAdditionalInfo(QStringLiteral("associated_message")).toMap();
    for (auto it = reactions.cbegin(); it != reactions.cend(); ++it) {
        // A value that does not hold a record pointer converts to null and is dropped here, so the
        // comparison below can read the time without a check.
        const auto value = it.value().value<TAssociateMessageRecordPtr>();
        if (value)
            values.append(value);
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a->UnixTime() < b->UnixTime(); });
    return values;
}

const QString kSenderSent = QStringLiteral("Sent To:\n");
const QString kSenderReceived = QStringLiteral("From:\n");

} // namespace

SSMessageCellSMS::SSMessageCellSMS(CellContext& view) : view_(view) {}

QString SSMessageCellSMS::rowKind() const
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return QStringLiteral("sms");
    switch (shownMessageType(*message)) {
    case MessageTypeText: return QStringLiteral("sms-text");
    case MessageTypeImage: return QStringLiteral("sms-picture");
    case MessageTypeNeedDownload: return QStringLiteral("sms-need-download");
    case MessageTypeAudio: return QStringLiteral("sms-audio");
    case MessageTypeVideo: return QStringLiteral("sms-video");
    case MessageTypeContact: return QStringLiteral("sms-contact");
    case MessageTypeLocation: return QStringLiteral("sms-location");
    case MessageTypeFile: return QStringLiteral("sms-file");
    case MessageTypeLinkText: return QStringLiteral("sms-link-text");
    case MessageTypeOther: {
        const QString type = message->GetAdditionalInfo(QStringLiteral("balloon")).toMap().value(QStringLiteral("type")).toString();
        return type.isEmpty() ? QStringLiteral("sms-balloon") : QStringLiteral("sms-balloon-") + type;
    }
    default: return QStringLiteral("sms-kind-%1").arg(shownMessageType(*message));
    }
}

quint64 SSMessageCellSMS::shownMessageType(const TMessageRecord& message) const
{
    return shownKind_ != 0 ? shownKind_ : message.MessageType();
}

TMessageRecordPtr SSMessageCellSMS::lookupRecord() const
{
    MessageRecordDictionary* messages = storeAccess().GetMessageRecordList(MessageSourceType(messageSource_), MessageDBType(dbTypeMain_));
    if (!messages)
        return {};
    return messages->value(messageRecordKey_);
}

// Extra points that a bubble gets in each direction for output beyond its screen size. A font
// offset of 6 gives 4, which drawWithFrame splits into 2 on each side of the text.
double SSMessageCellSMS::outputEnlargement() const
{
    return forOutput() ? view_.printFontSizeOffset() - 2 : 0;
}

// ---------------------------------------------------------------- measuring

bool SSMessageCellSMS::settlePictures()
{
    if (pictureSettled_ || picture_.isNull())
        return false;
    // There are three outcomes: no value while the picture is still being made, a null image when
    // decoding failed, and a usable picture. The first leaves the flag unset, so the question is
    // asked again at the next call.
    const std::optional<QImage> picture = picture_.uprightOrPending();
    if (!picture) // being made: settled when it has come
        return false;
    if (!picture->isNull()) {
        pictureSettled_ = true;
        return false;
    }
    // Its header read, its pixels did not: measured again as a picture refused by its header.
    picture_ = {};
    // The picture is cleared first because the download fallback does not do it; a leftover one
    // would make drawWithFrame take its picture branch instead of showing the download bubble.
    dispatchMainSync([this] { CalcPanelSize(); });
    return true;
}

void SSMessageCellSMS::CalcPanelSize()
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    const QSizeF resolution = currentOutputResolution();
    // Forgets an earlier fallback before measuring, so that the record's own type decides again
    // and an attachment that has arrived since can be shown.
    shownKind_ = 0;
    shownFileName_.clear();
    CalcPanelSize_AssociatedMessage(*message, resolution);
    switch (message->MessageType()) {
    case MessageTypeText: CalcPanelSize_Text(*message, resolution); break;
    case MessageTypeImage: CalcPanelSize_Image(*message, resolution); break;
    case MessageTypeAudio: CalcPanelSize_Audio(*message, resolution); break;
    case MessageTypeVideo: CalcPanelSize_Video(*message, resolution); break;
    case MessageTypeContact: CalcPanelSize_Contact(*message, resolution); break;
    case MessageTypeLocation: CalcPanelSize_Location(*message, resolution); break;
    case MessageTypeFile: CalcPanelSize_File(*message, resolution); break;
    case MessageTypeLinkText: CalcPanelSize_UrlWithText(*message); break;
    case MessageTypeOther: CalcPanelSize_Other(*message, resolution); break;
    case MessageTypeNeedDownload: CalcPanelSize_NeedDownload(*message, resolution); break;
    default: break;
    }
    // Reserves room for the error mark: 20 points for the symbol and the gap of 6 that
    // PaintOnCanvas_Error leaves beside the bubble. bubbleRect moves a sent bubble left by this
    // width.
    if (message->DataInteger1() > 0)
        errorSize_ = QSizeF(26, 20);
}

// Subject and body are joined by a carriage return, and a subject alone stands without one. An
// empty text or a single space becomes two spaces, so the row still has a line to measure. Very
// long texts are cut here, before they reach the text measurer.
QString SSMessageCellSMS::textBubbleText(const TMessageRecord& message)
{
    QString text;
    if (!message.Subject().isEmpty())
        text = message.MSG().isEmpty() ? message.Subject() : message.Subject() + QLatin1Char('\r') + message.MSG();
    else
        text = message.MSG();
    if (text.isEmpty() || text == QLatin1String(" "))
        text = QStringLiteral("  ");
    return boundedBeginning(text, kBubbleTextUnits);
}

// drawWithFrame builds its own style with the same font size. The two have to agree, or the text
// would wrap differently from the box measured for it.
TextStyle SSMessageCellSMS::textBubbleStyle(double printFontSizeOffset)
{
    return TextStyle{cellfonts::systemFont(12 + printFontSizeOffset), Qt::black};
}

void SSMessageCellSMS::CalcPanelSize_Text(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle1(message), getBubbleColorStyle1P(message), {},
                            {});
    const QString text = textBubbleText(message);
    const TextStyle style = textBubbleStyle(view_.printFontSizeOffset());
    QSizeF s;
    dispatchMainSync([&] {
        stringValue_ = text;
        hasStringValue_ = true;
        s = textMeasurer().measure(text, style, kTextBubbleWidth);
    });
    s = QSizeF(std::round(s.width()), std::round(s.height()));
    if (s.height() == 0)
        return;
    const double o = outputEnlargement();
    // The side insets add up to 21 either way, 14 and 7 for a received bubble, 9 and 12 for a sent
    // one, with the wider inset on the tail's side. A text of 100 x 15 gives 121 x 32 on the
    // screen and 125 x 36 with an enlargement of 4. A short text 10 wide would give 31 and is
    // raised to 39.
    const double width = qMax(39.0, s.width() + (received(message) ? 14 + 7 : 9 + 12) + o);
    const double height = s.height() + 8 + 9 + o;
    mainBubbleSize_ = QSizeF(width, height);
}

void SSMessageCellSMS::needDownloadFallback(TMessageRecord& message, const QString& destPath, QSizeF resolution)
{
    // Kept in the cell, not written into the record: the text save and the bubble's copy
    // read the record, and once took the file name from it only after its row was measured.
    shownKind_ = MessageTypeNeedDownload;
    shownFileName_ = missingAttachmentName(destPath);
    withTail_ = false;
    CalcPanelSize_NeedDownload(message, resolution);
}

// Two failures lead to the download bubble: the loader cannot supply the file, or the headers give
// no usable size. After the second check both sides are positive, which the fitting and the radius
// further down depend on.
void SSMessageCellSMS::CalcPanelSize_Image(TMessageRecord& message, QSizeF resolution)
{
    QVariantMap row;
    QString path, destPath;
    if (!attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), message.AttachmentFullKey(), &row, &path,
                                            &destPath)) {
        needDownloadFallback(message, destPath, resolution);
        return;
    }
    const QString mime = row.value(QStringLiteral("mimetype")).toString();
    // The preview's size from the headers: its pixels are read when the row is drawn.
    const QSize size = BubblePicture::previewSize(path, destPath, mime, resolution);
    if (size.isEmpty()) {
        needDownloadFallback(message, destPath, resolution);
        return;
    }
    const double w = size.width();
    const double h = size.height();
    const quint64 tail = withTail_ ? (received(message) ? RoundedCornerLowerLeft : RoundedCornerLowerRight) : 0;
    const bool whiteBack = currentTheme() == QLatin1String("2") || view_.shownSource() != 0;
    const QColor back = whiteBack ? QColor(Qt::white) : QColor::fromRgbF(0.832823f, 0.860274f, 0.908411f, 1.0f);

    // Fitted into 320 x 390 keeping the proportions; a side never becomes thinner than one
    // point, so that a 1 x 1000 or 2000 x 2 picture still has a bubble and a radius.
    const QSizeF fitted = fitPictureIntoBox(QSizeF(w, h), QSizeF(320, 390));
    const double bw = fitted.width(), bh = fitted.height();
    mainBubbleSize_ = QSizeF(bw, bh);
    // The radius is in picture pixels, so that it comes out as 14 points once the picture is
    // scaled into the bubble. A preview of 640 x 480 is fitted to 320 x 240, and 640 / 320 * 14
    // gives 28 pixels, drawn at half size.
    picture_ = BubblePicture{.path = path,
                             .destPath = destPath,
                             .mime = mime,
                             .resolution = resolution,
                             .size = size,
                             .tail = tail,
                             .received = received(message),
                             .background = back,
                             .radius = std::round(w / bw * 14)};
}

void SSMessageCellSMS::CalcPanelSize_AssociatedMessage(const TMessageRecord& message, QSizeF resolution)
{
    // Reset first, since the row can be measured again after its reactions changed. One reaction
    // of a drawn kind is enough for the full band, and more of them do not raise it.
    reactionBand_ = 0;
    for (const TAssociateMessageRecordPtr& reaction : sortedReactions(message)) {
        if (isReaction(reaction->MessageType())) {
            // 12 points at every resolution: layout is in points, and the circles above the
            // bubble keep their size in points too.
            reactionBand_ = 12;
            return;
        }
    }
}

QString SSMessageCellSMS::senderText(const TMessageRecord& message, int flags) const
{
    QString names;
    dispatchMainSync([&] { names = storeAccess().GetContactNames(MessageSourceiOSSMS, message, flags, 0); });
    return (received(message) ? kSenderReceived : kSenderSent) + names;
}

// Fills both sizes at once, on first need from getHeight or from painting. Style and name flags
// have to match those in PaintOnCanvas_SenderLeftAndTimeRight, or the text would not fit its
// measured size. Sizes are rounded up, so 80.2 x 22.4 becomes 81 x 23.
void SSMessageCellSMS::calcSizeDateAndSenderInfo()
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    TextStyle style{cellfonts::systemFont(qMax(7.0, 9 + view_.printFontSizeOffset())), cellfonts::grey()};
    const QSizeF detail = textMeasurer().measure(senderText(*message, 11), style, 100);
    senderDetail_ = QSizeF(std::ceil(detail.width()), std::ceil(detail.height()));
    const QSizeF simple = textMeasurer().measure(senderText(*message, 10), style, 90);
    senderSimple_ = QSizeF(std::ceil(simple.width()), std::ceil(simple.height()));
}

// The sender block stands beside the bubble, so the row takes the taller of the two and not their
// sum. A bubble of 32 with a reaction band of 12 gives 32 + 12 + 12 = 56. A sender block of 50
// fits into that, while one of 60 raises the row to 72.
double SSMessageCellSMS::getHeight()
{
    double h = mainBubbleSize_.height() + 6 + 6 + double(reactionBand_);
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender == 2 || sender == 1) {
        if (senderDetail_.width() == 0 || senderSimple_.width() == 0)
            calcSizeDateAndSenderInfo();
        const QSizeF block = sender == 2 ? senderDetail_ : senderSimple_;
        if (block.height() > h)
            h = block.height() + 6 + 6;
    }
    return h;
}

double SSMessageCellSMS::bubbleX(const TMessageRecord& message, double w, bool forHitTest) const
{
    const double m = sideMargin();
    double x = 0;
    if (received(message))
        x = m;
    else
        x = (w - m) - mainBubbleSize_.width() - (forHitTest ? m : errorSize_.width());
    if (!view_.edit() || forHitTest) {
        x += sideColumnsShift(received(message));
    }
    return std::round(x);
}

bool SSMessageCellSMS::mouseInBubble(QPointF point)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return false;
    const double w = controlView_ ? controlView_->boundsWidth() : 0;
    const double x = bubbleX(*message, w, true);
    return x <= point.x() && point.x() <= x + mainBubbleSize_.width();
}

// The check column starts at the same 10 points from the left where drawWithFrame puts the mark.
// Height is not tested, so the whole column of the row answers.
bool SSMessageCellSMS::posInSMSCheck(QPointF point) const
{
    return canEdit_ && view_.edit() && 10 <= point.x() && point.x() <= 10 + editCheckRectS_.width();
}

// ---------------------------------------------------------------- colours and templates

QColor SSMessageCellSMS::getBubbleColorStyle1(const TMessageRecord& m)
{
    if (received(m))
        return QColor(233, 233, 234);
    // DataBool1 tells iMessage from SMS, as PaintOnCanvas_Bubble picks the iMessage pictures by
    // the same flag: blue for the first, green for the second.
    return m.DataBool1() ? QColor(52, 120, 246) : QColor(110, 214, 110);
}

// Each pressed colour is the normal one with 19 taken off every channel, so 52, 120, 246 becomes
// 33, 101, 227.
QColor SSMessageCellSMS::getBubbleColorStyle1P(const TMessageRecord& m)
{
    if (received(m))
        return QColor(214, 214, 215);
    return m.DataBool1() ? QColor(33, 101, 227) : QColor(91, 195, 91);
}

QColor SSMessageCellSMS::getBubbleColorStyle2(const TMessageRecord&)
{
    return QColor(233, 233, 234);
}

QColor SSMessageCellSMS::getBubbleColorStyle2P(const TMessageRecord&)
{
    return QColor(214, 214, 215);
}

QColor SSMessageCellSMS::getBubbleColorStyle3(const TMessageRecord&)
{
    return QColor(0, 0, 0);
}

QColor SSMessageCellSMS::getBubbleColorStyle3P(const TMessageRecord&)
{
    return QColor(30, 30, 30);
}

quint64 SSMessageCellSMS::getTail(const TMessageRecord& message) const
{
    if (!withTail_)
        return 0;
    return received(message) ? RoundedCornerLowerLeft : RoundedCornerLowerRight;
}

void SSMessageCellSMS::SetupTheme_BubbleConfig(const TMessageRecord& message, QSizeF resolution,
                                               const QColor& bubbleColor, const QColor& bubbleColorP,
                                               const QColor& borderColor, const QColor& borderColorP)
{
    // Theme 1 uses no drawn bubble and leaves the keys as they are. Keys made under another theme
    // are ignored then, because PaintOnCanvas_Bubble_New looks at the theme again.
    if (currentTheme() == QLatin1String("1"))
        return;
    const QColor back = CellContext::getWhiteColor();
    const quint64 tail = getTail(message);
    const quint64 side = received(message) ? RoundedCornerLowerLeft : RoundedCornerLowerRight;
    const bool hideTail = tail == 0;
    const double radius = forOutput() ? 14 + view_.printFontSizeOffset() : 14;
    const QSizeF templateSize(44, 40);
    bubbleConfigKey_ = view_.useBubblesConfig(bubbleColor, borderColor, back, side, hideTail, &message, resolution,
                                              templateSize, radius);
    bubbleConfigKeyP_ = view_.useBubblesConfig(bubbleColorP, borderColorP, back, side, hideTail, &message,
                                               resolution, templateSize, radius);
}

QColor SSMessageCellSMS::reactionColour(const TMessageRecord& message)
{
    // Without the setting the version is 0 and counts as older than 18. From 18 on, reactions on
    // messages that are not iMessage are green in both directions; in the other cases grey or blue
    // follows the direction.
    const qint64 version = settings().getVar(QStringLiteral("CONST_CURRENTIOSVERSION"), 0).toLongLong();
    if (version < 18 || message.DataBool1())
        return received(message) ? QColor(229, 229, 234) : QColor(7, 127, 254);
    return QColor(108, 210, 109);
}

QString SSMessageCellSMS::tapbackPictureName(qint64 kind, const TMessageRecord& message)
{
    static const char* const bases[6] = {"AssociateMessageheart",     "AssociateMessageliked",
                                         "AssociateMessagedisliked",  "AssociateMessagelaughed",
                                         "AssociateMessageemphasized", "AssociateMessagequestioned"};
    // The table is indexed by the distance from Loved, so its order has to match the enumeration.
    // Kinds outside the six give an empty name. Loved on a received message gives
    // AssociateMessageheartin6x.
    if (kind < AssociatedMessageLoved || kind > AssociatedMessageQuestioned)
        return {};
    return QStringLiteral("%1%2")
        .arg(QLatin1String(bases[kind - AssociatedMessageLoved]),
             received(message) ? QStringLiteral("in") : QStringLiteral("out"))
        + QStringLiteral("6x");
}

// ---------------------------------------------------------------- painting

QRectF SSMessageCellSMS::bubbleRect(const TMessageRecord& message, const QRectF& frame) const
{
    const double m = sideMargin();
    // The frame loses the margin on the left and in its width, so before the column shift a sent
    // bubble ends one margin short of the row's right edge. In a row of 400 with a margin of 12, a
    // bubble of 121 starts at 388 - 121 = 267. With an error mark it starts at 241 and the mark
    // fills 368 to 388.
    const QRectF f(m, frame.y(), frame.width() - m, frame.height());
    double x = received(message) ? m : f.width() - mainBubbleSize_.width() - errorSize_.width();
    const bool editing = view_.edit();
    // Only received bubbles make way for the check column, as sent ones stand at the other side.
    // The column shift is left out while editing because the sender and time columns are not
    // painted then.
    if (editing && canEdit_ && received(message))
        x += 10 + editCheckRectS_.width();
    if (!editing) {
        x += sideColumnsShift(received(message));
    }
    return QRectF(std::round(x), std::round(frame.y() + double(reactionBand_)), mainBubbleSize_.width(),
                  mainBubbleSize_.height());
}

void SSMessageCellSMS::drawWithFrame(QPainter& painter, const QRectF& cellFrame)
{
    const double m = sideMargin();
    const QRectF frame(m, cellFrame.y(), cellFrame.width() - m, cellFrame.height());
    const TMessageRecordPtr record = lookupRecord();
    if (!record)
        return;
    TMessageRecord& message = *record;
    const bool editing = view_.edit();
    const QString theme = currentTheme();
    const QSizeF resolution = currentOutputResolution();

    if (editing && canEdit_) {
        const QRectF check(10, cellFrame.y() + (mainBubbleSize_.height() + 8 + 9 + 6) / 2 - editCheckRectS_.height(),
                           editCheckRectS_.width(), editCheckRectS_.height());
        if (selected_) {
            if (!view_.backEdit().isNull())
                painter.drawImage(frame, view_.backEdit(), QRectF(0, 0, 1, 1));
            if (!view_.editCheckS().isNull())
                painter.drawImage(check, view_.editCheckS(), editCheckRectS_);
        } else if (!view_.editCheckN().isNull()) {
            painter.drawImage(check, view_.editCheckN(), editCheckRectS_);
        }
        if (!view_.editLine().isNull()) {
            painter.save();
            painter.setOpacity(theme == QLatin1String("2") ? 0.3 : 1.0);
            painter.drawImage(QRectF(m, frame.y(), frame.width(), 1), view_.editLine());
            // A row draws the separating line at its top. The last message has no follower to
            // close it off, so it draws one at the bottom as well.
            if (message.NextMessageRecordKey().isEmpty())
                painter.drawImage(QRectF(m, frame.y() + frame.height(), frame.width(), 1), view_.editLine());
            painter.restore();
        }
    }

    const QRectF bubble = bubbleRect(message, cellFrame);

    // A row with a picture needs no bubble and no text and returns at the end of this block.
    // Balloon messages are excluded even with a picture, as PaintOnCanvas_OtherMessage paints
    // their content.
    if ((!picture_.isNull() || !attachmentImage_.isNull()) && message.MessageType() != MessageTypeOther) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A photo's or video's picture is decoded now, for the rows drawn (in the window on
        // a worker, a placeholder drawn meanwhile; its place stays empty when it does not
        // decode); a prepared picture is kept upside down for the flipped views and shows
        // upright.
        const std::optional<QImage> picture =
            picture_.isNull() ? std::optional<QImage>(attachmentUpright_.of(attachmentImage_)) : picture_.uprightOrPending();
        if (picture)
            painter.drawImage(bubble, *picture);
        else
            drawPendingPicture(painter, bubble);
        painter.restore();
        if (!editing)
            PaintOnCanvas_SenderLeftAndTimeRight(painter, frame);
        PaintOnCanvas_AssociatedMessage(painter, message, bubble);
        PaintOnCanvas_Error(painter, message, bubble, resolution);
        return;
    }

    // A kind that measured nothing (no size) has no bubble to draw: its corner pictures
    // alone would show as a stray mark.
    if (!bubble.isEmpty())
        PaintOnCanvas_Bubble(painter, message, bubble);
    PaintOnCanvas_Error(painter, message, bubble, resolution);
    // The content stays in its bubble (the error mark, the tapbacks and the columns lie
    // outside it).
    if (shownMessageType(message) == MessageTypeNeedDownload) {
        const ClipTo inside(painter, bubble);
        PaintOnCanvas_NeedDownload(painter, message, bubble, resolution);
    } else {
        {
            // The inner braces end this clip before the tapbacks are painted, which reach out
            // above the bubble and would be cut off.
            const ClipTo inside(painter, bubble);
            switch (message.MessageType()) {
            case MessageTypeFile: PaintOnCanvas_File(painter, message, bubble, resolution); break;
            case MessageTypeAudio: PaintOnCanvas_Audio(painter, message, bubble); break;
            case MessageTypeContact: PaintOnCanvas_ContactMessage(painter, message, bubble); break;
            case MessageTypeOther: PaintOnCanvas_OtherMessage(painter, message, bubble, resolution); break;
            default: break;
            }
        }
        // The mask goes over the bubble but under the message text, which is drawn after it and
        // keeps its full colour.
        if (message.MessageType() != MessageTypeOther)
            PaintMask(painter, message, frame, bubble);
        if (message.MessageType() == MessageTypeText && hasStringValue_) {
            const double o = outputEnlargement();
            const double h = forOutput() ? o / 2 : 0;
            // Undoes the arithmetic of CalcPanelSize_Text: half of the enlargement on each side,
            // then the insets. A received bubble of 125 x 36 with an enlargement of 4 gives a
            // rectangle of 100 x 15 that starts 16 from the left and 10 from the top.
            const QRectF textRect(bubble.x() + h + (received(message) ? 14 : 9), bubble.y() + 8 + h,
                                  bubble.width() - 21 - o, bubble.height() - 17 - o);
            const QString key = received(message) ? QStringLiteral("NSColor_SMSBUBBLETEXTIN_NORMAL")
                                                  : QStringLiteral("NSColor_SMSBUBBLETEXTOUT_NORMAL");
            const QVariant colour = settings().getVar(key, {});
            TextStyle style{cellfonts::systemFont(12 + view_.printFontSizeOffset()),
                            colour.isValid() ? colour.value<QColor>() : QColor(Qt::black)};
            const ClipTo inside(painter, bubble);
            textMeasurer().draw(painter, stringValue_, style, textRect);
        }
        PaintOnCanvas_AssociatedMessage(painter, message, bubble);
    }
    if (!editing)
        PaintOnCanvas_SenderLeftAndTimeRight(painter, frame);
}

void SSMessageCellSMS::PaintOnCanvas_Bubble(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    if (PaintOnCanvas_Bubble_New(painter, message, b))
        return;
    const SmsBubbleSet set = received(message) ? SmsBubbleSet::Received
                             : message.DataBool1() ? SmsBubbleSet::SentiMessage
                                                   : SmsBubbleSet::SentSMS;
    const SmsBubbleState state = pressed_ && selected_ ? SmsBubbleState::PressedSelected
                                 : pressed_            ? SmsBubbleState::Pressed
                                 : selected_           ? SmsBubbleState::Selected
                                                       : SmsBubbleState::Normal;
    const NineRects& r = received(message) ? view_.rectMessageCellSMSI() : view_.rectMessageCellSMSO();
    auto w = [&](int n) { return r[size_t(n - 1)].width(); };
    auto h = [&](int n) { return r[size_t(n - 1)].height(); };
    const double X = b.x(), Y = b.y(), W = b.width(), H = b.height();
    // Parts run row by row from the top left. Corners keep their size, and the others stretch to
    // fill. The middle row starts 1 higher and is 2 taller than the gap, so that no seam shows:
    // with a height of 40 and corners of 15 it runs from 14 to 26, over the edges at 15 and 25.
    const QRectF dest[9] = {
        {X, Y, w(1), h(1)},
        {X + w(1), Y, W - w(1) - w(3), h(2)},
        {X + W - w(3), Y, w(3), h(3)},
        {X, Y + h(1) - 1, w(4), H - h(1) - h(7) + 2},
        {X + w(4), Y + h(2) - 1, W - w(4) - w(6), H - h(2) - h(8) + 2},
        {X + W - w(6), Y + h(3) - 1, w(6), H - h(3) - h(9) + 2},
        {X, Y + H - h(7), w(7), h(7)},
        {X + w(7), Y + H - h(8), W - w(7) - w(9), h(8)},
        {X + W - w(9), Y + H - h(9), w(9), h(9)},
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int n = 1; n <= 9; ++n) {
        const QImage part = view_.smsBubblePart(set, state, n);
        // In a bubble smaller than two corners a stretched part can come out with a zero or
        // negative size and is left out.
        if (!part.isNull() && dest[n - 1].width() > 0 && dest[n - 1].height() > 0)
            painter.drawImage(dest[n - 1], part, r[size_t(n - 1)]);
    }
    painter.restore();
}

bool SSMessageCellSMS::PaintOnCanvas_Bubble_New(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    if (bubbleConfigKey_.isEmpty())
        return false;
    // True tells the caller that the background is settled, so a message marked this way gets
    // neither a drawn bubble nor the nine pictures.
    if (bubbleConfigKey_ == QLatin1String("nobubble"))
        return true;
    if (currentTheme() == QLatin1String("1"))
        return false;
    const QString& key = pressed_ && !bubbleConfigKeyP_.isEmpty() ? bubbleConfigKeyP_ : bubbleConfigKey_;
    return view_.drawBubbleConfig(painter, key, b);
}

void SSMessageCellSMS::PaintMask(QPainter& painter, const TMessageRecord& message, const QRectF& frame,
                                 const QRectF& b)
{
    const QPaintDevice* device = painter.device();
    const bool screen = paintTarget_ == MessagePaintTargetScreen && device &&
                        device->devType() != QInternal::Printer && device->devType() != QInternal::Picture;
    if (!screen || message.Direction() != MessageDirectionSent || currentTheme() != QLatin1String("2"))
        return;
    const QImage mask = settings().getResourceByName(QStringLiteral("SMSBACKMASK"), QStringLiteral("png"));
    if (mask.isNull())
        return;
    const double v = controlView_ ? controlView_->visibleTop() : 0;
    // The strip is taken from the mask by the row's place in the visible area, so the shading
    // belongs to the window and shifts over a bubble while scrolling. A row at 500 in a view
    // scrolled to 300 reads from 500 - 300 + 16 = 216.
    painter.drawImage(b, mask, QRectF(0, frame.y() - v + 16, mask.width(), frame.height()));
}

void SSMessageCellSMS::PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& f)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    const TextStyle style{cellfonts::systemFont(qMax(7.0, 9 + view_.printFontSizeOffset())), cellfonts::grey()};
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender == 1 || sender == 2) {
        if (senderDetail_.width() == 0 || senderSimple_.width() == 0)
            calcSizeDateAndSenderInfo();
        const QString text = senderText(*message, sender == 1 ? 10 : 11);
        const QSizeF s = sender == 1 ? senderSimple_ : senderDetail_;
        const double top = f.height() > s.height() ? f.y() + (f.height() - s.height()) / 2 : f.y();
        textMeasurer().draw(painter, text, style, QRectF(f.x() + 8, top, s.width(), s.height()));
    }
    const qint64 date = showInfo("NSNumber_SHOWINFO_DATE");
    if (date == 1 || date == 2) {
        const double w = date == 1 ? 60 : 80;
        const QString text =
            message->GetDateTimeString(date == 1 ? QStringLiteral("HH:mm:ss") : QStringLiteral("MMM d, yyyy HH:mm:ss"));
        textMeasurer().draw(painter, text, style, QRectF(f.x() + f.width() - w - 12, f.y() + f.height() / 2 - 8, w,
                                                         f.height()));
    }
}

void SSMessageCellSMS::PaintOnCanvas_Error(QPainter& painter, const TMessageRecord& message, const QRectF& b,
                                           QSizeF resolution)
{
    if (message.DataInteger1() <= 0)
        return;
    // The symbol is rendered in device pixels and drawn at 20 x 20 points: at a resolution of 144
    // the side is 144 / 72 * 20 = 40.
    const double side = std::round(resolution.width() / 72 * 20);
    const QImage marker =
        settings().getResourceByName(QStringLiteral("exclamation-circle"), QSizeF(side, side), QStringLiteral("svg"));
    if (marker.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(b.x() + b.width() + 6, b.y() + (b.height() - 20) / 2, 20, 20), marker);
    painter.restore();
}

void SSMessageCellSMS::PaintOnCanvas_AssociatedMessage_ThreeBubble(QPainter& painter, const TMessageRecord& message,
                                                                   const QColor& colour, const QRectF& b,
                                                                   int leftOffset, int circleSizeOffset)
{
    // At size offset 0 the large circle is 30 wide and starts 18 above the bubble and 18 to the
    // left of its corner, followed by circles of 12 and 6 that lead down and outwards. At 1 each
    // is 2 wider and the large one starts 1.2 earlier, which leaves a rim of about 1 around the
    // plain set. Integer division makes h 0 for both.
    const int c = circleSizeOffset;
    const double d = 2 * c + 30;
    const double q = 3 * d / 5;
    const int h = c / 2;
    const bool in = received(message);
    const double x0 = in ? b.x() + b.width() - q - leftOffset - h : b.x() - q + leftOffset + h;
    const double y0 = b.y() - q + h;
    const double x1 = in ? x0 + 18 : x0 + 2;
    const double y1 = y0 + 24;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(x0, y0, d, d));
    painter.drawEllipse(QRectF(x1, y1, 2 * c + 12, 2 * c + 12));
    painter.drawEllipse(QRectF(in ? x1 + 9 : x1 - 3, y1 + 14, 2 * c + 6, 2 * c + 6));
    painter.restore();
}

void SSMessageCellSMS::PaintOnCanvas_AssociatedMessage(QPainter& painter, const TMessageRecord& message,
                                                       const QRectF& b)
{
    const QList<TAssociateMessageRecordPtr> values = sortedReactions(message);
    if (values.isEmpty())
        return;
    // The first set of circles lies farthest from the corner, and each later one comes 4 nearer
    // and over it. Three reactions give offsets of 8, 4 and 0, and k ends at -4.
    int k = 4 * int(values.size()) - 4;
    const QColor colour = reactionColour(message);
    TAssociateMessageRecordPtr shown;
    for (const TAssociateMessageRecordPtr& value : values) {
        if (!isReaction(value->MessageType()))
            continue;
        if (!shown)
            shown = value;
        PaintOnCanvas_AssociatedMessage_ThreeBubble(painter, message, Qt::white, b, k, 1);
        PaintOnCanvas_AssociatedMessage_ThreeBubble(painter, message, colour, b, k, 0);
        k -= 4;
    }
    if (!shown)
        return;
    // One picture is shown, that of the earliest reaction, on the circles drawn last. With k at -4
    // both directions come to 2 points inside the large circle: a received bubble ending at 200
    // has its circle at 182 and the picture at 184. A picture of 26 is thereby centred in the
    // circle of 30.
    const double px = std::trunc(received(message) ? b.x() + b.width() - 18 - k - 2 : b.x() - 18 + k + 6);
    const double py = std::trunc(b.y() - 18 + 2);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (shown->MessageType()) {
    case AssociatedMessageEmoji:
        textMeasurer().draw(painter, shown->Content(), {cellfonts::systemFont(20), Qt::black},
                            QRectF(px, py, 30, 30));
        break;
    case AssociatedMessageSticker: {
        // For a sticker the content is a file path. Its 24 points with 1 more of inset are centred
        // like the 26 of the tapback pictures. One that does not decode leaves the circle empty.
        const QImage sticker = imagedecode::decodeFile(shown->Content()).image;
        if (!sticker.isNull())
            painter.drawImage(QRectF(px + 1, py + 1, 24, 24), sticker);
        break;
    }
    default: {
        const QImage picture =
            settings().getResourceByName(tapbackPictureName(shown->MessageType(), message), QStringLiteral("png"));
        if (!picture.isNull())
            painter.drawImage(QRectF(px, py, 26, 26), picture);
        break;
    }
    }
    painter.restore();
}

} // namespace velmor
