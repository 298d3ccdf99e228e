#pragma once
// Facebook downloads for tests and the benchmark generator: JSON written the way the
// download writes it (indented, every byte of a non-ASCII character as its own \u00XX
// escape), and the folders of the plain archive and of both export layouts.
#include <QByteArray>
#include <QString>

#include <json/value.h>

namespace velmor::kit {

// JSON text as the plain archive writes it: each UTF-8 byte above 0x7F of a string as
// its own "\u00XX" escape.
QByteArray facebookJson(const Json::Value& value);
// JSON text as the encrypted export writes it (raw UTF-8).
QByteArray plainJson(const Json::Value& value);
// Writes bytes to path, making its folders.
bool writeDownloadFile(const QString& path, const QByteArray& bytes);

// A first-form message object.
Json::Value fbMessage(const char* sender, qint64 timestampMs, const char* content = nullptr);
// {"uri": uri} with a creation time, as photos and videos carry it.
Json::Value fbMedia(const QString& uri);

// One part of a plain archive under root: the owner's profile and the conversation
// "your_facebook_activity/messages/inbox/<thread>/" with `count` text messages between the
// owner ("Jo Owner") and other, and a photo file of its own.
void writePlainDownloadPart(const QString& root, const QString& thread, const char* other, int count);
// One part of a plain archive under root (the owner's profile as above) whose conversation
// "<thread>" with other holds a text, then one message of each media kind without text, every
// one reacted to: a photo ("photos/photo.png"), a sticker ("stickers/sticker.png"), a GIF
// ("gifs/wave.png"), a video that is in the download but holds only sound
// ("videos/voice_clip.mp4", a sound-only MP4) and a video the download lacks
// ("videos/lost_clip.mp4"), in that order. The owner sends the photo and the GIF; each reacted
// message carries one "\u2764" of the other side. False when a file could not be written.
bool writeReactedMediaDownloadPart(const QString& root, const QString& thread, const char* other);
// The encrypted export's inbox layout under messagesFolder: "inbox/<thread>/message_1.json".
void writeEncryptedInbox(const QString& messagesFolder, const QString& thread, const char* other, int count);
// Every file below folder as a ZIP entry named by its path below it.
bool zipFolder(const QString& folder, const QString& zipPath);
// A VMSB archive of a Messenger source, as the window saves an imported download: one
// plain download part (writePlainDownloadPart with thread, other and count) copied into
// dataFolder's Facebook folder with the part's photo as the conversation's newest message
// (sent by other), converted there into "fbm.db" and saved in the Messenger form. The
// application's roles must be installed (the conversion reports progress).
bool writeMessengerArchive(const QString& archivePath, const QString& dataFolder, const QString& thread,
                           const char* other, int count);

} // namespace velmor::kit
