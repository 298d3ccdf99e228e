#pragma once
// GoogleTest printers for Qt values, so failed comparisons show texts and colours instead
// of bytes. Found by argument-dependent lookup, hence declared beside the Qt types.
#include <QColor>
#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
QT_END_NAMESPACE
