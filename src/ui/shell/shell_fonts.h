#pragma once
// The font families the window's views draw with, pinned in one place: the "system
// font", its bold form and the "control-content font". The application uses the
// desktop's sans-serif; tests pin one family (setShellFontFamily) so that layouts are
// the same on every machine. Sizes are in points; one point is one pixel here.
#include <QFont>
#include <QString>

namespace velmor {

void setShellFontFamily(const QString& family); // empty: the desktop's sans-serif
QFont systemFont(double points);
QFont boldSystemFont(double points);
QFont controlContentFont(double points);

} // namespace velmor
