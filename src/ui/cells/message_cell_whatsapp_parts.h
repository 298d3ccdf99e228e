#pragma once
// What the files of the WhatsApp bubble share: the settings it reads, the message's
// direction and its WhatsApp numbers, whole-point measuring and the store of its source.
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/message_record.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/text_measurer.h"

#include <QSizeF>
#include <QString>

#include <cmath>

namespace velmor::wa_cell {

inline commonController& settings()
{
    return commonController::sharedInstance();
}

inline bool received(const TMessageRecord& m)
{
    return m.Direction() == MessageDirectionReceived;
}

// An AdditionalInfo number written by the WhatsApp reader (0 when absent).
inline qint64 infoNumber(const TMessageRecord& m, const char* key)
{
    return m.GetAdditionalInfo(QString::fromLatin1(key), 0).toLongLong();
}

// The WhatsApp message type number ("MessageType"), not a MessageTypeFlag.
inline qint64 whatsappType(const TMessageRecord& m)
{
    return infoNumber(m, "MessageType");
}

// CONST_CURRENTTHEME_IOSWHATSAPP: "1" the picture look, anything else the drawn look.
inline bool pictureLook()
{
    return settings().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSWHATSAPP"), QStringLiteral("2")).toString() ==
           QLatin1String("1");
}

// The natural size of a text in a box of that width.
inline QSizeF measure(const QString& text, const TextStyle& style, double width)
{
    return textMeasurer().measure(text, style, width);
}

// The WhatsApp store of source 1 or 2 (getCurrentWhatsAppManager); null for any other.
inline WhatsappMessageManager* whatsappStore(quint64 source)
{
    if (source != MessageSourceiOSWhatsApp && source != MessageSourceiOSWABusiness)
        return nullptr;
    return dynamic_cast<WhatsappMessageManager*>(storeAccess().messageManager(MessageSourceType(source)));
}

} // namespace velmor::wa_cell
