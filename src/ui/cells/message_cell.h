#pragma once
// The contract every row cell of the conversation view fulfils, whatever its source: a
// bubble (one message) or an info row (a date or a notice).
//
// A cell is a plain object, not a widget. It is created and measured once on the main
// thread (CalcPanelSize), keeps only keys and the sizes it measured, and looks its message
// record up again by key whenever it measures, draws or answers a hit test. It paints into
// any QPainter it is given: the message table on the screen, a QImage, a printer or a PDF
// file; its PaintTarget says which kind of output it was made for.
//
// How a view shows rows (SSMessageViewController serves them): row r's top is the sum of
// getHeight() of the rows before it; a row is painted with drawWithFrame(painter, frame)
// where frame is (0, top, view width, height) in the view's downward coordinates, without
// clipping (reactions reach above their row); a click picks the row by y, then asks
// mouseInBubble() with the point in the same coordinates. The view's width and scroll
// position reach the cells through the CellControlView given to the generators.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

namespace velmor {

// What a cell asks of the view that shows it (the message table): the width of its bounds
// (hit tests of centred and right-hand bubbles) and how far its visible area is scrolled
// (the shading of sent bubbles follows a bubble's place on the screen).
class CellControlView {
public:
    virtual ~CellControlView() = default;
    virtual double boundsWidth() const = 0;
    // The top of the visible area in the view's coordinates (0 when not scrolled).
    virtual double visibleTop() const { return 0; }
};

// A fixed control view, for output and for tools that paint rows without a window.
class FixedControlView : public CellControlView {
public:
    explicit FixedControlView(double width) : width_(width) {}
    double boundsWidth() const override { return width_; }
    void setBoundsWidth(double width) { width_ = width; }

private:
    double width_;
};

class MessageCell {
public:
    virtual ~MessageCell() = default;

    // Hit test of a point in the control view's coordinates: whether it lies on the bubble.
    // Only x counts; the table has chosen the row by y already.
    virtual bool mouseInBubble(QPointF point) = 0;
    // The row height found by CalcPanelSize (a cell may finish a size it measures lazily).
    virtual double getHeight() = 0;
    // Measures the cell from its record and the settings; main thread only.
    virtual void CalcPanelSize() = 0;
    // Paints the row into frame (the row's rectangle in the painter's downward coordinates,
    // as wide as the table). A row is not clipped to frame: reaction circles reach above it.
    virtual void drawWithFrame(QPainter& painter, const QRectF& frame) = 0;
    // Decodes the pictures the row draws (once: they are kept in the shared cache) and, when
    // one whose header promised a picture does not decode, measures the row again as it shows
    // without it (a picture as its file): answers whether the row was measured again. A view
    // settles its rows before it draws them, so that the window, a PDF and a print lay the
    // row out as it is drawn. Any thread (measuring hops to the main thread).
    virtual bool settlePictures() { return false; }
    // The row's text value (the text a text bubble draws; empty for other rows).
    virtual QString stringValue() const { return {}; }
    // A short name of the row's kind for tools and tests ("date", "notice", "sms" ...).
    virtual QString rowKind() const = 0;

    quint64 Key() const { return key_; }
    void setKey(quint64 key) { key_ = key; }
    quint64 MessageSource() const { return messageSource_; }
    void setMessageSource(quint64 source) { messageSource_ = source; }
    quint64 MessageDBTypeMain() const { return dbTypeMain_; }
    void setMessageDBTypeMain(quint64 type) { dbTypeMain_ = type; }
    QSizeF MainBubbleSize() const { return mainBubbleSize_; }
    void setMainBubbleSize(QSizeF size) { mainBubbleSize_ = size; }
    // Null for date and notice rows.
    const QString& MessageRecordKey() const { return messageRecordKey_; }
    void setMessageRecordKey(const QString& key) { messageRecordKey_ = key; }
    bool pressed() const { return pressed_; }
    void setPressed(bool v) { pressed_ = v; }
    bool mouseEntered() const { return mouseEntered_; }
    void setMouseEntered(bool v) { mouseEntered_ = v; }
    bool selected() const { return selected_; }
    void setSelected(bool v) { selected_ = v; }
    bool canEdit() const { return canEdit_; }
    void setCanEdit(bool v) { canEdit_ = v; }
    // Set while measuring when the message shows nothing in the current settings; such a
    // cell never becomes a row.
    bool hide() const { return hide_; }
    void setHide(bool v) { hide_ = v; }
    // MessagePaintTarget: 0 screen, 1 printer, 2 PDF file.
    quint64 PaintTarget() const { return paintTarget_; }
    void setPaintTarget(quint64 target) { paintTarget_ = target; }
    bool forOutput() const { return paintTarget_ == 1 || paintTarget_ == 2; }
    // Not owned; nullptr for rows made without one.
    const CellControlView* controlView() const { return controlView_; }
    void setControlView(const CellControlView* view) { controlView_ = view; }

protected:
    quint64 key_ = 0;
    quint64 messageSource_ = 0;
    quint64 dbTypeMain_ = 0;
    QSizeF mainBubbleSize_{0, 0};
    QString messageRecordKey_;
    bool pressed_ = false;
    bool mouseEntered_ = false;
    bool selected_ = false;
    bool canEdit_ = false;
    bool hide_ = false;
    quint64 paintTarget_ = 0;
    const CellControlView* controlView_ = nullptr;
};

using MessageCellPtr = std::shared_ptr<MessageCell>;

} // namespace velmor
