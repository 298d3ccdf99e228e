#pragma once
// The look of every scroll bar of the application: a pale track and a darker rounded
// thumb, as the phone's and the desktop's lists show them. The platform's own style draws
// the thumb paler than its groove, so that at the top of a list the large grey part, the
// groove below the thumb, reads as a thumb at the bottom. Geometry, arrows and behaviour
// stay the base style's.
#include <QProxyStyle>

namespace velmor {

class ScrollBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The colours drawn, for tests that look at a bar's pixels.
    static QColor trackColor();
    static QColor thumbColor(bool active);
};

// Sets ScrollBarStyle over the application's current style (once; later calls keep it).
void installScrollBarStyle();

} // namespace velmor
