// The Messenger database: the empty template put in place before a conversion, and the
// write operations the conversion calls (one prepared statement per operation, rebound
// for every row, inside the conversion's transaction).
#include "readers/chat/messenger_message_manager.h"

#include "archive/zip_reader.h"
#include "model/conversions.h"
#include "platform/files.h"
#include "readers/chat/messenger_json.h"
#include "readers/chat/messenger_template.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <cstdio>
#include <mutex>

// Stands outside the namespace because Q_INIT_RESOURCE declares a global function and does not
// work inside one.
static void initMessengerTemplateResource()
{
    Q_INIT_RESOURCE(messenger_template);
}

namespace velmor {

Q_DECLARE_LOGGING_CATEGORY(lcMessenger)

namespace {

enum StatementIndex { kConfig, kThread, kUpdateThread, kMessage, kMms };

// What the insert statement builder makes of each table's column list: the columns in
// order, each with the placeholder of its position and kind.
constexpr const char* kInsertConfig = "INSERT INTO configs (key,value) VALUES (:s1,:s2)";
// SQLite numbers named placeholders in the order they first appear, so :s4 is parameter 4 only
// because it stands fourth. The binding code uses these numbers: a column added in the middle
// shifts the indices after it.
constexpr const char* kInsertThread =
    "INSERT INTO threads (v,backuptype,is_still_participant,thread_path,participants,title,image,joinable_mode)"
    " VALUES (:i1,:i2,:i3,:s4,:s5,:s6,:s7,:s8)";
constexpr const char* kUpdateThreadSql = "UPDATE threads SET participantslist = ? WHERE `id` = ?";
constexpr const char* kInsertMessage =
    "INSERT INTO messages (v,thread_id,backuptype,timestamp,participant_index,direction,content,mmsids,reactionids)"
    " VALUES (:i1,:i2,:i3,:i4,:i5,:i6,:s7,:s8,:s9)";
constexpr const char* kInsertMms = "INSERT INTO mms (v,backuptype,type,content) VALUES (:i1,:i2,:s3,:s4)";

void bindText(sqlite3_stmt* st, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 buffer dies when this function returns, so SQLITE_TRANSIENT makes SQLite take its
    // own copy. The length counts bytes, not characters: "é" is one QChar but two bytes. A null
    // QString is stored as empty text, not as SQL NULL.
    sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* st, int index, const std::string& text)
{
    sqlite3_bind_text(st, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// Runs the bound statement once; false (with the library's message on standard output)
// when the row was not written.
bool runOnce(sqlite3_stmt* st)
{
    // An insert or update here gives no rows, so SQLITE_DONE is its one successful result; an
    // update that matches no row ends this way too.
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        std::printf("%s\n", sqlite3_errmsg(sqlite3_db_handle(st)));
        return false;
    }
    return true;
}

} // namespace

bool MessengerMessageManager::AddToDB_Config(const QString& key, const QString& value)
{
    if (!db_.isOpen())
        return false;
    SqliteStatement& s = cached(kConfig, kInsertConfig);
    if (!s.isValid())
        return false;
    bindText(s.handle(), 1, key);
    bindText(s.handle(), 2, value);
    return runOnce(s.handle());
}

// Writes one conversation and hands its new row id to threadID, which may be null and stays
// unchanged on failure. Messages carry that id as thread_id, so this row must be written before
// them.
bool MessengerMessageManager::AddToDB_Thread(const QString& threadPath, const Json::Value& participants,
                                             const QString& title, qint64 isStillParticipant,
                                             const Json::Value& image, const Json::Value& joinableMode,
                                             quint64 backupType, quint64* threadID)
{
    if (!db_.isOpen())
        return false;
    SqliteStatement& s = cached(kThread, kInsertThread);
    if (!s.isValid())
        return false;
    sqlite3_stmt* st = s.handle();
    sqlite3_bind_int64(st, 1, 1);
    // SQLite integers are signed 64-bit. A value above 2^63 - 1 is stored as a negative number,
    // and the reader's cast back to quint64 restores it.
    sqlite3_bind_int64(st, 2, qint64(backupType));
    sqlite3_bind_int64(st, 3, isStillParticipant);
    bindText(st, 4, threadPath);
    bindText(st, 5, messenger::compactJson(participants));
    bindText(st, 6, title);
    // Anything but an object is stored as empty text, which the reader takes as no image.
    bindText(st, 7, image.isObject() ? messenger::compactJson(image) : std::string());
    // Starts as JSON null and becomes an object only when the member is assigned: a mode {"a":1}
    // is stored as {"joinable_mode":{"a":1}}, while a missing or empty one leaves null to be
    // serialised.
    Json::Value joinable;
    if (joinableMode.isObject() && !joinableMode.empty())
        joinable["joinable_mode"] = joinableMode;
    bindText(st, 8, messenger::compactJson(joinable));
    if (!runOnce(st))
        return false;
    if (threadID)
        *threadID = quint64(lastInsertRowId());
    return true;
}

// Stores the map of names to participant numbers as a JSON object, such as {"Ann":"1"}. True tells
// that the statement ran, not that a row has this id.
bool MessengerMessageManager::UpdateToDB_Thread(quint64 threadID, const QMap<QString, QString>& participantsList)
{
    if (!db_.isOpen())
        return false;
    SqliteStatement& s = cached(kUpdateThread, kUpdateThreadSql);
    if (!s.isValid())
        return false;
    bindText(s.handle(), 1, messenger::compactJson(messenger::objectFromMap(participantsList)));
    sqlite3_bind_int64(s.handle(), 2, qint64(threadID));
    return runOnce(s.handle());
}

qint64 MessengerMessageManager::AddToDB_Message(quint64 threadID, qint64 timestampMs, qint64 participantIndex,
                                                qint64 direction, const QString& content, const QString& mmsIDs,
                                                const QString& reactionIDs, quint64 backupType)
{
    const QByteArray utf8 = content.toUtf8();
    return addMessageRow(threadID, timestampMs, participantIndex, direction,
                         std::string_view(utf8.constData(), size_t(utf8.size())), mmsIDs, reactionIDs, backupType);
}

// Answers the new row id, or 0 when nothing was written; 0 can mean failure because SQLite
// normally assigns row ids from 1 up.
qint64 MessengerMessageManager::addMessageRow(quint64 threadID, qint64 timestampMs, qint64 participantIndex,
                                              qint64 direction, std::string_view content, const QString& mmsIDs,
                                              const QString& reactionIDs, quint64 backupType)
{
    if (!db_.isOpen())
        return 0;
    SqliteStatement& s = cached(kMessage, kInsertMessage);
    if (!s.isValid())
        return 0;
    sqlite3_stmt* st = s.handle();
    sqlite3_bind_int64(st, 1, 1);
    sqlite3_bind_int64(st, 2, qint64(threadID));
    sqlite3_bind_int64(st, 3, qint64(backupType));
    sqlite3_bind_int64(st, 4, timestampMs);
    sqlite3_bind_int64(st, 5, participantIndex);
    sqlite3_bind_int64(st, 6, direction);
    sqlite3_bind_text(st, 7, content.data(), int(content.size()), SQLITE_TRANSIENT);
    // Both lists are row ids of the mms table joined by commas, such as "12,15", which the reader
    // splits again; attachments and reactions share that table.
    bindText(st, 8, mmsIDs);
    bindText(st, 9, reactionIDs);
    return runOnce(st) ? lastInsertRowId() : 0;
}

// Answers the row id as decimal text, the form in which the message lists name it, so attachments
// and reactions must be written before the message that names them.
std::optional<QString> MessengerMessageManager::AddToDB_MMS(const QString& type, const Json::Value& value,
                                                           quint64 backupType)
{
    if (!db_.isOpen())
        return std::nullopt;
    SqliteStatement& s = cached(kMms, kInsertMms);
    if (!s.isValid())
        return std::nullopt;
    sqlite3_stmt* st = s.handle();
    sqlite3_bind_int64(st, 1, 1);
    sqlite3_bind_int64(st, 2, qint64(backupType));
    bindText(st, 3, type);
    bindText(st, 4, value.isObject() ? messenger::compactJson(value) : std::string());
    if (!runOnce(st))
        return std::nullopt;
    return QString::number(lastInsertRowId());
}

bool putMessengerTemplateInPlace(const QString& dataFolder)
{
    static std::once_flag once;
    // Registers the resource once even when several threads arrive together; the others wait until
    // it is done.
    std::call_once(once, initMessengerTemplateResource);
    const QString folder = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    if (!QDir().mkpath(folder))
        return false;
    // libarchive reads files, not Qt resources: the ZIP goes through a private copy. It is
    // written whole (a cut ZIP would fail to unpack for a cause not its own) under a
    // temporary file's hidden name, so that the copy a process ended during the import
    // leaves is removed at the next start with the other temporary files.
    const QString copy = files::temporaryPath(folder, QStringLiteral("fbm-template.zip"));
    QFile::remove(copy);
    QFile::remove(folder + QStringLiteral(".fbm-template.zip")); // the name it had before
    if (!files::copyFile(QLatin1String(kMessengerTemplateResource), copy, nullptr, nullptr, files::Sync::Never)) {
        qCWarning(lcMessenger) << "the Messenger database template is missing from the resources";
        return false;
    }
    // Qt resources are read-only, so the copy's permissions are set explicitly, for its owner
    // alone.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // An earlier database goes only after the template was copied, so a failure above leaves it in
    // place. Removing it before unpacking also keeps the last check from taking the old file for
    // the new one.
    QFile::remove(folder + QStringLiteral("fbm.db"));
    const bool ok = decompressZIP(copy, folder, 0, 50, kMessengerTemplatePassphrase, 0);
    QFile::remove(copy);
    return ok && QFile::exists(folder + QStringLiteral("fbm.db"));
}

} // namespace velmor
