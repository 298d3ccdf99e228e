// Facebook downloads into the Messenger database: speed, and the messages of any download.
//
//   fb_read DOWNLOAD_FOLDER_OR_ZIP [--dump] [--runs N]
//        converts the download (a plain archive or an encrypted export, as a folder or a
//        ZIP file) into a temporary data folder and reads the database back; prints the
//        best of N runs (1) of the conversion, the read-back and, in the same run, a bare
//        JsonCpp parse of the same message files plus inserting the same rows into SQLite
//        in one transaction; with --dump prints one JSON object per message instead
//   fb_read --make FOLDER [--messages N]
//        writes a plain archive of N messages (200000) into FOLDER: one conversation of a
//        tenth of them and the rest in conversations of 1000, every file newest first,
//        non-ASCII written byte by byte, with photos, stickers, shares and reactions
//   fb_read --make-pictures FOLDER [--messages N] [--one-message | --text] [--size WxH]
//        writes a plain archive of one conversation of N messages (5000), each with a photo
//        of its own (a WxH JPEG, 160x120 by default, every one a file of its own with its
//        own colours), or with --one-message one message naming N such photos, or with
//        --text N text messages: the conversations whose showing ui_walk --import-facebook
//        times (a conversation of photos against one of as many texts)
//   fb_read --attachments N [--runs N]
//        N photos in one message against N messages of one photo each: writes both
//        downloads, converts each, reads its database back as an archive's "fbmt.db" is
//        read, and saves its conversation as TXT; prints the best of N runs (1) of the three
//        steps for both, and each step's ratio of the one message to the N messages
//   fb_read --make-huge FOLDER [--megabytes N] [--ids N]
//        writes seven Messenger archives into FOLDER, each of two conversations of 1000
//        messages: plain.vmsb; text.vmsb, whose newest message holds a text of N MB (4)
//        stored as a blob, as a damaged database gives it; random.vmsb, whose newest message
//        holds N MB of random bytes (not UTF-8) stored as a blob; photo.vmsb, whose newest photo
//        row holds an N MB text beside its "uri"; ids.vmsb, whose newest message names N
//        attachment ids (100000) that no row holds; participants.vmsb, whose first
//        conversation's participant lists are cut short and its title empty;
//        shared-photo.vmsb, whose two conversations each name the other's photo once.
//        Open them with ui_walk --open.
#include "archive/zip_reader.h"
#include "export/text_export.h"
#include "export/vmsb_writer.h"
#include "model/enums.h"
#include "platform/sqlite.h"
#include "kit/facebook_download.h"
#include "kit/media_fixtures.h"
#include "readers/chat/messenger_json.h"
#include "readers/chat/messenger_message_manager.h"
// The roles a bench tool installs (no progress to show, a data folder of its own), where
// the build has them.
#include "../bench_args.h"
#include "../bench_roles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

using namespace velmor;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: fb_read DOWNLOAD_FOLDER_OR_ZIP [--dump] [--runs N]\n"
                         "       fb_read --make FOLDER [--messages N]\n"
                         "       fb_read --make-pictures FOLDER [--messages N] [--one-message | --text] [--size WxH]\n"
                         "       fb_read --attachments N [--runs N]\n"
                         "       fb_read --make-huge FOLDER [--megabytes N] [--ids N]\n");
    return 2;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- generator ---------------------------------------------------------------------

// The download's profile, naming its owner.
void writeOwnerProfile(const QString& root)
{
    Json::Value profile;
    profile["profile_v2"]["name"]["full_name"] = "Jörg Müller";
    kit::writeDownloadFile(root + "personal_information/profile_information/profile_information.json",
                           kit::facebookJson(profile));
}

int make(const QString& folder, qint64 total)
{
    const QString root = folder.endsWith('/') ? folder : folder + '/';
    const QString inbox = root + "your_facebook_activity/messages/inbox/";
    writeOwnerProfile(root);
    static const char* const kWords[] = {"see", "you", "tomorrow", "at", "the", "station", "thanks", "great",
                                         "Grüße", "café", "😀", "👍", "明天见", "ok", "home", "dinner"};
    const qint64 big = std::max<qint64>(1, total / 10);
    qint64 made = 0;
    int thread = 0;
    while (made < total) {
        const qint64 count = std::min<qint64>(made == 0 ? big : 1000, total - made);
        const QString name = QStringLiteral("friend%1_%2").arg(thread).arg(1000 + thread);
        const QString dir = inbox + name + '/';
        const std::string other = "Friend " + std::to_string(thread) + " Åström";
        kit::writeDownloadFile(dir + "photos/p.jpg", QByteArray(2048, 'j'));
        // Files of at most 10000 messages, the newest in message_1.json, each newest first.
        const qint64 perFile = 10000;
        const qint64 files = (count + perFile - 1) / perFile;
        qint64 t = 1700000000000 + count * 60000;
        for (qint64 f = 0; f < files; ++f) {
            Json::Value file;
            file["title"] = other;
            file["is_still_participant"] = true;
            file["thread_path"] = ("inbox/" + name).toStdString();
            file["participants"].append(Json::Value(Json::objectValue))["name"] = other;
            file["participants"].append(Json::Value(Json::objectValue))["name"] = "Jörg Müller";
            Json::Value& ms = file["messages"];
            const qint64 n = std::min(perFile, count - f * perFile);
            for (qint64 i = 0; i < n; ++i, t -= 60000) {
                const qint64 k = made + f * perFile + i;
                Json::Value m = kit::fbMessage(k % 3 ? other.c_str() : "Jörg Müller", t);
                std::string text;
                for (int w = 0; w < 4 + int(k % 9); ++w)
                    text += std::string(w ? " " : "") + kWords[(k * 7 + w) % 16];
                if (k % 50 == 7)
                    text += " \\_ and\ta tab";
                m["content"] = text;
                if (k % 97 == 3)
                    m["photos"].append(kit::fbMedia(QStringLiteral("your_facebook_activity/messages/inbox/%1/photos/p.jpg").arg(name)));
                if (k % 211 == 5) {
                    m.removeMember("content");
                    m["sticker"] = kit::fbMedia(QStringLiteral("your_facebook_activity/messages/inbox/%1/photos/p.jpg").arg(name));
                }
                if (k % 301 == 11)
                    m["share"]["link"] = "https://example.com/" + std::to_string(k);
                if (k % 20 == 1) {
                    Json::Value r(Json::objectValue);
                    r["reaction"] = k % 40 == 1 ? "❤" : "😂";
                    r["actor"] = other;
                    m["reactions"].append(r);
                }
                ms.append(m);
            }
            if (!kit::writeDownloadFile(dir + QStringLiteral("message_%1.json").arg(f + 1), kit::facebookJson(file)))
                return 1;
        }
        made += count;
        ++thread;
    }
    std::printf("wrote %lld messages in %d conversations into %s\n", static_cast<long long>(total), thread,
                qPrintable(root));
    return 0;
}

// ---- the baseline: a bare parse and the same rows inserted ---------------------------

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

double baseline(const QStringList& files, const QString& dataFolder)
{
    if (!putMessengerTemplateInPlace(dataFolder))
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open((dataFolder + "fbm.db").toUtf8().constData(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt *thread = nullptr, *message = nullptr, *mms = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO threads (v,backuptype,is_still_participant,thread_path,participants,title,image,joinable_mode) VALUES (1,1,1,?,?,?,'','')", -1, &thread, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO messages (v,thread_id,backuptype,timestamp,participant_index,direction,content,mmsids,reactionids) VALUES (1,?,1,?,?,?,?,?,?)", -1, &message, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO mms (v,backuptype,type,content) VALUES (1,1,?,?)", -1, &mms, nullptr);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::StreamWriterBuilder writer;
    writer.settings_["indentation"] = "";
    // A member of the wanted type, or null: a download is untrusted, and JsonCpp throws on
    // asking an array for a member or a number beyond 64 bits for an Int64.
    const auto member = [](const Json::Value& object, const char* key) -> const Json::Value& {
        static const Json::Value none;
        return object.isObject() ? object[key] : none;
    };
    const auto text = [&](const Json::Value& object, const char* key) {
        const Json::Value& v = member(object, key);
        return v.isString() ? v.asString() : std::string();
    };
    const auto list = [&](const Json::Value& object, const char* key) -> const Json::Value& {
        static const Json::Value none(Json::arrayValue);
        const Json::Value& v = member(object, key);
        return v.isArray() ? v : none;
    };
    for (const QString& path : files) {
        // The files the conversion reads, and no others: a pipe or a file beyond its size
        // bound is skipped as the conversion skips it, never read whole.
        QString why;
        const std::optional<QByteArray> bytes = MessengerMessageManager::readMessageFile(path, &why);
        if (!bytes)
            continue;
        Json::Value root;
        std::string errs;
        try {
            // Nesting beyond the reader's stack limit throws instead of failing.
            if (!reader->parse(bytes->constData(), bytes->constData() + bytes->size(), &root, &errs))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        sqlite3_reset(thread);
        const std::string title = text(root, "title");
        sqlite3_bind_text(thread, 1, title.data(), int(title.size()), SQLITE_TRANSIENT);
        const std::string participants = Json::writeString(writer, member(root, "participants"));
        sqlite3_bind_text(thread, 2, participants.data(), int(participants.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(thread, 3, title.data(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_step(thread);
        const sqlite3_int64 threadID = sqlite3_last_insert_rowid(db);
        for (const Json::Value& m : list(root, "messages")) {
            std::string ids, reactions;
            auto addMms = [&](const char* type, const Json::Value& v, std::string& list) {
                sqlite3_reset(mms);
                const std::string content = Json::writeString(writer, v);
                sqlite3_bind_text(mms, 1, type, -1, SQLITE_STATIC);
                sqlite3_bind_text(mms, 2, content.data(), int(content.size()), SQLITE_TRANSIENT);
                sqlite3_step(mms);
                if (!list.empty())
                    list += ",";
                list += std::to_string(sqlite3_last_insert_rowid(db));
            };
            if (!m.isObject())
                continue;
            for (const Json::Value& p : list(m, "photos"))
                addMms("photo", p, ids);
            if (m.isMember("sticker"))
                addMms("sticker", m["sticker"], ids);
            if (m.isMember("share"))
                addMms("share", m["share"], ids);
            for (const Json::Value& r : list(m, "reactions"))
                addMms("reaction", r, reactions);
            sqlite3_reset(message);
            sqlite3_bind_int64(message, 1, threadID);
            const Json::Value& timestamp = m["timestamp_ms"];
            sqlite3_bind_int64(message, 2, timestamp.isInt64() ? timestamp.asInt64() : 0);
            sqlite3_bind_int64(message, 3, 1);
            sqlite3_bind_int64(message, 4, 0);
            const std::string content = text(m, "content");
            sqlite3_bind_text(message, 5, content.data(), int(content.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(message, 6, ids.data(), int(ids.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(message, 7, reactions.data(), int(reactions.size()), SQLITE_TRANSIENT);
            sqlite3_step(message);
        }
    }
    sqlite3_finalize(thread);
    sqlite3_finalize(message);
    sqlite3_finalize(mms);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return seconds(t0);
}

// ---- the dump ------------------------------------------------------------------------

QString jsonText(const QString& s)
{
    return QString::fromStdString(messenger::compactJson(Json::Value(s.toStdString())));
}

void dump(MessengerMessageManager& store)
{
    std::optional<MessageIndexSortList> sorted = store.GetMessageIndexListSort(0);
    if (!sorted)
        return;
    std::stable_sort(sorted->begin(), sorted->end(), [](const MessageIndexSortEntry& a, const MessageIndexSortEntry& b) {
        return a.date != b.date ? a.date > b.date : a.MessageIndexRecordKey < b.MessageIndexRecordKey;
    });
    const MessageRecordDictionary& messages = store.GetMessageRecordList(0);
    for (const MessageIndexSortEntry& e : *sorted) {
        const TMessageIndexRecordPtr& c = e.MessageIndexRecord;
        QString key = c->FirstMessageRecordKey();
        for (qsizetype guard = 0; !key.isEmpty() && guard <= messages.size(); ++guard) {
            const TMessageRecordPtr m = messages.value(key);
            if (!m)
                break;
            const QString sender = m->Direction() == MessageDirectionSent
                ? store.GetMyID(0)
                : c->GetContactName(m->MessageAccountRecordKey(), 0, 0);
            std::printf("{\"conversation\": %s, \"name\": %s, \"rowid\": %lld, \"key\": %s, \"direction\": %llu, "
                        "\"type\": %llu, \"time\": %lld, \"text\": %s, \"sender\": %s, \"detail\": 0, "
                        "\"attachments\": %d}\n",
                        qPrintable(jsonText(c->Key())), qPrintable(jsonText(c->GetDisplayName())),
                        m->ROWID().toLongLong(), qPrintable(jsonText(m->Key())),
                        static_cast<unsigned long long>(m->Direction()),
                        static_cast<unsigned long long>(m->MessageType()), static_cast<long long>(m->UnixTime()),
                        qPrintable(jsonText(m->MSG())), qPrintable(jsonText(sender)),
                        m->AttachmentFullKey().isEmpty() ? 0 : 1);
            key = m->NextMessageRecordKey();
        }
    }
}

// ---- conversion -----------------------------------------------------------------------

// Points the store at the download under folder (ending in "/"); false when it is neither
// a plain archive nor an encrypted export.
bool placeDownload(MessengerMessageManager& store, const QString& folder)
{
    if (store.CheckMessageBackup(folder).isEmpty()) {
        store.FMessageBackupFolder = folder;
        return true;
    }
    if (store.CheckEncryptedMessageBackup(folder + "messages/")) {
        store.FEncryptedMessageBackupFolder = folder;
        return true;
    }
    return false;
}

int convert(const QString& input, bool dumpMessages, int runs)
{
    QTemporaryDir work;
    QString download = QFileInfo(input).absoluteFilePath();
    if (QFileInfo(input).isFile()) {
        download = work.filePath("download");
        UnpackOptions o;
        const UnpackResult r = unpackZip(input, download, o);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
    } else if (!QFileInfo(input).isDir()) {
        std::fprintf(stderr, "fb_read: %s is no folder or zip file\n", qPrintable(input));
        return 2;
    }
    if (!download.endsWith('/'))
        download += '/';

    QStringList files;
    QDirIterator it(download, {"message*.json", "*.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains("/messages/") && !f.endsWith("autofill_information.json"))
            files << f;
    }

    double bestConvert = 1e9, bestRead = 1e9, bestBase = 1e9;
    qint64 count = 0;
    for (int r = 0; r < runs; ++r) {
        const QString data = work.filePath(QStringLiteral("data%1/").arg(r));
        MessengerMessageManager store;
        if (!placeDownload(store, download)) {
            std::fprintf(stderr, "%s is no Facebook download\n", qPrintable(input));
            return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (!convertFacebookDownload(store, data)) {
            std::fprintf(stderr, "nothing was converted\n");
            return 1;
        }
        bestConvert = std::min(bestConvert, seconds(t0));
        if (r == 0)
            for (const QString& skipped : store.skippedFiles())
                std::fprintf(stderr, "skipped %s\n", qPrintable(skipped));
        count = store.GetMessageRecordList(0).size();

        MessengerMessageManager back;
        back.FMessageBackupFolder = store.FMessageBackupFolder;
        back.FEncryptedMessageBackupFolder = store.FEncryptedMessageBackupFolder;
        back.setFMessageDBPath(data + "fbm.db");
        t0 = std::chrono::steady_clock::now();
        back.ReadVelmorBackup(1, 100);
        bestRead = std::min(bestRead, seconds(t0));
        back.setDataLoadedNormalMessage(true);
        if (dumpMessages && r == 0)
            dump(back);
        // What is printed stands even if the baseline below should fail.
        std::fflush(stdout);

        const QString baseData = work.filePath(QStringLiteral("base%1/").arg(r));
        bestBase = std::min(bestBase, baseline(files, baseData));
    }
    if (!dumpMessages) {
        std::printf("%lld message records from %lld files, best of %d runs\n", static_cast<long long>(count),
                    static_cast<long long>(files.size()), runs);
        std::printf("conversion %.2f s   read-back %.2f s   JsonCpp parse + SQLite inserts %.2f s   "
                    "conversion / baseline = %.2f\n",
                    bestConvert, bestRead, bestBase, bestConvert / bestBase);
    }
    std::fflush(stdout);
    return 0;
}

// ---- many attachments ------------------------------------------------------------------

// The text export finds the messages through the stores role: the one store of the run.
class OneStore final : public StoreAccess {
public:
    explicit OneStore(MessageManager* store) : store_(store), previous_(installStoreAccess(this)) {}
    ~OneStore() override { installStoreAccess(previous_); }
    OneStore(const OneStore&) = delete;
    OneStore& operator=(const OneStore&) = delete;
    MessageManager* messageManager(MessageSourceType source) override
    {
        return source == MessageSourceMessenger ? store_ : nullptr;
    }
    SearchResultDictionary* searchResults() override { return nullptr; }
    QString GetContactNames(MessageSourceType, const TMessageRecord& message, int formats,
                            qsizetype lengthLimit) override
    {
        return static_cast<MessengerMessageManager*>(store_)->GetContactNames(message, formats, lengthLimit);
    }

private:
    MessageManager* store_;
    StoreAccess* previous_;
};

// The message files of one conversation between other and the owner, titled title, in
// its folder of the download: messages messages, message i (0 the newest) sent at t, step
// milliseconds before the one newer than it. Files hold at most 10000 messages, the newest
// in message_1.json, each newest first, as the download writes them.
void writeConversationFiles(const QString& folder, const std::string& title, const std::string& other,
                            qint64 messages, qint64 step, const std::function<Json::Value(qint64 i, qint64 t)>& message)
{
    const qint64 perFile = 10000;
    qint64 t = 1700000000000 + messages * step;
    for (qint64 f = 0; f * perFile < messages; ++f) {
        Json::Value file;
        file["title"] = title;
        file["participants"].append(Json::Value(Json::objectValue))["name"] = other;
        file["participants"].append(Json::Value(Json::objectValue))["name"] = "Jörg Müller";
        Json::Value& ms = file["messages"];
        for (qint64 i = f * perFile; i < std::min(messages, (f + 1) * perFile); ++i, t -= step)
            ms.append(message(i, t));
        kit::writeDownloadFile(folder + QStringLiteral("message_%1.json").arg(f + 1), kit::facebookJson(file));
    }
}

// A plain archive of one conversation under root: n photos in one message (oneMessage) or
// n messages of one photo each, every photo naming the conversation's one file, and a
// text newer than them all: the photos come after the newer text, as in any conversation
// that went on after them.
void writeAttachmentDownload(const QString& root, qint64 n, bool oneMessage)
{
    const QString thread = "your_facebook_activity/messages/inbox/friend_1/";
    writeOwnerProfile(root);
    kit::writeDownloadFile(root + thread + "photos/p.jpg", QByteArray(2048, 'j'));
    const Json::Value photo = kit::fbMedia(thread + "photos/p.jpg");
    writeConversationFiles(root + thread, "Friend Åström", "Friend Åström", 1 + (oneMessage ? 1 : n), 1000,
                           [&](qint64 i, qint64 t) {
                               Json::Value m = kit::fbMessage(i == 0 ? "Jörg Müller" : "Friend Åström", t,
                                                              i == 0 ? "Got them all!" : nullptr);
                               if (i > 0)
                                   for (qint64 p = 0; p < (oneMessage ? n : 1); ++p)
                                       m["photos"].append(photo);
                               return m;
                           });
}

// What a conversation of many pictures holds (--make-pictures).
enum class PictureConversation { PhotoPerMessage, OneMessage, Text };

// A plain archive of one conversation of n messages, each with a photo of its own (a
// size JPEG whose colours follow its number), n photos in one message, or n texts.
void writePictureDownload(const QString& root, qint64 n, PictureConversation kind, QSize size)
{
    const QString thread = "your_facebook_activity/messages/inbox/pictures_1/";
    writeOwnerProfile(root);
    const auto photo = [&](qint64 i) {
        const QString name = thread + QStringLiteral("photos/photo_%1.jpg").arg(i);
        QDir().mkpath(QFileInfo(root + name).absolutePath());
        kit::numberedPicture(int(i), size).save(root + name, "JPEG", 85);
        return kit::fbMedia(name);
    };
    const qint64 messages = kind == PictureConversation::OneMessage ? 1 : n;
    writeConversationFiles(root + thread, "Pictures", "Friend Åström", messages, 1000, [&](qint64 i, qint64 t) {
        const char* sender = i % 3 ? "Friend Åström" : "Jörg Müller";
        if (kind == PictureConversation::Text) {
            const QByteArray text = QStringLiteral("Message %1 of the day, with a few words").arg(i).toUtf8();
            return kit::fbMessage(sender, t, text.constData());
        }
        Json::Value m = kit::fbMessage(sender, t);
        for (qint64 p = 0; p < (kind == PictureConversation::OneMessage ? n : 1); ++p)
            m["photos"].append(photo(kind == PictureConversation::OneMessage ? p : i));
        return m;
    });
}

struct AttachmentTimes {
    double convert = 1e9, open = 1e9, txt = 1e9;
    qint64 records = 0;
};

AttachmentTimes timeAttachments(const QString& work, qint64 n, bool oneMessage, int runs)
{
    const QString download = work + (oneMessage ? "one/" : "many/");
    writeAttachmentDownload(download, n, oneMessage);
    AttachmentTimes best;
    for (int r = 0; r < runs; ++r) {
        const QString data = work + QStringLiteral("data-%1-%2/").arg(oneMessage ? "one" : "many").arg(r);
        MessengerMessageManager store;
        store.FMessageBackupFolder = download;
        auto t0 = std::chrono::steady_clock::now();
        convertFacebookDownload(store, data);
        best.convert = std::min(best.convert, seconds(t0));
        store.CloseDBMessage();

        // The archive's database is the conversion's, renamed as the archive carries it.
        QFile::copy(data + "fbm.db", data + "fbmt.db");
        MessengerMessageManager back;
        t0 = std::chrono::steady_clock::now();
        readMessengerArchive(back, data, data + "fbmt.db", 1, 100);
        best.open = std::min(best.open, seconds(t0));
        best.records = back.GetMessageRecordList(0).size();

        OneStore stores(&back);
        ExportOptions options;
        options.source = MessageSourceMessenger;
        const ConversationList chosen(back.GetMessageIndexList(0).values());
        NullExportFeedback feedback;
        const QString out = data + "txt/";
        QDir().mkpath(out);
        t0 = std::chrono::steady_clock::now();
        const ExportOutcome written = exportText(out, chosen, options, feedback);
        best.txt = std::min(best.txt, seconds(t0));
        if (written.written.isEmpty())
            std::fprintf(stderr, "the TXT save wrote nothing\n");
        QDir(data).removeRecursively();
    }
    return best;
}

int attachments(qint64 n, int runs)
{
    QTemporaryDir work;
    const QString folder = work.path() + '/';
    const AttachmentTimes many = timeAttachments(folder, n, false, runs);
    const AttachmentTimes one = timeAttachments(folder, n, true, runs);
    std::printf("%lld photos, best of %d runs: %lld records from one message, %lld from %lld messages "
                "(with the newer text)\n",
                static_cast<long long>(n), runs, static_cast<long long>(one.records),
                static_cast<long long>(many.records), static_cast<long long>(n));
    std::printf("               one message   %lld messages   one / many\n", static_cast<long long>(n));
    const auto line = [](const char* step, double a, double b) {
        std::printf("%-13s %10.2f s  %12.2f s   %8.2f\n", step, a, b, b > 0 ? a / b : 0.0);
    };
    line("conversion", one.convert, many.convert);
    line("open", one.open, many.open);
    line("TXT save", one.txt, many.txt);
    std::fflush(stdout);
    return 0;
}


// ---- one huge message ------------------------------------------------------------------

// A text of about bytes UTF-8 bytes, one paragraph of words as a message runs on.
QByteArray hugeText(qint64 bytes)
{
    static const char* const kWords[] = {"lorem", "ipsum", "Grüße", "café", "明天见", "😀", "station", "dinner"};
    QByteArray out;
    out.reserve(bytes + 32);
    for (qint64 i = 0; out.size() < bytes; ++i) {
        out += kWords[(i * 5 + i / 7) % 8];
        out += ' ';
    }
    return out;
}

// bytes random bytes, the same at every run.
QByteArray randomBytes(qint64 bytes)
{
    std::mt19937_64 random(20261214);
    QByteArray out(bytes, Qt::Uninitialized);
    for (qint64 i = 0; i < bytes; ++i)
        out[i] = char(random() >> 56);
    return out;
}

// Converts a plain download of two conversations of 1000 messages into dataFolder's
// "fbm.db", runs damage on that database, and saves it as a Messenger archive.
bool writeHugeArchive(const QString& archive, const QString& dataFolder,
                      const std::function<bool(SqliteDb&)>& damage)
{
    QDir(dataFolder).removeRecursively();
    const QString download = dataFolder + "facebook/facebook/";
    writeOwnerProfile(download);
    for (int c = 0; c < 2; ++c) {
        const QString thread = QStringLiteral("your_facebook_activity/messages/inbox/friend%1_%2/").arg(c).arg(100 + c);
        const std::string other = "Friend " + std::to_string(c) + " Åström";
        kit::writeDownloadFile(download + thread + "photos/p.jpg", QByteArray(2048, 'j'));
        writeConversationFiles(download + thread, other, other, 1000, 60000, [&](qint64 i, qint64 t) {
            Json::Value m = kit::fbMessage(i % 3 ? other.c_str() : "Jörg Müller", t,
                                           ("see you at the station " + std::to_string(i)).c_str());
            if (i % 10 == 1)
                m["photos"].append(kit::fbMedia(thread + "photos/p.jpg"));
            return m;
        });
    }
    MessengerMessageManager store;
    store.FMessageBackupFolder = download;
    if (!convertFacebookDownload(store, dataFolder))
        return false;
    store.CloseDBMessage();
    {
        SqliteDb db = SqliteDb::openReadWrite(dataFolder + "fbm.db", false);
        if (!db.isOpen() || !damage(db))
            return false;
    }
    VmsbSaveRequest request;
    request.archivePath = archive;
    request.dataFolder = dataFolder;
    request.historyType = HistoryIndexCellFacebook;
    const VmsbWriteResult written = saveVmsbArchive(request);
    if (!written.ok)
        std::fprintf(stderr, "%s: %s\n", qPrintable(archive), qPrintable(written.error));
    return written.ok;
}

int makeHuge(const QString& folder, qint64 megabytes, qint64 ids)
{
    const QString root = folder.endsWith('/') ? folder : folder + '/';
    QDir().mkpath(root);
    QTemporaryDir work;
    const QString data = work.path() + "/data/";
    // The first row written is the first conversation's newest message (the download lists
    // it first), the one its list's preview shows.
    const QString newest = "(SELECT min(id) FROM messages)";
    const auto run = [](SqliteDb& db, const QString& sql, const QByteArray& value) {
        SqliteStatement st(db, sql);
        if (!st.isValid())
            return false;
        if (!value.isNull())
            st.bind(1, value);
        st.step();
        return !st.failed();
    };
    const QByteArray text = hugeText(megabytes << 20);
    const struct {
        const char* name;
        std::function<bool(SqliteDb&)> damage;
    } archives[] = {
        {"plain.vmsb", [](SqliteDb&) { return true; }},
        {"text.vmsb",
         [&](SqliteDb& db) {
             // Bound as a blob: the bytes a damaged database holds in place of a text.
             return run(db, "UPDATE messages SET content = ?1 WHERE id = " + newest, text);
         }},
        {"random.vmsb",
         [&](SqliteDb& db) {
             // Bytes of no encoding: a damaged page's, where the text stood.
             return run(db, "UPDATE messages SET content = ?1 WHERE id = " + newest, randomBytes(megabytes << 20));
         }},
        {"photo.vmsb",
         [&](SqliteDb& db) {
             QByteArray object = "{\"uri\":\"your_facebook_activity/messages/inbox/friend0_100/photos/p.jpg\","
                                 "\"text\":\"" + text + "\"}";
             return run(db, "UPDATE mms SET content = CAST(?1 AS TEXT) WHERE id = (SELECT min(id) FROM mms)", object);
         }},
        {"ids.vmsb",
         [&](SqliteDb& db) {
             // Ids past every row of the attachments table.
             const qint64 first = db.scalar("SELECT max(id) FROM mms").value_or(0) + 1;
             QByteArray list;
             list.reserve(ids * 8);
             for (qint64 i = 0; i < ids; ++i)
                 list += (i ? "," : "") + QByteArray::number(first + i);
             return run(db, "UPDATE messages SET mmsids = CAST(?1 AS TEXT) WHERE id = " + newest, list);
         }},
        {"participants.vmsb",
         [&](SqliteDb& db) {
             // The lists cut short, and no title: the name listed is made of the participants.
             return db.exec("UPDATE threads SET title = '', participants = '{\"participants\":[{\"name\":"
                            "\"Friend 0 Åström\"},{\"name\":\"J', participantslist = '{\"Friend 0 Åström\":\"1\",\"J' "
                            "WHERE id = (SELECT min(id) FROM threads)");
         }},
        {"shared-photo.vmsb",
         [&](SqliteDb& db) {
             // The newest photo message of each conversation names the other's photo.
             const auto newestPhoto = [&](const char* which) {
                 return db.scalar(QStringLiteral("SELECT min(id) FROM messages WHERE mmsids != '' AND thread_id = "
                                                 "(SELECT %1(id) FROM threads)")
                                      .arg(QLatin1String(which)))
                     .value_or(0);
             };
             const auto photoOf = [&](qint64 message) {
                 return db.scalar(QStringLiteral("SELECT mmsids FROM messages WHERE id = %1").arg(message)).value_or(0);
             };
             const qint64 a = newestPhoto("min"), b = newestPhoto("max");
             const qint64 photoA = photoOf(a), photoB = photoOf(b);
             return db.exec(QStringLiteral("UPDATE messages SET mmsids = '%1' WHERE id = %2; "
                                           "UPDATE messages SET mmsids = '%3' WHERE id = %4")
                                .arg(photoB).arg(a).arg(photoA).arg(b));
         }},
    };
    for (const auto& a : archives) {
        if (!writeHugeArchive(root + a.name, data, a.damage))
            return 1;
        std::printf("%s\n", qPrintable(root + a.name));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velmor::bench::BenchRoles roles;
    const velmor::bench::BenchArgs args(argc, argv, {"--dump", "--one-message", "--text"},
                                        {"--runs", "--messages", "--make", "--attachments", "--make-huge",
                                         "--megabytes", "--ids", "--make-pictures", "--size"});
    if (!args.ok())
        return usage();
    if (args.has("--make-huge"))
        return args.positional().isEmpty()
            ? makeHuge(args.value("--make-huge"), std::max<qint64>(1, args.number("--megabytes", 4)),
                       std::max<qint64>(1, args.number("--ids", 100000)))
            : usage();
    if (args.has("--make-pictures")) {
        const QStringList wh = args.value("--size", QStringLiteral("160x120")).split('x');
        const QSize size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
        if (size.isEmpty()) {
            std::fprintf(stderr, "fb_read: --size takes WIDTHxHEIGHT (160x120), not \"%s\"\n",
                         qPrintable(args.value("--size")));
            return 2;
        }
        if (!args.positional().isEmpty() || (args.has("--one-message") && args.has("--text")))
            return usage();
        const QString root = args.value("--make-pictures");
        const qint64 n = std::max<qint64>(1, args.number("--messages", 5000));
        writePictureDownload(root.endsWith('/') ? root : root + '/', n,
                             args.has("--one-message") ? PictureConversation::OneMessage
                             : args.has("--text")      ? PictureConversation::Text
                                                       : PictureConversation::PhotoPerMessage,
                             size);
        std::printf("wrote a download of the conversation \"Pictures\" into %s: %s\n", qPrintable(root),
                    qPrintable(args.has("--one-message") ? QStringLiteral("one message of %1 photos").arg(n)
                               : args.has("--text")      ? QStringLiteral("%1 texts").arg(n)
                                                         : QStringLiteral("%1 photo messages").arg(n)));
        return 0;
    }
    const QString makeFolder = args.value("--make");
    const QStringList& positional = args.positional();
    if (args.has("--attachments"))
        return positional.isEmpty() && makeFolder.isEmpty()
            ? attachments(std::max<qint64>(1, args.number("--attachments", 1000)),
                          int(std::max<qint64>(1, args.number("--runs", 1))))
            : usage();
    if (!makeFolder.isEmpty())
        return positional.isEmpty() ? make(makeFolder, std::max<qint64>(1, args.number("--messages", 200000))) : usage();
    if (positional.size() != 1)
        return usage();
    return convert(positional.front(), args.has("--dump"), int(std::max<qint64>(1, args.number("--runs", 1))));
}
