// Conversations holding every attachment kind, app balloon and rich link preview of the
// iPhone SMS bubble, each with real small files of its own (see kinds_phone.h).
#include "kit/kinds_phone.h"

#include "kit/keyed_archive_builder.h"
#include "kit/media_fixtures.h"
#include "kit/typedstream_builder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

#include <cmath>

namespace velmor::kit {

namespace {

// A scene of our own at any size: a gradient sky, a disc and a band, in given colours.
QImage scene(int w, int h, QColor top, QColor bottom, QColor disc)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // Both radii come from the height, so the disc stays round at any aspect ratio: at 480 x 360
    // its centre is (336, 108) and its radius 54, clear of the band that starts at y 270.
    p.drawEllipse(QPointF(w * 0.7, h * 0.3), h * 0.15, h * 0.15);
    p.setBrush(bottom.darker(160));
    p.drawRect(QRectF(0, h * 0.75, w, h * 0.25));
    // Painting has to end before the image is handed out, as the painter works directly on its
    // pixels.
    p.end();
    return image;
}

// Creates the missing folders above the path, then writes; a short write counts as failure, not
// only a file that cannot be opened.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool saveImage(const QString& path, const QImage& image, const char* format)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The 85 is the JPEG quality; for PNG it only influences the compression, and the pixels stay
    // exact.
    return image.save(path, format, 85);
}

// One second of a falling tone as 8 kHz 16-bit mono WAV.
QByteArray toneWav()
{
    const int rate = 8000, samples = rate;
    // Left uninitialised because the loop below fills each of the 8000 two-byte samples.
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // The phase is (660 - 200t)t turns, so the pitch heard is its derivative, 660 - 400t: it
        // falls from 660 Hz to 260 Hz, not to 460. The volume fades from 0.4 to nothing, which
        // keeps the sample within about 13107 and so inside 16 bits.
        const double v = std::sin(2 * M_PI * (660 - 200 * t) * t) * 0.4 * (1 - t);
        qToLittleEndian<qint16>(qint16(v * 32767), data.data() + 2 * i);
    }
    QByteArray wav;
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    // The RIFF size counts what follows its own field: 36 header bytes plus the samples. With
    // 16000 bytes of samples that is 16036, and the whole file is 44 + 16000 = 16044 bytes, the
    // size the audio attachments below state. The format fields say PCM, one channel, 8000 samples
    // and 16000 bytes a second, 2 bytes a sample.
    wav += "RIFF"; u32(36 + data.size()); wav += "WAVEfmt "; u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2);
    u16(16); wav += "data"; u32(data.size()); wav += data;
    return wav;
}

QByteArray jpegBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A vCard 3.0 with its picture folded as phones fold it.
QByteArray vcard(const QString& family, const QString& given, const QString& org, const QImage& photo)
{
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Velmor demo//EN\r\n";
    // Family name and given name are the first two of five parts. With both empty the line is
    // "N:;;;;", and the card is named by its organisation alone.
    card += "N:" + family.toUtf8() + ";" + given.toUtf8() + ";;;\r\n";
    if (!org.isEmpty())
        card += "ORG:" + org.toUtf8() + ";\r\n";
    if (!photo.isNull()) {
        const QByteArray b64 = jpegBytes(photo).toBase64();
        QByteArray line = "PHOTO;ENCODING=b;TYPE=JPEG:" + b64;
        // Folds the whole property, its name included, into pieces of 74 bytes. Each continuation
        // line starts with one space that a reader drops again, so no line is longer than 75: a
        // property of 200 bytes becomes pieces of 74, 74 and 52.
        for (qsizetype i = 0; i < line.size(); i += 74)
            card += (i ? " " : "") + line.mid(i, 74) + "\r\n";
    }
    card += "TEL;type=CELL:+1 555 0100 777\r\nEND:VCARD\r\n";
    return card;
}

QImage portrait(QColor back, QColor face)
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(back);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(QRectF(30, 16, 36, 36));
    // The lower ellipse reaches y 116 in a picture 96 high, so the edge cuts it and it looks like
    // shoulders. Both ellipses are centred on x 48.
    p.drawEllipse(QRectF(14, 56, 68, 60));
    return image;
}

// A one-page PDF written by Qt.
bool writePdf(const QString& path, const QString& title)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter pdf(path);
    pdf.setTitle(title);
    QPainter p(&pdf);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
    // At the writer's default 1200 dots an inch the 24 point font is 400 units high, so it fits
    // the 600 unit strip at the top of the page.
    p.drawText(QRectF(0, 0, pdf.width(), 600), Qt::AlignCenter, title);
    return p.end();
}

} // namespace

qint64 addPicturesWithCaption(SmsDb& db, const QString& home, qint64 handle, qint64 chat, qint64 time,
                              const QString& caption, const QStringList& pictureNames, const CaptionedPictures& how)
{
    // One placeholder character per picture, then the caption: two pictures and "Hi" make four
    // characters. The number of placeholders has to equal the number of attachments added below.
    const QString body = QString(pictureNames.size(), QChar(0xFFFC)) + caption;
    // The same body goes either into the text column or into the attributed body, never into both.
    // The row comes first because the attachments need its id.
    const qint64 m = db.addMessage({.text = how.inTextColumn ? body : QString(), .handle = handle, .chat = chat,
                                    .time = time, .service = QStringLiteral("SMS"), .subject = how.subject,
                                    .attributedBody = how.inTextColumn ? QByteArray() : archivedAttributedString(body)});
    int n = 0;
    for (const QString& name : pictureNames) {
        // Takes 40 more off two colour components for each further picture, so that the pictures
        // can be told apart. The sixth takes off 200 and brings one component to 0, so six names
        // is the most that keeps the colours in range.
        const int shade = 40 * n++;
        saveImage(home + QStringLiteral("/Library/SMS/Attachments/pt/") + name,
                  scene(480, 360, QColor(90, 170, 230 - shade), QColor(240, 220, 170), QColor(255, 200 - shade, 80)),
                  "PNG");
        // The row names the file with "~" where the file itself was saved under home; both must
        // end in the same path. The size is a fixed figure, not the file's own.
        db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/pt/") + name,
                          .mimeType = QStringLiteral("image/png"), .transferName = name, .totalBytes = 20000,
                          .message = m});
    }
    return m;
}

// Adds the messages in time order, moving the caller's t along, so that a following call can carry
// on from the last message. Files are written before the row that describes them wherever the row
// takes its size from the file.
void addAttachmentKindConversations(SmsDb& db, const QString& home, qint64& t)
{
    // Advances t first and answers the new time, so even the first message is later than the t
    // passed in.
    auto at = [&](qint64 step) { return t += step; };
    // Every attachment kind, each with a real small file of its own.
    const QString attachments = QStringLiteral("~/Library/SMS/Attachments/kk/");
    // The same folder twice: attachments is the form stored in the database, files the place on
    // disk. A name has to be joined to both for the row to lead to its file.
    const QString files = home + QStringLiteral("/Library/SMS/Attachments/kk/");
    const qint64 kai = db.addHandle(QStringLiteral("kai@example.com"));
    const qint64 c4 = db.addChat({.identifier = QStringLiteral("kai@example.com"), .handles = {kai}});
    const QString object = QString(QChar(0xFFFC));
    // Adds a message holding only the placeholder character, a minute after the last one, and its
    // attachment row. It writes no file: the caller does that before, or leaves it out for an
    // attachment that is missing.
    auto attach = [&](bool fromMe, const QString& name, const QString& mime, qint64 bytes, bool audio = false,
                      const QByteArray& body = {}) {
        const qint64 m = db.addMessage({.text = object, .handle = kai, .chat = c4, .time = at(60), .fromMe = fromMe,
                                        .attributedBody = body, .audio = audio});
        db.addAttachment({.filename = attachments + name, .mimeType = mime, .transferName = name, .totalBytes = bytes,
                          .message = m});
        return m;
    };
    db.addMessage({.text = QStringLiteral("Sending you everything from the trip"), .handle = kai, .chat = c4, .time = at(86400)});
    saveImage(files + QStringLiteral("IMG_0101.JPG"), scene(640, 480, QColor(255, 170, 110), QColor(255, 230, 190), QColor(255, 250, 220)), "JPEG");
    // The size is read from the disk, so the picture has to be saved before this call.
    attach(false, QStringLiteral("IMG_0101.JPG"), QStringLiteral("image/jpeg"), QFileInfo(files + QStringLiteral("IMG_0101.JPG")).size());
    // Without a HEIC encoder, or when writing fails, neither file nor row is made. The time does
    // not advance either, so the later messages then stand 60 seconds earlier.
    if (canWriteHeic() && writeHeic(files + QStringLiteral("IMG_0102.HEIC"), scene(300, 400, QColor(90, 120, 200), QColor(200, 220, 255), QColor(250, 250, 255))))
        attach(true, QStringLiteral("IMG_0102.HEIC"), QStringLiteral("image/heic"), QFileInfo(files + QStringLiteral("IMG_0102.HEIC")).size());
    std::vector<QImage> frames;
    // Only the green of the upper sky changes, from 60 in the first frame to 150 in the tenth,
    // which gives the video visible motion.
    for (int i = 0; i < 10; ++i)
        frames.push_back(scene(320, 240, QColor(40, 60 + 10 * i, 120), QColor(120, 200, 160), QColor(255, 220, 60)));
    // As with the HEIC picture, a video that cannot be written leaves no row behind.
    if (writeVideo(files + QStringLiteral("IMG_0103.MOV"), frames))
        attach(false, QStringLiteral("IMG_0103.MOV"), QStringLiteral("video/quicktime"), QFileInfo(files + QStringLiteral("IMG_0103.MOV")).size());
    writeFile(files + QStringLiteral("Audio Message.caf"), toneWav());
    // The transcription is an attribute on the placeholder character in the attributed body. The
    // second audio message below has no such body, so both cases are present. The 16044 is the
    // exact length of what toneWav() answers.
    attach(false, QStringLiteral("Audio Message.caf"), QStringLiteral("audio/x-caf"), 16044, true,
           archivedAttributedString(object, {{QStringLiteral("IMAudioTranscription"),
                                               QStringLiteral("Landed safely 🎉 see you at the hotel")}}));
    writeFile(files + QStringLiteral("Audio Message 2.caf"), toneWav());
    attach(true, QStringLiteral("Audio Message 2.caf"), QStringLiteral("audio/x-caf"), 16044, true);
    writeFile(files + QStringLiteral("Jane Doe.vcf"), vcard(QStringLiteral("Doe"), QStringLiteral("Jane"), {}, portrait(QColor(250, 210, 120), QColor(150, 90, 40))));
    attach(false, QStringLiteral("Jane Doe.vcf"), QStringLiteral("text/vcard"), 2400);
    // The name parts stay empty and there is no photo, so a reader has to fall back on the
    // organisation. The file name is written without the accent that the organisation has.
    writeFile(files + QStringLiteral("Harbour Cafe.vcf"), vcard({}, {}, QStringLiteral("Harbour Café"), {}));
    attach(true, QStringLiteral("Harbour Cafe.vcf"), QStringLiteral("text/vcard"), 300);
    writeFile(files + QStringLiteral("omar.vcf"), vcard(QStringLiteral("الحسن"), QStringLiteral("عمر"), {}, portrait(QColor(160, 200, 240), QColor(40, 70, 110))));
    attach(false, QStringLiteral("omar.vcf"), QStringLiteral("text/vcard"), 2600);
    writePdf(files + QStringLiteral("Quarterly_Report_2023.pdf"), QStringLiteral("Quarterly Report 2023"));
    attach(false, QStringLiteral("Quarterly_Report_2023.pdf"), QStringLiteral("application/pdf"), QFileInfo(files + QStringLiteral("Quarterly_Report_2023.pdf")).size());
    writePdf(files + QStringLiteral("京都の旅程表.pdf"), QStringLiteral("Kyoto"));
    // States 3145733 bytes, 3 MiB and 5 bytes, whatever the size of the small file just written.
    attach(true, QStringLiteral("京都の旅程表.pdf"), QStringLiteral("application/pdf"), 3 * 1048576 + 5);
    writeFile(files + QStringLiteral("Current Location.loc.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Current Location;;;\r\nitem1.URL;type=pref:http://maps.example/?ll=35.0,135.7\r\nEND:VCARD\r\n");
    // Only the type and the ".loc" in the name set this apart from the contact cards, as the file
    // is a vCard too.
    attach(false, QStringLiteral("Current Location.loc.vcf"), QStringLiteral("text/x-vlocation"), 180);
    // Not fetched from the phone: the files are not there.
    attach(false, QStringLiteral("Presentation_final_v7.key"), QStringLiteral("application/x-iwork-keynote-sffkey"), 48 * 1048576);
    // 2 GiB is 2147483648, one more than a signed 32-bit number can hold, so the size has to
    // travel as 64 bits all the way; the LL keeps the product itself from overflowing.
    attach(true, QStringLiteral("IMG_0199.MOV"), QStringLiteral("video/quicktime"), 1073741824LL * 2);

    // App balloons and rich link previews, their pictures attachments of the message.
    const qint64 lea = db.addHandle(QStringLiteral("+15550105005"));
    const qint64 c5 = db.addChat({.identifier = QStringLiteral("+15550105005"), .handles = {lea}});
    const QString url = QStringLiteral("com.apple.messages.URLBalloonProvider");
    // Adds the message, then its pictures as attachments in the order of the list. That order is
    // what the indexes inside the payload refer to, so it must not change here.
    auto balloon = [&](bool fromMe, const QString& bundle, const QByteArray& payload, const QString& text,
                       const QList<std::pair<QString, QImage>>& pictures) {
        const qint64 m = db.addMessage({.text = text, .handle = lea, .chat = c5, .time = at(90), .fromMe = fromMe,
                                        .balloonBundleId = bundle, .payloadData = payload});
        for (const auto& [name, image] : pictures) {
            saveImage(files + name, image, "PNG");
            db.addAttachment({.filename = attachments + name, .mimeType = QStringLiteral("image/png"),
                              .transferName = name, .totalBytes = 1000, .message = m});
        }
    };
    // Stands in the payload for a picture kept outside it: index is the picture's position among
    // the message's attachments, from 0. It is stored as a plain number, not as a UID into the
    // archive.
    auto pictureRef = [](KeyedArchiveBuilder& b, qint64 index) {
        return b.addObject(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                           {{QStringLiteral("MIMEType"), b.addString(QStringLiteral("image/png"))},
                            {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), index}});
    };
    // Adds the address and, unless it is empty, the title to the given fields. The UIDs in fields
    // must come from the same builder b, since an index means nothing in another archive.
    auto link = [&](KeyedArchiveBuilder& b, const QString& address, const QString& title, QVariantMap fields) {
        fields.insert(QStringLiteral("URL"), b.addURL(address));
        if (!title.isEmpty())
            fields.insert(QStringLiteral("title"), b.addString(title));
        return b.addObject(QStringLiteral("LPLinkMetadata"), fields);
    };
    // The literal is split before "demo" because a hex escape takes every hex digit that follows,
    // and d and e are such digits. The explicit length 8 covers the four bytes and the four
    // letters.
    db.addMessage({.handle = lea, .chat = c5, .time = at(86400), .balloonBundleId = QStringLiteral("com.apple.DigitalTouchBalloonProvider"),
                   .payloadData = QByteArray("\x08\x01\x12\x04" "demo", 8)});
    db.addMessage({.handle = lea, .chat = c5, .time = at(60), .fromMe = true,
                   .balloonBundleId = QStringLiteral("com.apple.Handwriting.HandwritingProvider"), .payloadData = "x"});
    {
        // Each balloon has a builder of its own, so its UIDs start again and its archive holds
        // nothing of the others.
        KeyedArchiveBuilder b;
        const QVariant info = b.addDictionary({{b.addString(QStringLiteral("caption")), b.addString(QStringLiteral("Your move!"))},
                                               {b.addString(QStringLiteral("subcaption")), b.addString(QStringLiteral("Chess · Game 3"))},
                                               {b.addString(QStringLiteral("tertiary-subcaption")), b.addString(QStringLiteral("2 min"))}});
        // The inner dictionary was added above, because the outer one stores its UID. The app's
        // picture is not named in this payload; it is only an attachment of the message.
        b.setRoot(b.addDictionary({{b.addString(QStringLiteral("an")), b.addString(QStringLiteral("Chess"))},
                                   {b.addString(QStringLiteral("userInfo")), info}}));
        balloon(false, QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:com.example.chess"),
                b.binary(), object, {{QStringLiteral("chess.png"), scene(240, 160, QColor(120, 80, 40), QColor(230, 200, 150), QColor(30, 30, 30))}});
    }
    {
        // Differs from the first app balloon in being sent, in having no third caption line and in
        // carrying text outside ASCII.
        KeyedArchiveBuilder b;
        const QVariant info = b.addDictionary({{b.addString(QStringLiteral("caption")), b.addString(QStringLiteral("Split the bill"))},
                                               {b.addString(QStringLiteral("subcaption")), b.addString(QStringLiteral("¥4,800 · 夕食"))}});
        b.setRoot(b.addDictionary({{b.addString(QStringLiteral("an")), b.addString(QStringLiteral("Pay"))},
                                   {b.addString(QStringLiteral("userInfo")), info}}));
        balloon(true, QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:com.example.pay"),
                b.binary(), object, {{QStringLiteral("pay.png"), scene(240, 120, QColor(60, 160, 110), QColor(200, 240, 220), QColor(255, 255, 255))}});
    }
    // A plain link without picture, with a picture, with an icon.
    {
        KeyedArchiveBuilder b;
        // No image or icon field is set, and the balloon gets an empty picture list to match.
        b.setRoot(link(b, QStringLiteral("https://www.example.com/articles/2023/kyoto"), QStringLiteral("Ten days in Kyoto — a travel diary"), {}));
        balloon(false, url, b.binary(), QStringLiteral("https://www.example.com/articles/2023/kyoto"), {});
    }
    {
        KeyedArchiveBuilder b;
        // Index 0 is the one picture in the list passed to balloon below.
        b.setRoot(link(b, QStringLiteral("https://news.example.org/world/1234"), QStringLiteral("Lantern festival lights up the river"),
                       {{QStringLiteral("image"), pictureRef(b, 0)}}));
        balloon(true, url, b.binary(), QStringLiteral("https://news.example.org/world/1234"),
                {{QStringLiteral("festival.png"), scene(600, 315, QColor(20, 20, 60), QColor(200, 90, 40), QColor(255, 200, 80))}});
    }
    {
        KeyedArchiveBuilder b;
        // The same reference as before, but under "icon" in place of "image"; the title is Arabic,
        // written right to left.
        b.setRoot(link(b, QStringLiteral("https://blog.example.net/post"), QStringLiteral("مدونة السفر"),
                       {{QStringLiteral("icon"), pictureRef(b, 0)}}));
        balloon(false, url, b.binary(), QStringLiteral("https://blog.example.net/post"),
                {{QStringLiteral("favicon.png"), portrait(QColor(230, 80, 60), QColor(255, 255, 255))}});
    }
    // Specialised previews: app, song, album, playlist, book, audiobook, radio, map, shared
    // document, photos, stocks.
    struct Special {
        const char* cls;
        // Pairs of field name and value; the names go into the archive as they stand here.
        QList<std::pair<QString, QString>> texts;
        // Where this is nullptr the picture is left empty and not looked at; the same holds for
        // iconField and icon.
        const char* pictureField; // the main picture's field (nullptr: none)
        bool pictureList;         // given as a list (screenshots)
        QImage picture;
        const char* iconField;    // the icon's field (nullptr: none)
        QImage icon;
        // Selects the field of the link that holds the specialised object, and with it, except for
        // the map, where the main picture is named.
        bool second;              // a "specialization2" (photos, maps, stocks)
        bool fromMe;
    };
    const QImage square = scene(300, 300, QColor(200, 60, 120), QColor(250, 180, 200), QColor(255, 255, 255));
    const QImage wide = scene(640, 400, QColor(120, 190, 230), QColor(220, 240, 220), QColor(255, 255, 240));
    const QImage appIcon = portrait(QColor(40, 60, 140), QColor(255, 220, 90));
    const Special specials[] = {
        {"LPiTunesMediaSoftwareMetadata", {{"name", "Star Atlas"}, {"genre", "Education"}}, "screenshots", true, wide,
         "icon", appIcon, false, false},
        {"LPiTunesMediaSongMetadata", {{"name", "Blue River"}, {"artist", "The Lanterns"}}, nullptr, false, {}, "artwork",
         square, false, true},
        {"LPiTunesMediaAlbumMetadata", {{"name", "Night Trains"}, {"artist", "Mika 🎧"}}, "artwork", false, square,
         nullptr, {}, false, false},
        {"LPiTunesMediaPlaylistMetadata", {{"name", "Road Trip"}, {"curator", "Kai"}}, "artwork", false, square, nullptr,
         {}, false, true},
        {"LPiTunesMediaBookMetadata", {{"name", "雪国"}, {"author", "川端康成"}}, "artwork", false,
         scene(200, 300, QColor(240, 240, 240), QColor(180, 200, 220), QColor(200, 40, 40)), nullptr, {}, false, false},
        {"LPiTunesMediaAudioBookMetadata", {{"name", "The Long Walk"}, {"author", "A. Writer"}}, "artwork", false, square,
         nullptr, {}, false, true},
        {"LPiTunesMediaRadioMetadata", {{"name", "Jazz Radio 24/7"}}, "artwork", false, square, nullptr, {}, false, false},
        {"LPiCloudSharingMetadata", {{"title", "Trip budget"}, {"application", "Numbers"}}, nullptr, false, {}, "icon",
         portrait(QColor(60, 170, 90), QColor(255, 255, 255)), false, true},
        {"LPMapMetadata", {{"name", "Fushimi Inari"}, {"address", "68 Fukakusa Yabunouchicho, Kyoto"}}, "image", false,
         wide, nullptr, {}, true, false},
        {"LPApplePhotosMomentMetadata", {{"title", "Kyoto"}}, "image", false, wide, nullptr, {}, true, true},
        {"LPStocksMetadata", {}, nullptr, false, {}, nullptr, {}, true, false},
    };
    // Counts the previews from 1 and goes into picture names and addresses, so that no two
    // previews share a file.
    int n = 0;
    for (const Special& sp : specials) {
        KeyedArchiveBuilder b;
        QVariantMap fields;
        QList<std::pair<QString, QImage>> pictures;
        ++n;
        for (const auto& [key, value] : sp.texts)
            fields.insert(key, b.addString(value));
        // Fields of the link itself, kept apart from those of the specialised object in it.
        QVariantMap linkFields;
        if (sp.pictureField) {
            // The size before the append is the index the picture is about to take. The app
            // preview refers to its screenshot as 0 and its icon as 1; the song, which has no main
            // picture, refers to its icon as 0.
            const QVariant ref = pictureRef(b, pictures.size());
            // A photo collection names its picture on the link itself.
            QVariantMap& target = sp.second && QLatin1String(sp.cls) != QLatin1String("LPMapMetadata") ? linkFields : fields;
            // Screenshots are stored as an array even when there is just one.
            target.insert(QString::fromLatin1(sp.pictureField), sp.pictureList ? b.addArray({ref}) : ref);
            pictures.append({QStringLiteral("special%1.png").arg(n), sp.picture});
        }
        if (sp.iconField) {
            fields.insert(QString::fromLatin1(sp.iconField), pictureRef(b, pictures.size()));
            pictures.append({QStringLiteral("special%1-icon.png").arg(n), sp.icon});
        }
        // Made only now, when the UIDs of its texts and pictures are all in fields.
        const QVariant special = b.addObject(QString::fromLatin1(sp.cls), fields);
        // The stocks entry has no texts and no pictures, so its address is all that tells what it
        // shows.
        const QString address = sp.second && QLatin1String(sp.cls) == QLatin1String("LPStocksMetadata")
                                    ? QStringLiteral("https://stocks.example.com/quote/AAPL")
                                    : QStringLiteral("https://share.example.com/item/%1").arg(n);
        linkFields.insert(sp.second ? QStringLiteral("specialization2") : QStringLiteral("specialization"), special);
        // The title is passed empty, so the link has none and the names stand only in the
        // specialised object. The link is wrapped in one more object here, while the three plain
        // links above are the root themselves, so a reader meets both forms.
        b.setRoot(b.addObject(QStringLiteral("RichLink"), {{QStringLiteral("richLinkMetadata"), link(b, address, {}, linkFields)}}));
        balloon(sp.fromMe, url, b.binary(), address, pictures);
    }
}

} // namespace velmor::kit
