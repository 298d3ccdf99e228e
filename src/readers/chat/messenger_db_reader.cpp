// Reading the Messenger database back into the store (after an archive of a Facebook
// source was unpacked), and searching message text in it.
#include "readers/chat/messenger_message_manager.h"

#include "model/app_services.h"
#include "platform/dispatch.h"
#include "model/read_report.h"
#include "model/mime_checker.h"
#include "readers/chat/messenger_json.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <sqlite3.h>

#include <functional>

namespace velmor {

Q_DECLARE_LOGGING_CATEGORY(lcMessenger)

namespace {

// Progress steps of one pass, handed to the bar in batches: every row counts, but the
// main thread is asked only when at least a step of the bar's resolution has gathered.
class StepReporter {
public:
    StepReporter(quint64 section, qint64 total) : section_(unsigned(section)), batch_(std::max<qint64>(1, total / 400)) {}
    ~StepReporter() { flush(); }
    void step()
    {
        if (++pending_ >= batch_)
            flush();
    }
    void flush()
    {
        if (pending_ > 0)
            mainThreadProgress().setProgressInc(section_, double(pending_), ProgressNotifyMain);
        pending_ = 0;
    }

private:
    unsigned section_;
    qint64 batch_;
    qint64 pending_ = 0;
};

qint64 countRows(const SqliteDb& db, const char* table)
{
    return db.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).value_or(0);
}

// The rows of table (the application's own, in row id order) whose condition holds, one
// progress step (of total) a row; rows whose first has no "id" read as none. Damage is
// read past and told in report. False when the statement cannot be prepared.
bool stepRows(const SqliteDb& db, ReadReport& report, const QString& table, const QString& condition, qint64 total,
              quint64 sectionIndex, const std::function<void(const SqliteStatement&)>& row,
              const std::function<void(SqliteStatement&)>& bind = {})
{
    StepReporter progress(sectionIndex, total);
    bool first = true;
    TableRowReader reader(db, &report, table, {table});
    return reader.run(
        [&](const RowFilter& f) {
            return QStringLiteral("SELECT * FROM %1 WHERE %2 AND %3 ORDER BY ROWID")
                .arg(table, condition, f.rows(table, QStringLiteral("ROWID")));
        },
        [&](const SqliteStatement& st) {
            if (first && !st.has(QStringLiteral("id")))
                return false;
            first = false;
            progress.step();
            row(st);
            return true;
        },
        bind);
}

// Every row of one of the application's own tables, one progress step a row. False when
// the table cannot be read.
bool walkRows(const SqliteDb& db, ReadReport& report, const char* table, quint64 sectionIndex,
              const std::function<void(const SqliteStatement&)>& row)
{
    return stepRows(db, report, QLatin1String(table), QStringLiteral("1"), countRows(db, table), sectionIndex, row);
}

// A stored JSON text: the application wrote it as raw UTF-8, so it is parsed as it is.
std::optional<Json::Value> parseStored(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return messenger::parseJson(text.toUtf8());
}

QVariantMap reactionCounts(const QString& reactionIDs, const QMap<QString, QString>& reactions)
{
    QVariantMap counts;
    for (const QString& id : reactionIDs.split(',')) {
        const QString emoji = reactions.value(id);
        if (!emoji.isEmpty())
            counts.insert(emoji, counts.value(emoji).toLongLong() + 1);
    }
    return counts;
}

// The tables the read uses, each with the columns it reads; the first column (or both of
// configs) keys the rows, and without it nothing of the table can be read.
struct TableColumns {
    const char* table;
    QStringList columns;
    int keys;
};

const QList<TableColumns>& tablesRead()
{
    static const QList<TableColumns> tables = {
        {"configs", {"key", "value"}, 2},
        {"threads",
         {"id", "backuptype", "is_still_participant", "thread_path", "participants", "participantslist", "title",
          "image", "joinable_mode"},
         1},
        {"messages",
         {"id", "thread_id", "timestamp", "participant_index", "direction", "content", "mmsids", "reactionids"},
         1},
        {"mms", {"id", "type", "backuptype", "content"}, 1},
    };
    return tables;
}

// A table the database lacks, or a column of one, is told in the report by what is missing,
// as a message table without its columns is: "the database has no mms table", "the table
// lacks its columns type and content". The read goes on with what there is.
void reportMissingParts(const SqliteDb& db, ReadReport& report)
{
    for (const TableColumns& t : tablesRead()) {
        const QString table = QLatin1String(t.table);
        if (reportMissingTable(db, table, &report))
            continue;
        const QStringList present = db.columnNames(table);
        QStringList missing;
        bool keyed = true;
        for (qsizetype i = 0; i < t.columns.size(); ++i) {
            if (present.contains(t.columns[i], Qt::CaseInsensitive))
                continue;
            missing << t.columns[i];
            keyed = keyed && i >= t.keys;
        }
        if (missing.isEmpty())
            continue;
        const QString last = missing.takeLast();
        const QString names =
            missing.isEmpty() ? last : missing.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
        ReadReport::Damage d;
        d.file = db.path();
        d.table = table;
        d.reason = QStringLiteral("the table lacks its column%1 %2")
                       .arg(missing.isEmpty() ? QString() : QStringLiteral("s"), names);
        d.readInPart = keyed; // its rows are read without those columns
        report.add(d);
    }
}

// The kind of an attachment row whose "type" column is missing, from what its object holds:
// a reaction, a file (by its name's MIME type), a share or a quote; "" when nothing tells.
QString guessedType(const std::optional<Json::Value>& value)
{
    if (!value || !value->isObject())
        return {};
    if (messenger::isText(*value, "reaction"))
        return QStringLiteral("reaction");
    if (messenger::isText(*value, "uri")) {
        const QString mime = TMimeChecker::sharedInstance()->GetMIMEFromExt(
            QFileInfo(messenger::pathMember(*value, "uri")).suffix());
        if (mime.startsWith(QLatin1String("video/")))
            return QStringLiteral("video");
        if (mime.startsWith(QLatin1String("audio/")))
            return QStringLiteral("audio_file");
        return mime.startsWith(QLatin1String("image/")) ? QStringLiteral("photo") : QString();
    }
    if (messenger::isText(*value, "link") || messenger::isText(*value, "share_text"))
        return QStringLiteral("share");
    if (messenger::isText(*value, "bumped_message"))
        return QStringLiteral("bumped_message_metadata");
    return {};
}

// The lists of one pass that are damaged (the attachment lists of messages, the
// participant lists of conversations), told as one damage of their table: where the first
// one was met and what the first few hold wrongly.
class ListDamage {
public:
    ListDamage(QString table, QString list, QString item)
        : table_(std::move(table)), list_(std::move(list)), item_(std::move(item))
    {
    }
    void note(qint64 rowsBefore, qint64 item, const QString& what)
    {
        if (items_.isEmpty() || items_.last() != item) {
            if (items_.isEmpty())
                rowsBefore_ = rowsBefore;
            items_ << item;
        }
        if (examples_.size() < 5)
            examples_ << QStringLiteral("%1 %2 %3").arg(item_).arg(item).arg(what);
        else
            ++more_;
    }
    void report(ReadReport& report, const QString& file, qint64 rows) const
    {
        if (items_.isEmpty())
            return;
        const QString s = items_.size() == 1 ? QString() : QStringLiteral("s");
        ReadReport::Damage d;
        d.file = file;
        d.table = table_;
        d.rowsBefore = rowsBefore_;
        d.rowsAfter = rows - rowsBefore_;
        d.readOn = true;
        // One pass: the examples quote the database's own words, and a later pass would
        // take a "%1" among them for a place of its own.
        d.reason = QStringLiteral("the %1%2 of %3 %4%2 %5 damaged: %6%7")
                       .arg(list_, s, QString::number(items_.size()), item_,
                            items_.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                            examples_.join(QStringLiteral("; ")),
                            more_ > 0 ? QStringLiteral("; and %1 more").arg(more_) : QString());
        report.add(d);
    }

private:
    QString table_, list_, item_;
    QList<qint64> items_;
    QStringList examples_;
    qint64 more_ = 0;
    qint64 rowsBefore_ = 0;
};

// ---- participant lists

// What a participant list that is not JSON still holds, read as far as its text goes:
// every whole string and number in order, a string marked when it names a member (a ":"
// follows). A string left open (the text cut short) ends the reading.
struct Token {
    QString value;
    bool text = false; // a string, else a number
    bool key = false;
};

QList<Token> readableTokens(const QString& json)
{
    QList<Token> out;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = json.at(i);
        if (c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            for (bool escaped = false; j < n; ++j) {
                if (escaped)
                    escaped = false;
                else if (json.at(j) == QLatin1Char('\\'))
                    escaped = true;
                else if (json.at(j) == QLatin1Char('"'))
                    break;
            }
            if (j >= n)
                break;
            qsizetype next = j + 1;
            while (next < n && json.at(next).isSpace())
                ++next;
            // Decoded as the one element of a list: the parser takes no bare string as a text.
            const std::optional<Json::Value> s =
                messenger::parseJson(QByteArray("[") + QStringView(json).mid(i, j - i + 1).toUtf8() + ']');
            if (s && s->isArray() && s->size() == 1 && (*s)[0].isString())
                out.append({messenger::toQString((*s)[0]), true, next < n && json.at(next) == QLatin1Char(':')});
            i = j + 1;
        } else if (c.isDigit()) {
            qsizetype j = i;
            while (j < n && json.at(j).isDigit())
                ++j;
            out.append({json.mid(i, j - i), false, false});
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// A conversation's two participant lists as far as they can be read: "participants", the
// download's list ({"participants": [{"name": ...} or a name, ...]}), and
// "participantslist", the map of names to participant numbers the conversion wrote. What
// either holds wrongly is named in damage.
struct Participants {
    std::optional<Json::Value> list; // the "participants" object, or one made of what was read
    QMap<QString, QString> names;
    QStringList damage;
};

bool isName(const Json::Value& v)
{
    return v.isString() || (v.isObject() && messenger::isText(v, "name"));
}

const Json::Value* participantArray(const std::optional<Json::Value>& list)
{
    const Json::Value* a = list ? messenger::member(*list, "participants") : nullptr;
    return a && a->isArray() ? a : nullptr;
}

// The list ("participants"): its elements keep their places, since a participant's number
// is its place.
void readParticipantList(Participants& p, const QString& text)
{
    p.list = parseStored(text);
    if (!p.list) {
        p.damage << QStringLiteral("has participants that are not JSON");
        // A name is a "name" member's text or a text of the list itself.
        Json::Value names(Json::arrayValue);
        const QList<Token> tokens = readableTokens(text);
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            const QString member = i > 0 && tokens[i - 1].key ? tokens[i - 1].value : QString();
            if (t.text && !t.key
                && (member.isNull() || member == QLatin1String("name") || member == QLatin1String("participants")))
                names.append(Json::Value(t.value.toStdString()));
        }
        p.list.emplace(Json::objectValue);
        (*p.list)["participants"] = std::move(names);
        return;
    }
    if (p.list->isArray()) {
        p.damage << QStringLiteral("has participants that are a list outside their object");
        Json::Value wrapper(Json::objectValue);
        wrapper["participants"] = std::move(*p.list);
        p.list = std::move(wrapper);
    }
    const Json::Value* list = participantArray(p.list);
    if (!list) {
        p.damage << QStringLiteral("has participants that are no list");
        return;
    }
    qint64 wrong = 0;
    for (const Json::Value& v : *list)
        wrong += isName(v) ? 0 : 1;
    if (wrong > 0)
        p.damage << QStringLiteral("has %1 participant%2 without a name").arg(wrong).arg(wrong == 1 ? "" : "s");
}

// The map ("participantslist"): a number may stand as a text or as a number. The numbers
// a damaged map lost are taken from the list's places, where it names them.
void readParticipantMap(Participants& p, const QString& text)
{
    const std::optional<Json::Value> map = parseStored(text);
    if (!map) {
        p.damage << QStringLiteral("has a participantslist that is not JSON");
        const QList<Token> tokens = readableTokens(text);
        for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
            if (tokens[i].key && !tokens[i + 1].key)
                p.names.insert(tokens[i].value, tokens[i + 1].value);
        }
    } else if (!map->isObject()) {
        p.damage << QStringLiteral("has a participantslist that is no map of names");
    } else {
        qint64 wrong = 0;
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (it->isString())
                p.names.insert(QString::fromStdString(it.name()), messenger::toQString(*it));
            else if (it->isIntegral())
                p.names.insert(QString::fromStdString(it.name()), QString::number(it->asLargestInt()));
            else
                ++wrong;
        }
        if (wrong == 0)
            return;
        p.damage << QStringLiteral("has %1 name%2 without a participant number in its participantslist")
                        .arg(wrong)
                        .arg(wrong == 1 ? "" : "s");
    }
    const Json::Value* list = participantArray(p.list);
    if (p.names.isEmpty() || !list)
        return;
    const QSet<QString> known(p.names.cbegin(), p.names.cend());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
        const Json::Value& v = (*list)[i];
        const QString name = v.isString() ? messenger::toQString(v) : messenger::textMember(v, "name");
        const QString number = QString::number(i + 1);
        if (isName(v) && !name.isEmpty() && !known.contains(number) && !p.names.contains(name))
            p.names.insert(name, number);
    }
}

Participants readParticipants(const QString& listText, const QString& mapText)
{
    Participants p;
    if (!listText.isEmpty())
        readParticipantList(p, listText);
    if (!mapText.isEmpty())
        readParticipantMap(p, mapText);
    return p;
}

// ---- attachments named across conversations

// The folder a conversation's files are kept in: the last part of its thread path.
QString threadFolder(const QString& threadPath)
{
    QString path = threadPath;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

// The conversation whose folder a stored file path runs through: the message's own
// (threadID) when its folder is on the path, else the first other conversation's; 0 for
// none. The file's own name is no folder.
qint64 folderOwner(const QHash<QString, qint64>& folders, const QString& uri, quint64 threadID)
{
    if (uri.isEmpty() || folders.isEmpty())
        return 0;
    const QStringList parts = uri.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qint64 other = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const qint64 owner = folders.value(parts[i]);
        if (owner != 0 && quint64(owner) == threadID)
            return owner;
        if (owner != 0 && other == 0)
            other = owner;
    }
    return other;
}

} // namespace

bool MessengerMessageManager::ReadVelmorBackup(quint64 sectionIndex, quint64 sectionPercent)
{
    if (!QFileInfo::exists(FMessageDBPath()) || !OpenDBMessage())
        return false;
    const qint64 total = countRows(db_, "messages") + countRows(db_, "threads") + countRows(db_, "mms") + 1;
    mainThreadProgress().setupProgressSection(unsigned(sectionIndex), unsigned(sectionPercent), double(total),
                                              ProgressNotifyMain);
    reportMissingParts(db_, readReport());
    ReadVelmorBackup_config(sectionIndex);
    ReadVelmorBackup_threads(sectionIndex);
    QMap<QString, QString> reactions;
    ResolvedAttachments attachments;
    ReadVelmorBackup_mms(sectionIndex, reactions, attachments);
    ReadVelmorBackup_messages(sectionIndex, reactions, attachments);
    CloseDBMessage();
    return true;
}

bool MessengerMessageManager::ReadVelmorBackup_config(quint64 sectionIndex)
{
    mainThreadProgress().setProgressInc(unsigned(sectionIndex), 1, ProgressNotifyMain);
    QStringList autofill; // one row per autofill file the conversion read
    QString profile;
    bool first = true;
    TableRowReader configs(db_, &readReport(), QStringLiteral("configs"), {QStringLiteral("configs")});
    const bool read = configs.run(
        [](const RowFilter& f) {
            return QStringLiteral("SELECT * FROM configs WHERE %1 ORDER BY ROWID")
                .arg(f.rows(QStringLiteral("configs"), QStringLiteral("ROWID")));
        },
        [&](const SqliteStatement& st) {
            if (first && (!st.has(QStringLiteral("key")) || !st.has(QStringLiteral("value"))))
                return false;
            first = false;
            const QString key = st.text(QStringLiteral("key"));
            if (key == QLatin1String("autofill_information.json"))
                autofill << st.text(QStringLiteral("value"));
            else if (key == QLatin1String("profile_information.json"))
                profile = st.text(QStringLiteral("value"));
            return true;
        });
    if (!read)
        return false;
    // Both texts are the download's own files: they are repaired like the download. The
    // profile comes first, as in the conversion, so that the owner's first name is the one
    // the conversion compared senders with; the autofill's name is hers as well.
    Parse_profile_information(profile);
    for (const QString& text : autofill)
        Parse_autofill_information(text);
    return true;
}

bool MessengerMessageManager::ReadVelmorBackup_threads(quint64 sectionIndex)
{
    QString owner = GetMyID(0);
    ListDamage damage(QStringLiteral("threads"), QStringLiteral("participant list"), QStringLiteral("conversation"));
    qint64 rows = 0;
    threadFolders_.clear();
    const bool read = walkRows(db_, readReport(), "threads", sectionIndex, [&](const SqliteStatement& st) {
        const qint64 rowsBefore = rows++;
        const qint64 id = st.integer(QStringLiteral("id"));
        const quint64 backupType = quint64(st.integer(QStringLiteral("backuptype")));
        const qint64 still = st.integer(QStringLiteral("is_still_participant"));
        const QString threadPath = st.text(QStringLiteral("thread_path"));
        const QString title = st.text(QStringLiteral("title"));
        const std::optional<Json::Value> joinable = parseStored(st.text(QStringLiteral("joinable_mode")));
        const std::optional<Json::Value> image = parseStored(st.text(QStringLiteral("image")));
        // Damaged lists are told, and the senders named from what they still hold.
        const Participants participants =
            readParticipants(st.text(QStringLiteral("participants")), st.text(QStringLiteral("participantslist")));
        for (const QString& what : participants.damage)
            damage.note(rowsBefore, id, what);
        if (backupType == MessengerBackupEncryptedFiles && participants.list && participants.list->isObject()
            && !participants.list->empty() && owner.isEmpty()) {
            const Json::Value* list = participantArray(participants.list);
            if (list && !list->empty() && (*list)[0].isString()) {
                AddMyID(messenger::toQString((*list)[0]));
                owner = GetMyID(0);
            }
        }
        // A folder two conversations share names neither of them.
        if (const QString folder = threadFolder(threadPath); !folder.isEmpty())
            threadFolders_.insert(folder, threadFolders_.contains(folder) ? 0 : id);
        static const Json::Value null;
        AddToApp_Thread(quint64(id), threadPath, participants.list ? *participants.list : null, &participants.names,
                        title, still, image ? *image : null, joinable ? *joinable : null, nullptr, backupType);
    });
    damage.report(readReport(), db_.path(), rows);
    return read;
}

bool MessengerMessageManager::ReadVelmorBackup_mms(quint64 sectionIndex, QMap<QString, QString>& reactions,
                                                  ResolvedAttachments& attachments)
{
    return walkRows(db_, readReport(), "mms", sectionIndex, [&](const SqliteStatement& st) {
        const QString id = QString::number(st.integer(QStringLiteral("id")));
        const quint64 backupType = quint64(st.integer(QStringLiteral("backuptype")));
        // The application wrote this text itself: parsed as it is, never repaired, and from
        // its bytes where SQLite holds them (a damaged row may hold megabytes; nothing but
        // its members is needed).
        const QByteArrayView content = st.blobView(QStringLiteral("content"));
        const std::optional<Json::Value> value =
            content.isEmpty() ? std::nullopt : messenger::parseJson(content.begin(), content.end());
        // A table without its "type" column (told in the report) is read by what each
        // row's object holds.
        const QString type = st.has(QStringLiteral("type")) ? st.text(QStringLiteral("type")) : guessedType(value);
        if (type == QLatin1String("reaction")) {
            if (value && messenger::isText(*value, "reaction"))
                reactions.insert(id, messenger::textMember(*value, "reaction"));
            return;
        }
        // Resolved as the conversion resolved it: a file by the kind of its row (an audio
        // clip stays audio whatever its extension), a share or a quote by its text, and a
        // row whose file is not found (or whose object was stored empty) as kind 1024, the
        // bubble that says something was sent. The conversion made a record of each.
        static const Json::Value null;
        ResolvedAttachment resolved;
        AddToApp_MMS(id, type, value ? *value : null, &resolved.messageType, &resolved.text, backupType);
        if (value && value->isObject())
            resolved.uri = messenger::pathMember(*value, "uri");
        attachments.insert(id, std::move(resolved));
    });
}

bool MessengerMessageManager::ReadVelmorBackup_messages(quint64 sectionIndex, const QMap<QString, QString>& reactions,
                                                       const ResolvedAttachments& attachments)
{
    // A damaged list may name an id twice, name another message's attachment, name a word,
    // or name rows the attachments table does not hold (when that table is whole, with
    // its ids). Each record still gets a key of its own, so that no record takes another's
    // place in its conversation's list: an id named twice in one list gives its record once,
    // an attachment named by a second message gives it a record of its own as well, and the
    // missing rows of a list one record of the undetermined kind (something was sent),
    // however many it names. A word names nothing. A file kept in another conversation's
    // folder is shown where it is named. The damage is told in the report.
    const bool attachmentRowsKnown = db_.columnNames(QStringLiteral("mms")).contains(QStringLiteral("id"));
    QHash<qint64, qint64> firstNamedBy; // attachment id -> the first message that named it
    QHash<qint64, qint64> timesNamed;
    ListDamage damage(QStringLiteral("messages"), QStringLiteral("attachment list"), QStringLiteral("message"));
    qint64 rows = 0;
    const bool read = walkRows(db_, readReport(), "messages", sectionIndex, [&](const SqliteStatement& st) {
        const qint64 rowsBefore = rows++;
        const qint64 id = st.integer(QStringLiteral("id"));
        const quint64 threadID = quint64(st.integer(QStringLiteral("thread_id")));
        const qint64 participant = st.integer(QStringLiteral("participant_index"));
        const qint64 time = st.integer(QStringLiteral("timestamp"));
        const qint64 direction = st.integer(QStringLiteral("direction"));
        const QString content = st.text(QStringLiteral("content"));
        const QString mmsIDs = st.text(QStringLiteral("mmsids"));
        const QString reactionIDs = st.text(QStringLiteral("reactionids"));
        std::optional<QString> last;
        // The conversion builds a message's attachment records before its text record, so
        // that within one second they keep that order here too.
        if (!mmsIDs.isEmpty()) {
            const QStringList parts = mmsIDs.split(',');
            QSet<qint64> inThisList;
            inThisList.reserve(parts.size());
            QList<qint64> missing; // ids of the list that no row holds
            for (const QString& part : parts) {
                bool number = false;
                const qint64 n = part.toLongLong(&number);
                if (!number) {
                    damage.note(rowsBefore, id,
                                QStringLiteral("names \"%1\", not an attachment id").arg(part.left(20)));
                    continue;
                }
                if (inThisList.contains(n)) {
                    damage.note(rowsBefore, id, QStringLiteral("names attachment %1 twice").arg(n));
                    continue;
                }
                inThisList.insert(n);
                const QString key = QString::number(n);
                const auto it = attachments.constFind(key);
                if (it == attachments.constEnd() && reactions.contains(key)) {
                    damage.note(rowsBefore, id, QStringLiteral("names reaction %1 as an attachment").arg(n));
                    continue;
                }
                if (it == attachments.constEnd() && attachmentRowsKnown) {
                    missing << n;
                    if (missing.size() > 1)
                        continue;
                }
                if (it != attachments.constEnd())
                    if (const qint64 owner = folderOwner(threadFolders_, it->uri, threadID);
                        owner != 0 && quint64(owner) != threadID)
                        damage.note(rowsBefore, id,
                                    QStringLiteral("names attachment %1, a file in the folder of conversation %2")
                                        .arg(n)
                                        .arg(owner));
                qint64& named = timesNamed[n];
                if (named > 0)
                    damage.note(rowsBefore, id,
                                QStringLiteral("and message %1 both name attachment %2")
                                    .arg(firstNamedBy.value(n))
                                    .arg(n));
                else
                    firstNamedBy.insert(n, id);
                const quint64 kind = it == attachments.constEnd() ? quint64(MessageTypeUndetermined) : it->messageType;
                const QString text = it == attachments.constEnd() ? QString() : it->text;
                if (std::optional<QString> record =
                        AddToApp_Message(key, threadID, time, participant, direction, kind, text, named))
                    last = std::move(record);
                ++named;
            }
            if (missing.size() == 1)
                damage.note(rowsBefore, id, QStringLiteral("names attachment %1, which no row holds").arg(missing[0]));
            else if (missing.size() > 1)
                damage.note(rowsBefore, id,
                            QStringLiteral("names %1 attachments that no row holds (%2 first), shown as one")
                                .arg(missing.size())
                                .arg(missing[0]));
        }
        if (!content.isEmpty())
            if (std::optional<QString> key = AddToApp_Message(id, threadID, time, participant, direction, content))
                last = std::move(key);
        if (!reactionIDs.isEmpty() && last) {
            const QVariantMap counts = reactionCounts(reactionIDs, reactions);
            if (!counts.isEmpty())
                if (const TMessageRecordPtr m = GetMessageRecordList(MessageDBTypeNormal).value(*last))
                    m->SetAdditionalInfo(QStringLiteral("MessageReaction"), counts);
        }
    });
    damage.report(readReport(), db_.path(), rows);
    return read;
}

bool MessengerMessageManager::searchSMSDB(quint64 sectionIndex, quint64 sectionPercent, const QString& searchText,
                                          SearchResultDictionary* results)
{
    if (!QFileInfo::exists(FMessageDBPath()) || !OpenDBMessage())
        return false;
    const QString pattern = containsPattern(searchText);
    const auto bindPattern = [&](SqliteStatement& st) { st.bind(1, pattern); };
    SqliteStatement count(db_, QStringLiteral("SELECT count(*) FROM messages where content like ?"));
    if (!count.isValid()) {
        CloseDBMessage();
        return false;
    }
    bindPattern(count);
    const qint64 total = count.step() ? count.integerAt(0) : 0;
    mainThreadProgress().setupProgressSection(unsigned(sectionIndex), unsigned(sectionPercent), double(total),
                                              ProgressNotifyMain);

    SearchResultDictionary* hits = startSearch(results);
    const MessageRecordDictionary& messages = GetMessageRecordList(MessageDBTypeNormal);
    // Damage met by a search is logged; the read's report tells of the read alone.
    ReadReport searchDamage;
    stepRows(
        db_, searchDamage, QStringLiteral("messages"), QStringLiteral("content LIKE ?1"), total, sectionIndex,
        [&](const SqliteStatement& row) {
            const qint64 id = row.integer(QStringLiteral("id"));
            const qint64 time = row.integer(QStringLiteral("timestamp"));
            const QString key = GetMessageRecordKey(QStringLiteral("0"), QString::number(id), 0, false);
            if (!hits || !messages.contains(key))
                return;
            hits->addHit({{QStringLiteral("messagerecordkey"), key},
                          {QStringLiteral("unixtime"), quint64(std::max<qint64>(0, time) / 1000)}});
        },
        bindPattern);
    if (!searchDamage.complete())
        qCWarning(lcMessenger).noquote() << "search:" << searchDamage.text();
    CloseDBMessage();
    return true;
}

bool convertFacebookDownload(MessengerMessageManager& store, const QString& dataFolder)
{
    const QString folder = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    store.setDataLoadedNormalMessage(false);
    store.clear();
    store.setFMessageDBPath(folder + QStringLiteral("fbm.db"));
    if (!putMessengerTemplateInPlace(folder))
        return false;
    const bool loaded = store.ReadFacebookBackup(1, 50, store.FEncrypedMessageVersion);
    store.setDataLoadedNormalMessage(loaded);
    return loaded;
}

bool readMessengerArchive(MessengerMessageManager& store, const QString& sourceFolder, const QString& databasePath,
                          quint64 sectionIndex, quint64 sectionPercent)
{
    const QString folder = sourceFolder.endsWith('/') ? sourceFolder : sourceFolder + '/';
    store.clear();
    store.FMessageBackupFolder = folder + QStringLiteral("facebook/");
    store.FEncryptedMessageBackupFolder = folder + QStringLiteral("encrypted/");
    store.setFMessageDBPath(databasePath);
    const bool loaded = store.ReadVelmorBackup(sectionIndex, sectionPercent);
    store.setDataLoadedNormalMessage(loaded);
    return loaded;
}

} // namespace velmor
