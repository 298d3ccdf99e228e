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
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    EXPECT_EXIT(quitWhileAPdfIsWritten(out.path()), ::testing::ExitedWithCode(kEndedByTheQuit), "");
    // Neither the hidden temporary file of the PDF nor a cut file.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

} // namespace
} // namespace velmor
