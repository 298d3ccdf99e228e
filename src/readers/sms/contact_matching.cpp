// Which contact owns an address met in the messages. Phone numbers are compared only with
// the numbers sharing their last four digits (the phone's ABPhoneLastFour index), by the
// length of their common ending; every match and every contact made up for an unknown
// address is cached, so a repeated address skips the walk.
#include "readers/sms/sms_message_manager.h"

namespace velmor {

int SMSMessageManager::sameSuffixCount(const QString& a, const QString& b)
{
    int count = 0;
    qsizetype i = a.size() - 1;
    qsizetype j = b.size() - 1;
    while (i >= 0 && j >= 0 && a.at(i) == b.at(j)) {
        ++count;
        --i;
        --j;
    }
    return count;
}

QString SMSMessageManager::address4Digits(const QString& address)
{
    return address.size() < 4 ? address : address.right(4);
}

TMessagePersonRecordPtr SMSMessageManager::GetABPersonObjectFromAddress(const QString& address,
                                                                        const QString& handleID, bool isiMessage,
                                                                        QString* addressKey)
{
    Q_UNUSED(isiMessage);
    QString unusedKey;
    QString& key = addressKey ? *addressKey : unusedKey;
    key.clear();

    const QString cleaned = addressClean(address);
    if (cleaned.isEmpty() && handleID.isEmpty())
        return nullptr;

    auto matched = [&](const QString& id) -> TMessagePersonRecordPtr {
        key = id;
        const TABMultiValueRecordPtr record = abMultiValue_.value(id);
        return record ? abPerson_.value(record->record_id()) : nullptr;
    };

    // An address matched before (or an address-book value) is found at once.
    if (!cleaned.isEmpty()) {
        const QString cachedID = addressToMultiValueID_.value(cleaned);
        if (!cachedID.isEmpty() && abMultiValue_.contains(cachedID))
            return matched(cachedID);
    }

    // Made-up key: the handle id and the address; also the contact's and conversation's key.
    const QString madeUp = QStringLiteral("NONECONTACT-%1-%2").arg(handleID, cleaned);

    // This handle and address made up a contact before: that one (it stands in the
    // last-four index under the address's last four, which its key names).
    if (!cleaned.isEmpty()) {
        const TABMultiValueRecordPtr before = abMultiValue_.value(madeUp);
        if (before && before->SourceType() == ABMultiValueMadeUpAddress && before->value() == cleaned)
            return matched(madeUp);
    }
    const QString lastFour = address4Digits(cleaned);

    // The shortest common ending that counts as the same number: 9 characters (a number
    // without its country code), all of a shorter address, and for an e-mail address the
    // ending that starts nine characters before its "@".
    int minimumSuffix = 9;
    if (!cleaned.isEmpty()) {
        const qsizetype at = cleaned.indexOf(QLatin1Char('@'));
        if (at >= 0)
            minimumSuffix = int(cleaned.size() + 9 - at);
        if (cleaned.size() <= minimumSuffix)
            minimumSuffix = int(cleaned.size());
    }

    const QStringList candidates = lastFour.isEmpty() ? QStringList() : abPhoneLastFour_.value(lastFour);
    if (!candidates.isEmpty()) {
        // Longest common ending wins; equal endings keep the earlier id.
        int best = 0;
        QString candidate;
        for (const QString& id : candidates) {
            const TABMultiValueRecordPtr record = abMultiValue_.value(id);
            if (!record
                || (record->SourceType() != ABMultiValueFromAddressBook
                    && record->SourceType() != ABMultiValueMadeUpAddress))
                continue;
            const int common = sameSuffixCount(cleaned, record->value());
            if (common > best) {
                if (common >= minimumSuffix)
                    candidate = id;
                best = common;
            }
        }
        if (!cleaned.isEmpty() && !candidate.isEmpty()) {
            addressToMultiValueID_.insert(cleaned, candidate);
            return matched(candidate);
        }
    }

    // Nobody owns the address: make up a contact for it, named by its address (or
    // "Unknown" for a handle without one), found again through the last-four index.
    if (!cleaned.isEmpty())
        AddToABMultiValue(madeUp, madeUp, cleaned, ABMultiValueMadeUpAddress);
    else
        AddToABMultiValue(madeUp, madeUp, handleID, ABMultiValueMadeUpHandle);
    key = madeUp;
    auto person = std::make_shared<TMessagePersonRecord>();
    if (cleaned.isEmpty())
        person->setFullName(QStringLiteral("Unknown"));
    AddToABPerson(madeUp, person);
    AddToABPhoneLastFour(lastFour, madeUp);
    return person;
}

} // namespace velmor
