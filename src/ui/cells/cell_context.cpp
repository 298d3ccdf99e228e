/*
 * Reads display settings from the shared controller and paints nine-part pictures for the cells.
 * currentOutputResolution passes its setting through sizeFromString and falls back to 72 x 72 for
 * whatever does not give a positive size. sideColumnsShift gets its setting through showInfo. The
 * settings are asked for anew at each call, with no copy kept here.
 */
#include "ui/cells/cell_context.h"

#include "model/common_controller.h"

#include <QPainter>
#include <QRegularExpression>

namespace velmor {

std::optional<QSizeF> sizeFromString(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern lets through malformed numbers such as "1e" or "--", so both conversions must
    // succeed as well.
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

void drawNineParts(QPainter& painter, const QImage& shown, const NineRects& s, const QRectF& box)
{
    if (shown.isNull())
        return;
    const double X = box.x(), Y = box.y(), W = box.width(), H = box.height();
    // Takes part numbers from 1 to 9, while the array counts from 0.
    auto sw = [&](int n) { return s[size_t(n - 1)].width(); };
    auto sh = [&](int n) { return s[size_t(n - 1)].height(); };
    // Edges and centre get what is left between their neighbours: with W = 100, sw(1) = 20 and
    // sw(3) = 30, the top edge starts 20 in and is 50 wide.
    const QRectF dest[9] = {
        {X, Y, sw(1), sh(1)},
        {X + sw(1), Y, W - sw(1) - sw(3), sh(2)},
        {X + W - sw(3), Y, sw(3), sh(3)},
        {X, Y + sh(1), sw(4), H - sh(7) - sh(1)},
        {X + sw(4), Y + sh(2), W - sw(4) - sw(6), H - sh(8) - sh(2)},
        {X + W - sw(6), Y + sh(3), sw(6), H - sh(9) - sh(3)},
        {X, Y + H - sh(7), sw(7), sh(7)},
        {X + sw(7), Y + H - sh(8), W - sw(7) - sw(9), sh(8)},
        {X + W - sw(9), Y + H - sh(9), sw(9), sh(9)},
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int n = 0; n < 9; ++n) {
        // A box smaller than its corners gives the parts between them a negative width or height,
        // and those are left out.
        if (dest[n].width() > 0 && dest[n].height() > 0 && s[size_t(n)].width() > 0 && s[size_t(n)].height() > 0)
            painter.drawImage(dest[n], shown, s[size_t(n)]);
    }
    painter.restore();
}

qint64 showInfo(const char* key)
{
    return commonController::sharedInstance().getVar(QString::fromLatin1(key), 2).toLongLong();
}

double sideColumnsShift(bool received)
{
    if (received) {
        const qint64 sender = showInfo("NSNumber_SHOWINFO_SENDER");
        return sender == 2 ? 108 : sender == 1 ? 98 : 0;
    }
    const qint64 date = showInfo("NSNumber_SHOWINFO_DATE");
    // Any value other than 1 or 2, negative ones included, gives no shift.
    return date == 2 ? -92 : date == 1 ? -72 : 0;
}

} // namespace velmor
