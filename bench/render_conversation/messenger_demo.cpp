/*
 * Builds a small Facebook download on disk: a profile, a handful of media files and one
 * conversation whose messages point at them. The media are written first, then the messages are
 * put together oldest first in a JSON array and copied in reverse into the thread's
 * message_1.json. One flag, ok, runs through the steps: after the first failure no later file is
 * written, and message_1.json comes last, so a false result can leave a partly filled folder.
 */
#include "messenger_demo.h"

#include "kit/facebook_download.h"
#include "kit/media_fixtures.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <json/value.h>

bool writeMessengerDemoDownload(const QString& folder)
{
    using namespace velmor::kit;
    // The paths below are joined by plain concatenation, so root has to end in a slash: /tmp/demo
    // and /tmp/demo/ both give /tmp/demo/.
    const QString root = folder.endsWith('/') ? folder : folder + '/';
    // Kept relative to root because it serves twice: behind root as the place to write a file, and
    // alone, through media(), as the path stored in the messages. A change here keeps the two in
    // step.
    const QString thread = QStringLiteral("your_facebook_activity/messages/inbox/mira_42/");
    Json::Value profile;
    profile["profile_v2"]["name"]["full_name"] = "Jo Owner";
    bool ok = writeDownloadFile(root + "personal_information/profile_information/profile_information.json",
                                facebookJson(profile));
    // Creates the parent folder first, since QImage::save does not make missing folders, then
    // draws a lighter ellipse over the middle 60 percent. For 640x480 that is a 384x288 ellipse
    // starting at (128, 96).
    auto picture = [&](const QString& rel, QSize size, const QColor& colour) {
        QDir().mkpath(QFileInfo(root + rel).path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.setBrush(colour.lighter(150));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(size.width() * 0.2, size.height() * 0.2, size.width() * 0.6, size.height() * 0.6));
        // The painter has to finish with the image before it is saved.
        p.end();
        ok = ok && image.save(root + rel);
    };
    picture(thread + "photos/wide.png", {640, 480}, QColor(70, 130, 180));
    picture(thread + "photos/tall.png", {300, 600}, QColor(200, 120, 60));
    picture(thread + "gifs/wave.png", {200, 150}, QColor(120, 180, 90));
    picture(thread + "stickers/smile.png", {120, 120}, QColor(240, 200, 40));
    ok = ok && writeDownloadFile(root + thread + "audio/voice.m4a", QByteArray(512, 'a'));
    // A photo whose file holds no picture: it is in the download, so a file bubble with its name.
    ok = ok && writeDownloadFile(root + thread + "photos/IMG_20240101_183000.jpg", QByteArray(64, 'x'));
    // A video that holds only sound: a sound bubble, not "Tap to Download".
    QDir().mkpath(root + thread + "videos");
    ok = ok && writeSoundOnlyMp4(root + thread + "videos/voice_clip_2024.mp4", 2);
    ok = ok && writeDownloadFile(root + thread + "files/quarterly_report_2024.pdf", QByteArray(256, 'p'));
    ok = ok && writeDownloadFile(root + thread + "files/card.vcf", "BEGIN:VCARD\nFN:Sam Lee\nEND:VCARD\n");

    Json::Value file;
    file["title"] = "Mira Costa";
    file["is_still_participant"] = true;
    file["thread_path"] = "inbox/mira_42";
    // append returns a reference to the new element, so the name is set in place inside the array.
    file["participants"].append(Json::Value(Json::objectValue))["name"] = "Mira Costa";
    file["participants"].append(Json::Value(Json::objectValue))["name"] = "Jo Owner";
    qint64 t = 1700000000000;
    Json::Value messages(Json::arrayValue);
    // Moves the clock on before using it, so the first message gets 1700000060000 and times rise
    // in the order of the calls. The returned reference points into messages and lets the caller
    // attach media or reactions; each one is used before the next add.
    auto add = [&](const char* sender, const char* text) -> Json::Value& {
        t += 60000;
        messages.append(fbMessage(sender, t, text));
        return messages[messages.size() - 1];
    };
    auto media = [&](const QString& rel) { return fbMedia(thread + rel); };
    add("Mira Costa", "Hi! Are you coming on Saturday? 😀");
    add("Jo Owner", "Yes, see you at the station at ten.");
    Json::Value& liked = add("Mira Costa", "Great — مرحبا and こんにちは from everyone");
    for (const char* r : {"❤", "😂"}) {
        Json::Value reaction(Json::objectValue);
        reaction["reaction"] = r;
        reaction["actor"] = "Jo Owner";
        liked["reactions"].append(reaction);
    }
    // Reactions on media without text: drawn under the picture or bubble as under a text.
    const auto react = [](Json::Value& message, const char* r, const char* actor) {
        // The reactions key need not exist yet: JsonCpp creates it as null on first access, and
        // append turns null into an array.
        Json::Value reaction(Json::objectValue);
        reaction["reaction"] = r;
        reaction["actor"] = actor;
        message["reactions"].append(reaction);
    };
    Json::Value& wide = add("Jo Owner", nullptr);
    wide["photos"].append(media("photos/wide.png"));
    react(wide, "😍", "Mira Costa");
    add("Mira Costa", nullptr)["photos"].append(media("photos/tall.png"));
    // No step above writes this clip, which makes it the video whose file is missing.
    Json::Value& missing = add("Mira Costa", nullptr);
    missing["videos"].append(media("videos/missing_clip_2024.mp4"));
    react(missing, "😮", "Jo Owner");
    Json::Value& sound = add("Mira Costa", nullptr);
    sound["videos"].append(media("videos/voice_clip_2024.mp4"));
    react(sound, "👍", "Jo Owner");
    add("Jo Owner", nullptr)["photos"].append(media("photos/IMG_20240101_183000.jpg"));
    add("Jo Owner", nullptr)["audio_files"].append(media("audio/voice.m4a"));
    // The PDF and the contact card are listed under audio_files like the voice message, so the key
    // alone does not tell a sound from another file.
    add("Mira Costa", nullptr)["audio_files"].append(media("files/quarterly_report_2024.pdf"));
    add("Jo Owner", nullptr)["audio_files"].append(media("files/card.vcf"));
    Json::Value& gif = add("Mira Costa", nullptr);
    gif["gifs"].append(media("gifs/wave.png"));
    react(gif, "😂", "Jo Owner");
    Json::Value& sticker = add("Jo Owner", nullptr);
    // A single object, where photos, videos and GIFs are arrays.
    sticker["sticker"] = media("stickers/smile.png");
    // The same emoji from both people, to show how equal reactions on one message are drawn.
    react(sticker, "❤", "Mira Costa");
    react(sticker, "❤", "Jo Owner");
    Json::Value& shared = add("Mira Costa", "Look at this");
    shared["share"]["link"] = "https://example.com/timetable";
    Json::Value& last = add("Jo Owner", "A longer message that wraps over several lines so that the bubble grows in "
                                        "height and keeps its corners round at every size.");
    Json::Value reaction(Json::objectValue);
    reaction["reaction"] = "👍";
    reaction["actor"] = "Mira Costa";
    last["reactions"].append(reaction);
    // The download lists messages newest first.
    for (Json::ArrayIndex i = messages.size(); i-- > 0;)
        file["messages"].append(messages[i]);
    return ok && writeDownloadFile(root + thread + "message_1.json", facebookJson(file));
}
