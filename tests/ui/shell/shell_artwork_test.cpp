/*
 * Looks up the window's pictures through the shared commonController and checks that they are
 * there and have the expected sizes. Each test calls ensureShellArtwork() before its first lookup.
 * The first walks the name tables and builds resource names from them, adding the flat suffix
 * where a table has that look; the second compares a few sizes and two row icons.
 */
#include "ui/shell/shell_artwork.h"
#include "ui/shell/shell_artwork_names.h"

#include "model/common_controller.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The length is passed because a string_view need not end in a null character.
QString str(std::string_view v) { return QString::fromLatin1(v.data(), qsizetype(v.size())); }

} // namespace

// Every picture the views ask for by name loads through the resource cache.
TEST(ShellArtwork, EveryNamedPictureLoads)
{
    ensureShellArtwork();
    commonController& cache = commonController::sharedInstance();
    // Collected rather than asserted one by one, so a single failure lists all the names that did
    // not load.
    QStringList missing;
    auto check = [&](const QString& name, const QString& type) {
        if (cache.getResourceByName(name, type).isNull())
            missing << name + '.' + type;
    };
    const QString flat = str(artwork::kFlatSuffix);
    for (auto n : artwork::kBothLooks) {
        check(str(n), "bmp");
        check(str(n) + flat, "bmp");
    }
    for (auto n : artwork::kFlatOnly)
        check(str(n) + flat, "bmp");
    for (auto n : artwork::kRowIcons)
        check(str(n), "png");
    for (auto n : artwork::kOtherPng)
        check(str(n), "png");
    for (auto n : artwork::kFacebookGuidePages)
        check(str(n), "png");
    for (auto n : artwork::kCopyPopup) {
        check(str(n), "png");
        check(str(n) + flat, "png");
    }
    for (auto n : artwork::kPagePng)
        check(str(n), "png");
    for (auto n : artwork::kSvgIcons)
        if (cache.getResourceByName(str(n), QSizeF(24, 24), "svg").isNull())
            missing << str(n) + ".svg";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
}

// The three-slice pictures have the sizes the drawing cuts from them.
TEST(ShellArtwork, SliceSizes)
{
    ensureShellArtwork();
    commonController& cache = commonController::sharedInstance();
    // Caps are 6 wide around a 1 wide middle column, while a1n is 15 wide to hold the back
    // button's point.
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"b1n_ios7", 6, 30}, {"b2n_ios7", 1, 30}, {"b3n_ios7", 6, 30}, {"a1n", 15, 30},
                 {"r21d", 6, 30},     {"indexback3_ios7", 280, 28},           {"indexback1_ios7", 280, 50}};
    for (const auto& c : cases) {
        const QImage p = cache.getResourceByName(c.name, "bmp");
        EXPECT_EQ(p.size(), QSize(c.width, c.height)) << c.name;
    }
    // Selected and not-selected row icons differ.
    EXPECT_NE(cache.getResourceByKey("png-TREEVIEWPANELIPHONE15X"),
              cache.getResourceByKey("png-TREEVIEWPANELIPHONEN15X"));
}
