#pragma once
// Two conversations for the attachment kinds of the iPhone SMS bubble, added to a phone
// message database with real small files written under home (as "~/Library/SMS/..."):
//
//  - "kai@example.com": a JPEG and a HEIC photo (the HEIC only where libheif can encode),
//    a short QuickTime video, two audio messages (one with a transcription), three contact
//    cards (a name with a picture, an organisation, an Arabic name with a picture), two
//    PDF files (one with a Japanese name), a location, and two attachments whose files are
//    missing (not fetched from the phone);
//  - "+15550105005": a Digital Touch and a handwriting message, two iMessage app balloons
//    with pictures, plain links without picture, with picture and with icon, and one link
//    preview of every specialised kind (app, song, album, playlist, book, audiobook, radio,
//    shared document, map, photos, stocks).
//
// t is the running message time (seconds since 1970), advanced by each message.
#include "kit/sms_db.h"

namespace velmor::kit {

void addAttachmentKindConversations(SmsDb& db, const QString& home, qint64& t);

// How addPicturesWithCaption writes the row's text: where the phone put it, and a subject.
struct CaptionedPictures {
    QString subject;
    bool inTextColumn = false;           // the text column holds the text, the attributed body none
};

// A received SMS with pictures and a caption, as newer phones keep it: the text column
// empty, the attributed body holding one object replacement character per picture and
// then the caption (empty: the pictures alone), and each picture (a small PNG written
// under home as "~/Library/SMS/Attachments/pt/NAME") an attachment of the row. Answers the
// row.
qint64 addPicturesWithCaption(SmsDb& db, const QString& home, qint64 handle, qint64 chat, qint64 time,
                              const QString& caption, const QStringList& pictureNames,
                              const CaptionedPictures& how = {});

} // namespace velmor::kit
