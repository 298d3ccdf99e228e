// Contact pictures: the stored picture, or the default avatar with initials.
#include "model/common_controller.h"
#include "model/participant_record.h"
#include "platform/image_decode.h"

namespace velmor {

QImage TMessagePersonRecord::getIcon(int, QString* drawString) const
{
    if (!m_icon.isEmpty()) {
        // The address book's bytes are outside data: only the phone's picture formats are
        // read, never whatever else Qt's readers would try.
        const QImage stored = imagedecode::decodeData(m_icon).image;
        // A picture the decoders cannot read is shown as the default avatar.
        if (!stored.isNull())
            return stored;
    }
    return getIconSMSDefault(drawString);
}

QImage TMessagePersonRecord::getIconSMSDefault(QString* drawString) const
{
    const bool named = !m_FirstName.isEmpty() || !m_LastName.isEmpty();
    const QImage cached = commonController::sharedInstance().getResourceByKey(
        named ? QStringLiteral("png-smscontact2.2x") : QStringLiteral("png-smscontact1.2x"));
    if (drawString) {
        if (const auto initials = defaultInitials())
            *drawString = *initials;
    }
    // The caller may draw on it: a private copy keeps the cached picture clean.
    return cached.copy();
}

} // namespace velmor
