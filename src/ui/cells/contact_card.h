#pragma once
// The inside of a contact-card bubble, the same in the iPhone SMS and the generic cells:
// the card's name centred on its height, the arrow at the right edge and the contact's
// round photo left of it.
#include "ui/cells/made_pictures.h"
#include "ui/cells/text_measurer.h"

#include <QRectF>

class QPainter;

namespace velmor {

class TMessageRecord;

// Draws into the bubble's box b; the name starts textLeft points in, in style.
void paintContactCard(QPainter& painter, const TMessageRecord& message, const QRectF& b, const TextStyle& style,
                      double textLeft, ContactCardPhoto& photo);

} // namespace velmor
