#include "kit/message_dump.h"

#include "model/message_manager.h"

#include <QStringList>

#include <algorithm>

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

QString jsonNumber(double v)
{
    return v == double(qint64(v)) ? QString::number(qint64(v)) : QString::number(v, 'g', 17);
}

} // namespace

void dumpMessageLines(MessageManager& store, quint64 list, const std::function<void(const QString&)>& line)
{
    std::optional<MessageIndexSortList> sorted = store.GetMessageIndexListSort(list);
    if (!sorted)
        return;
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
            const TMessageRecordPtr m = messages.value(key);
            if (!m)
                break;
            const qsizetype attachments = m->AttachmentFullKey().split(QLatin1Char(','), Qt::SkipEmptyParts).size();
            line(QStringLiteral("{\"conversation\": %1, \"name\": %2, \"rowid\": %3, \"key\": %4, \"direction\": %5, "
                                "\"type\": %6, \"time\": %7, \"text\": %8, \"subject\": %9, \"detail\": %10, "
                                "\"attachments\": %11}")
                     .arg(conversation, name, QString::number(m->ROWID().toLongLong()), jsonText(m->Key()),
                          QString::number(m->Direction()), QString::number(m->MessageType()),
                          jsonNumber(m->UnixTime()), jsonText(m->MSG()), jsonText(m->Subject()))
                     .arg(m->DBTypeDetail())
                     .arg(attachments));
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
