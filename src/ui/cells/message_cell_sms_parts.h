#pragma once
// What the files of the iPhone SMS bubble share: the settings store, the message's
// direction, colours and switches kept in the settings, and text sizes in whole points.
#include "model/common_controller.h"
#include "model/message_record.h"
#include "ui/cells/text_measurer.h"

#include <QColor>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <cmath>

namespace velmor::sms_cell {

inline commonController& settings()
{
    return commonController::sharedInstance();
}

inline bool received(const TMessageRecord& m)
{
    return m.Direction() == MessageDirectionReceived;
}

// The user's choice to hide attachment rows.
inline bool attachmentRowsHidden()
{
    return settings().getVar(QStringLiteral("CONST_HideMMSPanel"), QStringLiteral("0")).toString() ==
           QLatin1String("1");
}

// A colour of the settings; black when it is missing or not a colour.
inline QColor settingColour(const char* key)
{
    const QVariant v = settings().getVar(QString::fromLatin1(key), {});
    return v.isValid() && v.value<QColor>().isValid() ? v.value<QColor>() : QColor(Qt::black);
}

// Measured sizes are kept in whole points (up), so that boxes drawn from them hold the text.
inline QSizeF measured(const QString& text, const TextStyle& style, double width)
{
    const QSizeF s = textMeasurer().measure(text, style, width);
    return {std::ceil(s.width()), std::ceil(s.height())};
}

} // namespace velmor::sms_cell
