/*
 * Paints a contact card from the one box b: the text first, then the arrow and the photo at fixed
 * distances from the right edge, each centred on the height. The caller's photo object keeps the
 * rounded picture between paints.
 */
#include "ui/cells/contact_card.h"

#include "model/common_controller.h"
#include "model/message_record.h"

#include <QPainter>

#include <cmath>

namespace velmor {

void paintContactCard(QPainter& painter, const TMessageRecord& message, const QRectF& b, const TextStyle& style,
                      double textLeft, ContactCardPhoto& photo)
{
    const double X = b.x(), Y = b.y(), W = b.width(), H = b.height();
    if (!message.MSG().isEmpty()) {
        // Measured at the same W - 40 width it is drawn in, so the height used for centring fits
        // the wrapped lines.
        const double th = textMeasurer().measure(message.MSG(), style, W - 40).height();
        textMeasurer().draw(painter, message.MSG(), style,
                            QRectF(X + textLeft, Y + std::round((H - th) / 2), W - 40, th));
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage arrow = commonController::sharedInstance().getResourceByName(QStringLiteral("whatsappcontactarrow2x"),
                                                                              QStringLiteral("png"));
    if (!arrow.isNull())
        painter.drawImage(QPointF(X + W - 36, Y + std::round((H - arrow.height()) / 2)), arrow);
    const QImage& round = photo.of(message.GetAdditionalInfo(QStringLiteral("VCARD_PhotoStream")).toByteArray(), 40);
    // The photo ends at W - 40, which leaves 4 points before the arrow at W - 36.
    if (!round.isNull())
        painter.drawImage(QRectF(X + W - 80, Y + std::round((H - 40) / 2), 40, 40), round);
    painter.restore();
}

} // namespace velmor
