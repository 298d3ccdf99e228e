/*
 * Measures, places and paints the row of one message, with its bubble, reactions and the sender
 * and time columns beside it. Measuring picks a bubble size and registers bubble looks by the
 * record's type, and may swap the kind that is shown when an attachment or its preview is missing.
 * Painting relies on what measuring left behind (the sizes, the shown kind, the picture, the text
 * and the bubble keys), so CalcPanelSize must come first. settlePictures belongs between the two,
 * as it can drop a picture and measure the row again. Many offsets exist in pairs, one in
 * measuring and one in painting, and must change together.
 */
#include "ui/cells/message_cell_generic.h"

#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/cells/attachment_texts.h"
#include "ui/cells/bubble_picture.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/contact_card.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmor {

namespace {

commonController& settings()
{
    return commonController::sharedInstance();
}

bool received(const TMessageRecord& m)
{
    return m.Direction() == MessageDirectionReceived;
}

// A colour of the settings; black when it is missing or not a colour.
QColor settingColour(const char* key)
{
    const QVariant v = settings().getVar(QString::fromLatin1(key), {});
    return v.isValid() && v.value<QColor>().isValid() ? v.value<QColor>() : QColor(Qt::black);
}

} // namespace

SSMessageCell::SSMessageCell(CellContext& view) : view_(view) {}

// Gives null when the source has no message list or the list lacks the key. Callers test for that
// and leave quietly, so a cell whose record is gone draws nothing and takes no hits.
TMessageRecordPtr SSMessageCell::lookupRecord() const
{
    MessageRecordDictionary* messages =
        storeAccess().GetMessageRecordList(MessageSourceType(messageSource_), MessageDBType(dbTypeMain_));
    return messages ? messages->value(messageRecordKey_) : TMessageRecordPtr();
}

// Names the kind that is shown, not the stored one: a picture whose file is missing answers
// "generic-need-download". The default branch uses the record's own type number.
QString SSMessageCell::rowKind() const
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return QStringLiteral("generic");
    switch (shownMessageType(*message)) {
    case MessageTypeText: return QStringLiteral("generic-text");
    case MessageTypeLinkText: return QStringLiteral("generic-link");
    case MessageTypeImage: return QStringLiteral("generic-picture");
    case MessageTypeVideo: return QStringLiteral("generic-video");
    case MessageTypeAudio: return QStringLiteral("generic-voice");
    case MessageTypeContact: return QStringLiteral("generic-contact");
    case MessageTypeFile: return QStringLiteral("generic-file");
    case MessageTypeLocation: return QStringLiteral("generic-location");
    case MessageTypeNeedDownload: return QStringLiteral("generic-need-download");
    default: return QStringLiteral("generic-kind-%1").arg(message->MessageType());
    }
}

// A shownKind_ of 0 means that measuring found no reason to show the message as another kind, so
// the record's type stands.
quint64 SSMessageCell::shownMessageType(const TMessageRecord& message) const
{
    return shownKind_ != 0 ? shownKind_ : message.MessageType();
}

double SSMessageCell::fontOffset() const
{
    return view_.printFontSizeOffset();
}

// The pattern's %1 becomes i for a received message and o for a sent one: "bc.%1.n" asks for
// "bc.i.n" or "bc.o.n" of this row's bubble style.
QColor SSMessageCell::styleColour(const char* pattern, const TMessageRecord& message) const
{
    return view_.getBubbleColorFrom(bubbleStyle_,
                                    QString::fromLatin1(pattern).arg(received(message) ? QLatin1Char('i')
                                                                                       : QLatin1Char('o')));
}

// Answers false, leaving *entry untouched, when there is no store for the source, the message has
// no attachment key or the store doesn't know the key. The measuring methods turn that into a "Tap
// to Download" bubble.
bool SSMessageCell::attachmentEntry(const TMessageRecord& message, QVariantMap* entry) const
{
    const MessageManager* store = storeAccess().messageManager(MessageSourceType(messageSource_));
    const QString& key = message.AttachmentFullKey();
    if (!store || key.isEmpty() || !store->AttachmentDictionary().contains(key))
        return false;
    *entry = store->AttachmentDictionary().value(key).toMap();
    return true;
}

// ---------------------------------------------------------------- measuring

void SSMessageCell::CalcPanelSize()
{
    // Without a record the sizes stay as they were. With one, the stored type chooses the method,
    // not the shown kind, because the shown kind is a result of measuring.
    const TMessageRecordPtr record = lookupRecord();
    if (!record)
        return;
    const TMessageRecord& message = *record;
    const QSizeF resolution = currentOutputResolution();
    switch (message.MessageType()) {
    case MessageTypeText: CalcPanelSize_Text(message, resolution); break;
    case MessageTypeAudio: CalcPanelSize_Audio(message, resolution); break;
    case MessageTypeContact: CalcPanelSize_Contact(message, resolution); break;
    case MessageTypeImage: CalcPanelSize_Image(message, resolution); break;
    case MessageTypeVideo: CalcPanelSize_Video(message, resolution); break;
    case MessageTypeLocation: CalcPanelSize_Location(message, resolution); break;
    case MessageTypeLinkText: CalcPanelSize_UrlWithText(message, resolution); break;
    case MessageTypeOther: CalcPanelSize_Other(message, resolution); break;
    case MessageTypeFile: CalcPanelSize_File(message, resolution); break;
    case MessageTypeNeedDownload: CalcPanelSize_NeedDownload(message, resolution); break;
    // The Messenger reader leaves a photo, video or voice message whose file is not in the
    // download undetermined: it is a missing attachment, not a message without content.
    case MessageTypeUndetermined:
        if (!message.AttachmentFullKey().isEmpty())
            CalcPanelSize_NeedDownload(message, resolution);
        break;
    default: break;
    }
    // Comes after the switch and for every type, since reactions hang below whatever bubble was
    // measured and have their own size.
    CalcPanelSize_Reaction(message, resolution);
}

// Registers two looks, normal and pressed, that differ in their colours alone, and keeps their
// keys for PaintOnCanvas_Bubble. The corner radius is 15 on the screen and follows the font on
// paper: an offset of 2 gives 15 as well, an offset of 6 gives 19.
void SSMessageCell::SetupTheme_BubbleConfig(const TMessageRecord& message, QSizeF resolution,
                                            const QColor& bubbleColor, const QColor& bubbleColorP,
                                            const QColor& borderColor, const QColor& borderColorP)
{
    const QColor back = CellContext::getWhiteColor();
    const double radius = forOutput() ? fontOffset() + 13 : 15;
    const QSizeF templateSize(44, 40);
    bubbleConfigKey_ = view_.useBubblesConfig(bubbleColor, borderColor, back, getTail(message), false, &message,
                                              resolution, templateSize, radius);
    bubbleConfigKeyP_ = view_.useBubblesConfig(bubbleColorP, borderColorP, back, getTail(message), false, &message,
                                               resolution, templateSize, radius);
}

// Joins subject and body with a carriage return, or takes whichever of the two is there. An empty
// text or a single space becomes two spaces, so there is still something to measure and the bubble
// gets a height.
QString SSMessageCell::textBubbleText(const TMessageRecord& message)
{
    QString text;
    if (!message.Subject().isEmpty() && !message.MSG().isEmpty())
        text = message.Subject() + QLatin1Char('\r') + message.MSG();
    else
        text = message.Subject().isEmpty() ? message.MSG() : message.Subject();
    if (text.isEmpty() || text == QLatin1String(" "))
        text = QStringLiteral("  ");
    return boundedBeginning(text, kBubbleTextUnits);
}

void SSMessageCell::CalcPanelSize_Text(const TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, styleColour("bc.%1.n", message), styleColour("bc.%1.p", message),
                            {}, {});
    const QString text = textBubbleText(message);
    const TextStyle style{cellfonts::systemFont(12 + fontOffset()), Qt::black};
    QSizeF s;
    // The text is stored together with its measuring on the main thread. Painting draws this
    // stored string rather than the record's, so the drawn text is the one the bubble was sized
    // for.
    dispatchMainSync([&] {
        stringValue_ = text;
        s = textMeasurer().measure(text, style, 260);
    });
    s = QSizeF(std::round(s.width()), std::round(s.height()));
    // A text without height leaves mainBubbleSize_ as it was.
    if (s.height() == 0)
        return;
    // For output the bubble grows by the font offset less 2, so an offset of 4 adds 2 points to
    // both sides. drawWithFrame takes the same amount off the text's rectangle again.
    const double enlarge = forOutput() ? fontOffset() - 2 : 0;
    // The 16 or 17 points are the side margins used in drawWithFrame: 8 + 8 for a received bubble,
    // 9 + 8 for a sent one. On the screen a received text of 100 x 15 gives a bubble of 116 x 31,
    // and a text 10 wide is raised to the minimum of 39.
    const double width = std::max(39.0, s.width() + (received(message) ? 16 : 17));
    mainBubbleSize_ = QSizeF(width + enlarge, s.height() + 16 + enlarge);
}

// A shared link: the reader keeps the link (or the share's own text) as the message text,
// shown in a text bubble so the row never stands empty beside its time.
void SSMessageCell::CalcPanelSize_UrlWithText(const TMessageRecord& message, QSizeF resolution)
{
    CalcPanelSize_Text(message, resolution);
}

// The size is fixed and must hold what PaintOnCanvas_AudioMessage draws: its wave line ends 87
// points from the bubble's left edge, its circle is 24 high.
void SSMessageCell::CalcPanelSize_Audio(const TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, styleColour("bc.%1.n", message), styleColour("bc.%1.p", message),
                            {}, {});
    mainBubbleSize_ = QSizeF(100, 32);
}

void SSMessageCell::CalcPanelSize_Contact(const TMessageRecord& message, QSizeF resolution)
{
    QVariantMap entry;
    // The fallback also sets the shown kind, so painting won't look for a card that has no
    // attachment entry behind it.
    if (!attachmentEntry(message, &entry)) {
        CalcPanelSize_NeedDownload(message, resolution);
        return;
    }
    SetupTheme_BubbleConfig(message, resolution, styleColour("bc.%1.n", message), styleColour("bc.%1.p", message),
                            {}, {});
    mainBubbleSize_ = QSizeF(190, 60);
}

void SSMessageCell::CalcPanelSize_File(const TMessageRecord& message, QSizeF resolution)
{
    QVariantMap entry;
    if (!attachmentEntry(message, &entry)) {
        CalcPanelSize_NeedDownload(message, resolution);
        return;
    }
    fileBubble(message, entry.value(QStringLiteral("attachmentpath")).toString(), resolution);
}

// Serves real files as well as pictures without a preview, which is why it takes the path instead
// of reading the attachment entry. The name is shortened here already, and
// PaintOnCanvas_FileMessage draws it as it is.
void SSMessageCell::fileBubble(const TMessageRecord& message, const QString& path, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, styleColour("bc.%1.n", message), styleColour("bc.%1.p", message),
                            {}, {});
    shownFileName_ = shortenedFileName(QFileInfo(path).fileName(), 17, QStringLiteral("..."));
    mainBubbleSize_ = QSizeF(180, 100);
}

void SSMessageCell::CalcPanelSize_Location(const TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, styleColour("bc.%1.n", message), styleColour("bc.%1.p", message),
                            {}, {});
    mainBubbleSize_ = QSizeF(163, 127);
}

// A video is measured by its still; the mime type handed to BubblePicture travels with the path,
// so no separate sizing is needed.
void SSMessageCell::CalcPanelSize_Video(const TMessageRecord& message, QSizeF resolution)
{
    CalcPanelSize_Image(message, resolution);
}

void SSMessageCell::CalcPanelSize_Image(const TMessageRecord& message, QSizeF resolution)
{
    QVariantMap entry;
    if (!attachmentEntry(message, &entry)) {
        CalcPanelSize_NeedDownload(message, resolution);
        return;
    }
    const QString path = entry.value(QStringLiteral("attachmentpath")).toString();
    const QString mime = entry.value(QStringLiteral("mimetype")).toString();
    // The preview's size from the headers: its pixels are read when the row is drawn.
    const QSize size = BubblePicture::previewSize(path, path, mime, resolution);
    // No size means one of two things. If the file exists it just can't be previewed, and the row
    // shows it as a file or a sound; if it doesn't exist, the row offers the download.
    if (size.isEmpty()) {
        if (QFileInfo(path).isFile()) {
            CalcPanelSize_NoPreview(message, path, resolution);
            return;
        }
        // Set before the call, because CalcPanelSize_NeedDownload falls back to the message text
        // when no name is there yet.
        shownFileName_ = QFileInfo(path).fileName();
        CalcPanelSize_NeedDownload(message, resolution);
        return;
    }
    const double w = size.width(), h = size.height();
    // Width first, then height; a side never thinner than one point (a 1 x 1000 strip).
    const QSizeF shown = fitPictureIntoBox(QSizeF(w, h), QSizeF(320, 390));
    mainBubbleSize_ = shown;
    // The radius is given in the preview's own pixels so that it comes out as 14 points once the
    // picture is scaled: a preview of 640 x 480 shown at 320 x 240 gets 640 / 320 * 14 = 28. A
    // picture_ that is set is also what sends drawWithFrame down its picture branch.
    picture_ = BubblePicture{.path = path,
                             .destPath = path,
                             .mime = mime,
                             .resolution = resolution,
                             .size = size,
                             .tail = 0,
                             .received = received(message),
                             .background = Qt::white,
                             .radius = std::round(w / shown.width() * 14)};
}

bool SSMessageCell::settlePictures()
{
    // Rows without a picture, and rows whose picture has proved good, have nothing to settle. This
    // also ends the matter after a failure, since picture_ is cleared then.
    if (pictureSettled_ || picture_.isNull())
        return false;
    const std::optional<QImage> picture = picture_.uprightOrPending();
    if (!picture) // being made: settled when it has come
        return false;
    // An image that has arrived but is null means the decoding failed; one that has not arrived
    // was handled above and leaves the row open for a later call.
    if (!picture->isNull()) {
        pictureSettled_ = true;
        return false;
    }
    // Its header read, its pixels did not: the header answers nothing now, and the row is
    // measured again as the file (or the sound bubble of a video) it shows.
    picture_ = {};
    // Both the picture and the shown kind must be cleared before measuring. CalcPanelSize_Image
    // sets picture_ only on success, so an old one would survive and still be drawn in place of
    // the file bubble.
    shownKind_ = 0;
    // The call waits, so the new size is in place when true is returned and the caller can lay out
    // the rows again.
    dispatchMainSync([this] { CalcPanelSize(); });
    return true;
}

void SSMessageCell::CalcPanelSize_NoPreview(const TMessageRecord& message, const QString& path, QSizeF resolution)
{
    // "Tap to Download" would tell the user the download lacks a file it holds (and that
    // the copy popup saves whole). A video with no picture track, or whose frames do not
    // decode, is a clip to play: the sound bubble; a picture that does not decode, a file.
    if (message.MessageType() == MessageTypeVideo) {
        shownKind_ = MessageTypeAudio;
        CalcPanelSize_Audio(message, resolution);
        return;
    }
    shownKind_ = MessageTypeFile;
    fileBubble(message, path, resolution);
}

// The common fallback for missing attachments. Setting the shown kind is what makes drawWithFrame
// paint the download label instead of the content of the stored type.
void SSMessageCell::CalcPanelSize_NeedDownload(const TMessageRecord& message, QSizeF resolution)
{
    shownKind_ = MessageTypeNeedDownload;
    if (shownFileName_.isEmpty())
        shownFileName_ = message.MSG();
    // The style's colours go to the border and the fill is left unset, the reverse of the other
    // bubbles, so this one appears as an outline.
    SetupTheme_BubbleConfig(message, resolution, {}, {}, styleColour("bc.%1.n", message),
                            styleColour("bc.%1.p", message));
    mainBubbleSize_ = QSizeF(160, 90);
}

// Reads the reactions as pairs of text and count. Missing information gives an empty map and so an
// empty list; entries with an empty key or a value that is not a number are dropped. Measuring and
// painting both go through here, so they agree on what is shown and in which order.
QList<QPair<QString, qint64>> SSMessageCell::reactions(const TMessageRecord& message)
{
    QList<QPair<QString, qint64>> out;
    const QVariant value = message.GetAdditionalInfo(QStringLiteral("MessageReaction"));
    // A map keeps its keys sorted, so a repaint never reorders the reactions.
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool isNumber = false;
        const qint64 count = it.value().toLongLong(&isNumber);
        if (!isNumber || it.key().isEmpty())
            continue;
        // Keys came from bytes decoded with replacement characters; a lone surrogate
        // survives a round trip through UTF-8 as a replacement as well.
        out.append({QString::fromUtf8(it.key().toUtf8()), count});
    }
    return out;
}

// Shared by measuring and painting so the widths match. Being pressed changes the colour, not the
// font, and so needs no new measuring.
TextStyle SSMessageCell::reactionStyle(const TMessageRecord& message) const
{
    TextStyle style{cellfonts::systemFont(12 + fontOffset()),
                    styleColour(pressed_ ? "tc.%1.p" : "tc.%1.n", message)};
    style.alignment = Qt::AlignHCenter;
    return style;
}

void SSMessageCell::CalcPanelSize_Reaction(const TMessageRecord& message, QSizeF resolution)
{
    // Cleared first, because getHeight adds this height without a test: a row without reactions
    // must add 0.
    reactionSize_ = QSizeF(0, 0);
    const QList<QPair<QString, qint64>> entries = reactions(message);
    if (entries.isEmpty())
        return;
    const TextStyle style = reactionStyle(message);
    // The variable a collects the fixed spacing: 8 before the first text and 2 after each one,
    // with 6 more at the end. Two reactions 14 wide and a total 7 wide give 35 + 14 + 6 = 55.
    // PaintOnCanvas_Reaction steps by the same numbers.
    double width = 0, lastHeight = 0, a = 8;
    qint64 total = 0;
    for (const auto& [text, count] : entries) {
        const QSizeF s = textMeasurer().measure(text, style, 60);
        width += s.width();
        a += 2;
        lastHeight = std::trunc(s.height());
        total += count;
    }
    // The total appears from 2 upwards, counted over all reactions: a single reaction given once
    // shows no number, while one given twice shows 2.
    if (total >= 2) {
        width += textMeasurer().measure(QString::number(total), style, 60).width();
        a += 2;
    }
    reactionSize_ = QSizeF(width + a + 6, lastHeight + 12);
    // Reached only when there are reactions, and the key it sets is what PaintOnCanvas_Reaction
    // tests before drawing.
    SetupTheme_ReactionBubbleConfig(resolution);
}

void SSMessageCell::SetupTheme_ReactionBubbleConfig(QSizeF resolution)
{
    // On paper the radius grows by half of the font's increase, in whole points: an offset of 6
    // gives 12 + 2 = 14.
    const double radius = forOutput() ? 12 + std::trunc((fontOffset() - 2) / 2) : 12;
    reactionBubbleConfigKey_ = view_.useBubblesConfig(Qt::white, QColor(234, 234, 234), QColor(), 0, false, nullptr,
                                                      resolution, QSizeF(36, 32), radius);
}

// The names are fetched on the main thread, and the caller waits for them. The flags must be the
// same when measuring and when drawing, 11 for the detailed form and 10 for the simple one, or the
// text won't match its rectangle.
QString SSMessageCell::senderText(const TMessageRecord& message, int flags) const
{
    QString names;
    dispatchMainSync([&] {
        names = storeAccess().GetContactNames(MessageSourceType(messageSource_), message, flags, 0);
    });
    return (received(message) ? QStringLiteral("From:\n") : QStringLiteral("Sent To:\n")) + names;
}

void SSMessageCell::calcSizeDateAndSenderInfo()
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    // Must stay the same font as in PaintOnCanvas_SenderLeftAndTimeRight, which draws into the
    // sizes found here. They are rounded up so that the rectangle is never narrower than the
    // measured text.
    const TextStyle style{cellfonts::systemFont(std::max(7.0, fontOffset() + 9)), cellfonts::grey()};
    const QSizeF detail = textMeasurer().measure(senderText(*message, 11), style, 100);
    senderDetail_ = QSizeF(std::ceil(detail.width()), std::ceil(detail.height()));
    const QSizeF simple = textMeasurer().measure(senderText(*message, 10), style, 90);
    senderSimple_ = QSizeF(std::ceil(simple.width()), std::ceil(simple.height()));
}

double SSMessageCell::getHeight()
{
    // The bubble has 6 points above and below it. A bubble 31 high gives 43; a sender column 60
    // high raises that to 72, and reactions 27 high make it 99. A column of 40 changes nothing, as
    // it fits into the 43.
    double base = mainBubbleSize_.height() + 6 + 6;
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender == 2 || sender == 1) {
        // A width of 0 stands for not measured yet. Both forms are measured together, so switching
        // the setting between them needs no new pass.
        if (senderDetail_.width() == 0 || senderSimple_.width() == 0)
            calcSizeDateAndSenderInfo();
        const QSizeF chosen = sender == 2 ? senderDetail_ : senderSimple_;
        if (chosen.height() > base)
            base = chosen.height() + 12;
    }
    return base + reactionSize_.height();
}

// ---------------------------------------------------------------- placement and hits

double SSMessageCell::bubbleX(const TMessageRecord& message, double w) const
{
    // Received bubbles start at the left inset; sent ones are set back from the right edge, so
    // only they depend on w. With w 600, an inset of 10 and a bubble 116 wide, a sent bubble
    // starts at 474 before the shift for the side columns. Painting and hit testing share this
    // sum.
    const double inset = sideInset();
    double x = received(message) ? inset : w - inset - mainBubbleSize_.width();
    x += sideColumnsShift(received(message));
    return std::round(x);
}

QRectF SSMessageCell::bubbleRect(const TMessageRecord& message, const QRectF& frame) const
{
    // The 6 points on top are the first of the two margins in getHeight. The frame's x is not
    // used, as a row is expected to start at 0.
    return QRectF(bubbleX(message, frame.width()), std::round(frame.y() + 6), mainBubbleSize_.width(),
                  mainBubbleSize_.height());
}

bool SSMessageCell::mouseInBubble(QPointF point)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return false;
    // The band is the drawn bubble, sent bubbles included.
    const double left = bubbleX(*message, controlView_ ? controlView_->boundsWidth() : 0);
    // Both edges count as part of the bubble.
    return left <= point.x() && point.x() <= left + mainBubbleSize_.width();
}

// ---------------------------------------------------------------- painting

void SSMessageCell::drawWithFrame(QPainter& painter, const QRectF& cellFrame)
{
    const TMessageRecordPtr record = lookupRecord();
    if (!record)
        return;
    const TMessageRecord& message = *record;
    // The narrowed frame is for the side columns and keeps the row's right edge. The bubble is
    // placed from the full cellFrame, because bubbleX applies the inset itself and would otherwise
    // count it twice.
    const double inset = sideInset();
    const QRectF frame(inset, cellFrame.y(), cellFrame.width() - inset, cellFrame.height());
    const QRectF bubble = bubbleRect(message, cellFrame);
    const quint64 kind = shownMessageType(message);

    if (!picture_.isNull() && kind != MessageTypeOther) {
        // Decoded now, for the rows drawn (in the window on a worker, the bubble's place
        // drawn as a placeholder meanwhile); a preview that does not decode leaves the
        // bubble's place empty.
        if (const std::optional<QImage> picture = picture_.uprightOrPending()) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(bubble, *picture);
            painter.restore();
        } else {
            drawPendingPicture(painter, bubble);
        }
    } else {
        // The background goes first and unclipped; the clip set after it lasts to the end of this
        // block, so reactions and columns are drawn without it.
        PaintOnCanvas_Bubble(painter, bubble);
        // The content stays in its bubble (the reactions and the columns lie outside it).
        const ClipTo inside(painter, bubble);
        switch (kind) {
        case MessageTypeNeedDownload: PaintOnCanvas_NeedDownloadMessage(painter, bubble); break;
        case MessageTypeFile: PaintOnCanvas_FileMessage(painter, message, bubble); break;
        case MessageTypeAudio: PaintOnCanvas_AudioMessage(painter, message, bubble); break;
        case MessageTypeContact: PaintOnCanvas_ContactMessage(painter, message, bubble); break;
        default: break;
        }
        if (kind == MessageTypeText || kind == MessageTypeLinkText) {
            // Undoes the margins added by CalcPanelSize_Text: a received bubble of 116 x 31 leaves
            // 100 x 15, the size measured for the text. Other numbers here could make the text
            // wrap differently from its measuring.
            const bool in = received(message);
            QRectF text(bubble.x() + (in ? 8 : 9), bubble.y() + 7, bubble.width() - (in ? 16 : 17),
                        bubble.height() - 16);
            // Takes back the growth for output, half of it on each side, so the text keeps its
            // measured size and sits centred in the larger bubble.
            if (forOutput()) {
                const double l = fontOffset() - 2;
                text = QRectF(text.x() + l / 2, text.y() + l / 2, text.width() - l, text.height() - l);
            }
            const TextStyle style{cellfonts::systemFont(12 + fontOffset()),
                                  styleColour(pressed_ ? "tc.%1.p" : "tc.%1.n", message)};
            textMeasurer().draw(painter, stringValue_, style, text);
        }
    }
    // Every bubble that carries reactions shows them: a picture or video still and a
    // "Tap to Download" bubble as a text bubble does (the row's height has their room).
    PaintOnCanvas_Reaction(painter, message, bubble);
    // In edit mode the columns are left out, while the bubble and its reactions stay.
    if (!view_.edit())
        PaintOnCanvas_SenderLeftAndTimeRight(painter, frame);
}

void SSMessageCell::PaintOnCanvas_Bubble(QPainter& painter, const QRectF& bubble)
{
    // A pressed bubble without a pressed look falls back to the normal one. A type for which
    // nothing was registered has no key, and no background is drawn.
    const QString& key = pressed_ && !bubbleConfigKeyP_.isEmpty() ? bubbleConfigKeyP_ : bubbleConfigKey_;
    if (!key.isEmpty() && !bubble.isEmpty())
        view_.drawBubbleConfig(painter, key, bubble);
}

// The bars are derived from a number of the message, not from the sound, so drawing them needs no
// access to the audio file. Bars are numbered from 1 to 7 and stored from index 0.
std::array<int, 7> SSMessageCell::voiceTicks(const TMessageRecord& message)
{
    std::array<int, 7> ticks{};
    const quint32 v = stableMessageNumber(message);
    for (int i = 1; i <= 7; ++i)
        ticks[size_t(i - 1)] = audioWaveBar(v, i);
    return ticks;
}

void SSMessageCell::PaintOnCanvas_AudioMessage(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    const QColor grey(85, 85, 85);
    QColor icon, bar;
    // Detail types 1 to 3 use grey for everything, whatever the direction; other messages get a
    // blue icon with grey bars when received and white for both when sent.
    if (message.DBTypeDetail() >= 1 && message.DBTypeDetail() <= 3)
        icon = bar = grey;
    else if (received(message))
        icon = QColor(66, 178, 250), bar = grey;
    else
        icon = bar = Qt::white;
    const double x0 = b.x() + 5;
    // In the measured bubble, 32 high, the circle starts 4 points down and the middle lies at 16.
    // The triangle is tied to both values, so it moves along with them.
    const double y0 = b.y() + std::round((b.height() - 24) / 2);
    const double mid = b.y() + std::round(b.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(icon, 2));
    painter.drawEllipse(QRectF(x0, y0, 24, 24));
    QPainterPath triangle;
    triangle.moveTo(x0 + 8, y0 + 4);
    triangle.lineTo(x0 + 18, mid - 1);
    triangle.lineTo(x0 + 8, y0 + 20);
    triangle.closeSubpath();
    painter.fillPath(triangle, icon);
    painter.setPen(QPen(bar, 2));
    painter.drawLine(QPointF(x0 + 30, mid - 1), QPointF(x0 + 82, mid - 1));
    const std::array<int, 7> ticks = voiceTicks(message);
    // The bars stand 6 points apart, from x0 + 36 to x0 + 72, inside the line that runs from x0 +
    // 30 to x0 + 82. Each reaches k points above and below the middle.
    for (int v = 1; v <= 7; ++v) {
        const double x = x0 + 30 + 6 * v;
        const int k = ticks[size_t(v - 1)];
        painter.drawLine(QPointF(x, mid - k), QPointF(x, mid + k));
    }
    painter.restore();
}

void SSMessageCell::PaintOnCanvas_ContactMessage(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    const TextStyle style{cellfonts::systemFont(12 + fontOffset()),
                          settingColour(received(message) ? "NSColor_SMSBUBBLETEXTIN_NORMAL"
                                                          : "NSColor_SMSBUBBLETEXTOUT_NORMAL")};
    paintContactCard(painter, message, b, style, 8, contactPhoto_);
}

void SSMessageCell::PaintOnCanvas_FileMessage(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    if (shownFileName_.isEmpty())
        return;
    // A received bubble gets 4 points more on the left, and the width shrinks by as much, so the
    // right margin stays 6 in both directions. In a bubble 100 high the 16 point line starts at 42
    // - 4 = 38.
    const double d = received(message) ? 4 : 0;
    textMeasurer().draw(painter, shownFileName_,
                        {cellfonts::boldSystemFont(12 + fontOffset()), settingColour("NSColor_SMSBUBBLETEXTIN_NORMAL")},
                        QRectF(b.x() + d + 4, b.y() + (b.height() - 16) / 2 - 4, b.width() - d - 10, 16));
}

void SSMessageCell::PaintOnCanvas_NeedDownloadMessage(QPainter& painter, const QRectF& b)
{
    // In the measured bubble, 90 high, the middle is 45, which puts the label's box at 25 and the
    // file name's at 53.
    const double mid = b.y() + std::round(b.height()) / 2;
    TextStyle tap{cellfonts::boldSystemFont(12 + fontOffset()), QColor(48, 147, 255)};
    tap.alignment = Qt::AlignHCenter;
    textMeasurer().draw(painter, QStringLiteral("Tap to Download"), tap, QRectF(b.x(), mid - 20, b.width(), 30));
    if (shownFileName_.isEmpty())
        return;
    // The flag keeps a repaint from shortening a name that is already short.
    if (!fileNameShortened_) {
        // Shortened once, in the cell: the record keeps the name the reader gave it.
        shownFileName_ = shortenedFileName(shownFileName_, 16, QStringLiteral(".."));
        fileNameShortened_ = true;
    }
    TextStyle name{cellfonts::boldSystemFont(11 + fontOffset()), QColor(121, 121, 121)};
    name.alignment = Qt::AlignHCenter;
    textMeasurer().draw(painter, shownFileName_, name, QRectF(b.x(), mid + 8, b.width(), 30));
}

bool SSMessageCell::PaintOnCanvas_Reaction(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    if (reactionBubbleConfigKey_.isEmpty())
        return false;
    const double rw = reactionSize_.width(), rh = reactionSize_.height();
    // The pill lines up with the bubble's right edge and overlaps its lowest 6 points. The rest of
    // it falls into the height that getHeight added for the reactions.
    const QRectF pill(b.x() + b.width() - rw, b.y() + b.height() - 6, rw, rh);
    if (!view_.drawBubbleConfig(painter, reactionBubbleConfigKey_, pill))
        return false;
    const TextStyle style = reactionStyle(message);
    // Starts at the 8 points counted in CalcPanelSize_Reaction and then advances by text width
    // plus 2. Cutting to whole points keeps the texts from drifting right, out of the measured
    // width.
    double pen = std::trunc(pill.x() + 8);
    qint64 total = 0;
    auto drawText = [&](const QString& text) {
        const QSizeF s = textMeasurer().measure(text, style, 60);
        textMeasurer().draw(painter, text, style,
                            QRectF(pen, pill.y() + std::round((rh - s.height()) / 2), s.width(), s.height()));
        pen = std::trunc(pen + s.width() + 2);
    };
    for (const auto& [text, count] : reactions(message)) {
        drawText(text);
        total += count;
    }
    if (total >= 2)
        drawText(QString::number(total));
    return true;
}

void SSMessageCell::PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& f)
{
    const TMessageRecordPtr message = lookupRecord();
    if (!message)
        return;
    const TextStyle style{cellfonts::systemFont(std::max(7.0, fontOffset() + 9)), cellfonts::grey()};
    const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
    if (sender != 0) {
        // A row may be painted before its height was asked for, so the sizes are measured here too
        // if they are still missing.
        if (senderDetail_.width() == 0 || senderSimple_.width() == 0)
            calcSizeDateAndSenderInfo();
        const QSizeF s = sender == 1 ? senderSimple_ : senderDetail_;
        // Centres the names in the row, or starts them at its top when they are taller than the
        // row, so that their beginning stays visible.
        const double top = f.height() > s.height() ? f.y() + (f.height() - s.height()) / 2 : f.y();
        textMeasurer().draw(painter, senderText(*message, sender == 1 ? 10 : 11), style,
                            QRectF(f.x() + 8, top, s.width(), s.height()));
    }
    const qint64 date = showInfo("NSNumber_SHOWINFO_DATE");
    // Setting 1 shows the time in a column 60 wide, 2 the date and time in 80; other values show
    // nothing. The column ends 12 points before the row's right edge: in a row 600 wide the time
    // starts at 528.
    if (date == 1 || date == 2) {
        const double w = date == 1 ? 60 : 80;
        const QString text =
            message->GetDateTimeString(date == 1 ? QStringLiteral("HH:mm:ss") : QStringLiteral("MMM d, yyyy HH:mm:ss"));
        textMeasurer().draw(painter, text, style, QRectF(f.x() + f.width() - w - 12, f.y() + f.height() / 2 - 8, w,
                                                         f.height()));
    }
}

} // namespace velmor
