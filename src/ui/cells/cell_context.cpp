#include "ui/cells/cell_context.h"

#include "model/common_controller.h"

#include <QRegularExpression>

namespace velmor {

std::optional<QSizeF> sizeFromString(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool okW = false, okH = false;
    const double w = m.captured(1).toDouble(&okW);
    const double h = m.captured(2).toDouble(&okH);
    if (!okW || !okH)
        return std::nullopt;
    return QSizeF(w, h);
}

QSizeF currentOutputResolution()
{
    const QString text = commonController::sharedInstance().getVar(QStringLiteral("CURRENT_RESOLUTION"), {}).toString();
    if (text.isEmpty())
        return {72, 72};
    const std::optional<QSizeF> size = sizeFromString(text);
    // A resolution that is not positive would give empty pictures and divisions by zero.
    if (!size || !(size->width() > 0) || !(size->height() > 0))
        return {72, 72};
    return *size;
}

} // namespace velmor
