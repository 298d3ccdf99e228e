/*
 * Checks the picture cache of the shared controller: lookups by name, by key and by size, what
 * gets stored, and how contact avatars draw on it. Each test writes small pictures into a
 * temporary folder that the fixture sets as the bundle folder, then asks the cache for them and
 * inspects resourceList for the resulting keys. The cache outlives the tests while the folder does
 * not, so each test uses picture names of its own. Solid colours make it possible to tell from one
 * pixel which picture came back.
 */
#include "model/bundle_pictures.h"
#include "model/common_controller.h"
#include "model/participant_record.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmor;

namespace {

// An alpha-capable 32-bit format is used, and a single colour, so a test can compare any pixel
// after a round trip through a file.
QImage solid(QColor colour, int side = 4)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Points the bundle loaders at a folder of pictures made here, for one test.
class ResourceCache : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
    // unusable folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        setBundleResourceFolder(dir_.path());
    }
    // The folder setting is global and dir_ deletes its files when the fixture goes, so the
    // loaders must not be left pointing there.
    void TearDown() override { setBundleResourceFolder(QString()); }

    QString path(const QString& file) const { return dir_.path() + '/' + file; }
    // ASSERT macros return from the enclosing function without a value, so these helpers have to
    // return void.
    void writePng(const QString& name, QColor colour) { ASSERT_TRUE(solid(colour).save(path(name + ".png"), "PNG")); }
    void writeSvg(const QString& name)
    {
        // The file is flushed and closed when f leaves scope, so the loader finds the complete
        // drawing once writeSvg returns.
        QFile f(path(name + ".svg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#f00"/></svg>)");
    }

    // One object for the whole process: entries stored by one test are still there in the next,
    // and reusing a picture name could return an old picture.
    commonController& cache = commonController::sharedInstance();

private:
    // Every test gets a new fixture object and with it a fresh, empty folder.
    QTemporaryDir dir_;
};

TEST_F(ResourceCache, LoadsOnceAndKeepsPictures)
{
    writePng(QStringLiteral("cache_once"), Qt::blue);
    const QImage first = cache.getResourceByName(QStringLiteral("cache_once"), QStringLiteral("png"));
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(cache.resourceList().contains(QStringLiteral("png-cache_once")));

    // With the file gone, the next two lookups can succeed only from memory.
    QFile::remove(path(QStringLiteral("cache_once.png")));
    EXPECT_EQ(cache.getResourceByName(QStringLiteral("cache_once"), QStringLiteral("png")), first)
        << "never evicted, never read again";
    EXPECT_EQ(cache.getResourceByKey(QStringLiteral("png-cache_once")), first) << "the key form shares entries";
}

TEST_F(ResourceCache, TypesAndKeys)
{
    writePng(QStringLiteral("cache_key"), Qt::green);
    // Loaded through the key form, found by name.
    const QImage byKey = cache.getResourceByKey(QStringLiteral("png-cache_key"));
    ASSERT_FALSE(byKey.isNull());
    EXPECT_EQ(cache.getResourceByName(QStringLiteral("cache_key"), QStringLiteral("png")), byKey);

    // A key has the form type-name, as in "png-cache_key"; without a dash there is no type to load
    // by.
    EXPECT_TRUE(cache.getResourceByKey(QStringLiteral("nodash")).isNull());
    EXPECT_TRUE(cache.getResourceByKey(QStringLiteral("icns-cache_key")).isNull()) << "the key form reads bmp and png only";
    // cache_key exists as a png and has been cached, yet asking for it as gif must not fall back
    // to that entry.
    EXPECT_TRUE(cache.getResourceByName(QStringLiteral("cache_key"), QStringLiteral("gif")).isNull());
    EXPECT_TRUE(cache.getResourceByName(QStringLiteral("cache_missing"), QStringLiteral("png")).isNull());
    const auto list = cache.resourceList();
    EXPECT_FALSE(list.contains(QStringLiteral("icns-cache_key")));
    EXPECT_FALSE(list.contains(QStringLiteral("png-cache_missing"))) << "a miss caches nothing";

    // A picture can be stored under any key, even one without a dash. It is then found although
    // "nodash" above was not, because the stored entry is used before the key's form matters.
    cache.setResourceByKey(solid(Qt::red), QStringLiteral("custom"));
    EXPECT_FALSE(cache.getResourceByKey(QStringLiteral("custom")).isNull());
}

TEST_F(ResourceCache, ByNameLoadsBitmapTypesOnly)
{
    // The same picture under every type's name: only bmp, png and icns are read.
    const QImage picture = solid(Qt::magenta, 16);
    struct Case {
        const char* type;
        const char* format;
        bool loads;
    } cases[] = {
        {"png", "PNG", true}, {"bmp", "BMP", true}, {"icns", "ICNS", true},
        {"jpg", "JPEG", false}, {"tiff", "TIFF", false}, {"PNG", "PNG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QString type = QString::fromLatin1(c.type);
        // The file is really written in each format, so an empty result comes from the type check
        // and not from a missing file. The check is case-sensitive: "png" loads and "PNG" does
        // not.
        ASSERT_TRUE(picture.save(path(QStringLiteral("cache_types.") + type), c.format));
        const QImage got = cache.getResourceByName(QStringLiteral("cache_types"), type);
        EXPECT_EQ(!got.isNull(), c.loads);
        // A refused type must leave no entry behind either; the key is built from the type as
        // asked, for example "icns-cache_types".
        EXPECT_EQ(cache.resourceList().contains(type + QStringLiteral("-cache_types")), c.loads);
        if (c.loads) {
            EXPECT_EQ(got.size(), QSize(16, 16));
            EXPECT_EQ(got.pixelColor(8, 8), QColor(Qt::magenta));
        }
    }
}

TEST_F(ResourceCache, SvgAtSizes)
{
    writeSvg(QStringLiteral("cache_icon"));
    // The size is part of the key, so one drawing gives two entries. The 10 by 10 source is
    // rendered to exactly the size asked, even 32 by 24, which has other proportions.
    const QImage small = cache.getResourceByName(QStringLiteral("cache_icon"), QSizeF(16, 16), QStringLiteral("svg"));
    const QImage large = cache.getResourceByName(QStringLiteral("cache_icon"), QSizeF(32, 24), QStringLiteral("svg"));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(large.size(), QSize(32, 24));
    const auto list = cache.resourceList();
    // Width and height appear in the key with six decimals, so 16 becomes "16.000000"; code that
    // builds such a key by hand must use the same format.
    EXPECT_TRUE(list.contains(QStringLiteral("16.000000-16.000000-svg-cache_icon")));
    EXPECT_TRUE(list.contains(QStringLiteral("32.000000-24.000000-svg-cache_icon")));

    // The png now exists, so the empty result below shows that the sized lookup refuses the type
    // rather than failing to find a file.
    writePng(QStringLiteral("cache_icon"), Qt::red);
    EXPECT_TRUE(cache.getResourceByName(QStringLiteral("cache_icon"), QSizeF(16, 16), QStringLiteral("png")).isNull());
    EXPECT_TRUE(cache.getResourceByName(QStringLiteral("cache_none"), QSizeF(16, 16), QStringLiteral("svg")).isNull());
    const auto after = cache.resourceList();
    EXPECT_FALSE(after.contains(QStringLiteral("16.000000-16.000000-png-cache_icon")));
    EXPECT_FALSE(after.contains(QStringLiteral("16.000000-16.000000-svg-cache_none"))) << "a miss caches nothing";
}

TEST_F(ResourceCache, ThreadsShareOneEntry)
{
    writePng(QStringLiteral("cache_threads"), Qt::yellow);
    // Sized before the threads start: each thread writes its own element, so no lock is needed as
    // long as the vector is not resized.
    std::vector<QImage> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                seen[t] = cache.getResourceByName(QStringLiteral("cache_threads"), QStringLiteral("png"));
        });
    // Joining first makes every write to seen visible here before it is read.
    for (auto& th : threads)
        th.join();
    const QImage cached = cache.resourceList().value(QStringLiteral("png-cache_threads"));
    ASSERT_FALSE(cached.isNull());
    // Copies of a QImage share their cacheKey, while a second decode of the same file would get a
    // new one. Equal keys therefore prove one shared picture, which comparing pixels could not.
    for (const QImage& image : seen)
        EXPECT_EQ(image.cacheKey(), cached.cacheKey()) << "every thread gets the one cached picture";
}

TEST_F(ResourceCache, ContactPictures)
{
    // Two default avatars in different greys: smscontact1.2x is expected for a contact without a
    // name, smscontact2.2x for one whose initials are drawn over it.
    writePng(QStringLiteral("smscontact1.2x"), Qt::gray);
    writePng(QStringLiteral("smscontact2.2x"), Qt::darkGray);

    TMessagePersonRecord named;
    named.setFirstName(QStringLiteral("John"));
    named.setLastName(QStringLiteral("Smith"));
    // "unset" is a marker that getIcon would not produce, so the test can tell text that was
    // written from text left alone.
    QString initials = QStringLiteral("unset");
    QImage avatar = named.getIcon(0, &initials);
    EXPECT_EQ(initials, QStringLiteral("JS"));
    ASSERT_FALSE(avatar.isNull());
    EXPECT_EQ(avatar.pixelColor(0, 0), QColor(Qt::darkGray));
    {
        // The painter lives in its own block so that it has finished with the avatar before the
        // cache is checked. Drawing makes the QImage detach from any data it shares.
        QPainter p(&avatar);
        p.fillRect(avatar.rect(), Qt::red);
    }
    EXPECT_EQ(cache.getResourceByKey(QStringLiteral("png-smscontact2.2x")).pixelColor(0, 0), QColor(Qt::darkGray))
        << "drawing on the avatar leaves the cache untouched";

    TMessagePersonRecord anonymous;
    initials = QStringLiteral("unset");
    EXPECT_EQ(anonymous.getIcon(0, &initials).pixelColor(0, 0), QColor(Qt::gray));
    // Without a name there are no initials, and the caller's string must stay as it was instead of
    // being cleared.
    EXPECT_EQ(initials, QStringLiteral("unset"));

    // A stored picture is used as it is and leaves the text alone.
    QByteArray png;
    // The buffer writes straight into png, which afterwards holds a complete PNG file to store as
    // the contact's icon.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    solid(Qt::cyan).save(&buffer, "PNG");
    named.seticon(png);
    initials = QStringLiteral("unset");
    EXPECT_EQ(named.getIcon(0, &initials).pixelColor(0, 0), QColor(Qt::cyan));
    EXPECT_EQ(initials, QStringLiteral("unset"));

    // Bytes no decoder reads fall back to the default avatar; so do formats that Qt reads
    // but a phone never stores (an XPM picture here), which outside data must not reach.
    const QByteArray xpm = "/* XPM */\nstatic char *p[] = {\"1 1 1 1\", \"a c #00FFFF\", \"a\"};\n";
    ASSERT_FALSE(QImage::fromData(xpm).isNull()) << "Qt itself would read it";
    for (const QByteArray& bytes : {QByteArray("not a picture"), xpm}) {
        named.seticon(bytes);
        initials = QStringLiteral("unset");
        EXPECT_EQ(named.getIcon(0, &initials).pixelColor(0, 0), QColor(Qt::darkGray)) << bytes.constData();
        // The initials are back, so the fallback follows the same path as a contact that never had
        // a picture.
        EXPECT_EQ(initials, QStringLiteral("JS"));
    }
}

} // namespace
