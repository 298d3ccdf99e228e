#pragma once
// The generic bubble cell (SSMessageCell) of Facebook Messenger conversations (message
// source 3): one rounded bubble without a tail per message, coloured by a named bubble
// style of the conversation view ("s1"), with the sender's names in a column at the left,
// the time in a column at the right and a pill of reactions under the bubble. Pictures and
// video stills are drawn clipped with rounded corners in place of a bubble, with the
// reactions' pill over their lower edge as under every other bubble.
//
// The cell keeps keys and the sizes it measured and looks its message record up again
// whenever it measures, draws or answers a hit test. It never writes into the record,
// which search, text export and later PDF jobs read as the reader made it: an attachment
// that cannot be had is shown as a "Tap to Download" bubble through the cell's own kind,
// and the file name it shows (shortened for display) is the cell's own.
#include "model/message_record.h"
#include "ui/cells/text_measurer.h"
#include "ui/cells/bubble_picture.h"
#include "ui/cells/made_pictures.h"
#include "ui/cells/message_cell.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QVariant>

#include <array>

namespace velmor {

class CellContext;

class SSMessageCell : public MessageCell {
public:
    explicit SSMessageCell(CellContext& view);

    // ---- MessageCell
    bool mouseInBubble(QPointF point) override;
    double getHeight() override;
    void CalcPanelSize() override;
    void drawWithFrame(QPainter& painter, const QRectF& frame) override;
    bool settlePictures() override;
    QString stringValue() const override { return stringValue_; }
    QString rowKind() const override;

    const QString& bubbleStyle() const { return bubbleStyle_; }
    void setBubbleStyle(const QString& style) { bubbleStyle_ = style; }
    const QString& bubbleConfigKey() const { return bubbleConfigKey_; }
    const QString& bubbleConfigKeyP() const { return bubbleConfigKeyP_; }
    const QString& reactionBubbleConfigKey() const { return reactionBubbleConfigKey_; }
    QSizeF FReactionBubbleSize() const { return reactionSize_; }
    QSizeF senderInfoHeightDetailSize() const { return senderDetail_; }
    QSizeF senderInfoHeightSimpleSize() const { return senderSimple_; }
    // The picture of an image or video bubble as drawn (decoded now, through the shared
    // cache); null for other kinds.
    QImage attachmentImage() const { return picture_.upright(); }
    // Its description: the preview's files and size, measured from the headers.
    const BubblePicture& attachmentPicture() const { return picture_; }
    // The kind the cell shows: the record's MessageType; 2048 when its attachment could not
    // be had; for a file of the download that gives no picture, the kind that shows it
    // without one (a video as a sound bubble, a picture as a file).
    quint64 shownMessageType(const TMessageRecord& message) const;
    // The file name shown in a file bubble ("MESSAGE_FILE_FILENAME") or under "Tap to
    // Download" (shortened the first time it is drawn).
    const QString& shownFileName() const { return shownFileName_; }
    // Answers 0 for every record: the bubbles of this cell have no tail.
    quint64 getTail(const TMessageRecord&) const { return 0; }

    // The message record under the cell's key, or null.
    TMessageRecordPtr lookupRecord() const;

    // ---- measuring
    void calcSizeDateAndSenderInfo();
    void CalcPanelSize_Text(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Image(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Video(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Audio(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Contact(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_File(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Location(const TMessageRecord& message, QSizeF resolution);
    // App balloons are not drawn by this cell: no size.
    void CalcPanelSize_Other(const TMessageRecord&, QSizeF) {}
    void CalcPanelSize_UrlWithText(const TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_NeedDownload(const TMessageRecord& message, QSizeF resolution);
    // A picture or video whose file is in the download but gives no preview (a sound-only
    // clip, a picture that does not decode): shown without a picture, never as missing.
    void CalcPanelSize_NoPreview(const TMessageRecord& message, const QString& path, QSizeF resolution);
    void CalcPanelSize_Reaction(const TMessageRecord& message, QSizeF resolution);
    void SetupTheme_BubbleConfig(const TMessageRecord& message, QSizeF resolution, const QColor& bubbleColor,
                                 const QColor& bubbleColorP, const QColor& borderColor, const QColor& borderColorP);
    void SetupTheme_ReactionBubbleConfig(QSizeF resolution);

    // The reactions of a message ("MessageReaction": text to count), in a stable order (by
    // text); keys that are not text, or counts that are not numbers, are skipped.
    static QList<QPair<QString, qint64>> reactions(const TMessageRecord& message);
    // The bubble text of a text message: subject and body, two spaces for an empty one,
    // the beginning of a huge one (kBubbleTextUnits).
    static QString textBubbleText(const TMessageRecord& message);
    // The half heights (0 to 7) of a voice message's seven ticks, fixed by its key.
    static std::array<int, 7> voiceTicks(const TMessageRecord& message);

    // The bubble rectangle as drawn in a row frame (column shifts counted).
    QRectF bubbleRect(const TMessageRecord& message, const QRectF& frame) const;

    // ---- painting
    void PaintOnCanvas_Bubble(QPainter& painter, const QRectF& bubble);
    void PaintOnCanvas_AudioMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_ContactMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_FileMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_NeedDownloadMessage(QPainter& painter, const QRectF& bubble);
    bool PaintOnCanvas_Reaction(QPainter& painter, const TMessageRecord& message, const QRectF& mainBubble);
    void PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& frame);

private:
    double sideInset() const { return forOutput() ? 18 : 12; }
    double fontOffset() const;
    // A colour of the bubble style: pattern ("bc.%1.n") with the direction letter.
    QColor styleColour(const char* pattern, const TMessageRecord& message) const;
    TextStyle reactionStyle(const TMessageRecord& message) const;
    QString senderText(const TMessageRecord& message, int flags) const;
    // The attachment entry of the record in its store; false when there is none.
    bool attachmentEntry(const TMessageRecord& message, QVariantMap* entry) const;
    // A file bubble showing the file name of path (shortened from 17 characters on).
    void fileBubble(const TMessageRecord& message, const QString& path, QSizeF resolution);
    // The left edge of the bubble in a row of width w, with the column shifts.
    double bubbleX(const TMessageRecord& message, double w) const;

    CellContext& view_;
    QString bubbleStyle_;
    QString bubbleConfigKey_;
    QString bubbleConfigKeyP_;
    QString reactionBubbleConfigKey_;
    QSizeF reactionSize_{0, 0};
    QSizeF senderDetail_{0, 0};
    QSizeF senderSimple_{0, 0};
    BubblePicture picture_;
    // Set once its picture decoded: the rows shown settle at every paint.
    bool pictureSettled_ = false;
    ContactCardPhoto contactPhoto_;
    QString stringValue_;
    QString shownFileName_;
    bool fileNameShortened_ = false;
    // The kind shown in place of the record's (0: the record's own).
    quint64 shownKind_ = 0;
};

} // namespace velmor
