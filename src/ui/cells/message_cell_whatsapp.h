#pragma once
// The row cell of one iPhone WhatsApp or WhatsApp Business message (message sources 1 and
// 2): a light received or green sent bubble with its tail at the end of a run, the group
// sender's name, a quoted reply, the message's picture or content box (audio player, file,
// contact card, location, call), the text, the time with the delivery ticks and the star,
// a reaction pill, the forward button and the sender and date columns; in the picture look
// (theme "1", bubbles cut from the theme pictures) or the drawn look (bubbles from the
// drawn-bubble cache), on the screen and for the printer and PDF files.
//
// The cell keeps keys and the sizes it measured; it looks its message record up again
// whenever it measures, draws or answers a hit test. Geometry is in the message table's
// downward coordinates; the boxes are CGRect2 (four inner borders and the whole size).
#include "model/bubble_pictures.h"
#include "model/message_record.h"
#include "ui/cells/text_measurer.h"
#include "ui/cells/message_cell.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace velmor {

class CellContext;

// A text with the one style it is measured and drawn in (an attributed string of one run).
struct StyledText {
    QString text;
    TextStyle style;
};

// One entry of a bubble's icon list: where it goes, relative to the bubble's top-left
// corner, and for "wxt:" entries the text it draws.
struct BubbleIcon {
    QRectF destrect;
    std::optional<StyledText> object;
};

class SSMessageCellWhatsApp : public MessageCell {
public:
    explicit SSMessageCellWhatsApp(CellContext& view);

    // ---- MessageCell
    bool mouseInBubble(QPointF point) override;
    double getHeight() override;
    void CalcPanelSize() override;
    void drawWithFrame(QPainter& painter, const QRectF& frame) override;
    bool settlePictures() override;
    QString stringValue() const override;
    QString rowKind() const override;

    // The message record under the cell's key, or null.
    TMessageRecordPtr lookupRecord() const;

    // ---- measured fields (read by painting, tests and tools)
    QPointF MainBubbleOffset() const { return mainBubbleOffset_; }
    const CGRect2& FBubbleInBubbleRect2() const { return bubbleInBubble_; }
    QSizeF FReplyTextOriSize() const { return replyTextSize_; }
    QSizeF FReplyContactOriSize() const { return replyContactSize_; }
    const CGRect2& FTextOriRect2() const { return textRect_; }
    const CGRect2& FContactOriRect2() const { return contactRect_; }
    QSizeF FSenderInfoOriSize() const { return senderInfoSize_; }
    const CGRect2& FTimeOriRect2() const { return timeRect_; }
    QSizeF FReactionBubbleSize() const { return reactionSize_; }
    QSizeF senderInfoHeightDetailSize() const { return senderDetail_; }
    QSizeF senderInfoHeightSimpleSize() const { return senderSimple_; }
    const CGRect2& FPngIconRect2() const { return pngIconRect_; }
    const TMessageBitmap* MainBitmap() const { return mainBitmap_.get(); }
    const QImage& FReplyThumbBitmap() const { return replyThumb_; }
    bool SimpleBubble() const { return simpleBubble_; }
    // Icon list, ordered by key (the order they are painted in).
    const QMap<QString, BubbleIcon>& FPngIconDictionary() const { return icons_; }
    const QMap<QString, QRectF>& FPngIconReplyDictionary() const { return replyIcons_; }
    const std::optional<StyledText>& AttributedStringContactName() const { return contactName_; }
    const std::optional<StyledText>& AttributedStringTime() const { return time_; }
    const std::optional<StyledText>& AttributedStringReplyContactName() const { return replyContactName_; }
    const std::optional<StyledText>& AttributedStringReplyText() const { return replyText_; }
    // The text measured for the message's text box (the message and its time-room suffix).
    const QString& measuredText() const { return measuredText_; }
    const QString& bubbleConfigKey() const { return bubbleConfigKey_; }
    const QString& bubbleConfigKeyP() const { return bubbleConfigKeyP_; }
    const QString& replyBubbleConfigKey() const { return replyBubbleConfigKey_; }
    const QString& replyBubbleConfigKeyP() const { return replyBubbleConfigKeyP_; }
    const QString& reactionBubbleConfigKey() const { return reactionBubbleConfigKey_; }
    const QString& reactionBubbleConfigKeyP() const { return reactionBubbleConfigKeyP_; }

    // ---- the text of a text bubble, as measured and as laid out ahead by the walk
    // The message with its time-room suffix: " AAAA" after a received and " AAAAAAA" after
    // a sent message keep room on the last line for the time (and the ticks).
    static QString timeRoomSuffix(const TMessageRecord& message);
    // The message's text as its bubble lays it out and draws it: the beginning of a huge
    // one (kBubbleTextUnits), as a damaged database's blob can be megabytes.
    static QString textBubbleText(const TMessageRecord& message);
    static TextStyle textStyle(double printFontSizeOffset);
    static constexpr double kTextWidth = 260;

    // ---- measuring steps
    void calcSizeDateAndSenderInfo();
    void CalcPanelSize_Start_Text(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_UrlWithText(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Unknown(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Image(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Video(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Location(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Audio(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Contact(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_File(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_NeedDownload(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Start_Other(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Finish_Location(TMessageRecord& message);
    void CalcPanelSize_Finish_Contact(TMessageRecord& message);
    void CalcPanelSize_Finish_Image(TMessageRecord& message, bool showBubbleMask);
    void CalcPanelSize_Finish_Video(TMessageRecord& message, bool showBubbleMask);
    void CalcPanelSize_Finish_File(TMessageRecord& message);
    void CalcPanelSize_Finish_NeedDownload(TMessageRecord& message);
    void CalcPanelSize_AddMusic(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_AddForward(TMessageRecord& message);
    void CalcPanelSize_AddPlayTriangle(TMessageRecord& message);
    void CalcPanelSize_AddGif(TMessageRecord& message);
    void CalcPanelSize_AddMissedCall(TMessageRecord& message, QSizeF resolution);
    void SetupPanelMessageStatus(TMessageRecord& message, qint64 status);

    // ---- quoted replies and reactions
    // The quote of a message: its kind tag ("<1a>"), the quoted text, the author ("You "
    // for the phone's owner), the kind icon and whether a thumbnail is wanted. False when
    // the message quotes nothing or a kind this cell does not know.
    struct ReplyInfo {
        QString mainTag;
        QString text;
        QString contact;
        QString iconName;
        bool needThumb = false;
    };
    bool GetReplyInfo(const TMessageRecord& message, ReplyInfo& info) const;
    void CalcPanelSize_Reply(TMessageRecord& message, QString& iconName, QSizeF resolution);
    void CalcPanelSize_Reaction(TMessageRecord& message, QSizeF resolution);
    void PaintOnCanvas_Reply(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    bool PaintOnCanvas_Reaction(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    // The reactions in the order they are measured and drawn (by their text): text, count.
    static QList<QPair<QString, qint64>> reactions(const TMessageRecord& message);

    // ---- borders, colours and templates
    double GetBorderInBubbleLeft(const TMessageRecord& message) const;
    double GetBorderInBubbleRight(const TMessageRecord& message) const;
    double GetBorderInBubbleTop(const TMessageRecord& message) const;
    double GetBorderInBubbleBottom(const TMessageRecord& message) const;
    double GetBorderInBubbleLeft(const TMessageRecord& message, int shrink) const;
    double GetBorderInBubbleRight(const TMessageRecord& message, int shrink) const;
    double GetBorderInBubbleTop(const TMessageRecord& message, int shrink) const;
    double GetBorderInBubbleBottom(const TMessageRecord& message, int shrink) const;
    static QColor getBubbleColoriOS(const TMessageRecord& message);
    static QColor getBubbleColoriOSP(const TMessageRecord& message);
    static QColor getBubbleInBubbleColoriOS(const TMessageRecord& message);
    static QColor getBubbleInBubbleColoriOSP(const TMessageRecord& message);
    // 0 without a tail, else 4 (received) or 16 (sent).
    static quint64 getTail(const TMessageRecord& message);
    void SetupTheme_BubbleConfig(const TMessageRecord& message, QSizeF resolution);
    void SetupTheme_BubbleInBubbleConfig(const TMessageRecord& message, QSizeF resolution);
    void SetupTheme_ReactionBubbleConfig(const TMessageRecord& message, QSizeF resolution);
    QColor GetTextColor() const;
    // A duration as "m:ss", or "h:mm:ss" from an hour on.
    static QString SecondToDateTimeString(quint64 seconds);

    // ---- icon lists
    void AddtoPngIconDictionary(const QString& key, const QRectF& rect,
                                const std::optional<StyledText>& object = std::nullopt);
    void AddtoPngIconReplyDictionary(const QString& name, const QRectF& rect);

    // ---- painting
    // The bubble's rectangle in a row frame (the frame as the table gives it).
    QRectF bubbleRect(const TMessageRecord& message, const QRectF& frame) const;
    void PaintOnCanvas(QPainter& painter, const QRectF& paintFrame);
    void PaintOnCanvas_Bubble(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    bool PaintOnCanvas_Bubble_New(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_BubbleInBubble(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_BubbleInBubble_FromResource(QPainter& painter, const TMessageRecord& message,
                                                   const QRectF& box);
    bool PaintOnCanvas_BubbleInBubble_FromCache(QPainter& painter, const QRectF& box);
    void PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& paintFrame);
    void PaintOnCanvas_Icons(QPainter& painter, const QRectF& bubble);

private:
    double sideMargin() const { return forOutput() ? 18 : 12; }
    // (printFontSizeOffset - 2) / 2 for output, 0 on the screen.
    double borderEnlargement() const;
    double fontOffset() const;
    QString senderColumnText(const TMessageRecord& message, int flags) const;
    // A composed circle-and-symbol picture (music, calls), made once per key and resolution
    // and kept in the settings store; answers its key.
    QString composedPicture(const QString& circle, const QString& symbol, QSizeF resolution) const;
    // The picture (or thumbnail) of the message's media item, loaded into MainBitmap with
    // the corner value; false when neither can be had.
    bool loadMediaPicture(TMessageRecord& message, QSizeF resolution, double cornerValue);
    // The empty box of a picture that could not be had: the text box, or with a caption
    // the picture's box above it.
    void keepMissingPictureBox(const TMessageRecord& message);
    // Where a play button or GIF badge is centred in a bubble: on the picture (or its
    // empty box), never on the caption below it.
    QPointF pictureCentre() const;

    CellContext& view_;
    // The picture could not be had: MainBitmap holds only the empty box above the caption.
    bool emptyPictureBox_ = false;
    QPointF mainBubbleOffset_{0, 0};
    CGRect2 bubbleInBubble_;
    QSizeF replyTextSize_{0, 0};
    QSizeF replyContactSize_{0, 0};
    CGRect2 textRect_;
    CGRect2 contactRect_;
    QSizeF senderInfoSize_{0, 0};
    CGRect2 timeRect_;
    QSizeF reactionSize_{0, 0};
    QSizeF senderDetail_{0, 0};
    QSizeF senderSimple_{0, 0};
    CGRect2 pngIconRect_;
    std::unique_ptr<TMessageBitmap> mainBitmap_;
    QImage replyThumb_;
    bool simpleBubble_ = false;
    QMap<QString, BubbleIcon> icons_;
    QMap<QString, QRectF> replyIcons_;
    std::optional<StyledText> contactName_;
    std::optional<StyledText> time_;
    std::optional<StyledText> replyContactName_;
    std::optional<StyledText> replyText_;
    QString measuredText_;
    QString bubbleConfigKey_, bubbleConfigKeyP_;
    QString replyBubbleConfigKey_, replyBubbleConfigKeyP_;
    QString reactionBubbleConfigKey_, reactionBubbleConfigKeyP_;
};

} // namespace velmor
