// Quitting while a save is being written, when the save does not stop within the quit's
// wait: the process ends at once (Application::endProcessIfJobsRun, as the executable's
// main ends it), and what the save was writing must not outlive it. The signals that end
// a session's programs quit the same way; and what is removed is only the save's own.
#include "app/application.h"
#include "app/end_signals.h"
#include "app_test_support.h"
#include "kit/export_store.h"
#include "kit/main_queue.h"
#include "kit/test_files.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_output.h"
#include "ui/conversation/printed_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace velmor {
namespace {

constexpr int kEndedByTheQuit = 3;

// How the application is told to end while the save is written.
enum class Ending {
    quit,    // its window closed, or Quit
    sigterm, // the session ending
    sighup,  // the terminal it runs in gone
};

const char* const kTheirs = "another program's file";

// The child: a PDF save into folder whose printing outlives every stop request (a print
// of a very large conversation); once its hidden temporary file is being written, the
// application is told to end as the case says and ends as the executable does (the
// signals taken as the executable takes them). With replaced, another program first moves
// the save's file away and puts its own at that name.
[[noreturn]] void endWhileAPdfIsWritten(const QString& folder, Ending ending, bool replaced)
{
    kit::ScopedDataHome home;
    Application app;
    const EndSignals endSignals([&app](int) { app.quit(); });
    kit::ExportStore store;
    const auto anna = store.conversation("1", {{"Anna Berg", "+15550102000"}});
    store.add(anna, {.text = "The whole history"});
    static std::atomic<bool> printing{false};
    static QSemaphore never;
    const PrintTable printsOnAndOn = [](QPagedPaintDevice& device, SSMessageViewController& view, double width,
                                        const QString& title) {
        const bool printed = printMessageTable(device, view, width, title);
        printing = true;
        never.acquire(); // deaf to the stop request
        return printed;
    };
    static const ConversationList chosen({anna});
    static NullExportFeedback feedback;
    SSMessageViewController& view = app.conversationView();
    dispatchGlobalAsync(
        [&view, folder, printsOnAndOn] { exportPdf(view, folder, chosen, {}, feedback, 72, printsOnAndOn); });
    if (!endSignals.installed() || !pumpMainQueueUntil([] { return printing.load(); }))
        std::_Exit(1);
    if (replaced) {
        const QDir dir(folder);
        const QStringList saving = dir.entryList(QDir::Files | QDir::Hidden);
        if (saving.size() != 1 || !QFile::rename(dir.filePath(saving[0]), dir.filePath("moved away")))
            std::_Exit(1);
        kit::writeFile(dir.filePath(saving[0]), kTheirs);
    }
    if (ending == Ending::quit) {
        app.quitAndWait();
    } else {
        // From outside: the event loop runs as the executable's does until the quit ends it.
        ::kill(::getpid(), ending == Ending::sigterm ? SIGTERM : SIGHUP);
        QCoreApplication::exec();
    }
    app.endProcessIfJobsRun(kEndedByTheQuit);
    std::_Exit(2); // the job had ended after all
}

TEST(QuitDuringSave, AJobOutlivingTheQuitsWaitLeavesNoFileBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this body again from its start: it finds the folder of the
    // test's own process in the environment it was started with.
    const char* const variable = "VELMOR_QUIT_DURING_SAVE_FOLDER";
    std::optional<QTemporaryDir> own;
    QString base = qEnvironmentVariable(variable);
    if (base.isEmpty()) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        base = own->path();
        qputenv(variable, base.toUtf8());
    }
    const struct {
        const char* name;
        Ending ending;
        bool replaced;
    } cases[] = {
        {"quit", Ending::quit, false},
        {"sigterm", Ending::sigterm, false},
        {"sighup", Ending::sighup, false},
        // Only the save's own file is removed: the file put at its name stays, and so
        // does the save's file where the other program moved it.
        {"replaced", Ending::quit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = base + '/' + c.name;
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EXIT(endWhileAPdfIsWritten(folder, c.ending, c.replaced), ::testing::ExitedWithCode(kEndedByTheQuit),
                    "");
        const QDir dir(folder);
        const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        if (!c.replaced) {
            // Neither the hidden temporary file of the PDF nor a cut file.
            EXPECT_EQ(left.join(", ").toStdString(), "");
            continue;
        }
        ASSERT_EQ(left.size(), 2) << left.join(", ").toStdString();
        EXPECT_TRUE(left[0].startsWith(".velmor-") && left[0].endsWith(".pdf.part")) << left[0].toStdString();
        EXPECT_EQ(kit::readAll(dir.filePath(left[0])), QByteArray(kTheirs));
        EXPECT_EQ(left[1], "moved away");
    }
    qunsetenv(variable);
}

} // namespace
} // namespace velmor
