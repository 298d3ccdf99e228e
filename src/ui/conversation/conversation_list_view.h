#pragma once
// SSMessageIndexView: the conversation list of the displayed source (iPhone SMS and
// iMessage, WhatsApp, WhatsApp Business or Messenger), one 61-point row per conversation
// in the order handed in (newest first), and SSMessageIndexCell, one row: the
// conversation's picture, its name and the date of its last message, a preview of the last
// message and an arrow, over a themed row background that changes while the row is pressed.
//
// The list is the document of a scroll area (the window's conversation-list scroll view)
// and is as tall as its rows. It scrolls by dragging, the rows following the pointer; a
// press that never moved more than 10 points vertically opens its conversation when
// released (openConversation). In delete mode no row can be pressed and rows show no arrow.
//
// A cell keeps only its conversation's key and source and looks the conversation record up
// again on every layout and draw, among the conversations of the source and list (normal or
// deleted) that the window displays (ConversationHost). Main thread only.
#include "model/conversation_record.h"
#include "model/message_manager.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractScrollArea;

namespace velmor {

class SSMessageIndexView;

class SSMessageIndexCell {
public:
    explicit SSMessageIndexCell(SSMessageIndexView& list);

    // Lays the row out for its source (and the iPhone SMS theme), making its picture.
    void calcDrawInfo();
    void calcSizeiOSSMS();
    void calcSizeWhatsAppWABusiness();
    void calcSizeMessenger();
    // Draws the row into the list's painter, at the row's rectangle in the list.
    void drawWithFrame(QPainter& painter);
    // A left-button press outside delete mode makes this row the pressed one.
    void trackMouse(Qt::MouseButton button);

    // The conversation's name ("Recipients: N" for a broadcast list), preview and time;
    // empty / 0 when the record is missing.
    QString GetIndexAddress() const;
    QString GetIndexText() const;
    qint64 GetIndexUnixTime() const;
    // The date text of the row (the weekday's name within the week of the present moment,
    // else "MMM d, yyyy"); empty without a time.
    QString dateText() const;
    // The conversation record, looked up afresh; null when it is not displayed.
    TMessageIndexRecordPtr record() const;

    // Where IconImage shows: iconRect, narrowed to the picture's proportions (centred).
    QRectF iconDrawRect() const;

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const QString& MessageIndexRecordKey() const { return key_; }
    void setMessageIndexRecordKey(const QString& key) { key_ = key; }
    quint64 MessageSource() const { return source_; }
    void setMessageSource(quint64 source) { source_ = source; }
    const QImage& IconImage() const { return icon_; }
    void setIconImage(const QImage& image) { icon_ = image; }
    QRectF addressFrame() const { return addressFrame_; }
    QRectF dateFrame() const { return dateFrame_; }
    QRectF textFrame() const { return textFrame_; }
    QRectF arrowFrame() const { return arrowFrame_; }
    QRectF iconRect() const { return iconRect_; }

    // The three texts of the row as the last layout placed them, measured in the fonts
    // they are drawn with (fallback fonts for other scripts and emoji included): the name
    // on the first line, cut short before the date; the date right-aligned at the date
    // column's end; the preview below the taller of the two, in whole lines that fit the
    // row. Boxes are the texts' own measured extents and never overlap.
    struct TextBoxes {
        QString name, date, preview;
        QRectF nameBox, dateBox, previewBox;
    };
    const TextBoxes& textBoxes() const { return texts_; }

    // A picture of a contact as the list shows it: the picture with all corners rounded at
    // half its size, side points wide, the initials (when any) centred on it in the bold
    // system font of fontSize, white. Null without a picture.
    static QImage roundContactPicture(const QImage& picture, const QString& initials, double side, double fontSize);
    // The composite picture of a group: up to four participants' round pictures laid over
    // the group picture, by the number of participants.
    static QImage groupComposite(const TMessageIndexRecord& conversation);

private:
    // Places the three texts from the frames of the layout, above the row's lower edge.
    void layoutTexts(double rowBottom);

    SSMessageIndexView& list_;
    int tag_ = 0;
    QString key_;
    quint64 source_ = 0;
    QImage icon_;
    QRectF addressFrame_, dateFrame_, textFrame_, arrowFrame_, iconRect_;
    TextBoxes texts_;
};

class SSMessageIndexView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowHeight = 61;
    // How far the pointer may move vertically while a row stays pressed.
    static constexpr double kPressSlop = 10;

    // boundsWidth: the list's width when made; rows are 28 points narrower.
    explicit SSMessageIndexView(double boundsWidth, QWidget* parent = nullptr);
    ~SSMessageIndexView() override;

    // Applies the look of the displayed source: row pictures and the six text colours
    // (stored in the settings).
    void updateTheme();

    // One row per entry, in order; rows get message source 0, the source given (1 or 2),
    // or 3. Each conversation record gets its row's top (CellYPos) and number (CellRowID1).
    // A null list changes nothing.
    void addIndexiOSSMS(const std::optional<MessageIndexSortList>& entries);
    void addIndexWhatsappWABusiness(quint64 source, const std::optional<MessageIndexSortList>& entries);
    void addIndexMessenger(const std::optional<MessageIndexSortList>& entries);
    // Removes every row and shrinks to them.
    void clear();

    // Delete mode: setEditDone sets it and redraws; setShowdeletebubble only stores it.
    void setEditDone(bool deleteMode);
    bool showdeletebubble() const { return deleteMode_; }
    void setShowdeletebubble(bool deleteMode);

    double currentYPos() const { return currentYPos_; }
    void setCurrentYPos(double y) { currentYPos_ = y; }

    // The pressed row and the row whose conversation is open; nullptr for none.
    SSMessageIndexCell* MessageIndexCellPress() const { return press_; }
    void setMessageIndexCellPress(SSMessageIndexCell* cell);
    SSMessageIndexCell* MessageIndexCellSelect() const { return select_; }
    void setMessageIndexCellSelect(SSMessageIndexCell* cell);

    const QImage& indexBack1() const { return back1_; }
    const QImage& indexBack2() const { return back2_; }
    const QImage& indexArrow1() const { return arrow1_; }
    const QImage& indexArrow2() const { return arrow2_; }
    void setIndexBack1(const QImage& i) { back1_ = i; }
    void setIndexBack2(const QImage& i) { back2_ = i; }
    void setIndexArrow1(const QImage& i) { arrow1_ = i; }
    void setIndexArrow2(const QImage& i) { arrow2_ = i; }

    int numberOfRows() const { return int(cells_.size()); }
    SSMessageIndexCell* cellAtRow(int row) const;
    QSizeF cellSize() const { return cellSize_; }
    void setCellSize(QSizeF size);
    // The frame of a row: (0, row x 61, cell width, 61).
    QRectF cellFrameAtRow(int row) const;
    // The row at a point of the list; -1 for none.
    int rowAtPoint(QPointF point) const;
    // Resizes the list to hold its rows.
    void sizeToCells();
    // Lays every row out again. Painting lays out only the rows it paints, each once after
    // anything that changes layout (a list holds thousands of rows, each with a picture).
    void layoutCells();

    // The present moment of the date rule; tests set their own clock (null: the system's).
    static void setClock(std::function<double()> now);
    static double now();

Q_SIGNALS:
    // A press released without a vertical drag of more than 10 points: open the row's conversation.
    void openConversation(int row, const QString& conversationKey);
    // The scroll wheel turned over the list (the window closes its save-options view).
    void scrollWheelTurned();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Up/Down and the Page keys move the pressed row (from the open conversation's row
    // when none is pressed) and scroll it into sight, Home and End to the first and the
    // last row; Return and Enter open it.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void moveKeyboardRow(int step);
    void fill(quint64 source, const MessageIndexSortList& entries);
    QAbstractScrollArea* scrollArea() const;
    void redrawRow(const SSMessageIndexCell* cell);

    std::vector<std::unique_ptr<SSMessageIndexCell>> cells_;
    QSizeF cellSize_;
    QImage back1_, back2_, arrow1_, arrow2_;
    double currentYPos_ = -1;
    bool deleteMode_ = false;
    SSMessageIndexCell* press_ = nullptr;
    SSMessageIndexCell* select_ = nullptr;
    // Per row: laid out since the layout last changed (cleared when it changes).
    std::vector<bool> laidOut_;

    bool tracking_ = false;
    QPointF preMousePos_;
    double preScrollerY_ = 0;
};

} // namespace velmor
