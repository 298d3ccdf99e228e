/*
 * Overloads of PrintTo in the global namespace, where GoogleTest's unqualified call finds them
 * through the Qt argument types and so prints text and colour channels.
 */
#pragma once
// Readable Qt values in GoogleTest failure messages.
#include <QColor>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[';
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\", ";
    *os << ']';
}
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
