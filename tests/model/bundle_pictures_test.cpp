/*
 * Checks how pictures and SVG icons are found in the bundle folder by name and type, and that a
 * failed lookup or decode gives a null picture. The fixture directs the lookup to a temporary
 * folder that each test fills itself, and the last test covers the default folder.
 */
#include "model/bundle_pictures.h"

#include "kit/media_fixtures.h"

#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The file is closed on return, so the caller can load it at once.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Despite the name, the left half is red and the right half blue, which lets a test see whether
// the drawing fills the full width.
const QByteArray kRedSquareSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
<rect x="0" y="0" width="5" height="10" fill="#ff0000"/><rect x="5" y="0" width="5" height="10" fill="#0000ff"/></svg>)";

} // namespace

class BundlePictures : public testing::Test {
protected:
    // The folder setting is shared by all lookups, so TearDown resets it while tmp still exists.
    void SetUp() override { setBundleResourceFolder(tmp.path()); }
    void TearDown() override { setBundleResourceFolder(QString()); }
    QTemporaryDir tmp;
};

TEST_F(BundlePictures, LoadsBitmapResourcesByNameAndType)
{
    const QImage picture = kit::twoColourImage(32, 32, Qt::red, Qt::blue);
    // The name itself contains a dot: the type must be appended to it, not put in place of ".2x".
    ASSERT_TRUE(picture.save(tmp.filePath("smscontact1.2x.png")));
    ASSERT_TRUE(picture.save(tmp.filePath("bubble_left.bmp")));
    QImageWriter icns(tmp.filePath("app.icns"), "icns");
    ASSERT_TRUE(icns.write(picture.convertToFormat(QImage::Format_ARGB32)));

    for (const auto& [name, type] : {std::pair{"smscontact1.2x", "png"}, {"bubble_left", "bmp"}, {"app", "icns"}}) {
        SCOPED_TRACE(type);
        const QImage loaded = loadBundlePicture(name, type);
        ASSERT_EQ(loaded.size(), QSize(32, 32));
        EXPECT_TRUE(kit::nearColour(loaded.pixelColor(4, 16), Qt::red));
        EXPECT_TRUE(kit::nearColour(loaded.pixelColor(28, 16), Qt::blue));
    }
    EXPECT_EQ(bundleResourcePath("smscontact1.2x", "png"), tmp.path() + "/smscontact1.2x.png");
    // The file exists as PNG only; the asked type is not swapped for another.
    EXPECT_TRUE(loadBundlePicture("smscontact1.2x", "bmp").isNull());
    EXPECT_TRUE(loadBundlePicture("missing", "png").isNull());
    EXPECT_TRUE(loadBundlePicture("", "png").isNull());
    writeText(tmp.filePath("broken.png"), "not a picture");
    EXPECT_TRUE(loadBundlePicture("broken", "png").isNull());
}

TEST_F(BundlePictures, RendersSvgIconsAtTheAskedSize)
{
    writeText(tmp.filePath("search.svg"), kRedSquareSvg);
    // 40x20 shows that the square drawing is stretched, since a centred one would leave column 1
    // empty. 10.5 rounds up to 11 pixels.
    for (const QSizeF size : {QSizeF(16, 16), QSizeF(40, 20), QSizeF(10.5, 10.5)}) {
        const QImage icon = renderBundleSvg("search", size);
        ASSERT_EQ(icon.size(), QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
        EXPECT_TRUE(kit::nearColour(icon.pixelColor(1, icon.height() / 2), Qt::red, 0));
        // For 10.5 this is column 8, short of the last column, which the drawing covers only in
        // part.
        EXPECT_TRUE(kit::nearColour(icon.pixelColor(int(size.width()) - 2, icon.height() / 2), Qt::blue, 0));
    }
    writeText(tmp.filePath("broken.svg"), "<svg");
    EXPECT_TRUE(renderBundleSvg("broken", {16, 16}).isNull());
    EXPECT_TRUE(renderBundleSvg("missing", {16, 16}).isNull());
    EXPECT_TRUE(renderBundleSvg("search", {0, 16}).isNull());
    EXPECT_TRUE(renderBundleSvg("search", {16, -1}).isNull());
    EXPECT_TRUE(renderBundleSvg("search", {1e6, 16}).isNull());
}

// Uses no fixture and sets the null name itself, so it does not depend on which test ran before.
// The leading ":" is Qt's prefix for resources built into the program.
TEST(BundlePicturesDefault, ReadsTheApplicationResources)
{
    setBundleResourceFolder(QString());
    EXPECT_EQ(bundleResourceFolder(), ":/resources");
    EXPECT_EQ(bundleResourcePath("logo", "png"), ":/resources/logo.png");
    EXPECT_TRUE(loadBundlePicture("no-such-artwork", "png").isNull());
    EXPECT_TRUE(renderBundleSvg("no-such-icon", {16, 16}).isNull());
}
