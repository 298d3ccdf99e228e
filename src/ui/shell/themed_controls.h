#pragma once
// The window's own push buttons, panels and small controls. Buttons and panels draw
// three-slice theme pictures (left cap, a one-point middle column stretched, right cap)
// loaded by name through the resource cache, "_ios7" picking the set of the current
// look. A button sends clicked() on a completed click: a release after a press that was
// not dragged off, except where a kind says otherwise. Main thread only.
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>

namespace velmor {

// The picture suffix of the buttons that follow the iPhone SMS look alone ("_ios7" for
// look "2"), and of those that also take it whenever another source is displayed.
QString smsLookSuffix(bool force);
QString displayedLookSuffix();

// The colour the buttons' titles take with the "_ios7" set.
QColor themeBlue();

class ThemedButton : public QWidget {
    Q_OBJECT
public:
    using Pictures = std::array<QImage, 3>; // left cap, middle column, right cap

    bool pressed() const { return pressed_; }
    QString text() const { return text_; }
    void setText(const QString& text);
    // Which set is drawn now: 'N' normal, 'P' pressed, 'S' selected, 'D' disabled.
    virtual char currentSet() const = 0;
    // The title's origin from the bottom-left corner, for the title being drawn.
    virtual QPointF titleOrigin() const = 0;
    QColor titleColor() const;
    const Pictures& pictures(char set) const;

Q_SIGNALS:
    void clicked();

protected:
    ThemedButton(QWidget* parent, int leftCap, QString colourKey);
    // Loads the sets named by base names (empty list: the class has no such set).
    void loadPictures(const QString& suffix, const QStringList& n, const QStringList& p, const QStringList& s,
                      const QStringList& d);
    void storeTitleColour(const QColor& colour);
    virtual QString titleToDraw() const { return text_; }
    void paintEvent(QPaintEvent*) override;
    // Mouse-dragged: the press is dropped once the pointer leaves the button.
    void dragTo(QPointF pos);
    void setPressed(bool pressed);

    bool pressed_ = false;
    QString text_;

private:
    int leftCap_;
    QString colourKey_;
    Pictures n_, p_, s_, d_;
};

// The Edit/Done toggle (iDeviceButton1View): each completed click flips edit, then sends.
class EditToggleButton : public ThemedButton {
    Q_OBJECT
public:
    explicit EditToggleButton(QWidget* parent = nullptr);
    void updateTheme(bool force);
    bool edit() const { return edit_; }
    void setEdit(bool edit);
    char currentSet() const override;
    QPointF titleOrigin() const override;

protected:
    QString titleToDraw() const override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool edit_ = false;
    QString text1_ = QStringLiteral("Done"), text2_ = QStringLiteral("Edit");
};

// The Delete button (iDeviceButton2View): its own enabled flag, off at creation; while
// enabled every release sends, also after the pointer was dragged off; while disabled
// it draws its disabled set and ignores the mouse.
class DeleteButton : public ThemedButton {
    Q_OBJECT
public:
    explicit DeleteButton(QWidget* parent = nullptr);
    void updateTheme();
    bool isOn() const { return on_; }
    void setOn(bool enabled);
    char currentSet() const override;
    QPointF titleOrigin() const override;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool on_ = false;
};

// The back-to-list button of the bubble view (iDeviceButton3View): wide left cap.
class MessagesButton : public ThemedButton {
    Q_OBJECT
public:
    explicit MessagesButton(QWidget* parent = nullptr);
    void updateTheme();
    char currentSet() const override;
    QPointF titleOrigin() const override;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
};

// The plain push button (iDeviceButton4View), title centred; disabled: no press.
class PushButton4 : public ThemedButton {
    Q_OBJECT
public:
    explicit PushButton4(QWidget* parent = nullptr);
    void updateTheme(bool force);
    char currentSet() const override;
    QPointF titleOrigin() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;
};

// The stretched background panel (smsPanelView): type 1 top, 2 bottom.
class SmsPanelView : public QWidget {
    Q_OBJECT
public:
    explicit SmsPanelView(QWidget* parent = nullptr);
    unsigned panelType() const { return panelType_; }
    void setPanelType(unsigned type) { panelType_ = type; }
    void updateTheme();
    const QImage& panelBack() const { return panelBack_; }

    // The three parts of the drawing in the bottom-left system of a view of that size:
    // (destination, source) for the left part, the middle and the right part.
    struct Slice {
        QRectF dest, source;
    };
    static std::array<Slice, 3> slices(QSizeF pictureSize, QRectF rect);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    unsigned panelType_ = 0;
    QImage panelBack_;
};

// A text style: font and colour.
struct TextAttributes {
    QFont font;
    QColor color;
};

// The segmented control (NSCustomSegmentedControl), one project widget for every
// segmented control of the window: the selected segment's label takes attributesSelected,
// the others attributesNormal. Select-one controls keep a selection; momentary ones
// (a single action button such as Search) select nothing.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    enum class Tracking { SelectOne, Momentary };
    SegmentedControl(const QStringList& labels, int segmentWidth, Tracking tracking, QWidget* parent = nullptr);

    int segmentCount() const { return int(labels_.size()); }
    QString label(int segment) const { return labels_.value(segment); }
    void setLabel(int segment, const QString& label);
    // A picture drawn before the segment's label, the two centred together as one line.
    void setImage(int segment, const QImage& image);
    QImage image(int segment) const { return images_.value(segment); }
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int segment);
    void setAttributesNormal(const TextAttributes& a);
    void setAttributesSelected(const TextAttributes& a);
    const TextAttributes& attributesNormal() const { return normal_; }
    const TextAttributes& attributesSelected() const { return selected_attr_; }
    // The attributes a segment's label is drawn with now.
    const TextAttributes& attributesFor(int segment) const;
    int segmentAt(QPointF pos) const;

Q_SIGNALS:
    void clicked(int segment);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QStringList labels_;
    QHash<int, QImage> images_;
    int segmentWidth_;
    Tracking tracking_;
    int selected_ = -1;
    int pressedSegment_ = -1;
    TextAttributes normal_, selected_attr_;
};

// A text field that acts as a link (NSTextField2): the pressed colour while the mouse is
// down, the normal colour again on release, then clicked(). Disabled, it shows the
// disabled colour and sends nothing (a greyed link that still answered clicks would do
// what it says it will not).
class LinkTextField : public QLabel {
    Q_OBJECT
public:
    explicit LinkTextField(const QString& text = {}, QWidget* parent = nullptr);
    void setTextColorMouseNormal(const QColor& c);
    void setTextColorMouseDown(const QColor& c) { down_ = c; }
    void setTextColorDisable(const QColor& c) { disable_ = c; }
    void setLinkEnabled(bool enabled);
    bool linkEnabled() const { return enabled_; }
    QColor textColor() const { return current_; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void applyColour(const QColor& c);
    QColor normal_, down_, disable_, current_;
    bool enabled_ = true;
};

// A text field whose text sits in the vertical middle (CustomizedTextFieldCell).
class CenteredTextField : public QLabel {
    Q_OBJECT
public:
    explicit CenteredTextField(const QString& text = {}, QWidget* parent = nullptr);
};

// The empty-state box (nullView): a main text and a note, centred.
class NullView : public QFrame {
    Q_OBJECT
public:
    explicit NullView(QWidget* parent = nullptr);
    QLabel* nullViewTextMain() const { return main_; }
    QLabel* nullViewTextNote() const { return note_; }

private:
    QLabel* main_;
    QLabel* note_;
};

} // namespace velmor
