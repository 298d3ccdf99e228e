#include "ui/shell/shell_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QMutex>
#include <QStringList>

namespace velmor {

namespace {
QMutex gMutex;
QString gFamily;

QFont base(double points)
{
    QFont font;
    {
        QMutexLocker lock(&gMutex);
        if (!gFamily.isEmpty())
            font.setFamily(gFamily);
        else
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    // Emoji in names and titles come from the colour emoji font before any monochrome
    // fallback that happens to hold the code point.
    font.setFamilies(QStringList{QFontInfo(font).family(), QStringLiteral("Noto Color Emoji")});
    // Pixel sizes: the numbers of the layouts are screen pixels at 1x.
    font.setPixelSize(qMax(1, qRound(points)));
    return font;
}
} // namespace

void setShellFontFamily(const QString& family)
{
    QMutexLocker lock(&gMutex);
    gFamily = family;
}

QFont systemFont(double points) { return base(points); }

QFont boldSystemFont(double points)
{
    QFont f = base(points);
    f.setBold(true);
    return f;
}

QFont controlContentFont(double points) { return base(points); }

} // namespace velmor
