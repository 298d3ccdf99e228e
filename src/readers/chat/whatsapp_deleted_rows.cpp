// Rows carved out of the chat database become deleted WhatsApp messages.
//
// A carved row carries no column names: position n of the CarvedRowJSON array (n from 1)
// is the n-th column of ZWAMESSAGE as the app's schema orders them. Twelve positions are
// checked by their cell types; a row with a text, at most two mismatching cells, enough
// matching ones and a conversation in the deleted list is a candidate. Candidates that
// repeat a live message, or another candidate, are dropped (the better copy of a row
// stays): a chat database keeps several stale versions of one row in its free space.
// The candidates left are filed into their deleted conversations after the carving.
#include "model/read_report.h"
#include "platform/text.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "recovery/carved_row_json.h"
#include "platform/apple_time.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace velmor {

namespace {

const QString kMatch = QStringLiteral("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH");
const QString kMatchNot = QStringLiteral("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH_NOT");

// A cell that holds a number: an INT type with its value, or the constants ZERO and ONE
// (record serial types 8 and 9, which carry no bytes and stand for the integers 0 and 1).
std::optional<qint64> integerCell(const QString& type, const QVariant& value)
{
    if (type == QLatin1String("ZERO"))
        return 0;
    if (type == QLatin1String("ONE"))
        return 1;
    if (type.contains(QLatin1String("INT")) && value.isValid() && !value.isNull())
        return value.toLongLong();
    return std::nullopt;
}

bool isNullCell(const QString& type) { return type.contains(QLatin1String("NULL")); }

void count(TMessageRecord& m, bool fits)
{
    const QString& key = fits ? kMatch : kMatchNot;
    m.SetAdditionalInfo(key, m.GetAdditionalInfo(key, 0ULL).toULongLong() + 1);
}

quint64 matches(const TMessageRecord& m) { return m.GetAdditionalInfo(kMatch, 0ULL).toULongLong(); }
quint64 mismatches(const TMessageRecord& m) { return m.GetAdditionalInfo(kMatchNot, 0ULL).toULongLong(); }

// What the bubbles and the saves lose with the ZWAMESSAGE columns at the positions given
// (a row cut short lost their values), in column order, each named once. The sender's
// columns count for a received message, the recipient's for a sent one; the text has its
// own mark, and a row without its conversation is not filed at all.
std::vector<recovery::LostValue> lostMessageValues(const std::vector<size_t>& positions, quint64 direction)
{
    using recovery::LostValue;
    const bool directionLost = std::find(positions.begin(), positions.end(), 13) != positions.end();
    const bool received = directionLost || direction == MessageDirectionReceived;
    const bool sent = directionLost || direction == MessageDirectionSent;
    std::vector<LostValue> lost;
    const auto add = [&lost](LostValue value) {
        if (std::find(lost.begin(), lost.end(), value) == lost.end())
            lost.push_back(value);
    };
    for (const size_t n : positions) {
        switch (n) {
        case 12:  // ZGROUPEVENTTYPE
        case 16: add(LostValue::Kind); break;  // ZMESSAGETYPE
        case 13: add(LostValue::Direction); break;
        case 15: add(LostValue::Status); break;
        case 19: add(LostValue::Star); break;
        case 21:  // ZGROUPMEMBER
        case 28:  // ZFROMJID
            if (received)
                add(LostValue::Sender);
            break;
        case 26: add(LostValue::Date); break;
        case 34:  // ZTOJID
            if (sent)
                add(LostValue::Recipient);
            break;
        default: break;
        }
    }
    return lost;
}

QString liveShape(const QString& session, double time, const QString& text)
{
    return session + QLatin1Char('|') + QString::number(qint64(time)) + QLatin1Char('|') + text;
}

} // namespace

void WhatsappMessageManager::MessageTableV1FillIn(TMessageRecord& m, int column, const QString& type,
                                                  const QVariant& value, bool valueLost)
{
    const std::optional<qint64> number = integerCell(type, value);
    // A number lost with its overflow chain still fits a column of numbers.
    const bool isNumber = number || (valueLost && type.contains(QLatin1String("INT")));
    const auto storeNumber = [&](const char* key) {
        count(m, isNumber);
        if (number && *number != 0)
            m.SetAdditionalInfo(QLatin1String(key), *number);
    };
    const auto storeText = [&](const std::function<void(const QString&)>& set) {
        const bool isText = type.contains(QLatin1String("STRING"));
        count(m, isNullCell(type) || isText);
        if (isText && !isNullCell(type) && !valueLost)
            set(value.toString());
    };
    switch (column) {
    case 12: storeNumber("GroupEventType"); break;
    case 13:
        count(m, isNumber);
        if (number)
            m.setDirection(*number != 0 ? MessageDirectionSent : MessageDirectionReceived);
        break;
    case 15: storeNumber("MessageStatus"); break;
    case 16: storeNumber("MessageType"); break;
    case 19:
        count(m, isNullCell(type) || isNumber);
        if (!isNullCell(type) && number && *number != 0)
            m.SetAdditionalInfo(QStringLiteral("Starred"), *number);
        break;
    case 20:
        count(m, isNumber);
        if (number)
            m.setMessageIndexRecordKey(QString::number(*number));
        break;
    case 21:
        count(m, isNullCell(type) || isNumber);
        if (!isNullCell(type) && number && *number > 0)
            m.SetAdditionalInfo(QStringLiteral("GroupMember"), *number);
        break;
    case 26: {
        const bool isFloat = type.contains(QLatin1String("FLOAT")) && value.isValid() && !value.isNull();
        count(m, isNumber || isFloat || (valueLost && type.contains(QLatin1String("FLOAT"))));
        if (number || isFloat) {
            m.setUnixTime(number ? double(*number) : value.toDouble());
            m.setUnixTime(m.UnixTime() + double(apple_time::kEpoch2001));
        }
        break;
    }
    case 28: storeText([&](const QString& s) { m.SetAdditionalInfo(QStringLiteral("FromJid"), normalJid(s)); }); break;
    case 32: storeText([&](const QString& s) { m.SetAdditionalInfo(QStringLiteral("StanzaID"), s); }); break;
    case 33: storeText([&](const QString& s) { m.setMSG(s); }); break;
    case 34: storeText([&](const QString& s) { m.SetAdditionalInfo(QStringLiteral("ToJid"), normalJid(s)); }); break;
    default: break;
    }
}

bool WhatsappMessageManager::readLiveMessageIdentities(const SqliteDb& db)
{
    liveIdentitiesRead_ = true;
    liveRowIDs_.clear();
    liveStanzaIDs_.clear();
    if (!db)
        return false;
    const bool hasStanza = db.columnNames(QStringLiteral("ZWAMESSAGE")).contains(QStringLiteral("ZSTANZAID"));
    return TableRowReader(db, &readReport(), QStringLiteral("ZWAMESSAGE"), {QStringLiteral("ZWAMESSAGE")})
        .run(
            [&](const RowFilter& f) {
                return QStringLiteral("SELECT Z_PK%1 FROM ZWAMESSAGE WHERE %2 ORDER BY ROWID")
                    .arg(hasStanza ? QStringLiteral(", ZSTANZAID") : QString(),
                         f.rows(QStringLiteral("ZWAMESSAGE"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                liveRowIDs_.insert(QString::number(st.integerAt(0)));
                if (hasStanza && !st.isNullAt(1))
                    liveStanzaIDs_.insert(st.textAt(1));
                return true;
            });
}

void WhatsappMessageManager::DealWithSqliteJson(const QString& json)
{
    if (json.isEmpty())
        return;
    if (!liveIdentitiesRead_) {
        if (OpenDBMessage()) {
            readLiveMessageIdentities(databaseMessage());
            CloseDBMessage();
        }
        liveIdentitiesRead_ = true;
    }
    const QByteArray bytes = json.toUtf8();
    thread_local recovery::CarvedRowText row;
    if (!recovery::readCarvedRowJson(std::string_view(bytes.constData(), size_t(bytes.size())), row))
        return;
    if (row.cells.empty())
        return;

    auto m = std::make_shared<TMessageRecord>();
    m->setRecordVersion(1);
    m->setROWID(QString::number(row.rowid));
    m->setDBTypeDetail(row.freeSpace ? MessageDBTypeDetailFreeBlock : MessageDBTypeDetailUnallocated);

    // The positions whose values a row cut short lost with its overflow chain.
    std::vector<size_t> lostPositions;
    for (size_t n = 1; n <= row.cells.size(); ++n) {
        static constexpr uint64_t kRead = (1ULL << 12) | (1ULL << 13) | (1ULL << 15) | (1ULL << 16) | (1ULL << 19)
            | (1ULL << 20) | (1ULL << 21) | (1ULL << 26) | (1ULL << 28) | (1ULL << 32) | (1ULL << 33) | (1ULL << 34);
        if (n >= 64 || !(kRead & (1ULL << n)))
            continue;
        const recovery::CarvedRowTextCell& cell = row.cells[n - 1];
        const recovery::CarvedCellValue cellValue = recovery::carvedCellValue(row, n);
        if (cellValue.filing == recovery::CarvedCellValue::Filing::NotARow)
            return;
        // A cell without a value of its type is still counted, as a mismatch.
        const QString type = QString::fromUtf8(cell.type.data(), qsizetype(cell.type.size()));
        MessageTableV1FillIn(*m, int(n), type, cellValue.value,
                             cellValue.filing == recovery::CarvedCellValue::Filing::TypeOnly);
        if (n == 33 && cellValue.cut && !m->MSG().isEmpty())
            recovery::markTextCut(*m);
        if (cellValue.filing == recovery::CarvedCellValue::Filing::TypeOnly || cellValue.cut)
            lostPositions.push_back(n);
    }
    if (!m->MSG().isEmpty())
        recovery::markValuesLost(*m, lostMessageValues(lostPositions, m->Direction()));
    MessageRecordCheckV1(m, int(row.cells.size() + 1));
}

bool WhatsappMessageManager::betterCandidate(const TMessageRecord& a, const TMessageRecord& b)
{
    return matches(a) > matches(b) || (matches(a) == matches(b) && mismatches(a) < mismatches(b));
}

bool WhatsappMessageManager::MessageRecordCheckV1(const TMessageRecordPtr& m, int columnCount)
{
    if (m->MSG().isEmpty() || mismatches(*m) > 2 || matches(*m) < quint64(std::min(columnCount, 10)))
        return false;
    if (!GetMessageIndexList(MessageDBTypeDeleted).contains(m->MessageIndexRecordKey()))
        return false;

    // A live message, wherever the carver found it: its stanza id, its row id (read from a
    // whole cell), or its session, time and text.
    const QString stanza = m->GetAdditionalInfo(QStringLiteral("StanzaID"), QString()).toString();
    if (!stanza.isEmpty() && liveStanzaIDs_.contains(stanza))
        return false;
    if (m->DBTypeDetail() == MessageDBTypeDetailUnallocated && liveRowIDs_.contains(m->ROWID()))
        return false;
    if (liveShapes_.isEmpty() && !GetMessageRecordList(MessageDBTypeNormal).isEmpty()) {
        for (const TMessageRecordPtr& live : GetMessageRecordList(MessageDBTypeNormal))
            liveShapes_.insert(liveShape(live->MessageIndexRecordKey(), live->UnixTime(), live->MSG()));
    }
    if (liveShapes_.contains(liveShape(m->MessageIndexRecordKey(), m->UnixTime(), m->MSG())))
        return false;

    m->setKey(GetMessageRecordKey(*m, false));
    // Of two copies of one row (one key, or one stanza id) the better one stays.
    QString earlierKey = carvedByKey_.contains(m->Key()) ? m->Key() : QString();
    if (earlierKey.isEmpty() && !stanza.isEmpty())
        earlierKey = carvedStanzaToKey_.value(stanza);
    if (!earlierKey.isEmpty()) {
        const TMessageRecordPtr earlier = carvedByKey_.value(earlierKey);
        if (earlier && !betterCandidate(*m, *earlier))
            return false;
        carvedByKey_.remove(earlierKey);
        if (earlier) {
            const QString earlierStanza = earlier->GetAdditionalInfo(QStringLiteral("StanzaID"), QString()).toString();
            if (carvedStanzaToKey_.value(earlierStanza) == earlierKey)
                carvedStanzaToKey_.remove(earlierStanza);
        }
    }
    carvedByKey_.insert(m->Key(), m);
    if (!stanza.isEmpty())
        carvedStanzaToKey_.insert(stanza, m->Key());
    return true;
}

void WhatsappMessageManager::ProcessDeletedMessageRecords()
{
    QList<TMessageRecordPtr> candidates = carvedByKey_.values();
    carvedByKey_.clear();
    carvedStanzaToKey_.clear();
    // Oldest first (then by key), those whose date was lost last: each joins its
    // conversation at the end of its list.
    std::sort(candidates.begin(), candidates.end(), [](const TMessageRecordPtr& a, const TMessageRecordPtr& b) {
        return std::tuple(a->hasUnknownDate(), a->UnixTime(), a->Key())
            < std::tuple(b->hasUnknownDate(), b->UnixTime(), b->Key());
    });
    MessageIndexDictionary& deleted = GetMessageIndexList(MessageDBTypeDeleted);
    for (const TMessageRecordPtr& m : candidates) {
        const TMessageIndexRecordPtr conversation = deleted.value(m->MessageIndexRecordKey());
        if (!conversation || GetMessageRecordList(MessageDBTypeDeleted).contains(m->Key()))
            continue;
        ParseMessageType_iOS(*m);
        ParseMessageIndexRecord_iOS(m, conversation);
        ParseMessageTypeContent_iOS(*m);
        // Linking counted the message in its conversation already.
        AddMessageRecord(m);
    }
}

} // namespace velmor
