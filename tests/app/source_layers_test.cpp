// The libraries stand in layers (CMakeLists.txt: platform, then the reading core, then
// the views, then the application), each linking only those below it. A header of a
// layer above included from below compiles as long as it is header-only, and then ties
// the lower layer to the upper one unnoticed: this check keeps the includes honest.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace velmor {
namespace {

// Folder below src/ -> rank of its library, in the order CMakeLists.txt declares them.
using Layers = std::map<QString, int>;

Layers layersOf(const QString& cmakeLists)
{
    Layers layers;
    const QRegularExpression call(QStringLiteral(R"(velmor_layer\(\s*(\w+)((?:\s+[\w/]+)+)\s*\))"));
    auto it = call.globalMatch(cmakeLists);
    for (int rank = 0; it.hasNext(); ++rank) {
        const auto m = it.next();
        for (const QString& dir : m.captured(2).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            layers[dir] = rank;
    }
    return layers;
}

// The rank of a path below src/ ("readers/sms/x.h"): its longest layer folder; -1 when
// it lies in none (an executable's own sources, a generated header).
int rankOf(const Layers& layers, const QString& path)
{
    int rank = -1;
    qsizetype longest = 0;
    for (const auto& [dir, r] : layers) {
        if (path.startsWith(dir + '/') && dir.size() > longest) {
            longest = dir.size();
            rank = r;
        }
    }
    return rank;
}

// "file:line includes header" for each include of a higher layer in text.
QStringList upwardIncludes(const Layers& layers, const QString& file, const QString& text)
{
    QStringList found;
    const int own = rankOf(layers, file);
    if (own < 0)
        return found;
    const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto m = include.match(lines[i]);
        if (m.hasMatch() && rankOf(layers, m.captured(1)) > own)
            found << QStringLiteral("%1:%2 includes %3").arg(file).arg(i + 1).arg(m.captured(1));
    }
    return found;
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(SourceLayers, TheBuildDeclaresFourLayersInOrder)
{
    const Layers layers = layersOf(readText(QStringLiteral(VELMOR_SOURCE_DIR "/CMakeLists.txt")));
    ASSERT_TRUE(layers.count("platform") && layers.count("model") && layers.count("ui") && layers.count("app"));
    EXPECT_LT(layers.at("platform"), layers.at("model"));
    EXPECT_EQ(layers.at("model"), layers.at("readers/sms"));
    EXPECT_EQ(layers.at("model"), layers.at("backup"));
    EXPECT_LT(layers.at("model"), layers.at("ui"));
    EXPECT_LT(layers.at("ui"), layers.at("app"));
}

TEST(SourceLayers, AHeaderOfAHigherLayerIsFound)
{
    const Layers layers{{"platform", 0}, {"model", 1}, {"readers/sms", 1}, {"ui", 2}, {"app", 3}};
    struct Case {
        const char* file;
        const char* text;
        int upward;
    };
    const Case cases[] = {
        {"platform/files.cpp", "#include \"platform/files.h\"\n#include \"model/enums.h\"\n", 1},
        {"readers/sms/x.cpp", "#include \"readers/sms/x.h\"\n  #  include \"ui/cells/cell.h\"\n", 1},
        {"model/x.h", "#include \"platform/sqlite.h\"\n#include \"readers/sms/rows.h\"\n#include <QString>\n", 0},
        {"ui/view.cpp", "#include \"app/main_window.h\"\n#include \"model/enums.h\"\n", 1},
        {"app/window.cpp", "#include \"ui/view.h\"\n#include \"platform/files.h\"\n", 0},
        {"main.cpp", "#include \"app/application.h\"\n", 0}, // an executable's own source
        {"ui/view.cpp", "// #include \"app/main_window.h\" is not an include\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(upwardIncludes(layers, c.file, c.text).size(), c.upward) << c.file << ": " << c.text;
}

TEST(SourceLayers, NoFileIncludesAHeaderOfAHigherLayer)
{
    const QString src = QStringLiteral(VELMOR_SOURCE_DIR "/src");
    const Layers layers = layersOf(readText(QStringLiteral(VELMOR_SOURCE_DIR "/CMakeLists.txt")));
    ASSERT_FALSE(layers.empty());
    QStringList found;
    int files = 0;
    QDirIterator it(src, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        found << upwardIncludes(layers, path.mid(src.size() + 1), readText(path));
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

} // namespace
} // namespace velmor
