#include "model/reduced_copies.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace velmor;

// A preview asked for while another thread decodes the same file waits for that decode, and
// takes what it left when that was made for its scale or a larger one; made for a smaller
// scale, the waiting thread decodes the file itself once the other is done.
TEST(ReducedCopies, APreviewAskedDuringADecodeOfItsFileWaitsForIt)
{
    QTemporaryDir dir;
    struct Case {
        int decoding;  // the scale the first thread decodes for
        int asked;     // the scale the second asks for meanwhile
        bool takesIt;  // whether the second takes the first's copy
    };
    const Case cases[] = {{4, 1, true}, {4, 4, true}, {1, 4, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decoding << " then " << c.asked);
        const QString preview = dir.filePath(QStringLiteral("preview-%1.png").arg(n));
        QImage picture(8 * c.decoding, 390 * c.decoding, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(preview, "PNG"));
        const QString key = QStringLiteral("reduced-copies-test-%1").arg(n++);

        std::optional<ReducedCopies::Turn> first(ReducedCopies::shared().begin(key, c.decoding));
        ASSERT_FALSE(first->found());
        std::atomic<bool> answered{false};
        std::optional<ReducedCopies::Copy> taken;
        std::thread second([&] {
            const ReducedCopies::Turn turn = ReducedCopies::shared().begin(key, c.asked);
            taken = turn.found();
            answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(answered); // still waiting: the file is being decoded
        first->keep({QSize(60, 3000), c.decoding, picture, preview, false});
        first.reset();
        second.join();
        ASSERT_EQ(taken.has_value(), c.takesIt);
        if (c.takesIt) {
            EXPECT_EQ(taken->scale, c.decoding);
            EXPECT_EQ(taken->sourceSize, QSize(60, 3000));
        }
    }
}
