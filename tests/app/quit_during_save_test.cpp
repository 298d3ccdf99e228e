// Quitting while a save is being written, when the save does not stop within the quit's
// wait: the process ends at once (Application::endProcessIfJobsRun, as the executable's
// main ends it), and what the save was writing must not outlive it.
#include "app/application.h"
#include "app_test_support.h"
#include "kit/export_store.h"
#include "kit/main_queue.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_output.h"
#include "ui/conversation/printed_pages.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>

namespace velmor {
namespace {

constexpr int kEndedByTheQuit = 3;

// The child: a PDF save into folder whose printing outlives every stop request (a print
// of a very large conversation); once its hidden temporary file is being written, the
// application quits and ends as the executable does.
[[noreturn]] void quitWhileAPdfIsWritten(const QString& folder)
{
    kit::ScopedDataHome home;
    Application app;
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
    if (!pumpMainQueueUntil([] { return printing.load(); }))
        std::_Exit(1);
    app.quitAndWait();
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
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty()) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        folder = own->path();
        qputenv(variable, folder.toUtf8());
    }
    EXPECT_EXIT(quitWhileAPdfIsWritten(folder), ::testing::ExitedWithCode(kEndedByTheQuit), "");
    qunsetenv(variable);
    // Neither the hidden temporary file of the PDF nor a cut file.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ").toStdString(),
              "");
}

} // namespace
} // namespace velmor
