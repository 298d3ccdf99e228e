// Carved rows of the phone's message database become deleted messages.
//
// A carved row carries no column names: position n of the CarvedRowJSON array (n from 1)
// is column n-1 of the table, as the phone's tables order them. The row is tried as a row
// of "message" (positions 2 guid, 3 text, 6 handle_id, 7 subject, 12 service, 13 account,
// 16 date, 22 is_from_me, 35 cache_has_attachments, 36 cache_roomnames), and when that
// fails as a row of "handle" (2 id, 3 country, 4 service).
#include "model/common_controller.h"
#include "model/participant_record.h"
#include "platform/text.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"
#include "platform/apple_time.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velmor {

namespace {

const QString kMatch = QStringLiteral("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH");
const QString kMatchNot = QStringLiteral("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH_NOT");
const QString kHandleID = QStringLiteral("DeletedMessage_HandleID");

bool isInt(const QString& type) { return type.startsWith(QLatin1String("INT")); }
bool isIntOrBool(const QString& type)
{
    return isInt(type) || type == QLatin1String("ZERO") || type == QLatin1String("ONE");
}
bool isString(const QString& type) { return type == QLatin1String("STRING"); }
bool isNullOrString(const QString& type) { return type == QLatin1String("NULL") || isString(type); }

void count(TMessageRecord& m, bool fits)
{
    const QString& key = fits ? kMatch : kMatchNot;
    m.SetAdditionalInfo(key, m.GetAdditionalInfo(key, 0ULL).toULongLong() + 1);
}

quint64 matches(const TMessageRecord& m) { return m.GetAdditionalInfo(kMatch, 0ULL).toULongLong(); }
quint64 mismatches(const TMessageRecord& m) { return m.GetAdditionalInfo(kMatchNot, 0ULL).toULongLong(); }

// A cell's type name as text; the carver's own names are made once.
QString cellTypeName(std::string_view name)
{
    static const std::pair<std::string_view, QString> known[] = {
        {"STRING", QStringLiteral("STRING")}, {"NULL", QStringLiteral("NULL")},   {"INT8", QStringLiteral("INT8")},
        {"INT16", QStringLiteral("INT16")},   {"INT24", QStringLiteral("INT24")}, {"INT32", QStringLiteral("INT32")},
        {"INT48", QStringLiteral("INT48")},   {"INT64", QStringLiteral("INT64")}, {"FLOAT", QStringLiteral("FLOAT")},
        {"ZERO", QStringLiteral("ZERO")},     {"ONE", QStringLiteral("ONE")},     {"BLOB", QStringLiteral("BLOB")},
    };
    for (const auto& [text, type] : known) {
        if (text == name)
            return type;
    }
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// What the window and the saves lose with the message column at position n when its value
// was lost with an overflow chain, or (a subject) cut short; nothing for a column they do not
// show or order by.
std::optional<recovery::LostValue> lostMessageValue(size_t n, const recovery::CarvedCellValue& cell)
{
    using recovery::LostValue;
    switch (n) {
    case 6: return LostValue::Address;  // handle_id
    case 7:                             // subject
        return cell.cut && !cell.value.toString().isEmpty() ? LostValue::SubjectEnd : LostValue::Subject;
    case 12: return LostValue::Service;
    case 16: return LostValue::Date;
    case 22: return LostValue::Direction;  // is_from_me
    case 36: return LostValue::Group;      // cache_roomnames
    default: return std::nullopt;
    }
}

// Same message: the same text, or the same non-empty URL.
bool sameMessage(const TMessageRecord& a, const TMessageRecord& b)
{
    return a.MSG() == b.MSG() || (!a.URL().isEmpty() && a.URL() == b.URL());
}

} // namespace

bool SMSMessageManager::readLiveMessageIdentities(const SqliteDb& db)
{
    liveIdentitiesRead_ = true;
    liveRowIDs_.clear();
    liveGuids_.clear();
    if (!db || !db.tableExists(QStringLiteral("message")))
        return false;
    const bool hasGuid = db.columnNames(QStringLiteral("message")).contains(QStringLiteral("guid"));
    // Room for every row at once: growing the sets step by step hashed each identity
    // again at every step, which took most of this read.
    if (const std::optional<qint64> count = db.scalar(QStringLiteral("SELECT count(*) FROM message"))) {
        const qsizetype rows = qsizetype(std::max<qint64>(*count, 0));
        liveRowIDs_.reserve(rows);
        if (hasGuid)
            liveGuids_.reserve(rows);
    }
    SqliteStatement st(db, hasGuid ? QStringLiteral("SELECT ROWID, guid FROM message")
                                   : QStringLiteral("SELECT ROWID FROM message"));
    if (!st.isValid())
        return false;
    while (st.step()) {
        liveRowIDs_.insert(QString::number(st.integerAt(0)));
        if (hasGuid && !st.isNullAt(1))
            liveGuids_.insert(st.textAt(1));
    }
    return st.error().isEmpty();
}

void SMSMessageManager::MessageTableV1FillIn(TMessageRecord& m, int column, const QString& type, const QVariant& value)
{
    // Each tested column is counted by its type; its effect needs its value (a value lost
    // with an overflow chain comes as an invalid one).
    const bool known = value.isValid();
    switch (column) {
    case 2:  // guid
        count(m, isString(type));
        if (known && isString(type))
            m.setGUID(value.toString());
        break;
    case 3:  // text
        count(m, isString(type));
        if (known && isString(type))
            m.setMSG(value.toString());
        break;
    case 6:  // handle_id
        count(m, isIntOrBool(type));
        if (known && isIntOrBool(type))
            m.SetAdditionalInfo(kHandleID, QString::number(value.toLongLong()));
        break;
    case 7:  // subject
        count(m, isNullOrString(type));
        if (known && isString(type))
            m.setSubject(value.toString());
        break;
    case 12:  // service
        count(m, isString(type));
        if (known && isString(type) && value.toString() == QLatin1String("iMessage"))
            m.setDataBool1(true);
        break;
    case 13:  // account
        count(m, isNullOrString(type));
        break;
    case 16:  // date: seconds since 2001, or nanoseconds above 10^17
        count(m, isInt(type));
        if (known && isInt(type)) {
            double t = double(value.toLongLong());
            if (t > apple_time::kCarvedDateNanosecondsAbove)
                t /= 1e9;
            m.setUnixTime(t + double(apple_time::kEpoch2001));
        }
        break;
    case 22:  // is_from_me
        count(m, isIntOrBool(type));
        if (known && isIntOrBool(type))
            m.setDirection((value.toLongLong() & 1) ? MessageDirectionSent : MessageDirectionReceived);
        break;
    case 35:  // cache_has_attachments: the text's object replacement characters stand for them
        count(m, isIntOrBool(type));
        if (known && isIntOrBool(type) && value.toLongLong() != 0) {
            QString text = m.MSG();
            text.remove(QChar(0xFFFC));
            m.setMSG(text);
        }
        break;
    case 36:  // cache_roomnames: the group's identifier
        count(m, isNullOrString(type));
        if (known && isString(type) && !addressClean(value.toString()).isEmpty())
            m.setDataString1(value.toString());
        break;
    default:
        break;
    }
}

void SMSMessageManager::HandleTableFillIn(THandleRecord& h, int column, const QString& type, const QVariant& value)
{
    if (!isString(type) || !value.isValid())
        return;
    if (column == 2)
        h.setvalue(value.toString());
    else if (column == 3)
        h.setcountry(value.toString());
    else if (column == 4)
        h.setservice(value.toString());
}

void SMSMessageManager::DealWithSqliteJson(const QString& json)
{
    if (json.isEmpty())
        return;
    if (!liveIdentitiesRead_)
        readLiveMessageIdentities(sqliteOpen(FMessageDBPath()));

    const QByteArray bytes = json.toLatin1();
    thread_local recovery::CarvedRowText row;  // kept: its cells' room serves the next row
    if (!recovery::readCarvedRowJson(std::string_view(bytes.constData(), size_t(bytes.size())), row))
        return;
    const QString rowid = QString::number(row.rowid);
    const quint64 detail = row.freeSpace ? MessageDBTypeDetailFreeBlock : MessageDBTypeDetailUnallocated;

    auto message = std::make_shared<TMessageRecord>();
    message->setRecordVersion(1);
    message->setROWID(rowid);
    message->setDBTypeDetail(detail);
    auto handle = std::make_shared<THandleRecord>();
    handle->setKey(rowid);
    handle->setDBTypeDetail(detail);

    // The values shown or ordered by that a row cut short lost with its overflow chain; the
    // text has its own mark.
    std::vector<recovery::LostValue> lost;
    for (size_t n = 1; n <= row.cells.size(); ++n) {
        // Only these positions of the two tables are read (message: 2 3 6 7 12 13 16 22 35
        // 36; handle: 2 3 4); the others are not decoded at all.
        static constexpr uint64_t kRead = (1ULL << 2) | (1ULL << 3) | (1ULL << 4) | (1ULL << 6) | (1ULL << 7)
            | (1ULL << 12) | (1ULL << 13) | (1ULL << 16) | (1ULL << 22) | (1ULL << 35) | (1ULL << 36);
        if (n >= 64 || !(kRead & (1ULL << n)))
            continue;
        const recovery::CarvedCellValue cellValue = recovery::carvedCellValue(row, n);
        if (cellValue.filing == recovery::CarvedCellValue::Filing::NotARow)
            return;
        if (cellValue.filing == recovery::CarvedCellValue::Filing::NoValue)
            continue;  // a column whose type the carver could not read, or a STRING that is no text
        // A value lost with its overflow chain still has its type counted (an invalid value).
        const QString type = cellTypeName(row.cells[n - 1].type);
        MessageTableV1FillIn(*message, int(n), type, cellValue.value);
        HandleTableFillIn(*handle, int(n), type, cellValue.value);
        if (n == 3 && cellValue.cut && !message->MSG().isEmpty())
            recovery::markTextCut(*message);
        if (cellValue.filing == recovery::CarvedCellValue::Filing::TypeOnly || cellValue.cut) {
            if (const auto value = lostMessageValue(n, cellValue))
                lost.push_back(*value);
        }
    }
    if (!message->MSG().isEmpty())
        recovery::markValuesLost(*message, lost);
    if (!MessageRecordCheckV1(message, int(row.cells.size() + 1)))
        HandleRecordCheck(handle);
}

bool SMSMessageManager::MessageRecordCheckV1(const TMessageRecordPtr& m, int columnCount)
{
    if (m->MSG().isEmpty() || matches(*m) < quint64(std::min(columnCount, 6)) || mismatches(*m) > 2)
        return false;
    m->setKey(GetMessageRecordKey(*m, false));
    if (!CheckTheObject(m))
        return false;
    m->setMessageType(MessageTypeText);
    MessageRecordListDeleted().insert(m->Key(), m);
    if (!m->GUID().isEmpty())
        carvedGuidToKey_.insert(m->GUID(), m->Key());
    return true;
}

bool SMSMessageManager::CheckTheObject_NormalMessageList(const TMessageRecordPtr& m, const QString& key)
{
    const auto found = MessageRecordListNormal().constFind(key);
    return found == MessageRecordListNormal().constEnd() || !sameMessage(**found, *m);
}

bool SMSMessageManager::CheckTheObject_DeletedMessageList(const TMessageRecordPtr& m, const QString& key)
{
    const auto found = MessageRecordListDeleted().constFind(key);
    return found == MessageRecordListDeleted().constEnd() || !sameMessage(**found, *m);
}

bool SMSMessageManager::CheckTheObject(const TMessageRecordPtr& m)
{
    // A live row, whatever the carver found it in: the same GUID, or (for a whole cell,
    // whose row id was read) the same ROWID. The message table never reuses row ids.
    if (!m->GUID().isEmpty() && liveGuids_.contains(m->GUID()))
        return false;
    const bool rowidRead = m->DBTypeDetail() == MessageDBTypeDetailUnallocated;
    if (rowidRead && liveRowIDs_.contains(m->ROWID()))
        return false;

    if (!m->GUID().isEmpty()) {
        for (const QString& key : MessageGuidToKeys().value(m->GUID())) {
            if (!CheckTheObject_NormalMessageList(m, key) || !CheckTheObject_DeletedMessageList(m, key))
                return false;
        }
    }
    // Without a row id (a free-block row carries the run's counter) only the GUID can tell
    // a message carved twice; with one, the row id can.
    const QString k = GetMessageRecordKey(*m, true);
    QString earlierKey;
    if (rowidRead) {
        if (!CheckTheObject_NormalMessageList(m, QStringLiteral("1") + k)
            || !CheckTheObject_DeletedMessageList(m, QStringLiteral("4") + k))
            return false;
        if (MessageRecordListDeleted().contains(QStringLiteral("3") + k))
            earlierKey = QStringLiteral("3") + k;
    }
    if (earlierKey.isEmpty() && !m->GUID().isEmpty())
        earlierKey = carvedGuidToKey_.value(m->GUID());
    const TMessageRecordPtr earlier = earlierKey.isEmpty() ? nullptr : MessageRecordListDeleted().value(earlierKey);
    if (!earlier)
        return true;
    if (earlier->MSG() == m->MSG())
        return false;
    if (matches(*m) > matches(*earlier) || mismatches(*m) < mismatches(*earlier)) {
        MessageRecordListDeleted().remove(earlierKey);
        if (!earlier->GUID().isEmpty() && carvedGuidToKey_.value(earlier->GUID()) == earlierKey)
            carvedGuidToKey_.remove(earlier->GUID());
        return true;
    }
    return false;
}

void SMSMessageManager::ProcessDeletedMessageRecords()
{
    if (DataLoadedDeletedMessage())
        return;
    // A snapshot in time order (then key order), the messages whose date was lost last:
    // each message then joins its conversation at the end of the list instead of being
    // walked into place, and made-up handle ids come out the same on every run.
    QList<TMessageRecordPtr> snapshot = MessageRecordListDeleted().values();
    std::sort(snapshot.begin(), snapshot.end(), [](const TMessageRecordPtr& a, const TMessageRecordPtr& b) {
        return std::tuple(a->hasUnknownDate(), a->UnixTime(), a->Key())
            < std::tuple(b->hasUnknownDate(), b->UnixTime(), b->Key());
    });
    for (const TMessageRecordPtr& message : snapshot) {
        if (message->DBTypeDetail() == MessageDBTypeDetailRecentlyDeleted)
            continue;  // filed by the one-pass reader
        auto account = std::make_shared<TMessageAccountRecord>();
        account->setHandleID(message->GetAdditionalInfo(kHandleID, QString()).toString());
        if (!account->HandleID().isEmpty()) {
            if (const THandleRecordPtr h = HandleIDToAddressDictionary().value(account->HandleID()))
                account->addAddress(h->value());
        }
        if (account->getAddresses(0).isEmpty() && account->HandleID().isEmpty()) {
            // A made-up handle id; the counter lives in the settings store of this launch.
            auto& settings = commonController::sharedInstance();
            const qint64 n = settings.getVar(QStringLiteral("APP_CREATE_HANDLEID"), 1).toLongLong();
            account->setHandleID(QStringLiteral("VIRTUALHANDLEID%1").arg(n));
            settings.setVar(QStringLiteral("APP_CREATE_HANDLEID"), n + 1);
        }
        const QString key = message->Key();
        if (!AddMessageRecord_mrmv1(message, account))
            MessageRecordListDeleted().remove(key);
    }
}

bool SMSMessageManager::HandleRecordCheck(const THandleRecordPtr& h)
{
    if (h->DBTypeDetail() != MessageDBTypeDetailUnallocated)
        return false;
    const QString service = h->service().toLower();
    const QString country = h->country().toLower();
    if ((service != QLatin1String("sms") && service != QLatin1String("imessage"))
        || (!country.isEmpty() && country.size() != 2))
        return false;
    const THandleRecordPtr live = HandleIDToAddressDictionary().value(h->Key());
    if (live && live->DBTypeDetail() == MessageDBTypeDetailLive)
        return false;
    HandleIDToAddressDictionary().insert(h->Key(), h);
    return true;
}

} // namespace velmor
