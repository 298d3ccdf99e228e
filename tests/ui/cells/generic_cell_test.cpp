// The generic bubble cell of Messenger conversations: sizes of every kind, placement and
// hit band, the style colours, the outlined "Tap to Download" bubble, reactions, the side
// columns, and that the shared message record is never written.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/hostile_pictures.h"
#include "kit/painted_ink.h"
#include "model/common_controller.h"
#include "platform/image_decode.h"
#include "ui/cells/message_cell_generic.h"
#include "ui/cells/text_measurer.h"
#include "platform/dispatch.h"
#include "ui/conversation/message_table_view.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The window's printing flag, the rest of the shown state kept.
void setPrinting(bool printing)
{
    WindowState state = shownWindowState();
    state.printing = printing;
    handWindowState(state);
}


void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The loaders of another, whose previews are made only once the gate opens (or after three
// seconds): a photo whose decode takes long.
class GatedPreviews : public AttachmentLoaders {
public:
    explicit GatedPreviews(AttachmentLoaders& inner) : inner_(inner), previous_(installAttachmentLoaders(this)) {}
    ~GatedPreviews() override { installAttachmentLoaders(previous_); }

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

    bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override
    {
        return inner_.loadAttachmentiOSSMS(domain, key, record, path, destPath);
    }
    bool loadAttachmentiOSWhatsApp(MessageSourceType source, const QString& key, bool full, QString* path,
                                   QString* destPath) override
    {
        return inner_.loadAttachmentiOSWhatsApp(source, key, full, path, destPath);
    }
    bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override
    {
        return inner_.loadAttachmentMessenger(key, record, destPath);
    }
    bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview,
                               QSizeF resolution) override
    {
        {
            std::unique_lock lock(mutex_);
            opened_.wait_for(lock, std::chrono::seconds(3), [this] { return open_; });
        }
        return inner_.loadAttachmentPreview(path, destPath, mime, preview, resolution);
    }
    QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime,
                                QSizeF resolution) override
    {
        return inner_.attachmentPreviewSize(path, destPath, mime, resolution);
    }

private:
    AttachmentLoaders& inner_;
    AttachmentLoaders* previous_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class GenericCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        set("NSNumber_SHOWINFO_SENDER", 0);
        set("NSNumber_SHOWINFO_DATE", 0);
        view.ApplySettings_Messenger();
        services.previewSuffix = ".preview.png";
    }
    void TearDown() override
    {
        installTextMeasurer(nullptr);
        set("CURRENT_RESOLUTION", QString());
        set("NSNumber_SHOWINFO_SENDER", 2);
        set("NSNumber_SHOWINFO_DATE", 2);
    }

    std::shared_ptr<SSMessageCell> cell(const TMessageRecordPtr& m, quint64 target = MessagePaintTargetScreen)
    {
        auto c = std::make_shared<SSMessageCell>(view);
        c->setControlView(&table);
        c->setPaintTarget(target);
        c->setMessageSource(MessageSourceMessenger);
        c->setMessageRecordKey(m->Key());
        c->setBubbleStyle("s1");
        c->CalcPanelSize();
        return c;
    }

    QImage paint(SSMessageCell& c, double top = 40)
    {
        QImage canvas(600, int(top + c.getHeight() + 40), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        c.drawWithFrame(p, QRectF(0, top, 600, c.getHeight()));
        return canvas;
    }

    // An attachment entry in the store under key, for a file at path.
    void attach(const QString& key, const QString& path, const QString& mime = "image/png")
    {
        conv.store().AttachmentDictionary().insert(key, QVariantMap{{"attachmentpath", path}, {"mimetype", mime}});
    }

    // A w x h picture whose preview the fake loader finds beside it.
    QString picture(QSize size, const QColor& colour = QColor(200, 40, 40))
    {
        const QString path = dir.filePath(QStringLiteral("p%1x%2.png").arg(size.width()).arg(size.height()));
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        image.save(path + services.previewSuffix);
        return path;
    }

    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    kit::ConversationBuilder conv{services, "conv", MessageSourceMessenger};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
    QTemporaryDir dir;
};

TEST_F(GenericCellTest, SizesOfEveryKind)
{
    attach("file16", "/d/abcdefghij12.pdf");       // 16 characters: whole
    attach("file17", "/d/abcdefghij123.pdf");      // 17: shortened
    attach("card", "/d/card.vcf", "text/vcard");
    const struct {
        kit::TestMessage message;
        QSizeF size;
        const char* shownName;
    } cases[] = {
        {{.text = "ab"}, {39, 31}, ""},                               // 12 + 16 widened to 39
        {{.text = " "}, {39, 31}, ""},                                // one space measures as two
        {{.text = ""}, {39, 31}, ""},
        {{.text = "abcdefgh"}, {64, 31}, ""},                         // 48 + 16
        {{.text = "abcdefgh", .sent = true}, {65, 31}, ""},           // 48 + 17
        {{.text = "See you", .subject = "Lunch"}, {58, 46}, ""},      // two lines
        {{.type = MessageTypeAudio, .attachment = "v"}, {100, 32}, ""},
        {{.type = MessageTypeLocation}, {163, 127}, ""},
        {{.type = MessageTypeContact, .attachment = "card"}, {190, 60}, ""},
        {{.type = MessageTypeFile, .attachment = "file16"}, {180, 100}, "abcdefghij12.pdf"},
        {{.type = MessageTypeFile, .attachment = "file17"}, {180, 100}, "abcdefghij...pdf"},
        {{.type = MessageTypeFile, .attachment = "gone"}, {160, 90}, ""},  // no entry: Tap to Download
        {{.type = MessageTypeOther}, {0, 0}, ""},
        // A shared link is a text bubble of its link; a photo or video the download lacks
        // (left undetermined by the reader) is a missing attachment.
        {{.text = "https://a.b", .type = MessageTypeLinkText, .attachment = "link"}, {82, 31}, ""},
        {{.text = "", .type = MessageTypeUndetermined, .attachment = "clip"}, {160, 90}, ""},
        {{.text = "", .type = MessageTypeUndetermined}, {0, 0}, ""},
    };
    for (const auto& c : cases) {
        const auto m = conv.add(c.message);
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.size) << c.message.text.toStdString() << " " << c.message.type;
        EXPECT_EQ(bubble->shownFileName(), c.shownName) << c.message.type;
        EXPECT_EQ(bubble->getHeight(), c.size.height() + 12);
    }
    // For output the text bubble grows by offset - 2 both ways.
    setPrinting(true);
    host.slider = 0; // offset -4
    EXPECT_EQ(cell(conv.add({.text = "abcdefgh"}), MessagePaintTargetPDF)->MainBubbleSize(), QSizeF(64 - 6, 31 - 6));
}

// A text of megabytes (a damaged database's blob) is a bubble of its beginning, a few
// screens tall, that shows the text goes on: measured and drawn in milliseconds, where
// the whole text took minutes and a bubble of hundreds of thousands of points.
TEST_F(GenericCellTest, AHugeTextIsABubbleOfItsBeginning)
{
    const QString huge = QStringLiteral("station ").repeated(500000);
    const auto bubble = cell(conv.add({.text = huge}));
    // 43 units a line in 260 points, 15 points a line.
    EXPECT_LE(bubble->MainBubbleSize().height(), 20001 / 43 * 15 + 15 + 16);
    EXPECT_GE(bubble->MainBubbleSize().height(), 19000 / 43 * 15);
    EXPECT_TRUE(bubble->stringValue().endsWith(QChar(0x2026)));
    EXPECT_TRUE(huge.startsWith(bubble->stringValue().chopped(1)));
}

TEST_F(GenericCellTest, PicturesAreFittedAndClippedWithFourteenPointCorners)
{
    const struct {
        QSize picture;
        QSizeF shown;
    } cases[] = {{{640, 480}, {320, 240}}, {{300, 600}, {195, 390}}, {{1, 1000}, {1, 390}}, {{100, 80}, {100, 80}}};
    int n = 0;
    for (const auto& c : cases) {
        const QString key = QStringLiteral("p%1").arg(++n);
        attach(key, picture(c.picture));
        const auto m = conv.add({.type = MessageTypeImage, .attachment = key});
        const quint64 decodes = imagedecode::decodeCount();
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->MainBubbleSize(), c.shown) << c.picture.width();
        // Measured from the preview's header: the pixels wait for the row to be drawn.
        EXPECT_EQ(imagedecode::decodeCount(), decodes);
        ASSERT_FALSE(bubble->attachmentImage().isNull());
        EXPECT_EQ(bubble->attachmentImage().size(), c.picture);
    }
    // 640 wide shown at 320: a radius of 28 at full size. (6, 6) lies outside that corner
    // (and would lie inside one of 14); (14, 14) inside.
    const QImage clipped = cell(conv.message(1))->attachmentImage();
    EXPECT_TRUE(near(clipped.pixelColor(6, 6), Qt::white));
    EXPECT_TRUE(near(clipped.pixelColor(14, 14), QColor(200, 40, 40)));
    EXPECT_TRUE(near(clipped.pixelColor(320, 240), QColor(200, 40, 40)));
}

// A picture of the download cut short (its header whole, its pixels gone, as a copy broken
// off leaves it) is shown as the file it is, as every picture that does not decode: not
// as an empty picture box measured from its header. So is a picture whose decode would take
// more than its header declares (a HEIC of 629 bytes declaring 16 x 16 pixels whose grid asks
// for 18761 x 10752): measured, and drawn on the screen, the printer and in a PDF, without
// its pixels being decoded.
TEST_F(GenericCellTest, APictureThatDoesNotDecodeWithinItsHeaderIsShownAsItsFile)
{
    const QString cutPath = picture({640, 480});
    QFile preview(cutPath + services.previewSuffix);
    ASSERT_TRUE(preview.open(QIODevice::ReadOnly));
    const QByteArray cut = preview.readAll().chopped(40);
    preview.close();
    QFile kept(QStringLiteral(VELMOR_SOURCE_DIR "/fuzz/image_decode/oom-heic-stream-larger-than-declared"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray heic = kept.readAll();
    const struct {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"p640x480.png", cut},
        {"IMG_0001.HEIC", heic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        for (const QString& file : {path, path + services.previewSuffix}) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(c.bytes);
        }
        attach(c.file, path);
        const auto m = conv.add({.type = MessageTypeImage, .attachment = c.file});
        for (quint64 target : {MessagePaintTargetScreen, MessagePaintTargetPrinter, MessagePaintTargetPDF}) {
            const quint64 decodes = imagedecode::decodeCount();
            const auto bubble = cell(m, target);
            EXPECT_EQ(bubble->shownMessageType(*m), quint64(MessageTypeFile)) << target;
            EXPECT_EQ(bubble->shownFileName(), c.file);
            EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(180, 100));
            paint(*bubble);
            EXPECT_EQ(imagedecode::decodeCount(), decodes) << target;
        }
    }
}

TEST_F(GenericCellTest, MissingAttachmentIsAnOutlinedBubbleAndTheRecordStaysAsRead)
{
    services.previewSuffix.clear(); // no preview can be made
    attach("img", "/download/photos/IMG_20240101_1.jpg");  // 20 characters
    const auto m = conv.add({.text = "", .sent = true, .type = MessageTypeImage, .attachment = "img"});
    const auto bubble = cell(m);
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(160, 90));
    EXPECT_EQ(bubble->shownMessageType(*m), quint64(MessageTypeNeedDownload));
    EXPECT_EQ(bubble->rowKind(), "generic-need-download");
    // Search, text export and later PDFs read the record as the reader made it.
    EXPECT_EQ(m->MessageType(), quint64(MessageTypeImage));
    EXPECT_EQ(m->MSG(), "");
    EXPECT_EQ(bubble->shownFileName(), "IMG_20240101_1.jpg");

    const QImage row = paint(*bubble);
    EXPECT_EQ(bubble->shownFileName(), "IMG_202401..jpg");
    const QString once = bubble->shownFileName();
    paint(*bubble);
    EXPECT_EQ(bubble->shownFileName(), once); // drawing again leaves it
    EXPECT_EQ(m->MSG(), "");

    // Outlined: the inside stays white, the edge has the sent bubble colour.
    const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
    EXPECT_EQ(row.pixelColor(b.center().toPoint() + QPoint(0, 30)), QColor(Qt::white));
    bool edge = false;
    for (int x = int(b.left()); x < int(b.left()) + 5; ++x)
        edge = edge || near(row.pixelColor(x, int(b.center().y())), QColor(210, 228, 252), 20);
    EXPECT_TRUE(edge);

    // A record that was a "Tap to Download" already: its text of 16 characters is the name.
    const auto named = conv.add({.text = "abcdefghij12.mov", .type = MessageTypeNeedDownload});
    const auto c2 = cell(named);
    paint(*c2);
    EXPECT_EQ(c2->shownFileName(), "abcdefghij..mov");
    EXPECT_EQ(named->MSG(), "abcdefghij12.mov");
}

TEST_F(GenericCellTest, StyleColoursFillTheBubbles)
{
    const struct {
        bool sent;
        bool pressed;
        QColor fill;
    } cases[] = {
        {false, false, {242, 243, 245}},
        {true, false, {210, 228, 252}},
        {false, true, {23, 79, 166}},
        {true, true, {23, 79, 166}},
    };
    for (const auto& c : cases) {
        const auto m = conv.add({.text = "  ", .sent = c.sent});
        const auto bubble = cell(m);
        bubble->setPressed(c.pressed);
        const QImage row = paint(*bubble);
        const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
        EXPECT_EQ(row.pixelColor(b.center().toPoint()), c.fill) << c.sent << c.pressed;
        // No tail: the lower corners on both sides are rounded alike.
        EXPECT_EQ(row.pixelColor(int(b.left()) + 1, int(b.bottom()) - 1), QColor(Qt::white));
        EXPECT_EQ(row.pixelColor(int(b.right()) - 1, int(b.bottom()) - 1), QColor(Qt::white));
    }
}

TEST_F(GenericCellTest, PlacementByColumnsAndTheHitBandIsTheDrawnBubble)
{
    const auto in = conv.add({.text = "ab"});
    const auto out = conv.add({.text = "ab", .sent = true});
    const struct {
        int sender, date;
        quint64 target;
        double inLeft;   // received bubble's left edge
        double outRight; // sent bubble's right edge
    } cases[] = {
        {0, 0, MessagePaintTargetScreen, 12, 600 - 12},
        {1, 2, MessagePaintTargetScreen, 12 + 98, 600 - 92 - 12},
        {2, 1, MessagePaintTargetScreen, 12 + 108, 600 - 72 - 12},
        {2, 2, MessagePaintTargetPrinter, 18 + 108, 600 - 92 - 18},
    };
    for (const auto& c : cases) {
        set("NSNumber_SHOWINFO_SENDER", c.sender);
        set("NSNumber_SHOWINFO_DATE", c.date);
        setPrinting(c.target != MessagePaintTargetScreen);
        const auto a = cell(in, c.target), b = cell(out, c.target);
        const QRectF frame(0, 0, 600, 60);
        EXPECT_EQ(a->bubbleRect(*in, frame).left(), c.inLeft) << c.sender;
        EXPECT_EQ(b->bubbleRect(*out, frame).right(), c.outRight) << c.date;
        // Hits: the drawn bubble exactly, for either direction; y never counts.
        EXPECT_TRUE(a->mouseInBubble(QPointF(c.inLeft, 9999)));
        EXPECT_FALSE(a->mouseInBubble(QPointF(c.inLeft - 1, 0)));
        const double w = b->MainBubbleSize().width();
        EXPECT_TRUE(b->mouseInBubble(QPointF(c.outRight, 0)));
        EXPECT_TRUE(b->mouseInBubble(QPointF(c.outRight - w, 0)));
        EXPECT_FALSE(b->mouseInBubble(QPointF(c.outRight + 1, 0)));
        EXPECT_FALSE(b->mouseInBubble(QPointF(c.outRight - w - 1, 0)));
    }
    setPrinting(false);
    // A missing record is never hit and draws nothing.
    auto lost = std::make_shared<SSMessageCell>(view);
    lost->setMessageSource(MessageSourceMessenger);
    lost->setMessageRecordKey("nope");
    lost->CalcPanelSize();
    EXPECT_FALSE(lost->mouseInBubble(QPointF(20, 0)));
    EXPECT_EQ(lost->getHeight(), 12);
}

TEST_F(GenericCellTest, ColumnsAreDrawnOutsideEditModeAndBubblesKeepTheirPlace)
{
    services.contactNames = QStringLiteral("Ann Lee");
    installTextMeasurer(nullptr); // real text, to see the columns' pixels
    set("NSNumber_SHOWINFO_SENDER", 2);
    set("NSNumber_SHOWINFO_DATE", 2);
    const auto m = conv.add({.text = "hello"});
    auto inkIn = [](const QImage& row, int x0, int x1) {
        for (int y = 0; y < row.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (row.pixelColor(x, y) != QColor(Qt::white))
                    return true;
        return false;
    };
    const auto c = cell(m);
    const QRectF bubble = c->bubbleRect(*m, QRectF(0, 40, 600, c->getHeight()));
    const QImage shown = paint(*c);
    EXPECT_TRUE(inkIn(shown, 14, 110));    // "From:" and the name
    EXPECT_TRUE(inkIn(shown, 500, 590));   // the time
    view.setEdit(true);
    const QImage editing = paint(*c);
    EXPECT_FALSE(inkIn(editing, 14, 110));
    EXPECT_FALSE(inkIn(editing, 500, 590));
    EXPECT_EQ(c->bubbleRect(*m, QRectF(0, 40, 600, c->getHeight())), bubble);
    EXPECT_FALSE(c->canEdit());
    view.setEdit(false);
}

TEST_F(GenericCellTest, ReactionsSizeInAStableOrderAndOddKeysNeverCrash)
{
    const struct {
        QVariantMap reactions;
        QSizeF pill;
    } cases[] = {
        // A = 8, +2 per entry, +2 for the total; width = texts + A + 6; height = 15 + 12.
        {{{"\u2764", 1}}, {6 + 10 + 6, 27}},
        {{{"\u2764", 1}, {"\U0001F602", 1}}, {6 + 12 + 6 + 14 + 6, 27}},   // both texts, then "2"
        {{{"\u2764", 3}}, {6 + 6 + 12 + 6, 27}},                          // one text, then "3"
        {{}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto m = conv.add({.text = "ab", .info = {{"MessageReaction", c.reactions}}});
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->FReactionBubbleSize(), c.pill) << c.reactions.size();
        EXPECT_EQ(bubble->getHeight(), 31 + 12 + c.pill.height());
        EXPECT_EQ(bubble->reactionBubbleConfigKey().isEmpty(), c.reactions.isEmpty());
    }
    // Keys decoded from broken UTF-8, a lone surrogate, a count that is no number.
    const QVariantMap odd{{QString::fromUtf8("\xff\xfe\xc3"), 1},
                          {QString(QChar(0xD800)), 2},
                          {"x", QVariant(QStringList{"no"})}};
    const auto m = conv.add({.text = "ab", .sent = true, .info = {{"MessageReaction", odd}}});
    const auto first = SSMessageCell::reactions(*m);
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(SSMessageCell::reactions(*m), first);
    const auto bubble = cell(m);
    installTextMeasurer(nullptr);
    EXPECT_FALSE(paint(*bubble).isNull());
}

// Reactions are drawn under every kind of bubble that carries them, as under a text: a
// picture (a photo, a GIF or a sticker), a video's still, a file of the download that gives
// no picture (a clip as a sound bubble, a picture as a file: never "Tap to Download"), a
// missing attachment; the pill's white covers the bubble's lower edge and its light outline
// stands below it, in the room the row keeps for it.
TEST_F(GenericCellTest, ReactionsAreDrawnUnderEveryKindOfBubble)
{
    attach("photo", picture({200, 150}));
    attach("still", picture({160, 120}, QColor(40, 40, 200)), "video/mp4");
    const QString clip = dir.filePath("clip.mp4"); // in the download, but no still is made of it
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(QByteArray(256, 'm')) == 256);
    f.close();
    attach("clip", clip, "video/mp4");
    attach("junk", clip, "image/jpeg"); // in the download, but not a picture
    const struct {
        const char* what;
        kit::TestMessage message;
        quint64 shown;
    } cases[] = {
        {"text", {.text = "ab"}, MessageTypeText},
        {"photo", {.type = MessageTypeImage, .attachment = "photo"}, MessageTypeImage},
        {"sent photo", {.sent = true, .type = MessageTypeImage, .attachment = "photo"}, MessageTypeImage},
        {"video still", {.type = MessageTypeVideo, .attachment = "still"}, MessageTypeVideo},
        {"clip without a still", {.sent = true, .type = MessageTypeVideo, .attachment = "clip"}, MessageTypeAudio},
        {"picture that does not decode", {.type = MessageTypeImage, .attachment = "junk"}, MessageTypeFile},
        {"missing photo", {.type = MessageTypeImage, .attachment = "gone"}, MessageTypeNeedDownload},
        {"video the download lacks", {.type = MessageTypeUndetermined, .attachment = "lost"}, MessageTypeNeedDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TestMessage message = c.message;
        message.info = {{"MessageReaction", QVariantMap{{"\u2764", 2}}}};
        const auto m = conv.add(message);
        const auto bubble = cell(m);
        EXPECT_EQ(bubble->shownMessageType(*m), c.shown);
        const QSizeF pill = bubble->FReactionBubbleSize();
        ASSERT_EQ(pill, QSizeF(6 + 6 + 12 + 6, 27)); // one text, then the total
        EXPECT_EQ(bubble->getHeight(), bubble->MainBubbleSize().height() + 12 + pill.height());

        const QImage row = paint(*bubble);
        const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
        const QRectF r(b.right() - pill.width(), b.bottom() - 6, pill.width(), pill.height());
        ASSERT_LE(r.bottom(), 40 + bubble->getHeight()) << "the pill stays in its row";
        const int x = int(r.center().x());
        EXPECT_TRUE(near(row.pixelColor(x, int(b.bottom()) - 3), Qt::white)) << "the pill's fill over the bubble";
        bool outline = false;
        for (int y = int(b.bottom()) + 1; y <= int(r.bottom()) + 1; ++y)
            outline = outline || near(row.pixelColor(x, y), QColor(234, 234, 234), 12);
        EXPECT_TRUE(outline) << "the pill's outline below the bubble";
    }
}

TEST_F(GenericCellTest, VoiceTicksAreTheSameAtEveryPaint)
{
    installTextMeasurer(nullptr);
    const auto a = conv.add({.sent = true, .type = MessageTypeAudio, .attachment = "v1"});
    const auto b = conv.add({.sent = true, .type = MessageTypeAudio, .attachment = "v2"});
    const auto ca = cell(a), cb = cell(b);
    EXPECT_EQ(paint(*ca), paint(*ca));
    EXPECT_EQ(SSMessageCell::voiceTicks(*a), SSMessageCell::voiceTicks(*a));
    for (int k : SSMessageCell::voiceTicks(*a)) {
        EXPECT_GE(k, 0);
        EXPECT_LE(k, 7);
    }
    EXPECT_NE(SSMessageCell::voiceTicks(*a), SSMessageCell::voiceTicks(*b));
}

// A bubble draws inside itself, on the screen and for output alike.
TEST_F(GenericCellTest, AHugeGraphemeClusterIsDrawnInsideItsBubble)
{
    kit::expectHugeGraphemeClusterInsideItsBubble([&](const QString& text, quint64 target, bool sent) {
        const auto m = conv.add({.text = text, .sent = sent});
        const auto c = cell(m, target);
        return kit::PaintedBubble{paint(*c), c->bubbleRect(*m, QRectF(0, 40, 600, c->getHeight()))};
    });
}

// A picture whose header reads but whose pixels do not decode (a TIFF whose Deflate strip is
// broken) is measured from its header as a picture; once the row settles its picture before
// it is drawn (as the window, the PDF and the print do), it is measured again and drawn as
// its file, not as an empty picture box. The picture is decoded once: the rows made later,
// for the screen or the paper, are measured as the file at once.
TEST_F(GenericCellTest, APictureWhosePixelsDoNotDecodeIsLaidOutAndDrawnAsItsFile)
{
    QByteArray tiff = kit::deflateTiffOfZeros({64, 48});
    tiff.replace(tiff.size() - 12, 12, QByteArray(12, '\xff'));
    const QString path = dir.filePath(QStringLiteral("broken.tiff"));
    for (const QString& file : {path, path + services.previewSuffix}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(tiff);
    }
    attach("broken.tiff", path);
    const auto m = conv.add({.type = MessageTypeImage, .attachment = "broken.tiff"});
    const quint64 decodes = imagedecode::decodeCount();
    const auto first = cell(m);
    EXPECT_EQ(first->shownMessageType(*m), quint64(MessageTypeImage));
    EXPECT_EQ(first->MainBubbleSize(), QSizeF(64, 48));
    EXPECT_TRUE(first->settlePictures());
    EXPECT_EQ(imagedecode::decodeCount(), decodes + 1);
    for (quint64 target : {MessagePaintTargetScreen, MessagePaintTargetPrinter, MessagePaintTargetPDF}) {
        SCOPED_TRACE(target);
        const auto bubble = target == MessagePaintTargetScreen ? first : cell(m, target);
        EXPECT_FALSE(bubble->settlePictures());
        EXPECT_EQ(bubble->shownMessageType(*m), quint64(MessageTypeFile));
        EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(180, 100));
        EXPECT_EQ(bubble->shownFileName(), "broken.tiff");
        // The file card's inside is the bubble colour, where an empty picture box was white.
        const QImage row = paint(*bubble);
        const QRectF b = bubble->bubbleRect(*m, QRectF(0, 40, 600, bubble->getHeight()));
        EXPECT_NE(row.pixelColor(b.topLeft().toPoint() + QPoint(20, 8)), QColor(Qt::white));
    }
    EXPECT_EQ(imagedecode::decodeCount(), decodes + 1);
}

// The window answers while a photo decodes: its row is drawn at once, the bubble a grey box of
// the picture's size, and the picture is drawn when it comes, without anything touching the
// window. A PDF or a print (and a tool's picture) waits for it as before.
TEST_F(GenericCellTest, TheWindowDrawsAPlaceholderWhileAPictureDecodesAndThePictureWhenItComes)
{
    const QColor red(200, 40, 40);
    attach("slow", picture({64, 48}, red));
    const auto m = conv.add({.type = MessageTypeImage, .attachment = "slow"});
    GatedPreviews gate(services);
    const auto bubble = cell(m);
    view.addRow(bubble);
    SSMessageTableView window;
    window.resize(600, 300);
    window.setViewController(&view);
    QElapsedTimer timer;
    timer.start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window's own paints, not the test's renders.
    int paints = 0;
    bool rendering = false;
    struct PaintCounter : QObject {
        int* paints;
        bool* rendering;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && !*rendering)
                ++*paints;
            return false;
        }
    } counter;
    counter.paints = &paints;
    counter.rendering = &rendering;
    window.viewport()->installEventFilter(&counter);

    const auto shot = [&] {
        QImage image(window.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        rendering = true;
        window.viewport()->render(&image);
        rendering = false;
        return image;
    };
    const QPoint middle = bubble->bubbleRect(*m, window.rectOfRow(0)).center().toPoint();
    const QImage waiting = shot();
    // Shown and drawn twice well before the picture could come.
    EXPECT_LT(timer.elapsed(), 2000) << "the window waited for the picture";
    EXPECT_TRUE(near(waiting.pixelColor(middle), QColor(229, 229, 234))) << waiting.pixelColor(middle).name().toStdString();
    EXPECT_EQ(bubble->MainBubbleSize(), QSizeF(64, 48));

    const int paintsBefore = paints;
    gate.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > paintsBefore; }, 5000))
        << "the window was not drawn again when the picture came";
    EXPECT_TRUE(near(shot().pixelColor(middle), red));
    waitForGlobalQueue();

    // Painted for a file (no window drawing): the picture is waited for.
    attach("slow2", picture({50, 40}, red));
    const auto m2 = conv.add({.type = MessageTypeImage, .attachment = "slow2"});
    const auto pdf = cell(m2, MessagePaintTargetPDF);
    gate.open();
    const QImage row = paint(*pdf);
    EXPECT_TRUE(near(row.pixelColor(pdf->bubbleRect(*m2, QRectF(0, 40, 600, pdf->getHeight())).center().toPoint()), red));
}

} // namespace
} // namespace velmor
