/*
 * Normalises a message's time, copies records and derives the list and the date text from the
 * stored fields. Times enter through setUnixTime, so hasUnknownDate and GetDateTimeString can
 * count on seconds that are never negative.
 */
#include "model/message_record.h"

#include "platform/dates.h"
#include "platform/apple_time.h"

#include <QDateTime>

namespace velmor {

namespace {
constexpr double kOneWeek = 604800.0;
} // namespace

TMessageRecordPtr TMessageRecord::copy() const
{
    auto c = std::make_shared<TMessageRecord>();
    // The copy always gets a bag, even when this record has none, so AdditionalInfo() of a copy is
    // never nullopt.
    c->m_AdditionalInfo = m_AdditionalInfo.value_or(QVariantMap());
    c->m_ROWID = m_ROWID;
    c->m_MSG = m_MSG;
    c->m_Subject = m_Subject;
    c->m_Direction = m_Direction;
    c->m_MessageType = m_MessageType;
    c->setUnixTime(m_UnixTime);
    c->m_UnixTimeDelivered = m_UnixTimeDelivered;
    c->m_CanEdit = m_CanEdit;
    c->m_ContentType = m_ContentType;
    if (!m_AttachmentFullKey.isNull())
        c->m_AttachmentFullKey = m_AttachmentFullKey;
    c->m_URL = m_URL;
    if (!m_MessageAccountRecordKey.isNull())
        c->m_MessageAccountRecordKey = m_MessageAccountRecordKey;
    c->m_MessageIndexRecordKey = m_MessageIndexRecordKey;
    c->m_DBTypeDetail = m_DBTypeDetail;
    c->m_RecordVersion = m_RecordVersion;
    c->m_MyIDIndex = m_MyIDIndex;
    c->m_DataBool1 = m_DataBool1;
    c->m_DataBool2 = m_DataBool2;
    c->m_DataString1 = m_DataString1;
    c->m_DataInteger1 = m_DataInteger1;
    c->m_GUID = m_GUID;
    return c;
}

void TMessageRecord::SetAdditionalInfo(const QString& key, const QVariant& value)
{
    if (key.isEmpty() || !value.isValid())
        return;
    if (!m_AdditionalInfo)
        m_AdditionalInfo.emplace();
    m_AdditionalInfo->insert(key, value);
}

QVariant TMessageRecord::GetAdditionalInfo(const QString& key) const
{
    if (!m_AdditionalInfo)
        return {};
    return m_AdditionalInfo->value(key);
}

QVariant TMessageRecord::GetAdditionalInfo(const QString& key, const QVariant& defaultValue) const
{
    if (!m_AdditionalInfo)
        return defaultValue;
    auto it = m_AdditionalInfo->constFind(key);
    return it == m_AdditionalInfo->constEnd() ? defaultValue : it.value();
}

void TMessageRecord::setUnixTime(double t)
{
    setUnixTime(t, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

void TMessageRecord::setUnixTime(double t, double now)
{
    if (!(t >= 0)) // negative, and NaN
        t = 0;
    // Must come before the future check, which would otherwise turn each nanosecond time into 0.
    // For example, 1.7e18 becomes 1.7e9 seconds, a date in 2023.
    if (t > apple_time::kRecordTimeNanosecondsAbove)
        t = t / 1e9;
    // The week leaves room for a phone whose clock ran ahead of this computer's.
    if (t > now + kOneWeek)
        t = 0;
    m_UnixTime = t;
}

quint64 TMessageRecord::DBTypeMain() const
{
    switch (m_DBTypeDetail) {
    case MessageDBTypeDetailRecentlyDeleted:
    case MessageDBTypeDetailFreeBlock:
    case MessageDBTypeDetailUnallocated: return MessageDBTypeDeleted;
    default: return MessageDBTypeNormal;
    }
}

bool TMessageRecord::hasUnknownDate() const
{
    // Live messages never count as undated: with time 0 they are formatted as 1970, while a
    // recovered one reads "Unknown".
    return m_DBTypeDetail != MessageDBTypeDetailLive && m_UnixTime < kEarliestPlausibleDeletedTime;
}

QString TMessageRecord::GetDateTimeString(const QString& pattern) const
{
    if (hasUnknownDate())
        return QStringLiteral("Unknown");
    return dates::format(m_UnixTime, pattern);
}

} // namespace velmor
