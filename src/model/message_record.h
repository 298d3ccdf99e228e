#pragma once
// One message of one conversation (any source, live or recovered) and one reaction to a
// message. Records refer to each other by text keys only; the objects live in the
// dictionaries of a MessageManager and are shared through std::shared_ptr.
//
// Accessors are plain: records are filled by one reader job at a time (under the
// window's interface lock) and read afterwards.
#include "model/enums.h"
#include "model/record_field.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmor {

class TMessageRecord;
using TMessageRecordPtr = std::shared_ptr<TMessageRecord>;

class TMessageRecord {
public:
    TMessageRecord() = default;

    // A new, unlinked record with this one's content: Key, the list links, SelectVersion,
    // AddedToList, DisplayInIndex and CellKey keep their initial values; the bag is a new
    // dictionary sharing the values (empty when this record has none).
    TMessageRecordPtr copy() const;

    // The bag of the readers and cells. Absent until the first store.
    std::optional<QVariantMap> AdditionalInfo() const { return m_AdditionalInfo; }
    // Stores value under key; a null or empty key or an invalid value is ignored.
    void SetAdditionalInfo(const QString& key, const QVariant& value);
    // The stored value, or an invalid QVariant when absent.
    QVariant GetAdditionalInfo(const QString& key) const;
    QVariant GetAdditionalInfo(const QString& key, const QVariant& defaultValue) const;

    // Seconds since 1970. Negative times become 0, values above 1e17 are nanoseconds and
    // times more than one week in the future become 0 (0 = the source gave no time).
    double UnixTime() const { return m_UnixTime; }
    void setUnixTime(double t);
    // setUnixTime with an explicit "now" (seconds since 1970).
    void setUnixTime(double t, double now);

    // MessageDBType: 1 for the deleted kinds of DBTypeDetail (1, 2, 3), else 0.
    quint64 DBTypeMain() const;

    // The time formatted with an ICU pattern in the local zone and current locale;
    // "Unknown" for a message whose date is unknown (below).
    QString GetDateTimeString(const QString& pattern) const;
    // A recovered message whose time is before 2006-12-31 16:00 UTC: its date was lost (0)
    // or is no date a phone could have written. It has no place in time: the readers put it
    // after the dated messages of its conversation, the views head it "Date unknown".
    bool hasUnknownDate() const;

    VELMOR_FIELD(QString, Key, {})
    VELMOR_FIELD(QString, ROWID, {})
    VELMOR_FIELD(QString, MSG, {})
    VELMOR_FIELD(QString, Subject, {})
    VELMOR_FIELD(quint64, Direction, MessageDirectionSent)
    VELMOR_FIELD(quint64, MessageType, MessageTypeUndetermined)
    VELMOR_FIELD(double, UnixTimeDelivered, 0)
    VELMOR_FIELD(bool, CanEdit, true)
    VELMOR_FIELD(bool, DisplayInIndex, true)
    VELMOR_FIELD(QString, ContentType, {})
    // Null (QString()) or empty: no attachment.
    VELMOR_FIELD(QString, AttachmentFullKey, {})
    VELMOR_FIELD(QString, URL, {})
    VELMOR_FIELD(bool, AddedToList, false)
    VELMOR_FIELD(QString, MessageAccountRecordKey, {})
    VELMOR_FIELD(qint64, SelectVersion, 1)
    VELMOR_FIELD(QString, PreMessageRecordKey, {})
    VELMOR_FIELD(QString, NextMessageRecordKey, {})
    VELMOR_FIELD(QString, MessageIndexRecordKey, {})
    VELMOR_FIELD(quint64, DBTypeDetail, MessageDBTypeDetailLive)
    VELMOR_FIELD(quint64, RecordVersion, 1)
    VELMOR_FIELD(qint64, MyIDIndex, -1)
    VELMOR_FIELD(quint64, CellKey, 0)
    VELMOR_FIELD(QString, GUID, {})
    // SMS/iMessage: an iMessage (blue bubble).
    VELMOR_FIELD(bool, DataBool1, false)
    // Set by the conversation view: the sender's name is drawn with the bubble.
    VELMOR_FIELD(bool, DataBool2, false)
    // SMS/iMessage: the chat's group identifier (non-empty = group conversation).
    VELMOR_FIELD(QString, DataString1, {})
    // Error state; above 0 the cell draws an error mark.
    VELMOR_FIELD(qint64, DataInteger1, 0)

private:
    std::optional<QVariantMap> m_AdditionalInfo;
    double m_UnixTime = 0;
};

// One reaction (tapback, emoji or sticker), kept in the target message's
// "associated_message" bag entry: a QVariantMap from handle id ("0" for the owner) to a
// QVariant holding a TAssociateMessageRecordPtr.
class TAssociateMessageRecord {
public:
    // Whole seconds since 1970.
    VELMOR_FIELD(qint64, UnixTime, 0)
    // AssociatedMessageType.
    VELMOR_FIELD(qint64, MessageType, 0)
    VELMOR_FIELD(quint64, MessageDirection, MessageDirectionReceived)
    VELMOR_FIELD(QString, MessageHandleID, {})
    // The emoji (2006) or the path of the sticker's preview picture (2007).
    VELMOR_FIELD(QString, Content, {})
};
using TAssociateMessageRecordPtr = std::shared_ptr<TAssociateMessageRecord>;

// Times before this (2006-12-31 16:00:00 UTC) of a recovered message read as "Unknown".
constexpr double kEarliestPlausibleDeletedTime = 1167580800.0;
// The heading the conversation views and the text save give the messages whose date is
// unknown, in place of a day.
inline const QString kDateUnknown = QStringLiteral("Date unknown");

} // namespace velmor

Q_DECLARE_METATYPE(velmor::TAssociateMessageRecordPtr)
