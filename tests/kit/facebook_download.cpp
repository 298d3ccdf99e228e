/*
 * Builds Messenger downloads on disk from jsoncpp values. conversationFile makes the thread object
 * that the folder writers share; they add media where needed, turn it into text with facebookJson
 * or plainJson and store it through writeDownloadFile. writeMessengerArchive goes furthest: it
 * lays out a plain part, replaces its thread file, converts the folder and saves the result as an
 * archive, each step reading what the one before left on disk. Message times count up in minutes
 * from one fixed start, so the output does not depend on the clock.
 */
#include "kit/facebook_download.h"

#include "kit/media_fixtures.h"
#include "kit/zip_builder.h"
#include "export/vmsb_writer.h"
#include "model/app_services.h"
#include "model/enums.h"
#include "readers/chat/messenger_message_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <json/writer.h>

namespace velmor::kit {

namespace {

QByteArray write(const Json::Value& value, bool indented)
{
    Json::StreamWriterBuilder b;
    b.settings_["indentation"] = indented ? "  " : "";
    // Keeps non-ASCII text as raw UTF-8. Without it the writer would escape whole code points, and
    // facebookJson would find no bytes above 0x7F to escape one by one.
    b.settings_["emitUTF8"] = true;
    return QByteArray::fromStdString(Json::writeString(b, value));
}

} // namespace

QByteArray facebookJson(const Json::Value& value)
{
    const QByteArray raw = write(value, true);
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 8);
    static const char hex[] = "0123456789abcdef";
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.append(c);
        } else {
            // Raw bytes above 0x7F stand only inside strings of the writer's output.
            out.append("\\u00");
            out.append(hex[b >> 4]);
            out.append(hex[b & 15]);
        }
    }
    return out;
}

QByteArray plainJson(const Json::Value& value)
{
    return write(value, true);
}

bool writeDownloadFile(const QString& path, const QByteArray& bytes)
{
    // QFile creates the file but not its folders, so they have to exist before the open.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Json::Value fbMessage(const char* sender, qint64 timestampMs, const char* content)
{
    Json::Value m(Json::objectValue);
    m["sender_name"] = sender;
    m["timestamp_ms"] = Json::Int64(timestampMs);
    // A null content leaves the member out altogether, which is how the media messages below go
    // without text.
    if (content)
        m["content"] = content;
    m["is_geoblocked_for_viewer"] = false;
    return m;
}

Json::Value fbMedia(const QString& uri)
{
    Json::Value o(Json::objectValue);
    o["uri"] = uri.toStdString();
    o["creation_timestamp"] = 1700000000;
    return o;
}

namespace {

Json::Value conversationFile(const QString& thread, const char* other, int count)
{
    Json::Value file;
    file["title"] = other;
    file["is_still_participant"] = true;
    file["thread_path"] = ("inbox/" + thread).toStdString();
    file["participants"].append(Json::Value(Json::objectValue))["name"] = other;
    file["participants"].append(Json::Value(Json::objectValue))["name"] = "Jo Owner";
    // Odd numbers come from other and even ones from the owner. A count of 3 gives messages 3, 2,
    // 1 at 180000, 120000 and 60000 ms past the start. A count of 0 adds no "messages" member, so
    // a caller can fill in its own.
    for (int i = count; i >= 1; --i) // newest first, as the download writes them
        file["messages"].append(fbMessage(i % 2 ? other : "Jo Owner", 1700000000000 + i * 60000,
                                          ("message " + std::to_string(i) + " of " + thread.toStdString()).c_str()));
    return file;
}

} // namespace

void writePlainDownloadPart(const QString& root, const QString& thread, const char* other, int count)
{
    const QString base = root.endsWith('/') ? root : root + '/';
    Json::Value profile;
    profile["profile_v2"]["name"]["full_name"] = "Jo Owner";
    writeDownloadFile(base + "personal_information/profile_information/profile_information.json",
                      facebookJson(profile));
    const QString dir = base + "your_facebook_activity/messages/inbox/" + thread + '/';
    writeDownloadFile(dir + "message_1.json", facebookJson(conversationFile(thread, other, count)));
    // Filler bytes, not a decodable picture; it only gives the thread a photo file to refer to.
    writeDownloadFile(dir + "photos/" + thread + ".jpg", QByteArray(64, 'j'));
}

bool writeReactedMediaDownloadPart(const QString& root, const QString& thread, const char* other)
{
    const QString base = root.endsWith('/') ? root : root + '/';
    Json::Value profile;
    profile["profile_v2"]["name"]["full_name"] = "Jo Owner";
    // Carries the first failure through to the end: later saves are skipped once it is false, and
    // the last return reports it.
    bool ok = writeDownloadFile(base + "personal_information/profile_information/profile_information.json",
                                facebookJson(profile));
    const QString inbox = "your_facebook_activity/messages/inbox/" + thread + '/';
    const QString dir = base + inbox;
    const auto picture = [&](const QString& rel, QColor colour) {
        // QImage::save does not create folders.
        QDir().mkpath(QFileInfo(dir + rel).path());
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(colour);
        ok = ok && image.save(dir + rel);
    };
    picture("photos/photo.png", QColor(70, 130, 180));
    picture("stickers/sticker.png", QColor(240, 200, 40));
    picture("gifs/wave.png", QColor(120, 180, 90));
    QDir().mkpath(dir + "videos");
    ok = ok && writeSoundOnlyMp4(dir + "videos/voice_clip.mp4");

    // Count 0 takes only the title, thread path and participants; the messages are built below.
    Json::Value file = conversationFile(thread, other, 0);
    qint64 t = 1700000000000;
    Json::Value messages(Json::arrayValue);
    // Each use of t moves it one minute on, so the list grows oldest first, from the text at 60000
    // ms past the start to the lost clip at 360000.
    messages.append(fbMessage(other, t += 60000, "Pictures from the weekend"));
    struct Media {
        const char* member;
        const char* rel;
        bool owner;
    };
    // The last entry, lost_clip.mp4, is written nowhere above, so its message points to a file
    // that is absent.
    for (const Media& m : {Media{"photos", "photos/photo.png", true}, Media{"sticker", "stickers/sticker.png", false},
                           Media{"gifs", "gifs/wave.png", true}, Media{"videos", "videos/voice_clip.mp4", false},
                           Media{"videos", "videos/lost_clip.mp4", false}}) {
        Json::Value message = fbMessage(m.owner ? "Jo Owner" : other, t += 60000);
        // The uri is relative to the download's root, so it is built from inbox and not from dir,
        // which also holds the root.
        const Json::Value media = fbMedia(inbox + m.rel);
        if (std::string(m.member) == "sticker")
            message[m.member] = media; // one sticker, not a list
        else
            message[m.member].append(media);
        Json::Value reaction(Json::objectValue);
        reaction["reaction"] = "\u2764";
        // The reaction comes from whichever side did not send the message.
        reaction["actor"] = m.owner ? other : "Jo Owner";
        message["reactions"].append(reaction);
        messages.append(message);
    }
    // The index is unsigned, so it is tested before it is lowered: six messages are visited as 5
    // down to 0.
    for (Json::ArrayIndex i = messages.size(); i-- > 0;) // newest first
        file["messages"].append(messages[i]);
    return ok && writeDownloadFile(dir + "message_1.json", facebookJson(file));
}

void writeEncryptedInbox(const QString& messagesFolder, const QString& thread, const char* other, int count)
{
    const QString base = messagesFolder.endsWith('/') ? messagesFolder : messagesFolder + '/';
    writeDownloadFile(base + "inbox/" + thread + "/message_1.json", plainJson(conversationFile(thread, other, count)));
}

bool zipFolder(const QString& folder, const QString& zipPath)
{
    QList<ZipEntry> entries;
    // absolutePath drops a trailing slash, so adding one here makes base.size() cut each path
    // exactly to its name below the folder.
    const QString base = QDir(folder).absolutePath() + '/';
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The iterator promises no order; sorting gives the same entry order on each run.
    paths.sort();
    for (const QString& path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Every file is held in memory until writeZip runs.
        entries.append({path.mid(base.size()).toUtf8(), f.readAll()});
    }
    return writeZip(zipPath, entries);
}

bool writeMessengerArchive(const QString& archivePath, const QString& dataFolder, const QString& thread,
                           const char* other, int count)
{
    const QString data = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    const QString typeFolder = data + deviceTypeFolderName(HistoryIndexCellFacebook);
    // Supplies the profile and the photo file; its message_1.json is written over below.
    writePlainDownloadPart(typeFolder + "facebook", thread, other, count);
    // The part's photo sent as the conversation's newest message.
    const QString inbox = "your_facebook_activity/messages/inbox/" + thread + '/';
    Json::Value file = conversationFile(thread, other, count);
    // One minute after the newest text: a count of 3 puts the photo at 240000 ms past the start.
    Json::Value photo = fbMessage(other, 1700000000000 + (count + 1) * 60000);
    photo["photos"].append(fbMedia(inbox + "photos/" + thread + ".jpg"));
    // The list runs newest first, so the newest message goes to the front.
    file["messages"].insert(0, photo);
    if (!writeDownloadFile(typeFolder + "facebook/" + inbox + "message_1.json", facebookJson(file)))
        return false;
    MessengerMessageManager store;
    // The store has to point at the finished folder before the conversion, and the archive is
    // saved only once that has succeeded.
    store.FMessageBackupFolder = typeFolder + "facebook/";
    if (!convertFacebookDownload(store, data))
        return false;
    return saveVmsbArchive({.archivePath = archivePath, .dataFolder = data, .historyType = HistoryIndexCellFacebook})
        .ok;
}

} // namespace velmor::kit
