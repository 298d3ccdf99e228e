/*
 * Turns the records of one list into JSON lines in two nested walks. The outer one goes over the
 * sorted conversation index, the inner one follows each conversation's chain of message keys
 * through the record dictionary. Each object is assembled as text from the escaping and number
 * helpers and handed to the caller's callback, so a long dump need not be held in memory. The
 * collecting variant runs the same walk with a callback that appends to a list.
 */
#include "kit/message_dump.h"

#include "model/message_manager.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velmor::kit {

namespace {

QString jsonText(const QString& s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar ch : s) {
        switch (ch.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (ch.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// JSON has no NaN or infinity; whole numbers print without a fraction.
QString jsonNumber(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("null");
    // The bound lies just under 2^53, so the cast to qint64 is exact and cannot overflow:
    // 1700000000.0 prints as 1700000000.
    if (std::fabs(v) < 9.0e15 && v == std::trunc(v))
        return QString::number(qint64(v));
    // Seventeen significant digits tell any two doubles apart, so reads that differ only in the
    // last bit still give different lines.
    return QString::number(v, 'g', 17);
}

// The "MessageReaction" counts as {"emoji": count, ...} in key order; {} for none.
QString reactionsText(const TMessageRecord& m)
{
    const QVariantMap counts = m.GetAdditionalInfo(QStringLiteral("MessageReaction")).toMap();
    QStringList pairs;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        pairs << jsonText(it.key()) + QStringLiteral(": ") + QString::number(it.value().toLongLong());
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

void dumpMessageLines(MessageManager& store, quint64 list, const std::function<void(const QString&)>& line)
{
    std::optional<MessageIndexSortList> sorted = store.GetMessageIndexListSort(list);
    // A list without an index gives no lines at all and reports no error.
    if (!sorted)
        return;
    // Newest conversation first; of two with the same date, the smaller key comes first.
    std::stable_sort(sorted->begin(), sorted->end(), [](const MessageIndexSortEntry& a, const MessageIndexSortEntry& b) {
        return a.date != b.date ? a.date > b.date : a.MessageIndexRecordKey < b.MessageIndexRecordKey;
    });
    const MessageRecordDictionary& messages = store.GetMessageRecordList(list);
    for (const MessageIndexSortEntry& entry : *sorted) {
        const TMessageIndexRecordPtr& c = entry.MessageIndexRecord;
        const QString conversation = jsonText(c->Key());
        const QString name = jsonText(c->GetDisplayName());
        QString key = c->FirstMessageRecordKey();
        // A broken chain that points back into itself ends after as many steps as there are records.
        for (qsizetype guard = 0; !key.isEmpty() && guard <= messages.size(); ++guard) {
            // A key that has no record ends this conversation only; the lines already given stand
            // and the next conversation follows.
            const TMessageRecordPtr m = messages.value(key);
            if (!m)
                break;
            // Empty parts do not count: "a,,b" gives 2 and an empty text gives 0.
            const qsizetype attachments = m->AttachmentFullKey().split(QLatin1Char(','), Qt::SkipEmptyParts).size();
            // Built by concatenation: an arg() chain would substitute "%1" inside a text.
            QString out;
            out += QStringLiteral("{\"conversation\": ") + conversation;
            out += QStringLiteral(", \"name\": ") + name;
            out += QStringLiteral(", \"rowid\": ") + QString::number(m->ROWID().toLongLong());
            out += QStringLiteral(", \"key\": ") + jsonText(m->Key());
            out += QStringLiteral(", \"direction\": ") + QString::number(m->Direction());
            out += QStringLiteral(", \"type\": ") + QString::number(m->MessageType());
            out += QStringLiteral(", \"time\": ") + jsonNumber(m->UnixTime());
            out += QStringLiteral(", \"text\": ") + jsonText(m->MSG());
            out += QStringLiteral(", \"subject\": ") + jsonText(m->Subject());
            out += QStringLiteral(", \"detail\": ") + QString::number(m->DBTypeDetail());
            out += QStringLiteral(", \"attachments\": ") + QString::number(attachments);
            out += QStringLiteral(", \"sender\": ") + jsonText(m->MessageAccountRecordKey());
            out += QStringLiteral(", \"reactions\": ") + reactionsText(*m) + QLatin1Char('}');
            line(out);
            key = m->NextMessageRecordKey();
        }
    }
}

QStringList messageDumpLines(MessageManager& store, quint64 list)
{
    QStringList out;
    dumpMessageLines(store, list, [&](const QString& l) { out << l; });
    return out;
}

} // namespace velmor::kit
