// The iPhone SMS bubble's attachment kinds (audio, contact card, file, video, location,
// attachment not fetched), app balloons and rich link previews: their sizes with the
// fake text measurer (6 points a character, 15 a line), what they draw and where.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/sms_cell_rows.h"
#include "model/common_controller.h"
#include "ui/cells/attachment_texts.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>
#include <set>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Writes go to the shared commonController, so a value set here outlives the test that set it. A
// test that changes a variable has to put it back, or rely on SetUp and TearDown, which set their
// five keys again for each test.
void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

// Measures like the fake and remembers what was drawn where.
class DrawRecordingMeasurer : public FakeTextMeasurer {
public:
    // Nothing is painted for a text, so pixel checks in these tests see shapes, fills and pictures
    // but never glyphs. Text is checked through the recorded rectangles instead.
    void draw(QPainter&, const QString& text, const TextStyle& style, const QRectF& rect) const override
    {
        drawn.append({text, rect, style.color});
    }
    // One draw call, with the colour taken from its style. The list keeps the order of the calls,
    // so drawn[0] is the first text of a paint once the list has been cleared.
    struct Drawn {
        QString text;
        QRectF rect;
        QColor color;
    };
    // The rectangle a text was drawn into (null when it was not drawn).
    QRectF rectOf(const QString& text) const
    {
        // The first match wins. A text drawn in two paints would report the older place, which is
        // why tests clear the list just before the paint they look at.
        for (const Drawn& d : drawn)
            if (d.text == text)
                return d.rect;
        return {};
    }
    // Mutable because draw() is const in the measurer interface. It grows over all paints of a
    // test until the test clears it.
    mutable QList<Drawn> drawn;
};

// Gives each test a fresh temporary folder, fake services, conversation and view, and starts it in
// theme "2" at iOS version 17, the newer look, with sender, date and hiding switched off. Tests of
// the older look set a version such as 15 before they build the cell.
class SmsKindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installed pointer refers to a member of this fixture, so it is only good while the
        // fixture lives. It has to be in place before the first cell is measured, or the sizes
        // would not follow the 6 x 15 rule.
        installTextMeasurer(&measurer);
        set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        set("CONST_CURRENTIOSVERSION", 17);
        set("NSNumber_SHOWINFO_SENDER", 0);
        set("NSNumber_SHOWINFO_DATE", 0);
        set("CONST_HideMMSPanel", QStringLiteral("0"));
        // Runs after the theme variable is set, and again wherever a test changes the theme. A
        // change of the version variable is not followed by this call in these tests.
        view.updateiOSSMSTheme();
        // picture() appends this suffix to the path it saves to, so it must be set before the
        // first picture is made. Clearing it later stands for an attachment of which no preview
        // can be had.
        services.previewSuffix = QStringLiteral(".preview.png");
    }
    void TearDown() override
    {
        // Taken out here because the measurer is destroyed with the fixture right after TearDown;
        // a pointer left installed would dangle in the next test.
        installTextMeasurer(nullptr);
        set("NSNumber_SHOWINFO_SENDER", 2);
        set("NSNumber_SHOWINFO_DATE", 2);
        set("CONST_CURRENTIOSVERSION", 0);
        set("CONST_HideMMSPanel", QStringLiteral("0"));
        set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
    }

    // Returns a cell that is already measured, which also fills in the record's additional info
    // (file name, second line, icon). Tests that compare bubble or ring colours exactly pass the
    // printer target.
    std::shared_ptr<SSMessageCellSMS> cell(const TMessageRecordPtr& m, quint64 target = MessagePaintTargetScreen)
    {
        return kit::measuredSmsCell(view, table, m, target, true);
    }

    // The top given here and the one given to bubbleOf() must agree, both 40 by default. Otherwise
    // the rectangle would not lie over the bubble in the painted image.
    QImage paint(SSMessageCellSMS& c, double top = 40) { return kit::paintedSmsRow(c, top); }
    // Uses the cell's own height, so the cell must have been measured first. The width of 600
    // matches the table the cells are built in.
    QRectF bubbleOf(SSMessageCellSMS& c, const TMessageRecordPtr& m, double top = 40)
    {
        return c.bubbleRect(*m, QRectF(0, top, 600, c.getHeight()));
    }

    // An attachment whose file is a picture of w x h (its own preview), under key.
    void picture(const QString& key, int w, int h, const QColor& colour = QColor(200, 40, 40))
    {
        // The path ends in .jpg but no file is written there; only the preview beside it exists.
        // Code under test that opened the attachment itself would find nothing.
        const QString path = dir.filePath(key + QStringLiteral(".jpg"));
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        // Qt picks the format from the last suffix, here PNG, which is lossless, so tests may
        // compare the colour exactly. A failed ASSERT leaves only this helper and not the calling
        // test.
        ASSERT_TRUE(image.save(path + services.previewSuffix));
        services.attachmentFiles.insert(key, QVariantMap{{"path", path}, {"mimetype", "image/jpeg"}});
    }
    // An attachment whose file holds bytes, under key (no preview is made of it).
    QString file(const QString& key, const QString& name, const QByteArray& bytes)
    {
        // The file is named by name and looked up by key. Two keys given the same name within one
        // test would share, and overwrite, one file.
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes are flushed when f is closed by its destructor at the end of this function, so
        // the file is complete before a cell reads it.
        f.write(bytes);
        services.attachmentFiles.insert(key, QVariantMap{{"path", path}, {"mimetype", "application/octet-stream"}});
        return path;
    }

    QTemporaryDir dir;
    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    // Built from services, so services must stay declared above it: members are constructed in the
    // order of declaration.
    kit::ConversationBuilder conv{services};
    DrawRecordingMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
};

// ---------------------------------------------------------------- small rules

TEST(AttachmentTexts, SizeTexts)
{
    // Sizes are cut down to whole units and not rounded: 1048575 / 1024 is just under 1024 and
    // shows as 1023 KB. GB is the largest unit, so 5000 GB stays as it is. The LL suffix is needed
    // because 3 x 1073741824 does not fit a 32-bit int.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},          {1023, "1023 Bytes"},         {1024, "1 KB"},
        {1048575, "1023 KB"},    {1048576, "1 MB"},            {1073741823, "1023 MB"},
        {3LL * 1073741824, "3 GB"}, {5000LL * 1073741824, "5000 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachmentSizeText(c.bytes), c.text) << c.bytes;
}

TEST(AttachmentTexts, NameShortening)
{
    // A name of minLength characters or more becomes its first 10 characters, the joiner and the
    // extension without its dot. "Quarterly_202.pdf" has 17 characters and is cut at a limit of
    // 17, "Quarterly_20.pdf" has 16 and is kept. Characters count, not UTF-8 bytes: the Japanese
    // name has 11 before ".docx", 16 in all, and keeps 10 of them.
    const struct {
        const char* name;
        // The shortest length that is still shortened, so the limit itself belongs to the long
        // names.
        qsizetype minLength;
        // The older look uses three dots for files but two for attachments not fetched. Without an
        // extension the name simply ends in the joiner, as in "a_name_wit..".
        const char* joiner;
        const char* shown;
    } cases[] = {
        // Files of the older look: 17 characters or more.
        {"Quarterly_2023.pdf", 17, "...", "Quarterly_...pdf"},
        {"Quarterly_202.pdf", 17, "...", "Quarterly_...pdf"},
        {"Quarterly_20.pdf", 17, "...", "Quarterly_20.pdf"},
        // Attachments not fetched, older look: 16 or more.
        {"Quarterly_20.pdf", 16, "..", "Quarterly_..pdf"},
        {"IMG_00001.HEIC", 16, "..", "IMG_00001.HEIC"},
        {"a_name_without_extension", 16, "..", "a_name_wit.."},
        {"\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x81\xA7\xE3\x81\x99\xE3\x81\xAD\xE3\x81\x88"
         "\xE3\x81\xAA\xE3\x81\xA9.docx",
         16, "..", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x81\xA7\xE3\x81\x99\xE3\x81\xAD"
                   "\xE3\x81\x88\xE3\x81\xAA..docx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenedFileName(QString::fromUtf8(c.name), c.minLength, QString::fromLatin1(c.joiner)),
                  QString::fromUtf8(c.shown))
            << c.name;
}

TEST(AttachmentTexts, PictureFittingKeepsEveryPictureAnArea)
{
    // The shape is kept and a picture is never enlarged. 640 x 480 is halved to 320 x 240; 300 x
    // 900 is scaled by 390 / 900 to 130 x 390. A side that would come out below 1 is raised to 1,
    // so a very thin picture still has an area, while a picture with a zero or negative side gives
    // 0 x 0.
    const struct {
        QSizeF picture, box, fitted;
    } cases[] = {
        {{640, 480}, {320, 390}, {320, 240}},
        {{300, 900}, {320, 390}, {130, 390}},   // no width clamp, then the height clamp
        {{200, 100}, {320, 390}, {200, 100}},   // small enough: as it is
        {{600, 600}, {60, 60}, {60, 60}},
        {{1, 10000}, {320, 390}, {1, 390}},     // would be 0 wide
        {{100000, 3}, {320, 390}, {320, 1}},    // would be 0 high
        {{5000, 1}, {60, 60}, {60, 1}},
        {{3, 100000}, {60, 60}, {1, 60}},
        {{0, 50}, {320, 390}, {0, 0}},          // no area: nothing to fit
        {{50, -1}, {320, 390}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitPictureIntoBox(c.picture, c.box), c.fitted) << c.picture.width() << "x" << c.picture.height();
}

TEST(AttachmentTexts, SiteOfALink)
{
    const struct {
        QVariantMap balloon;
        // Whether the "host" entry may be used when there is no link to cut the site from.
        bool withHost;
        const char* site;
    } cases[] = {
        {{{"url", "https://www.example.com/page/2"}}, true, "www.example.com"},
        {{{"url", "https://example.com"}}, true, "example.com"},
        {{{"url", "example.com/a/b"}}, true, "example.com"},            // no scheme: only cut at "/"
        {{{"url", "example.com"}}, true, "example.com"},
        {{{"originalURL", "https://a.example/x"}, {"url", "https://b.example/y"}}, true, "a.example"},
        {{{"host", "news.example.org"}}, true, "news.example.org"},
        {{{"host", "news.example.org"}}, false, ""},                    // the stock quote ignores "host"
        {{}, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkSiteText(c.balloon, c.withHost), c.site) << c.site;
}

// ---------------------------------------------------------------- sizes of the kinds

TEST_F(SmsKindsTest, AudioSizesInBothLooks)
{
    const QString longText(40, QLatin1Char('w')); // 240 points: two lines within 180
    // Version 16 is where the newer look starts: the bubble grows from 100 x 32 to 108 x 40. With
    // a transcription the height is the text height plus 44, and the width follows the text
    // between the minimum of 108 and 180 + 16.
    const struct {
        int version;
        QString transcription;
        QSizeF size;
    } cases[] = {
        {15, {}, {100, 32}},
        {15, "see you soon", {100, 32}},   // the older look has no transcription
        {16, {}, {108, 40}},
        {17, "hello", {108, 59}},          // max(100, 30 + 8) + 8, 15 + 36 + 8
        {17, longText, {196, 74}},         // 180 + 8 + 8, 30 + 44
    };
    for (const auto& c : cases) {
        set("CONST_CURRENTIOSVERSION", c.version);
        QVariantMap info;
        // A message without transcription gets no entry at all, not an empty one.
        if (!c.transcription.isEmpty())
            info.insert("audiotranscription", c.transcription);
        const auto m = conv.add({.type = MessageTypeAudio, .attachment = "a", .info = info});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size) << c.version << " " << c.transcription.size();
        EXPECT_EQ(bubble->rowKind(), "sms-audio");
    }
}

TEST_F(SmsKindsTest, FixedSizeKinds)
{
    // One version on each side of the change of look, to show that these sizes do not depend on
    // it.
    for (int version : {12, 17}) {
        set("CONST_CURRENTIOSVERSION", version);
        EXPECT_EQ(cell(conv.add({.type = MessageTypeLocation}))->MainBubbleSize(), QSizeF(163, 127)) << version;
        // A link text has no bubble of its own here, even though the record carries a text.
        EXPECT_EQ(cell(conv.add({.text = "https://example.com", .type = MessageTypeLinkText}))->MainBubbleSize(),
                  QSizeF(0, 0));
    }
    set("CONST_CURRENTIOSVERSION", 15);
    // Needs the older look. The size is fixed and does not depend on the name given in the text.
    EXPECT_EQ(cell(conv.add({.text = "x.jpg", .type = MessageTypeNeedDownload}))->MainBubbleSize(), QSizeF(160, 90));
}

TEST_F(SmsKindsTest, NeedDownloadOfTheNewerLookFromItsAttachmentRow)
{
    // Must be a reference: the rows have to land in the store that the cells read, not in a copy.
    // The newer look comes from SetUp, which leaves the version at 17.
    auto& rows = conv.smsStore().AttachmentDictionary();
    // "Report.pdf" is 60 points wide and 15 high, both below the minimum, so the bubble is 180 +
    // 67 wide and 36 + 24 high. The second line adds 15 + 4, which gives 79.
    rows.insert("pdf", QVariantMap{{"orifilename", "Report.pdf"}, {"totalbytes", 2048}});
    // Has no original name, so the name shown is the last part of the path.
    rows.insert("path-only", QVariantMap{{"attachmentpath", "~/Library/SMS/Attachments/0a/Menu.pdf"}, {"totalbytes", 1048576}});
    // An extension without a known kind drops the whole second line, its size text included, so
    // the height stays at 60.
    rows.insert("unknown", QVariantMap{{"orifilename", "notes.zzq9"}, {"totalbytes", 10}});
    rows.insert("no-size", QVariantMap{{"orifilename", "Report.pdf"}});
    // 74 characters are 444 points. At 180 a line that makes three lines, 45 high, which is above
    // the minimum of 36 and so counts in full.
    rows.insert("long", QVariantMap{{"orifilename", QString(70, QLatin1Char('n')) + ".pdf"}, {"totalbytes", 1}});
    // Without a name the bubble falls back to the fixed 160 x 90 even in the newer look, just as
    // for a key that has no row at all.
    rows.insert("nameless", QVariantMap{{"totalbytes", 10}});
    const struct {
        const char* key;
        // nullptr means that the name is not checked for this case.
        const char* name;     // "MESSAGE_FILE_FILENAME"
        const char* sizeText; // the end of the second line; nullptr: no second line
        QSizeF size;
    } cases[] = {
        // (max(name width, 180) + 67, max(name height, 36) + 24 (+ line height + 4)).
        {"pdf", "Report.pdf", " \u00B7 2 KB", {247, 79}},
        {"path-only", "Menu.pdf", " \u00B7 1 MB", {247, 79}},
        {"unknown", "notes.zzq9", nullptr, {247, 60}},     // the MIME table cannot describe it
        {"long", nullptr, " \u00B7 1 Bytes", {247, 45 + 24 + 15 + 4}}, // the name wraps into three lines
        {"nameless", nullptr, nullptr, {160, 90}},
        {"missing", nullptr, nullptr, {160, 90}},
    };
    for (const auto& c : cases) {
        const auto m = conv.add({.type = MessageTypeNeedDownload, .attachment = c.key});
        // Measuring is what writes the file name and the second line into the record, so both are
        // read only after this call.
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size) << c.key;
        if (c.name) {
            EXPECT_EQ(m->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString(), c.name) << c.key;
        }
        const QString line2 = m->GetAdditionalInfo("MESSAGE_FILE_LINE2").toString();
        if (c.sizeText) {
            EXPECT_TRUE(line2.endsWith(QString::fromUtf8(c.sizeText))) << c.key << " " << line2.toStdString();
            // strlen counts bytes, and the middle dot takes two in UTF-8. " · 2 KB" is 7
            // characters but 8 bytes, so at least two characters of the kind must stand before it.
            EXPECT_GT(line2.size(), qsizetype(strlen(c.sizeText))) << c.key; // the kind comes first
            // 30 characters at 6 points are the 180 points a line may take. A longer kind would
            // wrap and make the expected heights above wrong.
            EXPECT_LE(line2.size(), 30) << "one line of the fake measurer";
        } else {
            EXPECT_TRUE(line2.isEmpty()) << c.key;
        }
    }
    // Without a size the kind stands alone.
    const auto m = conv.add({.type = MessageTypeNeedDownload, .attachment = "no-size"});
    // Called for its effect on the record only; the cell itself is not needed.
    cell(m);
    EXPECT_FALSE(m->GetAdditionalInfo("MESSAGE_FILE_LINE2").toString().contains(QChar(0x00B7)));
}

TEST_F(SmsKindsTest, FileInBothLooksAndMissingFile)
{
    // "f" has both a row in the store and a file, while "g" has only a file. The older look can
    // thus take the name of "g" from its path, and the newer look finds name and size of "f" in
    // the row.
    conv.smsStore().AttachmentDictionary().insert("f", QVariantMap{{"orifilename", "Quarterly_2023.pdf"}, {"totalbytes", 5000}});
    file("f", "Quarterly_2023.pdf", "%PDF-1.4");
    file("g", "Quarterly_20.pdf", "%PDF-1.4");
    set("CONST_CURRENTIOSVERSION", 15);
    const auto older = conv.add({.type = MessageTypeFile, .attachment = "f"});
    EXPECT_EQ(cell(older)->MainBubbleSize(), QSizeF(180, 100));
    // 18 characters, above the limit of 17 for files, so the name is cut. The 16 characters of "g"
    // below stay whole.
    EXPECT_EQ(older->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString(), "Quarterly_...pdf");
    const auto shortName = conv.add({.type = MessageTypeFile, .attachment = "g"});
    cell(shortName);
    EXPECT_EQ(shortName->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString(), "Quarterly_20.pdf");

    // The newer look measures as an attachment not fetched, from the attachment row.
    set("CONST_CURRENTIOSVERSION", 16);
    // A new record for the same attachment, so that the shortened name stored by the older look
    // cannot be mistaken for a result of the newer one.
    const auto newer = conv.add({.type = MessageTypeFile, .attachment = "f"});
    const auto bubble = cell(newer);
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(180 + 67, 36 + 24 + 15 + 4));
    // The newer look keeps the full name; its 108 points fit into the 180 without widening the
    // bubble.
    EXPECT_EQ(newer->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString(), "Quarterly_2023.pdf");
    EXPECT_EQ(bubble->rowKind(), "sms-file");

    // A file that cannot be had: "Tap to Download" with its name, no tail.
    services.attachmentFiles.remove("f");
    set("CONST_CURRENTIOSVERSION", 15);
    // The store still has the row for "f"; only the file is gone. That alone is enough to turn the
    // message into one that is still to be fetched.
    const auto gone = conv.add({.type = MessageTypeFile, .attachment = "f"});
    const auto fallback = cell(gone);
    EXPECT_EQ(fallback->shownMessageType(*gone), quint64(MessageTypeNeedDownload));
    EXPECT_EQ(fallback->rowKind(), "sms-need-download");
    EXPECT_EQ(fallback->MainBubbleSize(), QSizeF(160, 90));
    EXPECT_FALSE(fallback->withTail());
}

TEST_F(SmsKindsTest, VideoIsAPictureBubbleOfItsStillFrame)
{
    picture("v", 1280, 720);
    const auto m = conv.add({.sent = true, .type = MessageTypeVideo, .attachment = "v"});
    const auto bubble = cell(m);
    // 1280 x 720 fitted into 320 x 390 is a quarter of its size, 320 x 180, and the bubble adds no
    // margin around it.
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(320, 180));
    EXPECT_FALSE(bubble->attachmentImage().isNull());
    EXPECT_EQ(bubble->rowKind(), "sms-video");
    const QImage row = paint(*bubble);
    EXPECT_EQ(row.pixelColor(bubbleOf(*bubble, m).center().toPoint()), QColor(200, 40, 40));

    // The attachment stays registered; only its preview can no longer be found. A new record is
    // used below, so the picture loaded above plays no part.
    services.previewSuffix.clear(); // no still frame can be made
    set("CONST_CURRENTIOSVERSION", 15);
    const auto none = conv.add({.type = MessageTypeVideo, .attachment = "v"});
    const auto fallback = cell(none);
    EXPECT_EQ(fallback->shownMessageType(*none), quint64(MessageTypeNeedDownload));
    // There is no row for "v" in the store, so the name comes from the path that picture()
    // registered.
    EXPECT_EQ(fallback->shownFileName(), "v.jpg");
    // "Tap to Download" over the file's name; the record keeps its kind and its text.
    measurer.drawn.clear();
    paint(*fallback);
    const QRectF b = bubbleOf(*fallback, none);
    // The bubble is 160 x 90, so 45 is its middle: the name's box starts 8 below the middle and
    // spans the whole width.
    EXPECT_EQ(measurer.rectOf("v.jpg"), QRectF(b.x(), b.y() + 45 + 8, 160, 30));
    // The fallback belongs to the cell. If the record's type were changed instead, a later look
    // with the preview at hand could not show the video again.
    EXPECT_EQ(none->MessageType(), quint64(MessageTypeVideo));
    EXPECT_EQ(none->MSG(), "");
}

TEST_F(SmsKindsTest, HiddenAttachmentRowsKeepFoundAttachments)
{
    set("CONST_HideMMSPanel", QStringLiteral("1"));
    // The card and the document are the only attachments registered in this test, and both stay
    // visible. "x" and "missing" are keys that nothing stands behind.
    file("card", "a.vcf", "BEGIN:VCARD\nN:Doe;Jane\nEND:VCARD\n");
    file("doc", "a.pdf", "%PDF");
    const struct {
        quint64 type;
        const char* attachment;
        QVariantMap info;
        bool hidden;
    } cases[] = {
        {MessageTypeAudio, "x", {}, true},
        {MessageTypeNeedDownload, "", {}, true},
        {MessageTypeFile, "missing", {}, true}, // falls back to need-download, then hides
        {MessageTypeOther, "", {{"balloon", QVariantMap{{"type", "d"}}}}, true},
        {MessageTypeOther, "", {{"balloon", QVariantMap{{"type", "h"}}}}, true},
        {MessageTypeOther, "", {{"balloon", QVariantMap{{"type", "l"}, {"type2", "onlyurl2"}}}}, true},
        {MessageTypeContact, "card", {}, false},
        {MessageTypeFile, "doc", {}, false},
        {MessageTypeLocation, "", {}, false},
    };
    // The hidden flag is read from a measured cell, after a missing file has already been turned
    // into need-download.
    for (const auto& c : cases) {
        const auto m = conv.add({.type = c.type, .attachment = c.attachment, .info = c.info});
        EXPECT_EQ(cell(m)->hide(), c.hidden) << c.type << " " << c.attachment;
    }
}

// ---------------------------------------------------------------- painting the kinds

TEST_F(SmsKindsTest, AudioWaveIsFixedForAMessage)
{
    const auto a = conv.add({.type = MessageTypeAudio});
    const auto b = conv.add({.type = MessageTypeAudio});
    const auto bars = SSMessageCellSMS::audioWave(*a);
    EXPECT_EQ(SSMessageCellSMS::audioWave(*a), bars);
    // The same key is the same message on a later run, read into another record.
    TMessageRecord again;
    // Only the key is carried over to the bare record. A wave drawn from a random number or from
    // the record's address would differ here.
    again.setKey(a->Key());
    EXPECT_EQ(SSMessageCellSMS::audioWave(again), bars);
    // Each of the seven bars has a height from 0 to 7, both ends allowed.
    for (int h : bars) {
        EXPECT_GE(h, 0);
        EXPECT_LE(h, 7);
    }
    // The set drops equal waves. Of eight messages at least five must differ, which leaves room
    // for a few that happen to match.
    std::set<std::array<int, 7>> patterns;
    for (int i = 0; i < 8; ++i)
        patterns.insert(SSMessageCellSMS::audioWave(*conv.add({.type = MessageTypeAudio})));
    EXPECT_GT(patterns.size(), 4u) << "messages should not all share one wave";
    (void)b;
}

TEST_F(SmsKindsTest, AudioColoursAndTranscriptionPlace)
{
    // The play triangle is filled in the ring colour; its middle sits 11 right of and 11.5
    // below the ring's corner.
    const struct {
        const char* theme;
        bool sent;
        // Goes to the record's type detail. With 2 a received message gets the same grey ring in
        // theme "2" as an ordinary one in theme "1".
        quint64 deleted;
        QColor ring;
    } cases[] = {
        {"2", false, 0, {66, 178, 250}},
        {"2", true, 0, {255, 255, 255}},
        {"2", false, 2, {85, 85, 85}},
        {"1", false, 0, {85, 85, 85}},
        {"1", true, 0, {255, 255, 255}},
    };
    set("CONST_CURRENTIOSVERSION", 17);
    for (const auto& c : cases) {
        set("CONST_CURRENTTHEME_IOSSMS", QString::fromLatin1(c.theme));
        view.updateiOSSMSTheme();
        const auto m = conv.add({.sent = c.sent, .type = MessageTypeAudio});
        // Set before the cell is built, so that it already counts when the cell is prepared.
        m->setDBTypeDetail(c.deleted);
        const auto bubble = cell(m, MessagePaintTargetPrinter); // no shading on paper
        const QImage row = paint(*bubble);
        const QRectF b = bubbleOf(*bubble, m);
        // The ring starts 8 points in for a sent bubble and 13 for a received one.
        const double cx = b.x() + (c.sent ? 5 : 10) + 3;
        // For the 40-point bubble this is round(8.5) - 1 = 8, as std::round takes halves away from
        // zero. Plain integer division would give 7 and sample one row too high.
        const double cy = b.y() + std::round((b.height() - 23) / 2) - 1;
        EXPECT_EQ(row.pixelColor(int(cx + 11), int(cy + 11)), c.ring) << c.theme << c.sent << c.deleted;
    }
    set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
    // The loop ends in theme "1". The blue ring expected below belongs to theme "2", so the theme
    // must be put back and the view told of it first.
    view.updateiOSSMSTheme();

    // With a transcription the ring sits 8 below the top and the text 8 above the bottom.
    const auto m = conv.add({.type = MessageTypeAudio, .info = {{"audiotranscription", "hello"}}});
    const auto bubble = cell(m, MessagePaintTargetPrinter);
    measurer.drawn.clear();
    const QImage row = paint(*bubble);
    const QRectF b = bubbleOf(*bubble, m);
    // "hello" is 5 x 6 = 30 wide. The bubble is 59 high, so the text starts 59 - 23 = 36 below the
    // top, the same 36 that the height is built from.
    EXPECT_EQ(measurer.rectOf("hello"), QRectF(b.x() + 10, b.bottom() - 15 - 8, 30, 15));
    EXPECT_EQ(row.pixelColor(int(b.x() + 13 + 11), int(b.y() + 8 + 11)), QColor(66, 178, 250));
}

// Encodes a one-colour square in memory. PNG is lossless, so the colour can be found again exactly
// after the picture has gone through a card as base64.
QByteArray pngBytes(const QColor& colour, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes into bytes, which is declared before it and so outlives it. It must be
    // open for writing before the image can be saved into it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(SmsKindsTest, ContactCardNamesAndPicture)
{
    const QByteArray photo = pngBytes(QColor(30, 160, 60), 64);
    const struct {
        const char* name;
        // A byte array and not a C string, because the "not a card" case contains zero bytes; its
        // length of 10 is given for the same reason.
        QByteArray vcard;
        // Given name, one space, family name. The space stays when one of them is missing, hence
        // "Jane " and " Doe". Without either name the organisation is used, and a file that yields
        // no card leaves the text as it was.
        const char* msg;
        bool hasPhoto;
    } cases[] = {
        {"full name", "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane;;;\nEND:VCARD\n", "Jane Doe", false},
        {"given only", "BEGIN:VCARD\nN:;Jane;;;\nEND:VCARD\n", "Jane ", false},
        {"family only", "BEGIN:VCARD\nN:Doe;;;;\nEND:VCARD\n", " Doe", false},
        {"organisation", "BEGIN:VCARD\nN:;;;;\nORG:Acme Tools\nEND:VCARD\n", "Acme Tools", false},
        {"picture", "BEGIN:VCARD\nN:;Kenji\nPHOTO;ENCODING=b;TYPE=PNG:" + photo.toBase64() + "\nEND:VCARD\n",
         "Kenji ", true},
        {"empty file", "", "as read", false},
        {"not a card", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), "as read", false},
    };
    // Keys are numbered in the order of the cases, so the one with a picture is "c5". The painting
    // check below relies on that; a case put in before it would change the key.
    int n = 0;
    for (const auto& c : cases) {
        const QString key = QStringLiteral("c%1").arg(++n);
        file(key, key + ".vcf", c.vcard);
        const auto m = conv.add({.text = "as read", .type = MessageTypeContact, .attachment = key});
        const auto bubble = cell(m);
        // The size is the same whether or not the file could be read as a card.
        EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(190, 60)) << c.name;
        EXPECT_EQ(m->MSG(), QString::fromUtf8(c.msg)) << c.name;
        EXPECT_EQ(!m->GetAdditionalInfo("VCARD_PhotoStream").toByteArray().isEmpty(), c.hasPhoto) << c.name;
        EXPECT_EQ(bubble->rowKind(), "sms-contact");
    }

    // The picture is a 40-point circle 80 points before the bubble's right edge; the name
    // starts 12 points in, centred on the height.
    const auto m = conv.add({.type = MessageTypeContact, .attachment = "c5"});
    const auto bubble = cell(m, MessagePaintTargetPrinter);
    measurer.drawn.clear();
    const QImage row = paint(*bubble);
    const QRectF b = bubbleOf(*bubble, m);
    // The middle of the circle: 20 in from its left edge at right - 80, and half of the 60-point
    // height.
    const QPointF disc(b.right() - 80 + 20, b.y() + 30);
    EXPECT_EQ(row.pixelColor(disc.toPoint()), QColor(30, 160, 60));
    // One point inside the corner of the circle's square. The bubble grey there shows that the
    // picture is clipped to the circle.
    EXPECT_EQ(row.pixelColor(int(b.right() - 80 + 1), int(b.y() + 10 + 1)), QColor(233, 233, 234)); // outside the circle
    // (60 - 15) / 2 is 22.5 and rounds to 23. The box is always 150 wide, not the 36 points of the
    // text, and the trailing space is part of the text looked up.
    EXPECT_EQ(measurer.rectOf("Kenji "), QRectF(b.x() + 12, b.y() + std::round((60 - 15) / 2.0), 150, 15));

    // A card that cannot be had falls back to need-download.
    const auto gone = conv.add({.type = MessageTypeContact, .attachment = "nowhere"});
    EXPECT_EQ(cell(gone)->shownMessageType(*gone), quint64(MessageTypeNeedDownload));
}

TEST_F(SmsKindsTest, FileAndNeedDownloadTextsInBothLooks)
{
    conv.smsStore().AttachmentDictionary().insert("p", QVariantMap{{"orifilename", "Report.pdf"}, {"totalbytes", 2048}});
    // Newer look: document picture 39 wide after g + 4, texts at x + g + 45, the pair centred.
    set("CONST_CURRENTIOSVERSION", 17);
    for (bool sent : {false, true}) {
        const auto m = conv.add({.sent = sent, .type = MessageTypeNeedDownload, .attachment = "p"});
        const auto bubble = cell(m, MessagePaintTargetPrinter);
        measurer.drawn.clear();
        const QImage row = paint(*bubble);
        const QRectF b = bubbleOf(*bubble, m);
        // The inset on the left, 4 points more for a received bubble; picture and texts both move
        // with it.
        const double g = sent ? 8 : 12;
        // 34 is two lines of 15 and a gap of 4, so the name starts at 22.5 in the 79-point bubble.
        // "Report.pdf" is 10 x 6 = 60 wide.
        EXPECT_EQ(measurer.rectOf("Report.pdf"), QRectF(b.x() + g + 45, b.y() + (79 - 34) / 2.0, 60, 15)) << sent;
        const QString line2 = m->GetAdditionalInfo("MESSAGE_FILE_LINE2").toString();
        // Placed from a height of 30, not 34: 24.5 + 19 = 43.5. The second line thus starts 21
        // below the first and not 19.
        EXPECT_EQ(measurer.rectOf(line2), QRectF(b.x() + g + 45, b.y() + (79 - 30) / 2.0 + 19, 6.0 * line2.size(), 15));
        // The document picture: white paper inside a grey outline.
        EXPECT_EQ(row.pixelColor(int(b.x() + g + 4 + 14), int(b.y() + (79 - 39) / 2.0 + 12)), QColor(Qt::white));
    }
    // Older look: "Tap to Download" over the name, shortened where it is drawn (the
    // record keeps its text).
    set("CONST_CURRENTIOSVERSION", 15);
    // No attachment key, so the name has to come from the message text.
    const auto m = conv.add({.text = "Quarterly_20.pdf", .type = MessageTypeNeedDownload});
    const auto bubble = cell(m);
    measurer.drawn.clear();
    paint(*bubble);
    const QRectF b = bubbleOf(*bubble, m);
    // Both boxes are 30 high and their tops are 28 apart, 20 above and 8 below the middle, so they
    // overlap by 2.
    EXPECT_EQ(measurer.rectOf("Tap to Download"), QRectF(b.x(), b.y() + 45 - 20, 160, 30));
    EXPECT_EQ(measurer.rectOf("Quarterly_..pdf"), QRectF(b.x(), b.y() + 45 + 8, 160, 30));
    EXPECT_EQ(m->MSG(), "Quarterly_20.pdf");
}

// ---------------------------------------------------------------- app balloons

TEST_F(SmsKindsTest, DigitalTouchAndHandwritingAreBlankBubbles)
{
    const struct {
        // An invalid variant stands for a message without any balloon entry. It gives the same
        // empty bubble as a balloon of an unknown type.
        QVariant balloon;
        QSizeF size;
        QColor fill;
    } cases[] = {
        {QVariantMap{{"type", "d"}, {"payloaddata", QByteArray("\x01\x02")}}, {136, 169}, {0, 0, 0}},
        {QVariantMap{{"type", "h"}}, {136, 169}, {233, 233, 234}},
        {QVariantMap{{"type", "x"}}, {0, 0}, {255, 255, 255}},
        {QVariant(), {0, 0}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        QVariantMap info;
        if (c.balloon.isValid())
            info.insert("balloon", c.balloon);
        const auto m = conv.add({.type = MessageTypeOther, .info = info});
        const auto bubble = cell(m, MessagePaintTargetPrinter);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size);
        measurer.drawn.clear();
        const QImage row = paint(*bubble);
        const QRectF b = bubbleOf(*bubble, m);
        if (!c.size.isEmpty()) {
            // The middle of the 136 x 169 bubble.
            EXPECT_EQ(row.pixelColor(int(b.x() + 68), int(b.y() + 84)), c.fill);
        } else {
            // A received bubble would stand at the left, so the first 200 columns are enough to
            // show that nothing was painted. ASSERT stops at the first wrong pixel instead of
            // reporting thousands.
            for (int y = 0; y < row.height(); ++y)
                for (int x = 0; x < 200; ++x)
                    ASSERT_EQ(row.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
        }
        EXPECT_TRUE(measurer.drawn.isEmpty());
    }
}

TEST_F(SmsKindsTest, AppExtensionBalloonPictureAndCaptions)
{
    picture("shot", 200, 100, QColor(20, 90, 200));
    const QVariantMap balloon{{"type", "m"}, {"caption", "Your move"}, {"subcaption", "Chess"}, {"an", "Games"}};
    for (bool sent : {false, true}) {
        const auto m = conv.add({.sent = sent, .type = MessageTypeOther, .attachment = "shot", .info = {{"balloon", balloon}}});
        const auto bubble = cell(m, MessagePaintTargetPrinter);
        // The picture's 200 x 100 plus 8 in width, and below it two caption lines of 15 and 10
        // points of margin.
        EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(208, 140));
        EXPECT_EQ(bubble->bubbleConfigKey(), "nobubble");
        measurer.drawn.clear();
        const QImage row = paint(*bubble);
        const QRectF b = bubbleOf(*bubble, m);
        // Received balloons draw their content 4 points further right than sent ones.
        const double x0 = b.x() + (sent ? 0 : 4);
        // The captions start 4 below the picture's height of 100, and the second follows directly,
        // 15 lower.
        EXPECT_EQ(measurer.rectOf("Your move"), QRectF(x0 + 46, b.y() + 104, 54, 15)) << sent;
        EXPECT_EQ(measurer.rectOf("Chess").topLeft(), QPointF(x0 + 46, b.y() + 119)) << sent;
        // The picture covers the whole bubble, the text area too.
        EXPECT_EQ(row.pixelColor(int(x0 + 104), int(b.y() + 130)), QColor(20, 90, 200));
    }
    // Without a preview: a 280 x 40 picture area, nothing drawn in it; the tertiary caption
    // at the right edge whatever the direction.
    file("doc", "game.dat", "x");
    const QVariantMap plain{{"type", "m"}, {"caption", "Your move"}, {"tertiary-subcaption", "2 min"}};
    const auto m = conv.add({.type = MessageTypeOther, .attachment = "doc", .info = {{"balloon", plain}}});
    const auto bubble = cell(m);
    // The second line is there for the tertiary caption alone; there is no subcaption in this
    // balloon.
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(288, 40 + 15 + 15 + 10));
    EXPECT_TRUE(bubble->attachmentImage().isNull());
    measurer.drawn.clear();
    paint(*bubble);
    const QRectF b = bubbleOf(*bubble, m);
    // The box ends 10 before the right edge and 6 above the bottom, and is measured from the
    // right, so the received shift of 4 does not enter.
    EXPECT_EQ(measurer.rectOf("2 min"), QRectF(b.right() - 30 - 10, b.bottom() - 15 - 6, 30, 15));
}

// ---------------------------------------------------------------- rich link previews

struct LinkCase {
    const char* name;
    QVariantMap balloon;
    // The pixel size of the preview file to make. A default QSize is -1 x -1, counts as empty and
    // means no file and no key.
    QSize picture;   // main picture (none when empty)
    QSize icon;      // icon picture (none when empty)
    // Cards are the picture fitted into 320 x 390 plus 6 in width and a strip of at least 52
    // below: 8 + 15 + 6 + 15 + 8. A 640 x 480 picture gives 320 x 240, so 326 x 292. Without a
    // picture the full 390 is kept free.
    QSizeF size;
};

TEST_F(SmsKindsTest, LinkPreviewSizes)
{
    const QString line15(15, QLatin1Char('a'));
    const LinkCase cases[] = {
        {"app with screenshot",
         {{"type2", "LPiTunesMediaSoftwareMetadata"}, {"name", "Sky Guide"}, {"genre", "Education"}},
         {640, 480}, {}, {326, 240 + 52}},
        {"app without pictures", {{"type2", "LPiTunesMediaSoftwareMetadata"}, {"name", "Sky Guide"}}, {}, {},
         {326, 390 + 52}},
        {"plain link with a tall picture", {{"type2", "onlyurl3"}, {"title", "Example"}, {"url", "https://example.com/a"}},
         {300, 900}, {}, {136, 390 + 52}},
        {"plain link with a needle of a picture", {{"type2", "onlyurl3"}, {"title", "Example"}}, {1, 4000}, {},
         {7, 390 + 105 + 16}}, // one character a line beside a one-point picture
        {"card whose name wraps", {{"type2", "LPiTunesMediaPlaylistMetadata"}, {"name", QString(60, QLatin1Char('p'))}, {"curator", "DJ"}},
         {320, 320}, {}, {326, 320 + 30 + 6 + 15 + 16}},
        {"radio station: one line", {{"type2", "LPiTunesMediaRadioMetadata"}, {"name", "Jazz FM"}, {"author", "x"}},
         {320, 200}, {}, {326, 200 + 52}},
        {"map", {{"type2", "LPMapMetadata"}, {"name", "Harbour"}, {"title", "Pier 3"}}, {600, 400}, {},
         {326, 213 + 52}},
        {"book", {{"type2", "LPiTunesMediaBookMetadata"}, {"name", "A Novel"}, {"author", "A. Writer"}}, {200, 300}, {},
         {206, 300 + 52}},
        {"album is shown as a card", {{"type2", "LPiTunesMediaAlbumMetadata"}, {"name", "Blue"}, {"artist", "Band"}},
         {500, 500}, {}, {326, 320 + 52}},
        {"song with icon only", {{"type2", "LPiTunesMediaSongMetadata"}, {"name", "Tune"}, {"artist", "Band"}}, {},
         {60, 60}, {220, 72}},
        {"song with artwork as main picture", {{"type2", "LPiTunesMediaSongMetadata"}, {"name", "Tune"}}, {600, 600}, {},
         {220, 72}},
        {"song with a large icon", {{"type2", "LPiTunesMediaSongMetadata"}, {"name", "Tune"}}, {}, {300, 300},
         {220, 72}},
        {"song with a needle of artwork", {{"type2", "LPiTunesMediaSongMetadata"}}, {5000, 1}, {}, {220, 13}},
        {"shared document without pictures", {{"type2", "LPiCloudSharingMetadata"}, {"title", "Budget"}}, {}, {},
         {220, 72}},
        {"plain link with icon, nothing loaded", {{"type2", "onlyurl1"}, {"title", "Example"}, {"host", "example.com"}},
         {}, {}, {66 + 24, 30 + 17}},
        {"plain link with icon", {{"type2", "onlyurl1"}, {"title", "Example"}, {"host", "example.com"}}, {}, {32, 32},
         {32 + 66 + 24, 32 + 17}},
        {"plain link without picture, site only", {{"type2", "onlyurl2"}, {"url", "https://www.example.com/page"}}, {},
         {}, {90 + 48, 6 + 15 + 12}},
        {"plain link without picture", {{"type2", "onlyurl2"}, {"title", "Example"}, {"host", "example.com"}}, {}, {},
         {66 + 48, 15 + 6 + 15 + 12}},
        {"stock quote", {{"type2", "LPStocksMetadata"}, {"originalURL", "https://stocks.example/AAPL"}}, {}, {},
         {280 + 84 + 24, 57}},
        {"photo collection", {{"type2", "LPApplePhotosMomentMetadata"}}, {640, 480}, {}, {320, 240}},
        {"photo collection without pictures", {{"type2", "LPApplePhotosMomentMetadata"}}, {}, {}, {320, 390}},
        {"unknown kind", {{"type2", "LPSomethingNew"}, {"title", "x"}}, {}, {}, {280, 40}},
        {"unknown kind with a picture", {{"type2", "LPSomethingNew"}}, {100, 50}, {}, {80, 40}}, // fitted into 280 x 40
    };
    // Makes the attachment keys, and with them the file names, differ from case to case, so no
    // case can pick up the picture of another.
    int n = 0;
    for (const LinkCase& c : cases) {
        ++n;
        // The cases are const, so the common type "l" is added to a copy.
        QVariantMap balloon = c.balloon;
        balloon.insert("type", "l");
        QVariantMap info{{"balloon", balloon}};
        QString main;
        if (!c.picture.isEmpty()) {
            main = QStringLiteral("main%1").arg(n);
            picture(main, c.picture.width(), c.picture.height());
        }
        if (!c.icon.isEmpty()) {
            const QString icon = QStringLiteral("icon%1").arg(n);
            picture(icon, c.icon.width(), c.icon.height(), QColor(250, 200, 0));
            // The icon's key travels in the record's info, while the main picture is the message's
            // own attachment.
            info.insert("BalloonIconAttachmentKey", icon);
        }
        const auto m = conv.add({.type = MessageTypeOther, .attachment = main, .info = info});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size) << c.name;
        // Artwork of a song counts as the main picture, not as an icon, even though the bubble
        // shows it at icon size.
        EXPECT_EQ(!bubble->attachmentImage().isNull(), !c.picture.isEmpty()) << c.name;
        const QImage icon = m->GetAdditionalInfo("BalloonIcon").value<QImage>();
        // The stored icon is 36 x 36 whatever the file was, 32, 60 or 300 points wide, and is
        // missing only when no icon was given.
        EXPECT_EQ(icon.isNull() ? QSize() : icon.size(), c.icon.isEmpty() ? QSize() : QSize(36, 36)) << c.name;
        EXPECT_EQ(bubble->rowKind(), "sms-balloon-l");
    }
}

TEST_F(SmsKindsTest, LinkPreviewTextPlacesAndColours)
{
    set("NSColor_SMSBUBBLETEXTIN_NORMAL", QColor(10, 10, 10));
    set("NSColor_SMSBUBBLETEXTOUT_NORMAL", QColor(Qt::white));
    // Exactly as wide as the fitting box, so the picture is shown unscaled and the card is 326 x
    // 372.
    picture("art", 320, 320, QColor(120, 30, 160));
    picture("appicon", 60, 60, QColor(250, 200, 0));
    for (bool sent : {false, true}) {
        // Added to each left-hand position below; places measured from the right edge do without
        // it.
        const double shift = sent ? 0 : 4;
        // A playlist card: texts 8 points in, 8 below the top of the 52-point strip; the
        // received-bubble colour for sent previews too; the picture above the strip.
        const QVariantMap playlist{{"type", "l"}, {"type2", "LPiTunesMediaPlaylistMetadata"}, {"name", "Road"}, {"curator", "Kai"}};
        auto m = conv.add({.sent = sent, .type = MessageTypeOther, .attachment = "art", .info = {{"balloon", playlist}}});
        auto bubble = cell(m, MessagePaintTargetPrinter);
        measurer.drawn.clear();
        QImage row = paint(*bubble);
        QRectF b = bubbleOf(*bubble, m);
        // The strip is the lowest 52 points, so its top is found from the bottom, whatever the
        // picture's height.
        EXPECT_EQ(measurer.rectOf("Road"), QRectF(b.x() + shift + 8, b.bottom() - 52 + 8, 24, 15)) << sent;
        // 21 is one line of 15 and the gap of 6. The line ends 8 above the bottom, which fills the
        // strip exactly.
        EXPECT_EQ(measurer.rectOf("Kai"), QRectF(b.x() + shift + 8, b.bottom() - 52 + 8 + 21, 18, 15)) << sent;
        // Expected in both passes of the loop; the white set above for outgoing text must not show
        // up on a sent preview.
        EXPECT_EQ(measurer.drawn[0].color, QColor(10, 10, 10));
        EXPECT_EQ(row.pixelColor(int(b.x() + shift + 160), int(b.y() + 160)), QColor(120, 30, 160));
        EXPECT_EQ(row.pixelColor(int(b.x() + shift + 160), int(b.bottom() - 20)), QColor(233, 233, 234));

        // The app card: its icon in the strip, texts 44 in.
        const QVariantMap app{{"type", "l"}, {"type2", "LPiTunesMediaSoftwareMetadata"}, {"name", "Sky"}};
        m = conv.add({.sent = sent, .type = MessageTypeOther, .attachment = "art",
                      .info = {{"balloon", app}, {"BalloonIconAttachmentKey", "appicon"}}});
        bubble = cell(m, MessagePaintTargetPrinter);
        measurer.drawn.clear();
        row = paint(*bubble);
        b = bubbleOf(*bubble, m);
        EXPECT_EQ(measurer.rectOf("Sky").x(), b.x() + shift + 44);
        // The middle of the 36-point icon, which sits 6 in and 8 below the top of the strip. It
        // ends at 42, two points before the text.
        EXPECT_EQ(row.pixelColor(int(b.x() + shift + 6 + 18), int(b.bottom() - 52 + 8 + 18)), QColor(250, 200, 0));

        // A plain link without picture: the site 12 below the top when there is no title,
        // the compass at the right, 4 points further in for a sent bubble.
        const QVariantMap plain{{"type", "l"}, {"type2", "onlyurl2"}, {"url", "https://www.example.com/page"}};
        m = conv.add({.sent = sent, .type = MessageTypeOther, .info = {{"balloon", plain}}});
        bubble = cell(m, MessagePaintTargetPrinter);
        measurer.drawn.clear();
        row = paint(*bubble);
        b = bubbleOf(*bubble, m);
        // The bubble is 6 + 15 + 12 = 33 high, so a site 12 below the top leaves 6 under it.
        EXPECT_EQ(measurer.rectOf("www.example.com"), QRectF(b.x() + shift + 10, b.y() + 12, 90, 15)) << sent;
        // The compass is 24 wide and ends 4 before the right edge, or 8 for a sent bubble.
        const double compassX = b.right() - 4 - 24 - (sent ? 4 : 0);
        EXPECT_EQ(row.pixelColor(int(compassX + 6), int(b.y() + (b.height() - 24) / 2 + 8)), QColor(142, 142, 147))
            << sent;
    }
}

TEST_F(SmsKindsTest, PhotoCollectionHasNoBubbleBackground)
{
    const QVariantMap photos{{"type", "l"}, {"type2", "LPApplePhotosMomentMetadata"}};
    const auto empty = conv.add({.type = MessageTypeOther, .info = {{"balloon", photos}}});
    auto bubble = cell(empty, MessagePaintTargetPrinter);
    EXPECT_EQ(bubble->bubbleConfigKey(), "nobubble");
    const QImage row = paint(*bubble);
    const QRectF b = bubbleOf(*bubble, empty);
    // The bubble is 320 x 390 even without pictures, so its centre lies well inside it. White
    // there is the bare paper, not the grey of a received bubble.
    EXPECT_EQ(row.pixelColor(b.center().toPoint()), QColor(Qt::white));

    picture("trip", 400, 300, QColor(40, 140, 90));
    const auto full = conv.add({.type = MessageTypeOther, .attachment = "trip", .info = {{"balloon", photos}}});
    bubble = cell(full, MessagePaintTargetPrinter);
    const QImage shown = paint(*bubble);
    // 400 x 300 is fitted to 320 x 240 and fills the bubble, so its centre has the picture's
    // colour.
    EXPECT_EQ(shown.pixelColor(bubbleOf(*bubble, full).center().toPoint()), QColor(40, 140, 90));
}

} // namespace
} // namespace velmor
