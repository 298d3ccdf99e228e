// The Messenger row generator through its walker: one generic bubble per message, no day
// rows, the save filters with dense row numbers, and split PDF runs by period.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/picture_cache.h"
#include "platform/image_decode.h"
#include "ui/cells/message_cell_generic.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr double kDay = 86400;
constexpr double T0 = 1600000000; // 2020-09-13

class MessengerRowGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        view.ApplySettings_Messenger();
    }
    void TearDown() override { installTextMeasurer(nullptr); }

    // The message keys of the rows, checking each is a generic "s1" bubble whose message
    // knows its row number.
    QStringList rows()
    {
        QStringList out;
        for (const MessageCellPtr& cell : view.MessageCellsDictionary()) {
            auto* bubble = dynamic_cast<SSMessageCell*>(cell.get());
            if (!bubble) {
                out << "not-a-bubble:" + cell->rowKind();
                continue;
            }
            EXPECT_EQ(bubble->bubbleStyle(), "s1");
            EXPECT_EQ(bubble->MessageSource(), quint64(MessageSourceMessenger));
            EXPECT_EQ(conv.message(bubble->MessageRecordKey().mid(1).toInt())->CellKey(), cell->Key());
            out << bubble->MessageRecordKey();
        }
        return out;
    }

    bool walk(quint64 target, WalkState& state, int split = ConversationSplitWhole)
    {
        return displayOrSaveMessage_Messenger(view, conv.key(), 0, target, 1, state, split, &table);
    }

    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    kit::ConversationBuilder conv{services, "thread", MessageSourceMessenger};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
};

TEST_F(MessengerRowGeneratorTest, OneBubblePerMessageAndNoDayRowsOverSeveralDays)
{
    conv.add({.text = "monday", .time = T0});
    conv.add({.text = "still monday", .time = T0 + 60, .sent = true});
    conv.add({.text = "wednesday", .time = T0 + 2 * kDay});
    conv.add({.text = "next week", .time = T0 + 9 * kDay, .sent = true});
    WalkState state;
    EXPECT_FALSE(walk(MessagePaintTargetScreen, state));
    EXPECT_EQ(rows(), (QStringList{"m1", "m2", "m3", "m4"}));
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        EXPECT_EQ(cell->PaintTarget(), quint64(MessagePaintTargetScreen));
}

TEST_F(MessengerRowGeneratorTest, SaveFiltersLeaveDenseRowNumbers)
{
    conv.add({.text = "one", .time = T0});
    conv.add({.time = T0 + 1, .type = MessageTypeImage, .attachment = "photo"});
    conv.add({.text = "unchosen", .time = T0 + 2, .selectVersion = 0});
    conv.add({.text = "two", .time = T0 + 3});
    conv.add({.time = T0 + 4, .type = MessageTypeFile, .attachment = "doc"});
    conv.add({.text = "three", .time = T0 + 5});
    const struct {
        quint64 target;
        bool ignoreMMS;
        QStringList rows;
    } cases[] = {
        // On the screen neither the check box nor the save choice counts.
        {MessagePaintTargetScreen, true, {"m1", "m2", "m3", "m4", "m5", "m6"}},
        {MessagePaintTargetPrinter, false, {"m1", "m2", "m4", "m5", "m6"}},
        {MessagePaintTargetPrinter, true, {"m1", "m4", "m6"}},
        {MessagePaintTargetPDF, true, {"m1", "m4", "m6"}},
    };
    for (const auto& c : cases) {
        host.ignoreMMS = c.ignoreMMS;
        WalkState state;
        walk(c.target, state);
        EXPECT_EQ(rows(), c.rows) << c.target << c.ignoreMMS;
        for (qsizetype r = 0; r < view.numberOfRows(); ++r)
            EXPECT_EQ(view.cellAt(r)->Key(), quint64(r));
    }
}

TEST_F(MessengerRowGeneratorTest, SplitPdfRunGivesOnlyTheBubblesOfEachPeriod)
{
    // September, October (two) and December 2020, UTC.
    conv.add({.text = "sep", .time = T0});
    conv.add({.text = "oct 1", .time = 1601856000});
    conv.add({.text = "oct 2", .time = 1602856000, .sent = true});
    conv.add({.text = "dec", .time = 1607856000});
    QList<QStringList> files;
    WalkState state;
    bool more = true;
    while (more) {
        // As the PDF job: until a walk answers no with its last message turned into rows.
        more = walk(MessagePaintTargetPDF, state, ConversationSplitMonth) || !state.currentGenerated;
        files << rows();
        ASSERT_LT(files.size(), 10);
    }
    EXPECT_EQ(files, (QList<QStringList>{{"m1"}, {"m2", "m3"}, {"m4"}}));
}

TEST_F(MessengerRowGeneratorTest, BrokenLinkEndsTheWalkAfterTheCurrentMessage)
{
    conv.add({.text = "a", .time = T0});
    const auto b = conv.add({.text = "b", .time = T0 + 1});
    conv.add({.text = "c", .time = T0 + 2});
    b->setNextMessageRecordKey("nowhere");
    WalkState state;
    EXPECT_FALSE(walk(MessagePaintTargetScreen, state));
    EXPECT_EQ(rows(), (QStringList{"m1", "m2"}));
}

TEST_F(MessengerRowGeneratorTest, PhotosAreMeasuredFromTheirHeadersAndDecodedOnlyWhenDrawn)
{
    // Forty photo messages, each with a file of its own; the fake loader's preview is the
    // picture beside each file.
    QTemporaryDir dir;
    services.previewSuffix = ".preview.png";
    for (int i = 1; i <= 40; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
        QImage picture(200 + i, 100, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 8, 200, 200));
        ASSERT_TRUE(picture.save(path + services.previewSuffix));
        const QString key = QStringLiteral("mms%1").arg(i);
        conv.store().AttachmentDictionary().insert(key, QVariantMap{{"attachmentpath", path}, {"mimetype", "image/jpeg"}});
        conv.add({.time = T0 + i, .type = MessageTypeImage, .attachment = key});
    }
    PictureCache& cache = PictureCache::shared();
    const qint64 capacity = cache.capacityBytes();
    cache.clear();
    // Room for three of these pictures (about 80 KB each).
    cache.setCapacityBytes(3 * 90 * 1024);

    const quint64 before = imagedecode::decodeCount();
    WalkState state;
    walk(MessagePaintTargetScreen, state);
    ASSERT_EQ(view.numberOfRows(), 40);
    EXPECT_EQ(imagedecode::decodeCount(), before); // the whole conversation measured, nothing decoded
    EXPECT_EQ(view.cellAt(0)->MainBubbleSize(), QSizeF(201, 100));
    EXPECT_EQ(view.cellAt(39)->MainBubbleSize(), QSizeF(240, 100));

    QImage canvas(600, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    const auto draw = [&](qsizetype row) {
        canvas.fill(Qt::white);
        view.cellAt(row)->drawWithFrame(painter, QRectF(0, 0, 600, view.cellAt(row)->getHeight()));
    };
    // A screen of two rows: two pictures decoded; drawn again, none.
    draw(0);
    draw(1);
    EXPECT_EQ(imagedecode::decodeCount(), before + 2);
    draw(0);
    draw(1);
    EXPECT_EQ(imagedecode::decodeCount(), before + 2);
    const QRectF bubble = dynamic_cast<SSMessageCell&>(*view.cellAt(1))
                              .bubbleRect(*conv.message(2), QRectF(0, 0, 600, view.cellAt(1)->getHeight()));
    EXPECT_EQ(canvas.pixel(bubble.center().toPoint()), QColor::fromHsv(16, 200, 200).rgb());

    // Scrolled through the whole conversation: the cache keeps what its capacity holds.
    for (qsizetype row = 0; row < 40; ++row) {
        draw(row);
        EXPECT_LE(cache.heldBytes(), cache.capacityBytes());
    }
    EXPECT_EQ(imagedecode::decodeCount(), before + 40);
    // The rows left behind were dropped: the first is decoded again.
    draw(0);
    EXPECT_EQ(imagedecode::decodeCount(), before + 41);
    cache.clear();
    cache.setCapacityBytes(capacity);
}

} // namespace
} // namespace velmor
