// The floors of the source tree, held by reading every `#include "…"` under src/: a folder
// includes only from its own floor or below, and no folders include each other round a
// loop. The floors, lowest first (the architecture page lists the same):
//   platform < model, schemas < archive < readers, recovery, backup < export
//   < ui/shell, ui/cells < ui/conversation, ui/save < app, helper
// A folder is the first directory under src/, or the first two under readers/ and ui/.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

namespace {

const QMap<QString, int>& floors()
{
    static const QMap<QString, int> table{
        {"platform", 0},    {"model", 1},        {"schemas", 1},       {"archive", 2},
        {"readers/sms", 3}, {"readers/chat", 3}, {"recovery", 3},      {"backup", 3},
        {"export", 4},      {"ui/shell", 5},     {"ui/cells", 5},      {"ui/conversation", 6},
        {"ui/save", 6},     {"app", 7},         {"helper", 7},
    };
    return table;
}

// The folder of a path relative to src/ ("ui/cells/x.h" -> "ui/cells"); empty for a file
// directly in src/ (the executable's main, above every floor).
QString folderOf(const QString& relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return {};
    if ((parts[0] == QLatin1String("readers") || parts[0] == QLatin1String("ui")) && parts.size() >= 3)
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts[0];
}

// Every fault of the tree under srcRoot, one line each: a file of a folder with no floor,
// an include of a higher floor, and a loop of folders including each other.
QStringList includeFloorFaults(const QString& srcRoot)
{
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"),
                                                QRegularExpression::MultilineOption);
    QStringList faults;
    QMap<QString, QSet<QString>> arrows; // folder -> folders it includes from
    const QDir root(srcRoot);
    QDirIterator it(srcRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        const QString from = folderOf(relative);
        if (from.isEmpty())
            continue;
        if (!floors().contains(from)) {
            faults << QStringLiteral("%1: the folder %2 has no floor").arg(relative, from);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            faults << QStringLiteral("%1: cannot be read").arg(relative);
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = includeLine.globalMatch(text); m.hasNext();) {
            QString target = m.next().captured(1);
            if (target.startsWith(QLatin1String("src/")))
                target = target.mid(4);
            // An include without a folder is a neighbour in the same folder.
            const QString to = target.contains(QLatin1Char('/')) ? folderOf(target) : from;
            if (to == from)
                continue;
            if (!floors().contains(to)) {
                faults << QStringLiteral("%1: includes \"%2\" from %3, which has no floor").arg(relative, target, to);
                continue;
            }
            if (floors().value(to) > floors().value(from))
                faults << QStringLiteral("%1: includes \"%2\" from the higher floor %3").arg(relative, target, to);
            arrows[from].insert(to);
        }
    }

    // Loops between folders: a depth-first walk reports each back edge with its path.
    QMap<QString, int> state; // 0 unseen, 1 on the path, 2 done
    QStringList pathStack;
    QSet<QString> reported;
    std::function<void(const QString&)> visit = [&](const QString& folder) {
        state[folder] = 1;
        pathStack << folder;
        QStringList next(arrows.value(folder).begin(), arrows.value(folder).end());
        next.sort();
        for (const QString& to : next) {
            if (state.value(to) == 1) {
                const QStringList loop = pathStack.mid(pathStack.indexOf(to)) << to;
                const QString line = QStringLiteral("folders include each other: %1").arg(loop.join(QLatin1String(" -> ")));
                if (!reported.contains(line))
                    faults << line;
                reported.insert(line);
            } else if (state.value(to) == 0) {
                visit(to);
            }
        }
        pathStack.removeLast();
        state[folder] = 2;
    };
    QStringList folders = arrows.keys();
    for (const QString& folder : folders)
        if (state.value(folder) == 0)
            visit(folder);
    faults.sort();
    return faults;
}

TEST(IncludeFloors, TheSourceTreeKeepsItsFloors)
{
    const QString src = QStringLiteral(VELMOR_SOURCE_DIR "/src");
    ASSERT_TRUE(QFileInfo(src + QStringLiteral("/platform")).isDir()) << qPrintable(src);
    const QStringList faults = includeFloorFaults(src);
    EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
}

struct PlantedTree {
    const char* name;
    // path under src/ -> its text
    QMap<QString, QString> files;
    // a piece each fault line must hold, in sorted fault order; empty when the tree is sound
    QStringList faults;
};

TEST(IncludeFloors, PlantedFaultsAreFound)
{
    const QString inc = QStringLiteral("#include \"%1\"\n");
    const std::vector<PlantedTree> cases{
        {"downward and sideways includes, the generated schema path, a neighbour",
         {{"readers/chat/a.cpp", inc.arg("readers/sms/b.h") + inc.arg("recovery/c.h") + inc.arg("src/schemas/d.pb.h") +
                                     inc.arg("a.h")},
          {"readers/sms/b.h", inc.arg("model/e.h")},
          {"ui/conversation/v.cpp", inc.arg("ui/cells/cell.h") + inc.arg("ui/shell/w.h")},
          {"main.cpp", inc.arg("app/application.h")}},
         {}},
        {"an upward include",
         {{"model/record.cpp", inc.arg("platform/p.h") + inc.arg("app/main_window_controller.h")}},
         {"model/record.cpp: includes \"app/main_window_controller.h\" from the higher floor app"}},
        {"cells reaching up into the conversation view",
         {{"ui/cells/cell.cpp", inc.arg("ui/conversation/message_view_controller.h")}},
         {"higher floor ui/conversation"}},
        {"two folders of one floor including each other",
         {{"readers/chat/a.cpp", inc.arg("readers/sms/b.h")}, {"readers/sms/b.cpp", inc.arg("readers/chat/a.h")}},
         {"folders include each other: readers/chat -> readers/sms -> readers/chat"}},
        {"a loop of three folders on one floor",
         {{"backup/a.cpp", inc.arg("recovery/b.h")},
          {"recovery/b.cpp", inc.arg("readers/sms/c.h")},
          {"readers/sms/c.cpp", inc.arg("backup/a.h")}},
         {"folders include each other: backup -> recovery -> readers/sms -> backup"}},
        {"a folder with no floor, and an include of one",
         {{"gadgets/g.cpp", QString()}, {"model/m.cpp", inc.arg("gadgets/g.h")}},
         {"gadgets/g.cpp: the folder gadgets has no floor", "model/m.cpp: includes \"gadgets/g.h\" from gadgets"}},
    };
    for (const PlantedTree& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (auto f = c.files.begin(); f != c.files.end(); ++f) {
            const QString path = dir.filePath(f.key());
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(f.value().toUtf8());
        }
        const QStringList faults = includeFloorFaults(dir.path());
        ASSERT_EQ(faults.size(), c.faults.size()) << qPrintable(faults.join(QLatin1Char('\n')));
        for (int i = 0; i < faults.size(); ++i)
            EXPECT_TRUE(faults[i].contains(c.faults[i])) << qPrintable(faults[i]);
    }
}

} // namespace
