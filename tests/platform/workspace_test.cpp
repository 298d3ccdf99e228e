// "Open in Finder": folders are opened, files revealed, missing paths ignored.
#include "platform/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct RecordingWorkspace : Workspace {
    RecordingWorkspace() { previous = installWorkspace(this); }
    ~RecordingWorkspace() override { installWorkspace(previous); }
    bool openFolder(const QString& path) override
    {
        calls << "open " + path;
        return true;
    }
    bool revealFile(const QString& path) override
    {
        calls << "reveal " + path;
        return true;
    }
    QStringList calls;
    Workspace* previous = nullptr;
};

TEST(Workspace, OpenInFileManagerChoosesByWhatIsThere)
{
    RecordingWorkspace ws;
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Backup/UDID";
    const QString file = dir.path() + "/archive.vmsb";
    QDir().mkpath(folder);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    EXPECT_TRUE(openInFileManager(folder + "/"));
    EXPECT_TRUE(openInFileManager(file));
    EXPECT_FALSE(openInFileManager(dir.path() + "/gone"));
    EXPECT_FALSE(openInFileManager(QString()));
    EXPECT_EQ(ws.calls, (QStringList{"open " + folder, "reveal " + file}));
}

} // namespace
} // namespace velmor
