// A Facebook download: the checks that accept what the user picked, the fixed order in
// which its folders and files are read, the owner's name, and the message files of both
// JSON forms turned into database rows and store records in one pass.
#include "readers/chat/messenger_message_manager.h"

#include "archive/archive_description.h"
#include "model/mime_checker.h"
#include "platform/files.h"
#include "readers/chat/messenger_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <sys/stat.h>
#include <iterator>
#include <string_view>

namespace velmor {

Q_DECLARE_LOGGING_CATEGORY(lcMessenger)

using messenger::textMember;
using messenger::toQString;

namespace {

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// The result points into the object's own tree, so it is valid only while that tree lives and is
// not changed. The type test comes first because JsonCpp's find() accepts only objects and null;
// here a null also gives nullptr.
const Json::Value* member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    return object.find(key, key + std::strlen(key));
}

// The type must match exactly: a member that is present but holds null or another type looks the
// same to the caller as a missing one.
const Json::Value* memberOfType(const Json::Value& object, const char* key, Json::ValueType type)
{
    const Json::Value* v = member(object, key);
    return v && v->type() == type ? v : nullptr;
}

// A JSON number as a 64-bit integer (a fraction dropped); nullopt for anything else.
std::optional<qint64> integerOf(const Json::Value* v)
{
    if (!v || !v->isNumeric())
        return std::nullopt;
    if (v->isInt64())
        return v->asInt64();
    // Reached only for numbers above the signed range. They are held at the maximum instead of
    // wrapping to a negative value: 18446744073709551615 becomes 9223372036854775807.
    if (v->isUInt64())
        return qint64(std::min<quint64>(v->asUInt64(), quint64(std::numeric_limits<qint64>::max())));
    const double d = v->asDouble();
    // The bounds lie just inside the 64-bit range, because converting a double outside it is
    // undefined. Written as a negated "inside" test, it also refuses NaN, for which both
    // comparisons are false. A value such as 1725148800.7 passes and becomes 1725148800.
    if (!(d > -9.2e18 && d < 9.2e18))
        return std::nullopt;
    return qint64(d);
}

// The bytes of a JSON text (empty for anything else).
std::string_view utf8Of(const Json::Value* v)
{
    // The view borrows the bytes held by the JSON value, so the parsed tree must outlive it. Its
    // length comes from the two pointers, which keeps a text with a zero byte in it whole.
    const char* b = nullptr;
    const char* e = nullptr;
    if (!v || !v->isString() || !v->getString(&b, &e))
        return {};
    return std::string_view(b, size_t(e - b));
}

// One entry of a folder listing.
struct FolderEntry {
    QString name;
    bool isDir = false;
    qint64 size = 0; // files only
};

// The folders or the files of a folder (links followed, "." and ".." left out) in name
// order; nullopt when it cannot be listed. Read with readdir: a download has thousands
// of entries and only their kind is needed.
std::optional<QList<FolderEntry>> listFolder(const QString& folder, bool folders)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return std::nullopt;
    QList<FolderEntry> out;
    while (const dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        bool isDir = e->d_type == DT_DIR;
        bool isFile = e->d_type == DT_REG;
        qint64 size = 0;
        // stat() is called only where readdir's answer is not enough: the kind is unknown, the
        // entry is a link, or a file's size is wanted. Listing thread folders therefore costs no
        // extra call per entry where the file system reports the kind.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK || (isFile && !folders)) {
            struct stat st;
            const QByteArray full = path + (path.endsWith('/') ? "" : "/") + e->d_name;
            if (::stat(full.constData(), &st) != 0)
                continue; // its attributes cannot be read
            isDir = S_ISDIR(st.st_mode);
            // Whatever stat() finds that is not a folder counts as a file here, for instance a
            // link to a pipe. The test for a regular file is made later, in readMessageFile.
            isFile = !isDir;
            size = st.st_size;
        }
        if (folders ? isDir : (isFile && !isDir))
            out.append({QFile::decodeName(e->d_name), isDir, size});
    }
    ::closedir(dir);
    // readdir gives no useful order, so sorting makes repeated conversions read in the same order.
    // The comparison is by character, not by number: "message_10.json" comes before
    // "message_2.json".
    std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

// A plain text comparison: with the prefix "/d/fb/", the path "/d/fb/messages/inbox" becomes
// "messages/inbox". A path that does not start with the prefix comes back unchanged.
QString withoutPrefix(const QString& path, const QString& prefix)
{
    if (!prefix.isEmpty() && path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

} // namespace

// On nullopt the cause is in *why, so why must point to a string. The phrases are worded to follow
// a file's path in a message.
std::optional<QByteArray> MessengerMessageManager::readMessageFile(const QString& path, QString* why)
{
    QFile f;
    QString cause;
    // Only a regular file is opened (a pipe would block the conversion).
    if (!files::openRegularFile(f, path, &cause)) {
        *why = cause == QLatin1String("not a regular file") ? QStringLiteral("is not a regular file")
                                                            : QStringLiteral("cannot be read: %1").arg(cause);
        return std::nullopt;
    }
    // Refused by its size before anything is read: the file and its parsed tree are held whole.
    if (f.size() > kMaxMessageFileBytes) {
        *why = QStringLiteral("is larger than %1 MiB (%2 bytes)").arg(kMaxMessageFileBytes >> 20).arg(f.size());
        return std::nullopt;
    }
    return f.readAll();
}


// The folder must end with a slash, since names are appended to it directly. The HTML test comes
// first, so a download with start_here.html is refused even if it also has a messages folder.
// Either of the two activity folder names is enough.
QString MessengerMessageManager::CheckMessageBackup(const QString& folder) const
{
    if (QFileInfo::exists(folder + QStringLiteral("start_here.html")))
        return QStringLiteral("The downloaded file is in HTML format. Please download a new file in JSON format, as "
                              "Velmor only supports JSON files.");
    if (isFolder(folder + QStringLiteral("your_facebook_activity/messages/"))
        || isFolder(folder + QStringLiteral("your_activity_across_facebook/messages/")))
        return QStringLiteral("");
    return QStringLiteral("The filename of the zip file is like facebook-Username-2024-09-01-********.zip.");
}

// Besides answering, this records which encrypted form was found in FEncrypedMessageVersion; when
// it returns false the field keeps its former value. An "inbox" folder decides before any file is
// looked at, and messagesFolder must end with a slash.
bool MessengerMessageManager::CheckEncryptedMessageBackup(const QString& messagesFolder)
{
    if (isFolder(messagesFolder + QStringLiteral("inbox"))) {
        FEncrypedMessageVersion = MessengerBackupEncryptedInbox;
        return true;
    }
    const std::optional<QList<FolderEntry>> entries = listFolder(messagesFolder, false);
    if (!entries)
        return false;
    for (const FolderEntry& e : *entries) {
        if (e.name.startsWith('.'))
            continue;
        // Only the name is tested, no file is opened. The comparison is case-sensitive:
        // "Anna_1.json" matches, "Anna_1.JSON" does not.
        if (QFileInfo(e.name).suffix() == QLatin1String("json")) {
            FEncrypedMessageVersion = MessengerBackupEncryptedFiles;
            return true;
        }
    }
    return false;
}

// Runs the whole conversion: opens the database, reads the plain download, then the encrypted one,
// and closes. The result tells whether either download had its folders; a damaged message file
// does not make it false but is listed in skippedFiles_.
bool MessengerMessageManager::ReadFacebookBackup(quint64, quint64, quint64 encryptedMessageVersion)
{
    skippedFiles_.clear();
    if (!OpenDBMessage())
        return false;
    // One transaction for the whole conversion: committed when the database is closed.
    QString error;
    inTransaction_ = db_.exec(QStringLiteral("BEGIN"), &error);
    quint64 counter = 0;
    // Both results are taken into variables before they are combined, so the encrypted download is
    // read even when the plain one succeeded. The plain one goes first because its profile and
    // autofill files supply the owner's name that the encrypted files form compares senders with.
    const bool plain = ReadFacebookBackupMessage(&counter);
    // Any version other than the inbox form is read as the files form. With no encrypted folder
    // set, both readers return false at once.
    const bool encrypted = encryptedMessageVersion == MessengerBackupEncryptedInbox
        ? ReadFacebookBackupEncryptedMessage_V1(&counter)
        : ReadFacebookBackupEncryptedMessage_V2(&counter);
    CloseDBMessage();
    return plain || encrypted;
}

bool MessengerMessageManager::ReadFacebookBackupMessage(quint64* counter)
{
    // These rows are written before the folder is tested, so a conversion of an encrypted download
    // alone has them too.
    AddToDB_Config(QStringLiteral("clientProductID"), QStringLiteral("16"));
    AddToDB_Config(QStringLiteral("clientProductBranchID"), QStringLiteral("1"));
    AddToDB_Config(QStringLiteral("clientVersion"), applicationShortVersion());
    AddToDB_Config(QStringLiteral("clientPlatform"), QStringLiteral("2"));
    if (FMessageBackupFolder.isEmpty())
        return false;
    // Must come before the activity folders: each message file asks for the owner's name when it
    // is loaded, and without it the owner's own messages would be taken for those of another
    // participant.
    ReadFacebookBackup_profile_information();
    ReadFacebookBackup_connections_friends();
    bool found = false;
    // Both folder names are tried and both are read if present. Here found means only that a
    // folder exists, whatever was inside it.
    for (const char* activity : {"your_activity_across_facebook", "your_facebook_activity"}) {
        const QString folder = FMessageBackupFolder + QLatin1String(activity);
        if (isFolder(folder)) {
            ReadFacebookBackup_activity(folder + '/', counter);
            found = true;
        }
    }
    return found;
}

bool MessengerMessageManager::ReadFacebookBackup_profile_information()
{
    const std::optional<QString> text = storeConfigFile(
        FMessageBackupFolder + QStringLiteral("personal_information/profile_information/profile_information.json"));
    return text && Parse_profile_information(*text);
}

bool MessengerMessageManager::ReadFacebookBackup_autofill_information(const QString& messagesFolder)
{
    const std::optional<QString> text = storeConfigFile(messagesFolder + QStringLiteral("autofill_information.json"));
    return text && Parse_autofill_information(*text);
}

// Keeps the file's whole text as a config row named after the file alone, without its folder, and
// returns the same text for parsing. A file that does not exist is passed over silently; one that
// cannot be read is logged, but not put in the list of skipped message files.
std::optional<QString> MessengerMessageManager::storeConfigFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> bytes = MessengerMessageManager::readMessageFile(path, &why);
    if (!bytes) {
        qCWarning(lcMessenger).noquote() << "skipped" << path << why;
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(*bytes);
    AddToDB_Config(QFileInfo(path).fileName(), text);
    return text;
}

// The part shared by the profile and autofill files: it parses the text, lets nameIn pick the name
// out of the tree, and registers it as one of the owner's. False when the text does not parse or
// no name is found.
bool MessengerMessageManager::takeOwnerName(const QString& text,
                                            const std::function<QString(const Json::Value&)>& nameIn)
{
    if (text.isEmpty())
        return false;
    // Parsed as the plain kind so that the name goes through the same string repair as the sender
    // names in the plain message files; otherwise a name with accents could fail to match them.
    // The config row keeps the unrepaired text.
    const std::optional<Json::Value> root = getDictionaryFromString(text.toUtf8(), MessengerBackupPlain);
    if (!root)
        return false;
    const QString name = nameIn(*root);
    if (name.isEmpty())
        return false;
    // The profile and the autofill files may name her differently ("Anna Kowalska", "Anna
    // Maria Kowalska"): each name is one of hers.
    AddMyID(name);
    return true;
}

namespace {

// The text at a key path of objects; "" when a level is missing or of another type.
QString textAtPath(const Json::Value& root, std::initializer_list<const char*> path)
{
    const Json::Value* v = &root;
    for (const char* key : path) {
        v = member(*v, key);
        if (!v)
            return {};
    }
    return v->isString() ? toQString(*v) : QString();
}

} // namespace

bool MessengerMessageManager::Parse_profile_information(const QString& text)
{
    return takeOwnerName(text,
                         [](const Json::Value& root) { return textAtPath(root, {"profile_v2", "name", "full_name"}); });
}

// FULL_NAME is a list, and only its first entry is used. If the list is missing or empty, or its
// first entry is not text, the name stays empty and takeOwnerName returns false.
bool MessengerMessageManager::Parse_autofill_information(const QString& text)
{
    return takeOwnerName(text, [](const Json::Value& root) {
        const Json::Value* v2 = member(root, "autofill_information_v2");
        const Json::Value* names = v2 ? memberOfType(*v2, "FULL_NAME", Json::arrayValue) : nullptr;
        return names && !names->empty() && (*names)[0].isString() ? toQString((*names)[0]) : QString();
    });
}

bool MessengerMessageManager::ReadFacebookBackup_activity(const QString& activityFolder, quint64* counter)
{
    const QString messages = activityFolder + QStringLiteral("messages/");
    if (!isFolder(messages))
        return false;
    // Read before the threads, so that a name found here is already registered when the first
    // message file is loaded.
    ReadFacebookBackup_autofill_information(messages);
    // The groups are read in this order, and a group folder that cannot be listed is passed over.
    // Only folders inside a group are taken as threads; loose files there are ignored.
    for (const char* group : {"filtered_threads", "archived_threads", "e2ee_cutover", "inbox"}) {
        const QString groupFolder = messages + QLatin1String(group) + '/';
        const std::optional<QList<FolderEntry>> entries = listFolder(groupFolder, true);
        if (!entries)
            continue;
        for (const FolderEntry& e : *entries)
            ReadFacebookBackup_thread_V1(groupFolder + e.name + '/', MessengerBackupPlain, counter);
    }
    return true;
}

// Reads all message files of one folder as a single conversation. False means that the folder
// cannot be listed or has no message file; files that were found but skipped as damaged still give
// true.
bool MessengerMessageManager::ReadFacebookBackup_thread_V1(const QString& threadFolder, quint64 backupType,
                                                           quint64* counter)
{
    const std::optional<QList<FolderEntry>> entries = listFolder(threadFolder, false);
    if (!entries)
        return false;
    QList<QPair<QString, quint64>> files;
    for (const FolderEntry& e : *entries) {
        // Both parts may stand anywhere in the name, so "message_1.json" and "message_2.json"
        // match alike. A negative size is raised to 0 before the cast, which would otherwise turn
        // -1 into a huge number.
        if (e.name.contains(QLatin1String("message")) && e.name.contains(QLatin1String(".json")))
            files.append({e.name, quint64(std::max<qint64>(0, e.size))});
    }
    if (files.isEmpty())
        return false;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Shared by all files of the folder; 0 means that no conversation exists yet. The first file
    // that can be read creates it and fills in the id, and later files add to it. If
    // message_1.json is damaged the id stays 0, and message_2.json creates the conversation.
    quint64 threadID = 0;
    for (const auto& [name, size] : files)
        ReadFacebookBackup_messages_V1(threadFolder + name, &threadID, backupType, size, counter);
    return true;
}

namespace {

// Each entry (folders, or else files) of a folder of the encrypted messages' download, with
// its path; false when there is no such download or the folder cannot be listed.
bool forEachEncryptedEntry(const QString& downloadFolder, const QString& folder, bool folders,
                           const std::function<void(const QString& path, const FolderEntry& entry)>& take)
{
    // An empty path means that no encrypted download was chosen. Otherwise it must end with a
    // slash, because the folder is appended directly. An empty folder still gives true, with no
    // call to take.
    if (downloadFolder.isEmpty())
        return false;
    const QString path = downloadFolder + folder;
    const std::optional<QList<FolderEntry>> entries = listFolder(path, folders);
    if (!entries)
        return false;
    for (const FolderEntry& e : *entries)
        take(path + e.name, e);
    return true;
}

} // namespace

// The inbox form has the same layout as a plain thread folder, so it shares that reader. The kind
// passed along changes three things: the strings are not repaired, the owner is recognised as
// "@me", and thread paths are cut at the encrypted download's folder.
bool MessengerMessageManager::ReadFacebookBackupEncryptedMessage_V1(quint64* counter)
{
    return forEachEncryptedEntry(FEncryptedMessageBackupFolder, QStringLiteral("messages/inbox/"), true,
                                 [&](const QString& path, const FolderEntry&) {
                                     ReadFacebookBackup_thread_V1(path + '/', MessengerBackupEncryptedInbox, counter);
                                 });
}

// In this form each JSON file directly under messages/ is a conversation of its own, so there is
// no thread folder to gather files from.
bool MessengerMessageManager::ReadFacebookBackupEncryptedMessage_V2(quint64* counter)
{
    return forEachEncryptedEntry(FEncryptedMessageBackupFolder, QStringLiteral("messages/"), false,
                                 [&](const QString& path, const FolderEntry& e) {
                                     if (QFileInfo(e.name).suffix() == QLatin1String("json"))
                                         ReadFacebookBackup_thread_V2(path, MessengerBackupEncryptedFiles, counter,
                                                                      quint64(std::max<qint64>(0, e.size)));
                                 });
}

bool MessengerMessageManager::ReadFacebookBackup_thread_V2(const QString& threadFile, quint64 backupType,
                                                           quint64* counter, quint64 fileSize)
{
    // Starts at 0 for every file, so each file creates its own conversation.
    quint64 threadID = 0;
    ReadFacebookBackup_messages_V2(threadFile, &threadID, backupType, fileSize, counter);
    return true;
}

// The error text is optional. The result may be any JSON value, not only an object, so callers
// check its type before reading members.
std::optional<Json::Value> MessengerMessageManager::getDictionaryFromString(const QByteArray& utf8, quint64 backupType,
                                                                            QString* error) const
{
    // A range test, which relies on the download kinds being numbered without gaps from the plain
    // one to the files form.
    if (backupType < MessengerBackupPlain || backupType > MessengerBackupEncryptedFiles) {
        if (error)
            *error = QStringLiteral("unknown download kind %1").arg(backupType);
        return std::nullopt;
    }
    std::string parseError;
    std::optional<Json::Value> root = messenger::parseJson(utf8, &parseError);
    if (!root) {
        if (error)
            *error = QString::fromStdString(parseError).trimmed();
        return std::nullopt;
    }
    // Only the plain form gets this repair; the strings of the encrypted forms are kept as they
    // were parsed.
    if (backupType == MessengerBackupPlain)
        messenger::repairByteWiseStrings(*root);
    return root;
}

// ---- one message file -------------------------------------------------------------

// The state of reading one file: the conversation, its name map and the changed flag,
// and the steps both forms share.
class MessengerFileReader {
public:
    MessengerFileReader(MessengerMessageManager& store, quint64 threadID, quint64 backupType)
        : s(store), threadID(threadID), backupType(backupType)
    {
    }

    // Fills owner and root, the state that the later steps need, so it must succeed before they
    // are called. A file that does not exist gives false without a report; every other failure
    // goes through skip() with its cause.
    bool load(const QString& path)
    {
        if (!QFileInfo::exists(path))
            return false;
        // Asked anew for each file, so names registered by files read earlier count.
        owner = s.GetMyID(0);
        QString error;
        const std::optional<QByteArray> bytes = MessengerMessageManager::readMessageFile(path, &error);
        std::optional<Json::Value> parsed;
        if (bytes)
            parsed = s.getDictionaryFromString(*bytes, backupType, &error);
        // An array, a bare value or an empty object has no conversation to offer. Refusing it here
        // lets the later code treat root as an object that has members.
        if (parsed && (!parsed->isObject() || parsed->empty())) {
            error = QStringLiteral("holds no conversation object");
            parsed.reset();
        }
        if (!parsed) {
            skip(s, path, error);
            return false;
        }
        root = std::move(*parsed);
        return true;
    }

    // A file that is not read at all, with its cause, in the skipped list and the read report.
    static void skip(MessengerMessageManager& store, const QString& path, const QString& cause)
    {
        const QString why = QStringLiteral("%1: %2").arg(path, cause);
        qCWarning(lcMessenger).noquote() << "skipped a damaged message file:" << why;
        store.skippedFiles_.append(why);
        store.readReport().add(path, QString(), cause);
    }

    // False has two meanings that the callers tell apart by threadID: 0 means that no conversation
    // was created yet, any other id that it is no longer in the store.
    bool findConversation()
    {
        if (threadID == 0)
            return false;
        conversation = s.GetMessageIndexList(MessageDBTypeNormal).value(QString::number(threadID));
        return bool(conversation);
    }

    bool create(const QString& threadPath, const Json::Value& participantsWrapper, const QString& title,
                qint64 isStillParticipant)
    {
        const Json::Value* imageValue = memberOfType(root, "image", Json::objectValue);
        const Json::Value* joinable = memberOfType(root, "joinable_mode", Json::objectValue);
        static const Json::Value null;
        quint64 id = 0;
        // The database row comes first because it yields the id, under which the conversation is
        // then added to the store. Image and joinable mode are optional and passed as JSON null
        // when absent.
        s.AddToDB_Thread(threadPath, participantsWrapper, title, isStillParticipant, imageValue ? *imageValue : null,
                         joinable ? *joinable : null, backupType, &id);
        threadID = id;
        s.AddToApp_Thread(threadID, threadPath, participantsWrapper, nullptr, title, isStillParticipant,
                          imageValue ? *imageValue : null, joinable ? *joinable : null, &conversation, backupType);
        changed = true;
        return bool(conversation);
    }

    // Room for a file's messages in the store's list, growing it at least fourfold so that
    // a long conversation in many files is not rehashed file after file.
    void reserveFor(Json::ArrayIndex messages)
    {
        MessageRecordDictionary& list = s.GetMessageRecordList(MessageDBTypeNormal);
        // An eighth is added because one message can give several records, one for its text and
        // one per attachment: 10000 messages reserve 11250 places. If the list holds 20000 and
        // 25000 are needed, it grows to 80000.
        const qsizetype needed = list.size() + qsizetype(messages) + qsizetype(messages) / 8;
        if (needed > list.capacity())
            list.reserve(std::max(needed, 4 * list.capacity()));
        conversation->reserveLinks(qsizetype(messages) + qsizetype(messages) / 8);
    }

    // Needs the conversation, and must run before participantOf, which would otherwise add every
    // known participant a second time. If two accounts have the same full name, the later one
    // takes the entry.
    void buildNameMap()
    {
        for (const TMessageAccountRecordPtr& a : conversation->MessageAccountRecordDictionary())
            if (a && a->ABPersonRecord())
                names.insert(a->ABPersonRecord()->FullName(), a->Key());
    }

    // Participant index and direction of a sender who is not the owner.
    qint64 participantOf(const QString& sender)
    {
        QString key = names.value(sender);
        // A sender not among the conversation's participants, such as someone who has left it,
        // becomes a new account. With two accounts present the new key is "3"; the name map then
        // returns it for that sender's further messages. A key of 0 is not accepted, since index 0
        // stands for the owner.
        if (key.isEmpty() || key.toLongLong() == 0) {
            key = QString::number(conversation->MessageAccountRecordDictionary().size() + 1);
            auto person = std::make_shared<TMessagePersonRecord>();
            person->setKey(key);
            person->setFullName(sender);
            auto account = std::make_shared<TMessageAccountRecord>();
            account->setKey(key);
            account->setABPersonRecord(person);
            conversation->AddAccountRecord(account);
            names.insert(sender, key);
            changed = true;
        }
        return key.toLongLong();
    }

    // The defaults describe the owner: index 0, direction 1. For anyone else the callers set the
    // participant's index and direction 0.
    struct Sender {
        qint64 index = 0;
        qint64 direction = 1;
    };

    // One attachment of a message: its row, its resolution and its message record.
    void attachment(const char* kind, const Json::Value& object, const Sender& who, qint64 time)
    {
        if (!object.isObject())
            return; // only objects describe an attachment
        // Counted before the row is written, so a message whose attachment row fails still gets
        // its own message row in finishMessage.
        ++attachmentsSeen;
        const QString type = QLatin1String(kind);
        const std::optional<QString> id = s.AddToDB_MMS(type, object, backupType);
        if (!id)
            return; // no row, no id: nothing can refer to it
        mmsIDs.append(*id);
        quint64 messageType = MessageTypeUndetermined;
        QString text;
        s.AddToApp_MMS(*id, type, object, &messageType, &text, backupType);
        // The key is remembered so that reactions can be hung on this record; a later attachment
        // or the message's text replaces it.
        lastKey = s.buildMessage(conversation, *id, time, who.index, who.direction, messageType, text, true);
    }

    void reactionsOf(const Json::Value& message)
    {
        // Only a pointer into root is kept, for the counting in finishMessage, which must follow
        // because the record that takes the counts may not exist yet. Each reaction gets its own
        // database row here.
        reactions = memberOfType(message, "reactions", Json::arrayValue);
        if (!reactions)
            return;
        for (const Json::Value& r : *reactions) {
            if (!r.isObject())
                continue;
            ++reactionsSeen;
            if (std::optional<QString> id = s.AddToDB_MMS(QStringLiteral("reaction"), r, backupType))
                reactionIDs.append(*id);
        }
    }

    // text is the message's text, utf8 the same as the download's bytes.
    void finishMessage(const QString& text, std::string_view utf8, const Sender& who, qint64 time)
    {
        // Closes one message, after its attachments and reactions were collected. A photo with the
        // text "Hi" and two equal reactions gives one message row listing one attachment id and
        // two reaction ids, then two records, photo and text. The text record is built last, so it
        // carries the count of 2. A message with no text, attachment or reaction leaves no row.
        if (!text.isEmpty() || attachmentsSeen > 0 || reactionsSeen > 0) {
            const qint64 row = s.addMessageRow(threadID, time, who.index, who.direction, utf8, mmsIDs.join(','),
                                               reactionIDs.join(','), backupType);
            // A row that was not written has no id: no record may borrow another's.
            if (!text.isEmpty() && row > 0)
                lastKey = s.buildMessage(conversation, QString::number(row), time, who.index, who.direction,
                                         MessageTypeText, text, false);
        }
        // A message with reactions but neither text nor attachment has a row and no record, so
        // there is nothing to hang the counts on.
        if (reactions && !lastKey.isEmpty()) {
            QVariantMap counts;
            for (const Json::Value& r : *reactions) {
                const Json::Value* t = memberOfType(r, "reaction", Json::stringValue);
                if (!t)
                    continue;
                const QString emoji = toQString(*t);
                if (emoji.isEmpty())
                    continue;
                counts.insert(emoji, counts.value(emoji).toLongLong() + 1);
            }
            if (!counts.isEmpty())
                if (const TMessageRecordPtr m = s.GetMessageRecordList(MessageDBTypeNormal).value(lastKey))
                    m->SetAdditionalInfo(QStringLiteral("MessageReaction"), counts);
        }
        // The reader is reused for the next message of the file; ids or a key left over would be
        // credited to that one.
        mmsIDs.clear();
        reactionIDs.clear();
        lastKey.clear();
        reactions = nullptr;
        attachmentsSeen = reactionsSeen = 0;
    }

    void end()
    {
        // Written once, after all messages, because senders met along the way may have added
        // participants. A later file of a known conversation that brings no new sender changes
        // nothing and skips the update.
        if (changed)
            s.UpdateToDB_Thread(threadID, names);
    }

    MessengerMessageManager& s;
    quint64 threadID;
    quint64 backupType;
    QString owner;
    // Owns the parsed file. The reactions pointer and the text views used while reading messages
    // point into it, so it must stay unchanged until the last message is finished.
    Json::Value root;
    TMessageIndexRecordPtr conversation;
    // Full name to account key, for the participants only; the owner's messages do not pass
    // through it.
    QMap<QString, QString> names;
    bool changed = false;

    QStringList mmsIDs;
    QStringList reactionIDs;
    QString lastKey;
    const Json::Value* reactions = nullptr;
    int attachmentsSeen = 0;
    int reactionsSeen = 0;
};

// Reads one file of a thread folder, plain or encrypted inbox. *threadID goes in as the
// conversation to continue, or 0, and comes back filled when this file created one.
bool MessengerMessageManager::ReadFacebookBackup_messages_V1(const QString& path, quint64* threadID,
                                                             quint64 backupType, quint64, quint64*)
{
    MessengerFileReader r(*this, threadID ? *threadID : 0, backupType);
    if (!r.load(path))
        return false;
    const Json::Value& root = r.root;
    if (!r.findConversation()) {
        if (r.threadID != 0)
            return false; // the conversation of an earlier file is gone
        QString threadPath = textMember(root, "thread_path");
        // Without a path of its own the thread is named by its folder, relative to the download:
        // "/d/fb/messages/inbox/anna_1/message_1.json" gives "messages/inbox/anna_1" when the
        // download folder is "/d/fb/".
        if (threadPath.isEmpty()) {
            const QString folder = QFileInfo(path).path();
            threadPath = withoutPrefix(folder, backupType == MessengerBackupEncryptedInbox
                                                   ? FEncryptedMessageBackupFolder
                                                   : FMessageBackupFolder);
        }
        // A file without the flag counts as a conversation the owner still belongs to.
        qint64 still = 1;
        if (const Json::Value* v = member(root, "is_still_participant"); v && v->isNumeric())
            still = v->asDouble() != 0 ? 1 : 0;
        // Stays JSON null when the file lists no participants; senders are then added one by one
        // as their messages are read.
        Json::Value wrapper;
        if (const Json::Value* p = memberOfType(root, "participants", Json::arrayValue))
            wrapper["participants"] = *p;
        if (!r.create(threadPath, wrapper, textMember(root, "title"), still))
            return false;
        // Handed back only once the conversation exists, so the next file of the folder can find
        // it.
        if (threadID)
            *threadID = r.threadID;
    }
    r.buildNameMap();

    // Attachments in the order they are read: the four arrays, then the three objects.
    static const struct {
        // The member's name in the message, which can differ from the kind stored for it: each
        // entry of "photos" is kept as a "photo".
        const char* key;
        const char* kind;
        // The shape the member must have: a list with one attachment per entry, or a single
        // object. A member of the other shape is ignored.
        bool array;
    } kAttachments[] = {{"photos", "photo", true},    {"videos", "video", true},
                        {"audio_files", "audio_file", true}, {"gifs", "gif", true},
                        {"sticker", "sticker", false}, {"share", "share", false},
                        {"bumped_message_metadata", "bumped_message_metadata", false}};
    constexpr int kAttachmentKinds = int(std::size(kAttachments));

    if (const Json::Value* messages = memberOfType(root, "messages", Json::arrayValue)) {
        r.reserveFor(messages->size());
        for (const Json::Value& m : *messages) {
            if (!m.isObject())
                continue;
            // One pass over the message's members instead of a lookup per key.
            const Json::Value* sender = nullptr;
            const Json::Value* timestampMs = nullptr;
            const Json::Value* timestamp = nullptr;
            const Json::Value* content = nullptr;
            const Json::Value* attachments[kAttachmentKinds] = {};
            // Members are only collected here and handled after the loop. JsonCpp visits them in
            // key order, so "audio_files" comes before "sender_name" and "timestamp_ms", which an
            // attachment's record needs.
            for (auto it = m.begin(); it != m.end(); ++it) {
                const char* end = nullptr;
                const char* name = it.memberName(&end);
                const std::string_view key(name, size_t(end - name));
                if (key == "sender_name")
                    sender = &*it;
                else if (key == "timestamp_ms")
                    timestampMs = &*it;
                else if (key == "timestamp")
                    timestamp = &*it;
                else if (key == "content")
                    content = &*it;
                else
                    for (int k = 0; k < kAttachmentKinds; ++k)
                        if (key == kAttachments[k].key)
                            attachments[k] = &*it;
            }
            const QString senderName = sender ? toQString(*sender) : QStringLiteral("");
            MessengerFileReader::Sender who;
            // The encrypted inbox form marks the owner's messages with "@me" instead of a name;
            // the plain form is matched by the owner's name taken when the file was loaded.
            const bool isOwner = backupType == MessengerBackupEncryptedInbox ? senderName == QLatin1String("@me")
                                                                             : senderName == r.owner;
            if (!isOwner) {
                who.index = r.participantOf(senderName);
                who.direction = 0;
            }
            // Milliseconds are preferred; a missing or zero value falls back to the seconds, so
            // 1725148800 becomes 1725148800000. Seconds too large to multiply by 1000 without
            // overflow are dropped, and the time stays 0.
            qint64 time = 0;
            if (std::optional<qint64> ms = integerOf(timestampMs); ms && *ms != 0)
                time = *ms;
            else if (std::optional<qint64> sec = integerOf(timestamp);
                     sec && *sec <= std::numeric_limits<qint64>::max() / 1000 &&
                     *sec >= std::numeric_limits<qint64>::min() / 1000)
                time = *sec * 1000;
            // The same content in two forms: the view carries the original bytes to the database
            // row, the QString is for the store's record. Content that is not text gives both
            // empty.
            const std::string_view utf8 = utf8Of(content);
            const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            for (int k = 0; k < kAttachmentKinds; ++k) {
                const Json::Value* v = attachments[k];
                if (!v)
                    continue;
                if (kAttachments[k].array && v->isArray()) {
                    for (const Json::Value& item : *v)
                        r.attachment(kAttachments[k].kind, item, who, time);
                } else if (!kAttachments[k].array && v->isObject()) {
                    r.attachment(kAttachments[k].kind, *v, who, time);
                }
            }
            r.reactionsOf(m);
            r.finishMessage(text, utf8, who, time);
        }
    }
    r.end();
    return true;
}

// Reads one file of the files form, a whole conversation with member names of its own. The steps
// and the use of *threadID match the thread folder's reader, but the owner can also be learned
// from the file itself.
bool MessengerMessageManager::ReadFacebookBackup_messages_V2(const QString& path, quint64* threadID,
                                                             quint64 backupType, quint64, quint64*)
{
    MessengerFileReader r(*this, threadID ? *threadID : 0, backupType);
    if (!r.load(path))
        return false;
    const Json::Value& root = r.root;
    if (!r.findConversation()) {
        if (r.threadID != 0)
            return false;
        QString title = textMember(root, "threadName");
        // Cuts the title at its last underscore: "Anna Kowalska_3" becomes "Anna Kowalska", and
        // "Book_club_12" becomes "Book_club". A name without an underscore is kept whole.
        if (const qsizetype cut = title.lastIndexOf('_'); cut >= 0)
            title.truncate(cut);
        const QString threadPath = withoutPrefix(QFileInfo(path).path(), FEncryptedMessageBackupFolder);
        Json::Value wrapper;
        if (const Json::Value* p = memberOfType(root, "participants", Json::arrayValue)) {
            wrapper["participants"] = *p;
            // When no name is known yet, for instance because only the encrypted download was
            // given, the first participant is taken as the owner. The reader's copy was made in
            // load(), so it is refreshed here, before any sender is compared with it.
            if (r.owner.isEmpty() && !p->empty()) {
                const QString first = (*p)[0].isString() ? toQString((*p)[0]) : QString();
                if (!first.isEmpty() && AddMyID(first) >= 0)
                    r.owner = GetMyID(0);
            }
        }
        if (!r.create(threadPath, wrapper, title, 1))
            return false;
        if (threadID)
            *threadID = r.threadID;
    }
    r.buildNameMap();

    if (const Json::Value* messages = memberOfType(root, "messages", Json::arrayValue)) {
        r.reserveFor(messages->size());
        for (const Json::Value& m : *messages) {
            if (!m.isObject())
                continue;
            const QString sender = textMember(m, "senderName");
            MessengerFileReader::Sender who;
            if (sender != r.owner) {
                who.index = r.participantOf(sender);
                who.direction = 0;
            }
            // Taken as it stands, without the fallback to seconds that the other form has; a
            // missing or non-numeric value gives 0.
            const qint64 time = integerOf(member(m, "timestamp")).value_or(0);
            const std::string_view utf8 = utf8Of(member(m, "text"));
            const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            const Json::Value* media = memberOfType(m, "media", Json::arrayValue);
            if (textMember(m, "type") == QLatin1String("media") && media) {
                for (const Json::Value& item : *media) {
                    if (!messenger::isText(item, "uri"))
                        continue;
                    // The entries do not state their kind, so it is worked out from the file named
                    // in "uri". The names chosen below are those the other form uses, so both are
                    // stored alike. An entry of any other kind is passed over.
                    MessageTypeFlag kind = MessageTypeUndetermined;
                    QString ext1, ext2;
                    TMimeChecker::sharedInstance()->GetMimeTypeDetails(textMember(item, "uri"), QString(), kind, ext1,
                                                                        ext2);
                    const char* type = kind == MessageTypeImage ? "photo"
                        : kind == MessageTypeAudio              ? "audio_file"
                        : kind == MessageTypeVideo              ? "video"
                                                                : nullptr;
                    if (type)
                        r.attachment(type, item, who, time);
                }
            }
            r.reactionsOf(m);
            r.finishMessage(text, utf8, who, time);
        }
    }
    r.end();
    return true;
}

} // namespace velmor
