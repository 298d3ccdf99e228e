#pragma once
// The row cell of every conversation row that is not a message bubble: date rows and
// notices of iPhone SMS and iMessage conversations, day rows and notices of WhatsApp ones.
// It holds one text or a small grid of content blocks, measures them once into a box, and
// draws the box centred in its row: nothing, a theme picture cut into nine parts, or a
// rounded bubble from the conversation view's drawn-bubble cache.
#include "ui/cells/display_content_cell.h"
#include "ui/cells/message_cell.h"

#include <QColor>
#include <QMap>

#include <optional>

namespace velmor {

class CellContext;

class SSMessageCellInfo : public MessageCell {
public:
    explicit SSMessageCellInfo(CellContext& view);

    // ---- MessageCell
    bool mouseInBubble(QPointF point) override;
    double getHeight() override;
    void CalcPanelSize() override;
    void drawWithFrame(QPainter& painter, const QRectF& frame) override;
    QString stringValue() const override;
    QString rowKind() const override { return kind_; }

    // Outer margins 0 left and right; top, bottom and the in-bubble margins by target.
    void setMarginDefault();
    // (left, right, top, bottom) read from a rectangle's x, y, width and height.
    void setMargin(const QRectF& margins);
    void setMarginInBubble(const QRectF& margins);
    // Stores block under row and column (both from 1), replacing a block there.
    void addCell(const DisplayContentCell& block, int row, int column);

    // ---- builders (exactly one per row)
    void SetupTheme_iOSSMS_Date(const QString& theme, QSizeF resolution, const QString& value1,
                                const QString& value2);
    void SetupTheme_iOSSMS_Notification(const QString& theme, QSizeF resolution, const QString& value, bool isBold);
    void SetupTheme_iOSWhatsApp_Date(const QString& theme, QSizeF resolution, const QString& value);
    void SetupTheme_iOSWhatsApp_Notification(const QString& theme, QSizeF resolution, qint64 messageType,
                                             qint64 groupEventType, const QString& value);
    void SetupTheme_iOSWhatsApp_Notification_MissedVoiceCall(const QString& value, QSizeF resolution,
                                                             const QColor& textColor);
    void SetupTheme_iOSWhatsApp_Notification_MissedVideoCall(const QString& value, QSizeF resolution,
                                                             const QColor& textColor);
    void SetupTheme_BubbleConfig(QSizeF resolution, const QColor& bubbleColor, const QColor& borderColor,
                                 const QColor& bubbleColorP, const QColor& borderColorP, QSizeF bubbleSize,
                                 double cornerRadius);

    // The box: the drawn bubble, else the theme picture, else nothing.
    void PaintOnCanvas_Bubble(QPainter& painter, const QRectF& box);
    bool PaintOnCanvas_Bubble_New(QPainter& painter, const QRectF& box);

    // A name for tools and tests ("date", "notice"); set by the generators.
    void setRowKind(const QString& kind) { kind_ = kind; }

    const std::optional<QString>& AttributedStringInfo() const { return textInfo_; }
    const TextStyle& textInfoStyle() const { return textInfoStyle_; }
    const QMap<int, QMap<int, DisplayContentCell>>& cells() const { return cells_; }
    const QString& ResourceName() const { return resourceName_; }
    const QString& bubbleConfigKey() const { return bubbleConfigKey_; }
    const QString& bubbleConfigKeyP() const { return bubbleConfigKeyP_; }
    qint64 marginLeft() const { return marginLeft_; }
    qint64 marginRight() const { return marginRight_; }
    qint64 marginTop() const { return marginTop_; }
    qint64 marginBottom() const { return marginBottom_; }
    qint64 marginInBubbleLeft() const { return inLeft_; }
    qint64 marginInBubbleRight() const { return inRight_; }
    qint64 marginInBubbleTop() const { return inTop_; }
    qint64 marginInBubbleBottom() const { return inBottom_; }

private:
    void setTextInfo(const QString& text, const TextStyle& style);
    void missedCall(const QString& icon, const QString& value, const QColor& textColor);

    CellContext& view_;
    QString kind_ = QStringLiteral("notice");
    std::optional<QString> textInfo_;
    TextStyle textInfoStyle_;
    QMap<int, QMap<int, DisplayContentCell>> cells_;
    QString resourceName_;
    QString bubbleConfigKey_;
    QString bubbleConfigKeyP_;
    qint64 marginLeft_ = 0, marginRight_ = 0, marginTop_ = 0, marginBottom_ = 0;
    qint64 inLeft_ = 0, inRight_ = 0, inTop_ = 0, inBottom_ = 0;
};

} // namespace velmor
