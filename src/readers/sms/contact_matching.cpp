// Which contact owns an address met in the messages. Phone numbers are compared only with
// the numbers sharing their last four digits (the phone's ABPhoneLastFour index), by the
// length of their common ending; every match and every contact made up for an unknown
// address is cached, so a repeated address skips the walk.
#include "readers/sms/sms_message_manager.h"

#include <algorithm>
#include <limits>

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

    // This handle and address made up a contact before: that one.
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

    // The candidates share the address's last four: the address book's numbers under them,
    // and the made-up contacts whose address ends with the least ending that counts (which
    // implies the same last four). The longest common ending of at least that many wins;
    // equal endings keep the candidate added first.
    if (!lastFour.isEmpty()) {
        int best = 0;
        quint64 bestOrder = std::numeric_limits<quint64>::max();
        QString candidate;
        const auto consider = [&](const LastFourEntry& entry) {
            const TABMultiValueRecordPtr record = abMultiValue_.value(entry.id);
            if (!record
                || (record->SourceType() != ABMultiValueFromAddressBook
                    && record->SourceType() != ABMultiValueMadeUpAddress))
                return;
            const int common = sameSuffixCount(cleaned, record->value());
            if (common >= minimumSuffix && (common > best || (common == best && entry.order < bestOrder))) {
                best = common;
                bestOrder = entry.order;
                candidate = entry.id;
            }
        };
        for (const LastFourEntry& entry : abPhoneLastFour_.value(lastFour))
            consider(entry);
        // An address of four or more characters needs an ending of four or more, so the made-up
        // contacts ending with it share its last four. A shorter one is its own last four,
        // which only the same address is filed under.
        QString ending = cleaned.right(minimumSuffix);
        std::reverse(ending.begin(), ending.end());
        if (cleaned.size() < 4) {
            const auto [from, to] = madeUpByEnding_.equal_range(ending);
            for (auto it = from; it != to; ++it)
                consider(it->second);
        } else {
            for (auto it = madeUpByEnding_.lower_bound(ending);
                 it != madeUpByEnding_.end() && it->first.startsWith(ending); ++it)
                consider(it->second);
        }
        if (!cleaned.isEmpty() && !candidate.isEmpty()) {
            addressToMultiValueID_.insert(cleaned, candidate);
            return matched(candidate);
        }
    }

    // Nobody owns the address: make up a contact for it, named by its address (or
    // "Unknown" for a handle without one), found again by its address's ending.
    if (!cleaned.isEmpty())
        AddToABMultiValue(madeUp, madeUp, cleaned, ABMultiValueMadeUpAddress);
    else
        AddToABMultiValue(madeUp, madeUp, handleID, ABMultiValueMadeUpHandle);
    key = madeUp;
    auto person = std::make_shared<TMessagePersonRecord>();
    if (cleaned.isEmpty())
        person->setFullName(QStringLiteral("Unknown"));
    AddToABPerson(madeUp, person);
    if (!lastFour.isEmpty()) {
        QString backwards = cleaned;
        std::reverse(backwards.begin(), backwards.end());
        madeUpByEnding_.emplace(std::move(backwards), LastFourEntry{madeUp, ++lastFourOrder_});
    }
    return person;
}

} // namespace velmor
