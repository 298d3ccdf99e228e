// PDF export and printing of chosen conversations: one file per conversation, year or
// month with the names that say which, the pages checked with the poppler tools, files
// that fail leaving nothing, the job's resolution setting, and printing through a panel
// the user may cancel.
#include "ui/conversation/conversation_output.h"

#include "kit/damage.h"
#include "export/attachment_export.h"
#include "export/text_export.h"
#include "kit/export_store.h"
#include "kit/failing_sync.h"
#include "kit/full_disk.h"
#include "kit/fake_conversation_host.h"
#include "kit/qt_printers.h"
#include "model/common_controller.h"
#include "model/job_stop.h"
#include "platform/dates.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/conversation/printed_pages.h"
#include "ui/save/step3_models.h"
#include "ui/shell/shell_artwork.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMap>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmor {
namespace {

double utc(int y, int m, int d, int h = 12)
{
    return double(QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

// Output of a poppler tool ("pdfinfo", "pdftotext") on a file.
QString poppler(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString infoField(const QString& pdf, const QString& field)
{
    static const QRegularExpression line(QStringLiteral("^([^:]+):\\s*(.*)$"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(poppler("pdfinfo", {pdf})); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == field)
            return m.captured(2).trimmed();
    }
    return {};
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ConversationOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureShellArtwork();
        cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
        view.ApplySettings_iOSSMS();
    }

    // A conversation with a message on each of the days given.
    TMessageIndexRecordPtr conversation(const QString& key, const QString& name, const QList<double>& times)
    {
        const auto c = store.conversation(key, {{name, "+1555010" + key}});
        int n = 0;
        for (double t : times)
            store.add(c, {.text = QStringLiteral("Message %1 of %2").arg(++n).arg(name), .time = t, .sent = n % 2 == 0});
        return c;
    }

    kit::ExportStore store;
    kit::FakeConversationHost host;
    SSMessageViewController view;
    NullExportFeedback feedback;
};

struct SplitCase {
    const char* what;
    ConversationSplitMode split;
    QList<double> times;
    QStringList files;
};

TEST_F(ConversationOutput, FilesPerConversationYearOrMonth)
{
    const SplitCase cases[] = {
        {"whole", ConversationSplitWhole, {utc(2022, 6, 1), utc(2024, 2, 1)}, {"Anna Berg.pdf"}},
        {"years", ConversationSplitYear, {utc(2022, 6, 1), utc(2022, 7, 1), utc(2024, 2, 1)},
         {"Anna Berg.2022.pdf", "Anna Berg.2024.pdf"}},
        // March to May 2023 with nothing in April: no file for April.
        {"months", ConversationSplitMonth, {utc(2023, 3, 1), utc(2023, 3, 31, 23), utc(2023, 5, 2)},
         {"Anna Berg.2023.03.pdf", "Anna Berg.2023.05.pdf"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const auto anna = conversation(QString::fromLatin1(c.what), "Anna Berg", c.times);
        const ExportOutcome outcome =
            exportPdf(view, dir.path(), ConversationList({anna}), {.split = c.split}, feedback, 150);
        EXPECT_EQ(filesIn(dir.path()), c.files);
        EXPECT_EQ(outcome.written.size(), c.files.size());
        EXPECT_TRUE(outcome.notWritten.isEmpty());
        for (const QString& file : c.files) {
            const QString pdf = dir.filePath(file);
            EXPECT_EQ(infoField(pdf, "Pages"), "1") << file.toStdString();
            EXPECT_TRUE(infoField(pdf, "Page size").startsWith("595 x 842")) << infoField(pdf, "Page size").toStdString();
            EXPECT_EQ(infoField(pdf, "Title"), "Anna Berg");
            const QString text = poppler("pdftotext", {"-layout", pdf, "-"});
            EXPECT_TRUE(text.contains("Anna Berg")) << text.toStdString();
            EXPECT_TRUE(text.contains(QRegularExpression("-\\s*1\\s*-"))) << text.toStdString();
        }
    }
}

// Deleted messages whose date was lost belong to no month: they are printed last, under
// their own heading, in the file of the last month; a conversation of them alone gives one
// file of its name. None is left out, and no file is named for 1970.
TEST_F(ConversationOutput, MessagesWithoutADateGoIntoTheLastFile)
{
    QTemporaryDir dir;
    const auto anna = conversation("a", "Anna Berg", {utc(2023, 3, 1), utc(2023, 5, 2)});
    store.add(anna, {.text = "Undated of Anna", .time = 0, .detail = MessageDBTypeDetailFreeBlock});
    const auto ben = store.conversation("b", {{"Ben Kraus", "+15550100002"}});
    store.add(ben, {.text = "Undated of Ben", .time = 0, .detail = MessageDBTypeDetailFreeBlock});
    const ExportOutcome outcome = exportPdf(view, dir.path(), ConversationList({anna, ben}),
                                            {.split = ConversationSplitMonth}, feedback, 150);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"Anna Berg.2023.03.pdf", "Anna Berg.2023.05.pdf", "Ben Kraus.pdf"}));
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    const auto text = [&](const char* file) { return poppler("pdftotext", {"-layout", dir.filePath(file), "-"}); };
    EXPECT_FALSE(text("Anna Berg.2023.03.pdf").contains("Undated"));
    const QString may = text("Anna Berg.2023.05.pdf");
    EXPECT_TRUE(may.contains("Date unknown") && may.contains("Undated of Anna")) << may.toStdString();
    const QString alone = text("Ben Kraus.pdf");
    EXPECT_TRUE(alone.contains("Date unknown") && alone.contains("Undated of Ben")) << alone.toStdString();
}

// A video whose still the data folder refused (the loaders note it and draw it as a file)
// is named by the PDF save with its conversation and the cause, once; what the window
// noted before the save is not the save's.
TEST(ConversationOutputPictures, AStillTheDataFolderRefusedIsNamedWithItsConversation)
{
    struct LosingStills final : kit::ExportStore {
        QStringList lost; // what the loaders noted, as makeAttachmentPreview notes it
        QSize attachmentPreviewSize(const QString& path, const QString&, const QString&, QSizeF) override
        {
            lost << QFileInfo(path).fileName() + " (no space left in the data folder for its preview)";
            return {};
        }
        QStringList takeUnwrittenPreviews() override { return std::exchange(lost, {}); }
    } store;
    kit::FakeConversationHost host;
    ensureShellArtwork();
    cellfonts::setFamily(QStringLiteral("DejaVu Sans"));
    SSMessageViewController view;
    view.ApplySettings_iOSSMS();
    NullExportFeedback feedback;
    QTemporaryDir dir;
    store.attachmentFiles.insert("v", QVariantMap{{"path", dir.filePath("clip.mov")}, {"mimetype", "video/quicktime"}});
    const auto anna = store.conversation("a", {{"Anna Berg", "+15550100001"}});
    store.add(anna, {.text = "Before the clip", .time = utc(2023, 3, 1)});
    store.add(anna, {.time = utc(2023, 3, 1, 13), .sent = true, .type = MessageTypeVideo, .attachment = "v"});
    const auto ben = store.conversation("b", {{"Ben Kraus", "+15550100002"}});
    store.add(ben, {.text = "No pictures here", .time = utc(2023, 3, 2)});
    store.lost << "window.jpg (no space left in the data folder for its preview)";
    const ExportOutcome outcome = exportPdf(view, dir.path(), ConversationList({anna, ben}), {}, feedback, 150);
    EXPECT_EQ(outcome.written.size(), 2);
    EXPECT_EQ(outcome.picturesNotDrawn,
              QStringList{"Anna Berg: clip.mov (no space left in the data folder for its preview)"});
}

// Two conversations of one name give Name.pdf and Name.1.pdf; a long conversation runs
// over several pages, numbered; the resolution setting holds the job's while it runs and
// is emptied after it.
TEST_F(ConversationOutput, NamesPagesAndTheJobsResolution)
{
    QList<double> many;
    for (int i = 0; i < 60; ++i)
        many << utc(2023, 1, 1) + i * 60;
    const auto first = conversation("1", "Ben", many);
    const auto second = conversation("2", "Ben", {utc(2023, 2, 1)});
    QStringList resolutions;
    const PrintTable recording = [&](QPagedPaintDevice& device, SSMessageViewController& v, double width,
                                     const QString& title) {
        resolutions << commonController::sharedInstance().getVar("CURRENT_RESOLUTION", QString()).toString();
        return printMessageTable(device, v, width, title);
    };
    QTemporaryDir dir;
    const ExportOutcome outcome =
        exportPdf(view, dir.path(), ConversationList({first, second}), {}, feedback, 300, recording);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"Ben.1.pdf", "Ben.pdf"}));
    // Made as any new file is: readable by others as the user's mask allows, not private
    // as a temporary file is.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(bool(QFileInfo(dir.filePath("Ben.pdf")).permissions() & QFileDevice::ReadOther), !(mask & S_IROTH));
    EXPECT_EQ(outcome.written, QStringList({dir.filePath("Ben.pdf"), dir.filePath("Ben.1.pdf")}));
    EXPECT_EQ(resolutions, QStringList({"{300, 300}", "{300, 300}"}));
    EXPECT_EQ(commonController::sharedInstance().getVar("CURRENT_RESOLUTION", QString()).toString(), "");
    const int pages = infoField(dir.filePath("Ben.pdf"), "Pages").toInt();
    EXPECT_GE(pages, 2);
    const QString text = poppler("pdftotext", {"-layout", dir.filePath("Ben.pdf"), "-"});
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("-\\s*%1\\s*-").arg(pages)))) << text.toStdString();
    EXPECT_TRUE(text.contains("Message 60 of Ben"));
}

// A print that fails half-way leaves no file, not even its temporary one; the
// conversation is named and the next one is still written.
TEST_F(ConversationOutput, FailedFileLeavesNothing)
{
    const auto anna = conversation("1", "Anna", {utc(2022, 1, 1), utc(2023, 1, 1)});
    const auto ben = conversation("2", "Ben", {utc(2022, 1, 1)});
    const PrintTable failingForAnna = [&](QPagedPaintDevice& device, SSMessageViewController& v, double width,
                                          const QString& title) {
        const bool printed = printMessageTable(device, v, width, title);
        return printed && title != "Anna";
    };
    QTemporaryDir dir;
    const ExportOutcome outcome = exportPdf(view, dir.path(), ConversationList({anna, ben}),
                                            {.split = ConversationSplitYear}, feedback, 150, failingForAnna);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"Ben.2022.pdf"}));
    EXPECT_EQ(outcome.notWritten, QStringList({"Anna"}));
    // An existing file is never replaced.
    const ExportOutcome again =
        exportPdf(view, dir.path(), ConversationList({ben}), {.split = ConversationSplitYear}, feedback, 150);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"Ben.2022.1.pdf", "Ben.2022.pdf"}));
}

// The application quitting asks the running job to stop: asked while the pages of a file
// are printed, the print ends at its next page and the file goes with its temporary file;
// asked once a file is complete, that file stays. Either way the files finished before
// stay, no later conversation is begun, and the outcome says stopped.
TEST_F(ConversationOutput, StopRequestEndsTheJobAndRemovesTheFileBeingPrinted)
{
    const struct {
        const char* what;
        bool afterBensPages;
        QStringList files;
        QStringList notWritten;
    } cases[] = {
        {"during Ben's pages", false, {"Anna.pdf"}, {"Ben"}},
        {"after Ben's pages", true, {"Anna.pdf", "Ben.pdf"}, {}},
    };
    const auto anna = conversation("1", "Anna", {utc(2022, 1, 1)});
    const auto ben = conversation("2", "Ben", {utc(2022, 1, 2), utc(2022, 1, 3)});
    const auto cleo = conversation("3", "Cleo", {utc(2022, 1, 4)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setJobStopRequested(false);
        QStringList printed;
        const PrintTable stoppingAtBen = [&](QPagedPaintDevice& printer, SSMessageViewController& v, double width,
                                             const QString& title) {
            printed << title;
            if (title == "Ben" && !c.afterBensPages)
                setJobStopRequested(true);
            const bool ok = printMessageTable(printer, v, width, title);
            if (title == "Ben" && c.afterBensPages)
                setJobStopRequested(true);
            return ok;
        };
        QTemporaryDir dir;
        const ExportOutcome outcome =
            exportPdf(view, dir.path(), ConversationList({anna, ben, cleo}), {}, feedback, 150, stoppingAtBen);
        EXPECT_EQ(filesIn(dir.path()), c.files); // hidden files included: no temporary file left
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.written.size(), c.files.size());
        EXPECT_EQ(outcome.notWritten, c.notWritten);
        EXPECT_EQ(printed, QStringList({"Anna", "Ben"}));
        EXPECT_EQ(infoField(dir.filePath("Anna.pdf"), "Pages"), "1");
    }
}

// Printing: the panel runs once per conversation; the first cancel ends the job. A print
// to a file stands for the printer.
TEST_F(ConversationOutput, PrintingStopsAtTheFirstCancel)
{
    const auto a = conversation("1", "Anna", {utc(2022, 1, 1)});
    const auto b = conversation("2", "Ben", {utc(2022, 1, 2)});
    const auto c = conversation("3", "Cleo", {utc(2022, 1, 3)});
    QTemporaryDir dir;
    QStringList panels;
    auto toFile = [&](QPrinter& printer) {
        panels << printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(printer.docName() + ".pdf"));
        return true;
    };
    // The window says it prints while the rows are made, and the rows take the job's font
    // size (slider 0: four points smaller).
    std::optional<double> offsetWhilePrinting;
    auto toFileNoting = [&](QPrinter& printer) {
        if (!offsetWhilePrinting && shownWindowState().printing)
            offsetWhilePrinting = view.printFontSizeOffset();
        return toFile(printer);
    };
    const ExportOutcome printed =
        printConversations(view, ConversationList({a, b, c}), {.fontSizeSliderPosition = 0}, 300, toFileNoting);
    EXPECT_EQ(offsetWhilePrinting, std::optional<double>(-4));
    EXPECT_FALSE(shownWindowState().printing) << "the job's end says it";
    EXPECT_EQ(host.printingStates, QList<bool>({true, false}));
    EXPECT_EQ(printed.written, QStringList({"Anna", "Ben", "Cleo"}));
    EXPECT_EQ(filesIn(dir.path()), QStringList({"Anna.pdf", "Ben.pdf", "Cleo.pdf"}));
    EXPECT_TRUE(poppler("pdftotext", {dir.filePath("Cleo.pdf"), "-"}).contains("Message 1 of Cleo"));

    panels.clear();
    const ExportOutcome cancelled = printConversations(view, ConversationList({a, b, c}), {}, 300, [&](QPrinter& p) {
        panels << p.docName();
        return false;
    });
    EXPECT_EQ(panels, QStringList({"Anna"}));
    EXPECT_TRUE(cancelled.written.isEmpty());
    EXPECT_TRUE(cancelled.printError.isEmpty());
    EXPECT_EQ(commonController::sharedInstance().getVar("CURRENT_RESOLUTION", QString()).toString(), "");

    // A printer that fails: reported, and the job ends there.
    const ExportOutcome failed = printConversations(
        view, ConversationList({a, b}), {}, 300, [](QPrinter&) { return true; },
        [](QPagedPaintDevice&, SSMessageViewController&, double, const QString&) { return false; });
    EXPECT_EQ(failed.printError, "Anna");
    EXPECT_TRUE(failed.written.isEmpty());
}

// The printing bar runs once over every chosen conversation's messages: it never starts
// again for the next conversation, and it ends full.
TEST_F(ConversationOutput, PrintingProgressRunsOnceOverAllConversations)
{
    const auto a = conversation("1", "Anna", {utc(2022, 1, 1), utc(2022, 1, 2), utc(2022, 1, 3), utc(2022, 1, 4)});
    const auto b = conversation("2", "Ben", {utc(2022, 2, 1), utc(2022, 2, 2), utc(2022, 2, 3), utc(2022, 2, 4)});
    QTemporaryDir dir;
    QList<int> barAtPanel; // the bar when each conversation's panel opens
    const int resetsBefore = store.bar.resets;
    store.bar.value = 0;
    store.bar.shown.clear();
    const ExportOutcome printed = printConversations(view, ConversationList({a, b}), {}, 300, [&](QPrinter& printer) {
        barAtPanel << store.bar.value;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(printer.docName() + ".pdf"));
        return true;
    });
    ASSERT_EQ(printed.written, QStringList({"Anna", "Ben"}));
    EXPECT_EQ(store.bar.resets - resetsBefore, 1) << "one bar for the job";
    EXPECT_EQ(barAtPanel, QList<int>({50, 100})) << "half the messages are Anna's";
    EXPECT_TRUE(std::is_sorted(store.bar.shown.begin(), store.bar.shown.end()));
}

// ---- every writer of conversations: text, PDF, attachments -----------------------------

// The bytes of a file, or of the files in a folder.
qint64 bytesUnder(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return QFileInfo(path).size();
    qint64 bytes = 0;
    for (QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

// Every entry under folder (hidden ones too) with its size, folders as -1.
QMap<QString, qint64> treeOf(const QString& folder)
{
    QMap<QString, qint64> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        tree.insert(QDir(folder).relativeFilePath(info.filePath()), info.isDir() ? -1 : info.size());
    }
    return tree;
}

class ConversationWriters : public ConversationOutput {
protected:
    // A conversation with a text and a photo (a real PNG, so that the PDF draws it).
    TMessageIndexRecordPtr withPhoto(const QString& key, const QString& displayName)
    {
        const auto c = store.conversation(key, {{"Anna Berg", "+15550100" + key}}, displayName);
        store.add(c, {.text = "Hello " + key, .time = utc(2023, 1, 1)});
        const QString photo = phone.filePath("photo" + key + ".png");
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(photo));
        store.attachmentFiles.insert("photo-" + key, QVariantMap{{"path", photo}});
        store.add(c, {.time = utc(2023, 1, 2), .type = MessageTypeImage, .attachment = "photo-" + key});
        return c;
    }

    using Write = std::function<ExportOutcome(const QString& folder, const ChosenConversations&, OutputFiles&)>;
    struct Writer {
        const char* what;
        QString extension; // of a conversation's file; empty: a folder
        Write write;
    };
    std::vector<Writer> writers()
    {
        return {
            {"text", ".txt",
             [this](const QString& f, const ChosenConversations& c, OutputFiles& files) {
                 return exportText(f, c, {}, feedback, files);
             }},
            {"pdf", ".pdf",
             [this](const QString& f, const ChosenConversations& c, OutputFiles& files) {
                 return exportPdf(view, f, c, {}, feedback, 150, {}, files);
             }},
            {"attachments", "",
             [this](const QString& f, const ChosenConversations& c, OutputFiles& files) {
                 return exportAttachments(f, c, {}, feedback, files);
             }},
        };
    }

    QTemporaryDir phone;
};

// A disk that fills up (or a close that fails) in the middle of a job: what could not be
// written whole is removed (a PDF's temporary file too), its conversation named with the
// disk full as the cause, and what was written before stays complete and listed.
TEST_F(ConversationWriters, FullDiskLeavesNoCutOrHiddenFileAndNamesTheConversation)
{
    const ConversationList chosen({withPhoto("1", "Anna"), withPhoto("2", "Ben")});
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        // The output on a disk with room: Anna's, then Ben's.
        QTemporaryDir roomy;
        const ExportOutcome whole = w.write(roomy.path(), chosen, diskFiles());
        ASSERT_EQ(whole.written.size(), 2);
        QMap<QString, qint64> annasOutput;
        for (const auto [name, size] : treeOf(roomy.path()).asKeyValueRange())
            if (name.startsWith("Anna"))
                annasOutput.insert(name, size);
        const qint64 annasBytes = bytesUnder(whole.written[0]);
        ASSERT_GT(annasBytes, 0);

        const struct {
            const char* disk;
            kit::FullDisk::Fails fails;
            qint64 room;
            bool annaWritten;
        } disks[] = {
            {"room for Anna's output only", kit::FullDisk::Fails::onWrite, annasBytes + 8, true},
            {"full from the start", kit::FullDisk::Fails::onWrite, 0, false},
            {"every close fails", kit::FullDisk::Fails::atClose, 0, false},
        };
        for (const auto& d : disks) {
            SCOPED_TRACE(d.disk);
            QTemporaryDir dir;
            kit::FullDisk disk(d.room, d.fails);
            const ExportOutcome outcome = w.write(dir.path(), chosen, disk);
            EXPECT_TRUE(outcome.diskFull);
            if (d.annaWritten) {
                EXPECT_EQ(outcome.written, QStringList({dir.filePath("Anna" + w.extension)}));
                EXPECT_EQ(outcome.notWritten, QStringList({"Ben"}));
                EXPECT_EQ(treeOf(dir.path()), annasOutput);
            } else {
                EXPECT_TRUE(outcome.written.isEmpty());
                EXPECT_EQ(outcome.notWritten, QStringList({"Anna", "Ben"}));
                EXPECT_EQ(treeOf(dir.path()), (QMap<QString, qint64>()));
            }
        }
    }
}

// A job's files reach the disk in one sync at its end, before it is called done (none is
// synced by itself). A sync the disk fails (EIO; ENOSPC: a file system that had no room
// left for what it held) fails the job: nothing it wrote stays (a PDF's file, a folder it
// made, a copy in a folder of an earlier save), nothing is listed as written, and its
// conversations are named, a full disk as the cause; what an earlier save left stays.
TEST_F(ConversationWriters, ASyncFailingAtTheEndFailsTheSaveAndLeavesNothing)
{
    const ConversationList chosen({withPhoto("1", "Anna"), withPhoto("2", "Ben")});
    for (const Writer& w : writers()) {
        for (const int error : {EIO, ENOSPC}) {
            SCOPED_TRACE(std::string(w.what) + " " + std::strerror(error));
            QTemporaryDir dir;
            const QString earlier = w.extension.isEmpty() ? "Anna/IMG.jpg" : "Anna" + w.extension;
            QDir().mkpath(QFileInfo(dir.filePath(earlier)).path());
            {
                QFile file(dir.filePath(earlier));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("an earlier save") == 15);
            }
            const QMap<QString, qint64> before = treeOf(dir.path());
            const kit::FailingSync failing(error);
            const ExportOutcome outcome = w.write(dir.path(), chosen, diskFiles());
            EXPECT_TRUE(outcome.written.isEmpty());
            EXPECT_EQ(outcome.notWritten, QStringList({"Anna", "Ben"}));
            EXPECT_EQ(outcome.diskFull, error == ENOSPC);
            EXPECT_EQ(treeOf(dir.path()), before);
        }
    }
}

// Names from data never make a hidden file or folder, nor a path out of the chosen folder
// or into a folder of its own, nor a name that shows as another one (the characters that
// reorder the text go): every writer, a table of names.
TEST_F(ConversationWriters, NamesFromDataMakeNoHiddenFileAndStayInTheFolder)
{
    const struct {
        const char* name;
        const char* saved;
    } names[] = {
        {"../../esc", "-..-esc"}, {"..dots", "dots"},       {".hidden", "hidden"},
        {"..", "1"},              {"...", "1"},             {"/", "-"},
        {"a/b", "a-b"},           {"tab\tand\nline", "tab-and-line"}, {".\x7f.x", "-.x"},
        {".:.x", "x"},
        // "Ann" + right-to-left override + "fdp.exe" shows as "Annexe.pdf".
        {"Ann\u202Efdp.exe", "Annfdp.exe"},
        {"\u202Atxt\u202C \u202Bexe\u202C \u202Dpdf\u202C", "txt exe pdf"},
        {"\u2066Ann\u2069 \u2067Lee\u2069 \u2068Bo\u2069", "Ann Lee Bo"},
        {"\u200EAnn\u200F Lee\u061C", "Ann Lee"},
        {".\u202E.x", "x"},
        {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C", "1"},
    };
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        int key = 0;
        for (const auto& n : names) {
            SCOPED_TRACE(n.name);
            QTemporaryDir parent;
            const QString out = parent.filePath("out");
            ASSERT_TRUE(QDir().mkdir(out));
            const auto c = withPhoto(QString::number(++key), QString::fromUtf8(n.name));
            const ExportOutcome outcome = w.write(out, ConversationList({c}), diskFiles());
            const QString saved = QString::fromUtf8(n.saved) + w.extension;
            EXPECT_EQ(outcome.written, QStringList({out + '/' + saved}));
            QStringList tree = treeOf(parent.path()).keys();
            if (w.extension.isEmpty())
                EXPECT_EQ(tree, QStringList({"out", "out/" + saved, "out/" + saved + "/photo" + QString::number(key) + ".png"}));
            else
                EXPECT_EQ(tree, QStringList({"out", "out/" + saved}));
        }
    }
}

// Every save of conversations writes the messages without a date exactly when step 3 has
// their "Date unknown" day ticked: a text and a photo of that day, beside a dated text and
// photo, unticked and then ticked again.
TEST_F(ConversationWriters, TheUndatedMessagesAreWrittenExactlyWhenStepThreeChoosesThem)
{
    const auto c = withPhoto("1", "Anna");
    store.add(c, {.text = "Undated note", .time = 0, .detail = MessageDBTypeDetailFreeBlock});
    const QString lake = phone.filePath("lake.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(lake));
    store.attachmentFiles.insert("lake", QVariantMap{{"path", lake}});
    store.add(c, {.time = 0, .type = MessageTypeImage, .attachment = "lake", .detail = MessageDBTypeDetailFreeBlock});

    // What a save shows of its one conversation: the text of its file or printed pages, or
    // the files of its attachment folder.
    using Save = std::function<QString(const QString& folder, const ChosenConversations&)>;
    const auto pdfText = [](const QString& pdf) { return poppler("pdftotext", {"-layout", pdf, "-"}); };
    const struct {
        const char* what;
        SaveFileType type;
        Save save;
        QString dated, undated;
    } saves[] = {
        {"text", SaveFileTXT,
         [&](const QString& f, const ChosenConversations& chosen) {
             const ExportOutcome o = exportText(f, chosen, {}, feedback);
             QFile file(o.written.value(0));
             return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
         },
         "Hello 1", "Undated note"},
        {"pdf", SaveFilePDF,
         [&](const QString& f, const ChosenConversations& chosen) {
             return pdfText(exportPdf(view, f, chosen, {}, feedback, 150).written.value(0));
         },
         "Hello 1", "Undated note"},
        {"print", SaveFilePrinter,
         [&](const QString& f, const ChosenConversations& chosen) {
             const ExportOutcome o = printConversations(view, chosen, {}, 150, [&](QPrinter& printer) {
                 printer.setOutputFormat(QPrinter::PdfFormat);
                 printer.setOutputFileName(f + "/printed.pdf");
                 return true;
             });
             return o.written.size() == 1 ? pdfText(f + "/printed.pdf") : QString();
         },
         "Hello 1", "Undated note"},
        {"attachments", SaveFileAttachments,
         [&](const QString& f, const ChosenConversations& chosen) {
             return filesIn(exportAttachments(f, chosen, {}, feedback).written.value(0)).join(' ');
         },
         "photo1.png", "lake.png"},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.what);
        Step3ContactsModel contacts;
        Step3DaysModel days;
        Step3MessagesModel messages;
        Step3Selection step3(contacts, days, messages, nullptr);
        step3.enter({.type = s.type, .messages = &store.sms.GetMessageRecordList(MessageDBTypeNormal)}, {c}, {0});
        const int undatedRow = days.rowCount() - 1;
        ASSERT_EQ(days.data(days.index(undatedRow, 1)).toString(), "Date unknown");
        for (const bool ticked : {false, true}) {
            step3.daysClick(undatedRow, true);
            ASSERT_EQ(days.isRowSelected(undatedRow), ticked);
            QTemporaryDir dir;
            const QString shown = s.save(dir.path(), contacts);
            EXPECT_TRUE(shown.contains(s.dated)) << shown.toStdString();
            EXPECT_EQ(shown.contains(s.undated), ticked) << shown.toStdString();
        }
    }
}

#ifdef VELMOR_RENDER_CONVERSATION
// One run of render_conversation in dir: its exit status (-1 when it crashed), the lines it
// printed and what it said on standard error.
struct ToolRun {
    int status = -1;
    QStringList lines;
    QString errors;
};
ToolRun runRenderConversation(const QString& dir, const QStringList& args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir);
    tool.start(VELMOR_RENDER_CONVERSATION, args);
    EXPECT_TRUE(tool.waitForFinished(120000));
    ToolRun run;
    run.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// The render tool's export runs the real reader and engine on its demo database: one
// text file, one PDF per year and one attachment folder per conversation.
TEST(RenderConversationTool, ExportsTheDemoDatabase)
{
    QTemporaryDir dir;
    auto run = [&](const QStringList& args) {
        const ToolRun r = runRenderConversation(dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.errors.toStdString();
        return r.lines;
    };
    run({"--make-demo", "demo.db"});
    const QStringList texts = run({"demo.db", "--all", "--export", "txt", "txt"});
    const QStringList pdfs = run({"demo.db", "--all", "--export", "pdf", "pdf", "--split", "1"});
    const QStringList folders = run({"demo.db", "--all", "--export", "attachments", "att"});
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(pdfs.size(), texts.size());
    EXPECT_EQ(folders.size(), texts.size());
    EXPECT_TRUE(QFileInfo(dir.filePath("txt/Trip.txt")).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath("pdf/Trip.2023.pdf")).isFile());
    EXPECT_FALSE(QDir(dir.filePath("att")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The export of a WhatsApp store that SQLite reads in part, or not at all, says why on
// standard error (the store's read report) and in its exit status, as the reading tools do.
TEST(RenderConversationTool, ADamagedWhatsAppStoreSaysWhy)
{
    for (const kit::RefusedDatabase& c : kit::refusedDatabases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRootless && geteuid() == 0)
            continue;
        QTemporaryDir dir;
        const auto run = [&](const QStringList& args, QString* errors = nullptr) {
            const ToolRun r = runRenderConversation(dir.path(), args);
            if (errors)
                *errors = r.errors;
            return r.status;
        };
        ASSERT_EQ(run({"--make-whatsapp-demo", "wa"}), 0);
        c.spoil(dir.filePath("wa/ChatStorage.sqlite"), "ZWAMESSAGE");
        QString errors;
        const int status = run({"--whatsapp", "wa/ChatStorage.sqlite", "--all", "--export", "txt", "txt"}, &errors);
        EXPECT_TRUE(status == 1 || status == 3) << status; // 1 nothing read, 3 read in part
        EXPECT_TRUE(errors.contains(c.cause)) << errors.toStdString();
        EXPECT_TRUE(errors.contains("ChatStorage.sqlite")) << errors.toStdString();
    }
}
#endif

} // namespace
} // namespace velmor
