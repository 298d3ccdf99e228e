#pragma once
// The row cell of one iPhone SMS or iMessage message (message source 0): a text or picture
// bubble with its reactions, error marker and sender and date columns, in the picture look
// (theme "1", bubbles cut from the theme pictures) or the drawn look (bubbles from the
// drawn-bubble cache), on the screen and for the printer and PDF files.
//
// The cell keeps keys and the sizes it measured; it looks its message record up again
// whenever it measures, draws or answers a hit test.
#include "model/message_record.h"
#include "ui/cells/bubble_picture.h"
#include "ui/cells/made_pictures.h"
#include "ui/cells/message_cell.h"
#include "ui/cells/text_measurer.h"

#include <QColor>
#include <QImage>
#include <QVariantMap>

#include <array>

namespace velmor {

class CellContext;

class SSMessageCellSMS : public MessageCell {
public:
    explicit SSMessageCellSMS(CellContext& view);

    // ---- MessageCell
    bool mouseInBubble(QPointF point) override;
    double getHeight() override;
    void CalcPanelSize() override;
    void drawWithFrame(QPainter& painter, const QRectF& frame) override;
    bool settlePictures() override;
    QString stringValue() const override { return stringValue_; }
    QString rowKind() const override;

    bool withTail() const { return withTail_; }
    void setWithTail(bool v) { withTail_ = v; }
    QSizeF errorSize() const { return errorSize_; }
    QSizeF senderInfoHeightDetailSize() const { return senderDetail_; }
    QSizeF senderInfoHeightSimpleSize() const { return senderSimple_; }
    qint64 FAssociatedMessageBubbleHeight() const { return reactionBand_; }
    // The prepared picture of the bubble: a photo's or video's, decoded now through the
    // shared cache (upright), or an app balloon's or link preview's (kept upside down).
    QImage attachmentImage() const { return picture_.isNull() ? attachmentImage_ : picture_.upright(); }
    QSizeF textSize() const { return textSize_; }
    QSizeF textSize2() const { return textSize2_; }
    const QString& bubbleConfigKey() const { return bubbleConfigKey_; }
    const QString& bubbleConfigKeyP() const { return bubbleConfigKeyP_; }
    QRectF editCheckRectS() const { return editCheckRectS_; }
    void setEditCheckRectS(const QRectF& r) { editCheckRectS_ = r; }

    // The kind the cell shows: the record's MessageType, or 2048 ("Tap to Download") when
    // its attachment could not be had. The record keeps its own kind and text, so what is
    // saved of it does not hang on whether its row was measured.
    quint64 shownMessageType(const TMessageRecord& message) const;
    // The name an attachment that could not be had is shown under; empty otherwise.
    const QString& shownFileName() const { return shownFileName_; }

    // The message record under the cell's key, or null.
    TMessageRecordPtr lookupRecord() const;

    // ---- measuring
    void calcSizeDateAndSenderInfo();
    void CalcPanelSize_Text(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Image(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_NeedDownload(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_NeedDownload_a16(TMessageRecord& message);
    void CalcPanelSize_Audio(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Contact(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_File(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Video(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Location(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_UrlWithText(TMessageRecord&) {}
    // App balloons (Digital Touch, handwriting, iMessage apps) and link previews.
    void CalcPanelSize_Other(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Other_digitaltouchballoonprovider(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Other_handwritingprovider(TMessageRecord& message, QSizeF resolution);
    void CalcPanelSize_Other_MSMessageExtensionBalloonPlugin(TMessageRecord& message, const QVariantMap& balloon,
                                                             QSizeF resolution);
    void CalcPanelSize_Other_urlballoonprovider(TMessageRecord& message, const QVariantMap& balloon,
                                                QSizeF resolution);
    void CalcPanelSize_AssociatedMessage(const TMessageRecord& message, QSizeF resolution);
    // Whether the point's x lies on the edit-mode check box.
    bool posInSMSCheck(QPointF point) const;

    // The x of the bubble's left edge in a row of width w (columns and error room counted).
    double bubbleX(const TMessageRecord& message, double w, bool forHitTest) const;
    // The bubble rectangle as drawn in a row frame.
    QRectF bubbleRect(const TMessageRecord& message, const QRectF& frame) const;

    // ---- bubble looks
    // The text of a text bubble (subject and body; the beginning of a huge one), the style
    // it is measured in and the width it wraps at.
    static QString textBubbleText(const TMessageRecord& message);
    static TextStyle textBubbleStyle(double printFontSizeOffset);
    static constexpr double kTextBubbleWidth = 260;
    static QColor getBubbleColorStyle1(const TMessageRecord& message);
    static QColor getBubbleColorStyle1P(const TMessageRecord& message);
    static QColor getBubbleColorStyle2(const TMessageRecord& message);
    static QColor getBubbleColorStyle2P(const TMessageRecord& message);
    static QColor getBubbleColorStyle3(const TMessageRecord& message);
    static QColor getBubbleColorStyle3P(const TMessageRecord& message);
    // 0 without a tail, else 4 (received) or 16 (sent).
    quint64 getTail(const TMessageRecord& message) const;
    void SetupTheme_BubbleConfig(const TMessageRecord& message, QSizeF resolution, const QColor& bubbleColor,
                                 const QColor& bubbleColorP, const QColor& borderColor, const QColor& borderColorP);
    // The reaction bubble colour of a message.
    static QColor reactionColour(const TMessageRecord& message);
    // The tapback picture name of a reaction kind (2000 to 2005) on a message; empty else.
    static QString tapbackPictureName(qint64 kind, const TMessageRecord& message);

    // ---- painting
    void PaintOnCanvas_Bubble(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    bool PaintOnCanvas_Bubble_New(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintMask(QPainter& painter, const TMessageRecord& message, const QRectF& frame, const QRectF& bubble);
    void PaintOnCanvas_SenderLeftAndTimeRight(QPainter& painter, const QRectF& frame);
    void PaintOnCanvas_Error(QPainter& painter, const TMessageRecord& message, const QRectF& bubble,
                             QSizeF resolution);
    void PaintOnCanvas_NeedDownload(QPainter& painter, const TMessageRecord& message, const QRectF& bubble,
                                    QSizeF resolution);
    void PaintOnCanvas_File(QPainter& painter, const TMessageRecord& message, const QRectF& bubble,
                            QSizeF resolution);
    void PaintOnCanvas_File_a16(QPainter& painter, const TMessageRecord& message, const QRectF& bubble,
                                QSizeF resolution);
    void PaintOnCanvas_Audio(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_ContactMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_OtherMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble,
                                    QSizeF resolution);
    void PaintOnCanvas_OtherMessage_MSMessageExtensionBalloonPlugin(QPainter& painter, const TMessageRecord& message,
                                                                    const QRectF& bubble, const QVariantMap& balloon);
    void PaintOnCanvas_OtherMessage_urlballoonprovider(QPainter& painter, const TMessageRecord& message,
                                                       const QRectF& bubble, const QVariantMap& balloon,
                                                       QSizeF resolution);
    // The half heights of an audio message's seven wave bars.
    static std::array<int, 7> audioWave(const TMessageRecord& message);
    void PaintOnCanvas_AssociatedMessage(QPainter& painter, const TMessageRecord& message, const QRectF& bubble);
    void PaintOnCanvas_AssociatedMessage_ThreeBubble(QPainter& painter, const TMessageRecord& message,
                                                     const QColor& colour, const QRectF& bubble, int leftOffset,
                                                     int circleSizeOffset);

private:
    double sideMargin() const { return forOutput() ? 18 : 12; }
    // printFontSizeOffset - 2 for output, 0 on the screen.
    double outputEnlargement() const;
    // An attachment that could not be had: shown as "Tap to Download" under its file name.
    void needDownloadFallback(TMessageRecord& message, const QString& destPath, QSizeF resolution);
    QString senderText(const TMessageRecord& message, int flags) const;
    // The look of phones before iOS 16 (CONST_CURRENTIOSVERSION below 16).
    static bool olderLook();
    // A balloon picture: the attachment's preview picture, or null. With loaderMustFind
    // the loader's answer counts (icons); without it only the preview does (main pictures).
    QImage loadBalloonPicture(const QString& key, QSizeF resolution, bool loaderMustFind) const;
    // The card, icon-row and compact link layouts (measuring step after the common stage).
    void measureLinkKind(TMessageRecord& message, const QVariantMap& balloon, int kind, QSizeF& size,
                         QSizeF resolution);
    double linkStripHeight() const;

    CellContext& view_;
    bool withTail_ = true;
    QSizeF textSize_{0, 0};
    QSizeF textSize2_{0, 0};
    QSizeF textSize3_{0, 0}; // an app extension's third line
    // Made once for the paints (the prepared picture upright, a balloon's icon upright, a
    // contact card's photo).
    UprightPicture attachmentUpright_, balloonIconUpright_;
    ContactCardPhoto contactPhoto_;
    QSizeF senderDetail_{0, 0};
    QSizeF senderSimple_{0, 0};
    QSizeF errorSize_{0, 0};
    QRectF editCheckRectS_{0, 0, 0, 0};
    QImage attachmentImage_;
    BubblePicture picture_;
    // Set once its picture decoded: the rows shown settle at every paint.
    bool pictureSettled_ = false;
    QString bubbleConfigKey_;
    QString bubbleConfigKeyP_;
    qint64 reactionBand_ = 0;
    QString stringValue_;
    bool hasStringValue_ = false;
    // The kind shown in place of the record's (0: the record's own) and the file name it
    // shows an attachment that could not be had under.
    quint64 shownKind_ = 0;
    QString shownFileName_;
};

} // namespace velmor
