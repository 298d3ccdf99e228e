// The WhatsApp bubble's quoted reply (a box under the sender name with a bar in the
// author's colour, the author, the quoted text with a kind icon and a thumbnail) and its
// reaction pill (the emoji and, from two reactions on, their count).
#include "ui/cells/message_cell_whatsapp.h"

#include "platform/image_decode.h"
#include "ui/cells/message_cell_whatsapp_parts.h"
#include "ui/cells/cell_context.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmor {

using namespace wa_cell;

namespace {

// One row per kind of quoted message. GetReplyInfo compares the tag with the stored "Reply_Type"
// as text, so a tag must match it exactly, letter case included.
struct QuoteKind {
    const char* tag;
    const char* emptyText; // the text shown when the caption is empty (nullptr: the caption)
    const char* icon;
    // Decides whether CalcPanelSize_Reply looks for thumbnail data at all; a kind without it
    // reserves no width for a picture.
    bool thumb;
};

// The quoted message's kind ("Reply_Type", one byte in hexadecimal between angle brackets).
const QuoteKind kQuoteKinds[] = {
    {"<01>", nullptr, "", false},
    {"<0a>", nullptr, "", false},
    {"<1a>", "Photo", "whatsappreplyphoto2x", true},
    {"<22>", nullptr, "whatsappreplycontact2x", false},
    {"<2a>", "Location", "whatsappreplylocation2x", true},
    {"<3a>", nullptr, "whatsappreplydoc2x", true},
    {"<42>", nullptr, "whatsappreplyaudio2x", false},
    {"<4a>", "Video", "whatsappreplyvideo2x", true},
    {"<4b>", "Video Message", "whatsappreplyvideo2x", true},
    {"<4c>", "Live location", "whatsappreplylivelocation2x", false},
};

const QColor kQuotedGrey(117, 117, 117);

} // namespace

// Turns the record's reply fields into what the box shows, and returns whether a quote is shown at
// all. Sizing and painting both ask here, so they agree on which messages have a quote.
bool SSMessageCellWhatsApp::GetReplyInfo(const TMessageRecord& m, ReplyInfo& info) const
{
    // Starts from a blank result, so a caller's earlier values cannot survive the early returns
    // below.
    info = ReplyInfo{};
    info.mainTag = m.GetAdditionalInfo(QStringLiteral("Reply_Type")).toString();
    if (info.mainTag.isEmpty())
        return false;
    const QString caption = m.GetAdditionalInfo(QStringLiteral("Reply_Content_Caption")).toString();
    bool known = false;
    for (const QuoteKind& kind : kQuoteKinds) {
        if (info.mainTag != QLatin1String(kind.tag))
            continue;
        known = true;
        info.iconName = QString::fromLatin1(kind.icon);
        info.needThumb = kind.thumb;
        // The text depends on the kind. "<42>" shows its duration, with a negative number raised
        // to 0 because the unsigned cast would turn -1 into an enormous count of seconds. The two
        // location kinds show their fixed label and ignore the caption. The rest prefer the
        // caption: "<1a>" without one shows "Photo", while "<3a>" has no label to fall back on and
        // stays empty.
        if (info.mainTag == QLatin1String("<42>"))
            info.text = SecondToDateTimeString(
                quint64(std::max<qint64>(0, infoNumber(m, "Reply_Content_MOVIEDURATION"))));
        else if (info.mainTag == QLatin1String("<2a>") || info.mainTag == QLatin1String("<4c>"))
            info.text = QString::fromLatin1(kind.emptyText);
        else
            info.text = caption.isEmpty() && kind.emptyText ? QString::fromLatin1(kind.emptyText) : caption;
        break;
    }
    // This kind returns before the author is looked up, so its contact stays empty.
    if (info.mainTag == QLatin1String("<01>"))
        return true;

    const QString author = m.GetAdditionalInfo(QStringLiteral("ZWAMEDIAITEM_ZMETADATA_Jid")).toString();
    if (!author.isEmpty()) {
        // The store is null for a source other than 1 or 2. The own ID is then empty, and only an
        // author of "0" is shown as "You ".
        WhatsappMessageManager* store = whatsappStore(messageSource_);
        const QString own = store ? store->GetMyID(m.MyIDIndex()) : QString();
        if ((!own.isEmpty() && own == author) || author == QLatin1String("0")) {
            info.contact = QStringLiteral("You ");
        } else {
            MessageIndexDictionary* conversations =
                storeAccess().GetMessageIndexList(MessageSourceType(messageSource_), MessageDBType(dbTypeMain_));
            // A missing list or conversation gives a null pointer here, which ends in an empty
            // name; the raw author ID is then shown in its place.
            const TMessageIndexRecordPtr conversation =
                conversations ? conversations->value(m.MessageIndexRecordKey()) : TMessageIndexRecordPtr();
            const QString name = conversation ? conversation->GetContactName(author, 0, 20) : QString();
            info.contact = name.isEmpty() ? author : name;
        }
    }
    // A tag outside the table has its author filled in by now, but still reports no quote.
    return known;
}

// Measures the quote and keeps the texts, sizes, thumbnail and box in members that
// PaintOnCanvas_Reply later reads, so it has to run before painting. Without a quote it only sets
// iconName and returns.
void SSMessageCellWhatsApp::CalcPanelSize_Reply(TMessageRecord& m, QString& iconName, QSizeF resolution)
{
    ReplyInfo info;
    const bool quoted = GetReplyInfo(m, info);
    iconName = info.iconName;
    if (!quoted)
        return;
    const double offset = fontOffset();
    const double L2 = GetBorderInBubbleLeft(m, 2), R2 = GetBorderInBubbleRight(m, 2);
    const double T2 = GetBorderInBubbleTop(m, 2), B2 = GetBorderInBubbleBottom(m, 2);
    const double L = GetBorderInBubbleLeft(m, 0), R = GetBorderInBubbleRight(m, 0);
    const double T = GetBorderInBubbleTop(m, 0), Bt = GetBorderInBubbleBottom(m, 0);

    WhatsappMessageManager* store = whatsappStore(messageSource_);
    const QColor authorColour = store ? store->GetContactColor(true, m) : QColor(Qt::black);
    replyContactName_ = StyledText{info.contact, TextStyle{cellfonts::boldSystemFont(12 + offset), authorColour}};
    const QSizeF name = measure(info.contact, replyContactName_->style, 260 - L2 - R2);
    const double N1 = std::ceil(name.width());
    // Sizes are rounded up so that the text is not cut, with a floor of 15: a name 14.2 high takes
    // 15, one 17.3 high takes 18.
    const double H1 = std::ceil(std::max(15.0, name.height()));
    replyContactSize_ = QSizeF(N1, H1);

    if (!info.text.isEmpty()) {
        // The quoted text is a copy of the quoted message's: bounded as that bubble is.
        replyText_ = StyledText{boundedBeginning(info.text, kBubbleTextUnits),
                                TextStyle{cellfonts::systemFont(12 + offset), kQuotedGrey}};
        const QSizeF s = measure(replyText_->text, replyText_->style, 260 - L - R);
        replyTextSize_ = QSizeF(std::ceil(s.width()), std::ceil(std::max(20.0, s.height())));
    }
    const double height = H1 + replyTextSize_.height() + T2 + B2 + T + Bt;

    double thumbWidth = 0;
    if (info.needThumb) {
        const QByteArray data = m.GetAdditionalInfo(QStringLiteral("Reply_Content_ThumbData")).toByteArray();
        // Only data beginning with the JPEG marker FF D8 is decoded. The casts matter because a
        // plain char may be signed and would then never equal 0xFF. A picture already made is
        // kept, so measuring again does not decode again.
        if (replyThumb_.isNull() && data.size() >= 3 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xD8) {
            const QImage picture = imagedecode::decodeData(data).image;
            // The square fills the box between its borders less 4 points, as the painter starts it
            // 2 points below the top border. A side of zero or less makes no picture.
            const double side = height - T2 - B2 - 4;
            if (!picture.isNull() && side > 0)
                replyThumb_ = roundCornerImage(picture, RoundedCornerUpperRight | RoundedCornerLowerRight, false,
                                               false, side, side, 6);
        }
        // A null image has width 0, so a thumbnail that could not be made takes no room.
        thumbWidth = std::trunc(double(replyThumb_.width()));
    }
    // The icon counts at half its pixel width: a picture 30 pixels wide takes 15 points.
    const double iconWidth =
        iconName.isEmpty() ? 0 : std::trunc(settings().getResourceByName(iconName, QStringLiteral("png")).width() / 2.0);
    // The wider of two rows decides, each with the thumbnail beside it. With a name of 80, a
    // thumbnail of 40, an icon of 12 and a text of 100, the rows are 120 and 152, so the content
    // is 152.
    const double content = std::max(N1 + thumbWidth, iconWidth + replyTextSize_.width() + thumbWidth);
    bubbleInBubble_ = CGRect2Make(L2, R2, T2, B2, L + content + R + L2 + R2, height);
    SetupTheme_BubbleInBubbleConfig(m, resolution);
}

// Draws from the sizes CalcPanelSize_Reply stored and measures nothing again. A box with no width
// or height draws nothing. B is the whole bubble; the box begins below it by the sender name's
// height C.
void SSMessageCellWhatsApp::PaintOnCanvas_Reply(QPainter& painter, const TMessageRecord& m, const QRectF& B)
{
    const CGRect2& box = bubbleInBubble_;
    const double bw = box.size.width(), bh = box.size.height();
    ReplyInfo info;
    if (bw == 0 || bh == 0 || !GetReplyInfo(m, info))
        return;
    const double C = contactRect_.size.height();
    const double T2 = GetBorderInBubbleTop(m, 2), R2 = GetBorderInBubbleRight(m, 2);
    const double bottom0 = GetBorderInBubbleBottom(m, 0);
    const double bl = box.leftBorder, bt = box.topBorder, bb = box.bottomBorder;

    double iconWidth = 0;
    for (auto it = replyIcons_.cbegin(); it != replyIcons_.cend(); ++it) {
        const QImage picture = settings().getResourceByName(it.key(), QStringLiteral("png"));
        if (picture.isNull())
            continue;
        const QRectF& R = it.value();
        // An icon rect without a size falls back to the picture's own pixel size.
        const QSizeF size = R.width() == 0 || R.height() == 0 ? QSizeF(picture.size()) : R.size();
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(B.x() + bl + R.x(), B.y() + R.y()), size), picture);
        painter.restore();
        iconWidth = std::trunc(size.width());
    }
    // The author line at its own measured height: a quote without text still names its author.
    if (replyContactName_)
        textMeasurer().draw(painter, replyContactName_->text, replyContactName_->style,
                            QRectF(B.x() + bl + 12, B.y() + C + T2 + 9, bw - R2, replyContactSize_.height()));
    if (replyText_ && !replyText_->text.isEmpty()) {
        // The text is placed up from the box's bottom by its own height. With C 20, a name 15
        // high, a text 20 high, inner borders of 4 and outer ones of 6, the box is 55 high and the
        // text starts at 20 + 55 - 4 - 4 + 9 - 6 - 20 = 50, just under the name, which spans 33 to
        // 48.
        const QSizeF s = replyTextSize_;
        textMeasurer().draw(painter, replyText_->text, replyText_->style,
                            QRectF(B.x() + bl + 12 + (iconWidth > 0 ? iconWidth + 2 : 0),
                                   B.y() + C + bh - bb - T2 + 9 - bottom0 - s.height(), s.width(), s.height()));
    }

    // The bar: 6 points wide, rounded at its left ends.
    WhatsappMessageManager* store = whatsappStore(messageSource_);
    // Reuses the colour chosen while sizing, so the bar and the author's name match.
    const QColor colour = replyContactName_ ? replyContactName_->style.color
                                            : (store ? store->GetContactColor(true, m) : QColor(Qt::black));
    // The bar keeps 3 points clear of the borders at both ends: its path starts at yT + 3, and yB
    // already stops 3 short.
    const double x0 = B.x() + bl + 2, yT = B.y() + C + bt, yB = yT + (bh - bt - bb - 3);
    QPainterPath bar;
    bar.moveTo(x0 + 6, yT + 3);
    bar.cubicTo(x0 + 3, yT + 3, x0, yT + 6, x0, yT + 9);
    bar.lineTo(x0, yB - 6);
    bar.cubicTo(x0, yB - 3, x0 + 3, yB, x0 + 6, yB);
    // Closing the path draws the straight right edge.
    bar.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(bar, colour);
    painter.restore();

    if (!replyThumb_.isNull())
        painter.drawImage(QPointF(B.x() + B.width() - R2 - replyThumb_.width() - 2, B.y() + C + bt + 2), replyThumb_);
}

// Lists each reaction text with its count. A value that is not a map gives an empty list.
QList<QPair<QString, qint64>> SSMessageCellWhatsApp::reactions(const TMessageRecord& m)
{
    QList<QPair<QString, qint64>> list;
    const QVariant value = m.GetAdditionalInfo(QStringLiteral("MessageReaction"));
    // A map keeps its keys sorted, so the pill's order never changes between draws.
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        list.append({it.key(), it.value().toLongLong()});
    }
    return list;
}

// Adds up the pill's width from the same pieces, in the same style, that PaintOnCanvas_Reaction
// draws; a change to the gaps or font in one must be made in the other.
void SSMessageCellWhatsApp::CalcPanelSize_Reaction(TMessageRecord& m, QSizeF resolution)
{
    reactionSize_ = QSizeF(0, 0);
    if (!m.GetAdditionalInfo(QStringLiteral("MessageReaction")).isValid())
        return;
    TextStyle style{cellfonts::systemFont(12 + fontOffset()), GetTextColor(), false, Qt::AlignHCenter};
    // n gathers the spacing: 8 before the first piece, 2 after each, and 6 more at the end. Two
    // emoji 15 wide and a count 7 wide give 14 + 6 + 37 = 57.
    double n = 8, sum = 0, h = 0;
    qint64 count = 0;
    for (const auto& [text, number] : reactions(m)) {
        const QSizeF s = measure(text, style, 60);
        sum += s.width();
        h = std::trunc(s.height());
        n += 2;
        count += number;
    }
    // The total of all reactions is tested, not the number of different emoji: one emoji used
    // twice shows "2", a single reaction shows no number.
    if (count >= 2) {
        sum += measure(QString::number(count), style, 60).width();
        n += 2;
    }
    reactionSize_ = QSizeF(n + 6 + sum, h + 12);
    SetupTheme_ReactionBubbleConfig(m, resolution);
}

// Returns true only once the background and the reactions have been drawn; the picture look gets
// no pill here.
bool SSMessageCellWhatsApp::PaintOnCanvas_Reaction(QPainter& painter, const TMessageRecord& m, const QRectF& B)
{
    if (reactionBubbleConfigKey_.isEmpty() || pictureLook())
        return false;
    // A pressed cell without a pressed background keeps the normal one.
    const QString& key =
        pressed_ && !reactionBubbleConfigKeyP_.isEmpty() ? reactionBubbleConfigKeyP_ : reactionBubbleConfigKey_;
    // The pill lines up with the bubble's right edge and overlaps its bottom by 6 points; the rest
    // hangs below.
    const QRectF pill(B.x() + B.width() - reactionSize_.width(), B.y() + B.height() - 6, reactionSize_.width(),
                      reactionSize_.height());
    if (!view_.drawBubbleConfig(painter, key, pill))
        return false;
    if (!m.GetAdditionalInfo(QStringLiteral("MessageReaction")).isValid())
        return false;
    TextStyle style{cellfonts::systemFont(12 + fontOffset()), GetTextColor(), false, Qt::AlignHCenter};
    double x = std::trunc(pill.x() + 8);
    qint64 count = 0;
    const auto drawOne = [&](const QString& text) {
        const QSizeF s = measure(text, style, 60);
        textMeasurer().draw(painter, text, style,
                            QRectF(x, pill.y() + std::round((pill.height() - s.height()) * 0.5), s.width(), s.height()));
        // Each piece starts on a whole point: from x 108, a piece 15.6 wide puts the next at 125,
        // not 125.6.
        x = std::trunc(x + s.width() + 2);
    };
    for (const auto& [text, number] : reactions(m)) {
        drawOne(text);
        count += number;
    }
    if (count >= 2)
        drawOne(QString::number(count));
    return true;
}

} // namespace velmor
