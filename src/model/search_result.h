#pragma once
// Search hits keyed by row number as decimal text ("0", "1", ...). A message hit holds
// "messagerecordkey" and "unixtime" (and, for the iPhone SMS search after a conversation
// list read, "content" and "messageindexrecordkey"); a conversation hit holds
// "messageindexrecordkey" and "unixtime".
#include <QString>
#include <QVariantMap>

namespace velmor {

class SearchResultDictionary {
public:
    void clear() { hits_.clear(); }
    int count() const { return int(hits_.size()); }
    bool isEmpty() const { return hits_.isEmpty(); }

    // Adds a hit under the next row number and answers that number.
    int addHit(const QVariantMap& hit)
    {
        const int row = count();
        hits_.insert(QString::number(row), hit);
        return row;
    }
    int addMessageHit(const QString& messageRecordKey, double unixTime)
    {
        return addHit({{QStringLiteral("messagerecordkey"), messageRecordKey},
                       {QStringLiteral("unixtime"), unixTime}});
    }
    int addMessageHit(const QString& messageRecordKey, double unixTime, const QString& content,
                      const QString& messageIndexRecordKey)
    {
        return addHit({{QStringLiteral("messagerecordkey"), messageRecordKey},
                       {QStringLiteral("unixtime"), unixTime},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("messageindexrecordkey"), messageIndexRecordKey}});
    }
    int addConversationHit(const QString& messageIndexRecordKey, double unixTime)
    {
        return addHit({{QStringLiteral("messageindexrecordkey"), messageIndexRecordKey},
                       {QStringLiteral("unixtime"), unixTime}});
    }

    // The hit of a row; empty past the end.
    QVariantMap hit(int row) const { return hits_.value(QString::number(row)).toMap(); }
    // Keyed by the row as text, so iterating runs "0", "1", "10", "11", "2" ...: walk
    // rows with hit(row) for 0 .. count() - 1 to keep their order.
    const QVariantMap& hits() const { return hits_; }

private:
    QVariantMap hits_;
};

} // namespace velmor
