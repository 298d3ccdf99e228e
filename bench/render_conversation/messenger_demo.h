#pragma once
#include <QString>

// Writes a plain Facebook download into folder with one conversation holding every kind
// of Messenger row: texts in several scripts, pictures wide and tall, a video whose file
// is missing, a video that holds only sound, a photo file that is not a picture, a voice
// message, a file, a contact card, a GIF, a sticker, a shared link and reactions (on texts
// and on media). False when it cannot be written.
bool writeMessengerDemoDownload(const QString& folder);
