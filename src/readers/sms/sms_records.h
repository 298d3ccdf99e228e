#pragma once
// Row records of the phone's message database and address book that the SMS store keeps
// while it reads: a handle row, a chat row with its participants, and one phone number or
// e-mail address of the address book.
#include "model/record_field.h"

#include <QString>

#include <memory>

namespace velmor {

// One row of sms.db's table "handle".
class THandleRecord {
public:
    // The handle's ROWID as decimal text.
    VELMOR_FIELD(QString, Key, {})
    // The handle's address (column "id"), cleaned; a carved handle keeps the text as carved.
    VELMOR_FIELD(QString, value, {})
    // Only for handle rows carved from deleted space.
    VELMOR_FIELD(QString, country, {})
    VELMOR_FIELD(QString, service, {})
    // MessageDBTypeDetail of the row (0 read from the live table).
    VELMOR_FIELD(quint64, DBTypeDetail, 0)
};
using THandleRecordPtr = std::shared_ptr<THandleRecord>;

// One row of sms.db's table "chat" with its participants (one-pass reading only).
class TChatRecord {
public:
    // display_name: the group name the user gave.
    VELMOR_FIELD(QString, DisplayName, {})
    VELMOR_FIELD(QString, GroupID, {})
    // The chat's handle ROWIDs joined by "," (empty when none).
    VELMOR_FIELD(QString, HandleIDs, {})
    // last_addressed_handle, cleaned: the owner's number or account last used in the chat.
    VELMOR_FIELD(QString, LastAddressedHandle, {})
    // chat_identifier, cleaned: the other party's address, or the group's identifier.
    VELMOR_FIELD(QString, ChatIdentifier, {})
};
using TChatRecordPtr = std::shared_ptr<TChatRecord>;

// SourceType of a TABMultiValueRecord.
enum ABMultiValueSourceType : quint64 {
    ABMultiValueFromAddressBook = 1, // a row of ABMultiValue
    ABMultiValueMadeUpAddress = 2,   // made up for an address no contact owns
    ABMultiValueMadeUpHandle = 3,    // made up for a handle that has no address
};

// One phone number or e-mail address of the address book (or one made up by matching).
class TABMultiValueRecord {
public:
    // The key of the contact the address belongs to.
    VELMOR_FIELD(QString, record_id, {})
    VELMOR_FIELD(quint64, SourceType, ABMultiValueFromAddressBook)
    // The address, cleaned.
    VELMOR_FIELD(QString, value, {})
};
using TABMultiValueRecordPtr = std::shared_ptr<TABMultiValueRecord>;

} // namespace velmor
