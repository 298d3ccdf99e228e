// The export engine below the window: output file names, the text export (golden files
// compared byte for byte), the attachment export, and writes that fail half-way.
#include "export/attachment_export.h"
#include "export/output_names.h"
#include "export/text_export.h"

#include "kit/export_store.h"
#include "kit/full_disk.h"
#include "kit/main_queue.h"
#include "kit/qt_printers.h"
#include "kit/test_files.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <unistd.h>

namespace velmor {
namespace {

using kit::readAll;
using kit::writeFile;

// Every entry under folder (files and folders, relative paths, sorted).
QStringList treeOf(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QString golden(const char* name)
{
    return QStringLiteral(VELMOR_SOURCE_DIR "/tests/export/golden/") + QString::fromUtf8(name);
}

// ---- output file names ------------------------------------------------------------------

TEST(OutputNames, SafeNamesNumberedUntilFree)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/Out/";
    QDir().mkpath(out);
    writeFile(out + "Bob.txt", "x");
    writeFile(out + "Bob.1.txt", "x");
    writeFile(out + "1.txt", "x");
    QDir().mkpath(out + "Taken.txt");

    struct Case {
        const char* name;
        const char* answer;
    } const cases[] = {
        {"Bob", "Bob.2.txt"},              // Bob.txt and Bob.1.txt exist
        {"Anna", "Anna.txt"},
        {".hidden", "hidden.txt"},         // never a hidden file: every leading dot goes
        {"..x", "x.txt"},
        {"..dots", "dots.txt"},
        {"../../esc", "-..-esc.txt"},
        {".:.x", "x.txt"},                 // ":" removed first: no dot left in front
        {"...", "1.1.txt"},
        {"12:30 Team", "1230 Team.txt"},   // ":" removed
        {"24/7 Team", "24-7 Team.txt"},    // never a sub-folder
        {"a/../../x", "a-..-..-x.txt"},    // never out of the folder
        {"tab\there\nnul", "tab-here-nul.txt"},
        {"..", "1.1.txt"},                 // "." is no name: as the empty one
        {"", "1.1.txt"},                   // 1.txt exists: numbered, never replaced
        {"Taken", "Taken.1.txt"},          // a folder counts as taken
        {"Ünïcödé 🎉 عربي", "Ünïcödé 🎉 عربي.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileNameNoConflict(dir.path() + "/Out", QString::fromUtf8(c.name), ".txt"),
                  out + QString::fromUtf8(c.answer))
            << c.name;
    EXPECT_EQ(GetFileNameNoConflict(QStringLiteral("/a//b"), "n", ".pdf"), "/a/b/n.pdf");
    EXPECT_EQ(GetFileNameNoConflict(dir.path() + "/Out", QString(QChar(0)) + "x", ".txt"), out + "-x.txt");

    // A phone file name keeps its own extension, numbered before it.
    writeFile(out + "IMG_0001.JPG", "x");
    EXPECT_EQ(fileNameNoConflict(out, "IMG_0001.JPG"), out + "IMG_0001.1.JPG");
    EXPECT_EQ(fileNameNoConflict(out, "archive.tar.gz"), out + "archive.tar.gz");
    EXPECT_EQ(fileNameNoConflict(out, ".profile"), out + "profile");
    EXPECT_EQ(fileNameNoConflict(out, "..tar.gz"), out + "tar.gz");
}

// The names of one job give what the functions give at that moment, in a folder holding
// numbers with gaps, with a file made behind the job's back, a file the job gave up, and
// names that differ only in their extension or folder.
TEST(OutputNames, NamesOfOneJobAreTheFunctionsAnswers)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/";
    QDir().mkpath(out + "Other");
    writeFile(out + "IMG.JPG", "x");
    writeFile(out + "IMG.2.JPG", "x");
    writeFile(out + "IMG.3.JPG", "x");
    writeFile(out + "Bob.txt", "x");
    FreeOutputNames names;
    // Each step: what is done to the folder first ("+name" made, "-name" removed), then
    // the name asked for; the job's answer is created unless the step says "given up".
    struct Step {
        const char* change;
        const char* folder;
        const char* fileName;
        const char* answer;
        bool givenUp = false;
    } const steps[] = {
        {"", "", "IMG.JPG", "IMG.1.JPG"},
        {"", "", "IMG.JPG", "IMG.4.JPG"},        // 2 and 3 were there
        {"+IMG.5.JPG", "", "IMG.JPG", "IMG.6.JPG"}, // made meanwhile: never replaced
        {"", "", "IMG.JPG", "IMG.7.JPG", true},
        {"", "", "IMG.JPG", "IMG.7.JPG"},        // the file given up freed its name
        {"", "", "IMG.jpg", "IMG.jpg"},          // another extension counts apart
        {"", "", "IMG.jpg", "IMG.1.jpg"},
        {"", "Other", "IMG.JPG", "Other/IMG.JPG"},
        {"", "", "IMG", "IMG"},                  // no extension
        {"", "", "IMG.JPG", "IMG.8.JPG"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.answer);
        const QString change = QString::fromUtf8(s.change);
        if (change.startsWith('+'))
            writeFile(out + change.mid(1), "x");
        const QString folder = out + QString::fromUtf8(s.folder);
        const QString expected = fileNameNoConflict(folder, QString::fromUtf8(s.fileName));
        const QString answer = names.fileNameNoConflict(folder, QString::fromUtf8(s.fileName));
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(answer, out + QString::fromUtf8(s.answer));
        if (!s.givenUp)
            writeFile(answer, "x");
    }
    // Names with their extension given (the text and PDF files) alike.
    EXPECT_EQ(names.GetFileNameNoConflict(out, "Bob", ".txt"), out + "Bob.1.txt");
    writeFile(out + "Bob.1.txt", "x");
    EXPECT_EQ(names.GetFileNameNoConflict(out, ":Bob", ".txt"), out + "Bob.2.txt");
}

TEST(OutputNames, ProposedArchiveNames)
{
    const QDateTime may1(QDate(2024, 5, 1), QTime(9, 30), QTimeZone::utc());
    EXPECT_EQ(proposedArchiveName("Anna", may1), "Anna.2024-05-01.vmsb");
    EXPECT_EQ(proposedArchiveName("", may1), "2024-05-01.vmsb");
    EXPECT_EQ(proposedArchiveName("Anna's/../iPhone", may1), "Anna's-..-iPhone.2024-05-01.vmsb");
    EXPECT_EQ(proposedArchiveName("..Anna", may1), "Anna.2024-05-01.vmsb");
}

// ---- text export ------------------------------------------------------------------------

// Three conversations: a one-to-one chat with a sent, a received, a subject and an
// unselected message; a group; and a second chat named like the first whose messages are
// all of kind 2048 (waiting for download), which no count of kinds 2 to 512 includes.
struct TextFixture {
    kit::ExportStore store;
    TMessageIndexRecordPtr anna, team, annaAgain;

    TextFixture()
    {
        anna = store.conversation("c1", {{"Anna Berg", "+15550102000"}});
        store.add(anna, {.text = "Kommst du heute? 🎉", .time = 1650000000});
        store.add(anna, {.text = "Ja, um acht", .time = 1650000060, .sent = true});
        store.add(anna, {.text = "Hi", .time = 1650000120, .subject = "Re"});
        store.add(anna, {.text = "not chosen", .time = 1650000180, .selectVersion = 0});
        store.add(anna, {.text = "مرحبا 日本語", .time = 1650000240, .sent = true});

        team = store.conversation("c2", {{"Anna Berg", "+15550102000"}, {"", "ben@example.com"}}, "Team");
        store.add(team, {.text = "Hallo zusammen", .time = 1660000000, .from = "2"});

        annaAgain = store.conversation("c3", {{"Anna Berg", "+15550102000"}});
        store.add(annaAgain, {.text = "Photo", .time = 1670000000, .type = MessageTypeNeedDownload});
        store.add(annaAgain, {.text = "", .time = 1670000060, .type = MessageTypeUndetermined});
    }
};

TEST(TextExport, GoldenFilesByteForByte)
{
    struct Case {
        int sender;
        const char* anna;
        const char* team;
        const char* annaAgain;
    } const cases[] = {
        {2, "anna_sender2.txt", "team_sender2.txt", "anna_again_sender2.txt"},
        {0, "anna_sender0.txt", "team_sender0.txt", "anna_again_sender0.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        TextFixture f;
        QTemporaryDir dir;
        NullExportFeedback feedback;
        const ExportOutcome outcome = exportText(dir.path(), ConversationList({f.anna, f.team, f.annaAgain}),
                                                 {.senderSetting = c.sender}, feedback);
        const QString out = dir.path() + '/';
        EXPECT_EQ(outcome.written, QStringList({out + "Anna Berg.txt", out + "Team.txt", out + "Anna Berg.1.txt"}));
        EXPECT_TRUE(outcome.notWritten.isEmpty());
        EXPECT_EQ(readAll(out + "Anna Berg.txt"), readAll(golden(c.anna)));
        EXPECT_EQ(readAll(out + "Team.txt"), readAll(golden(c.team)));
        EXPECT_EQ(readAll(out + "Anna Berg.1.txt"), readAll(golden(c.annaAgain)));
    }
}

// A conversation whose messages are all unchosen still gets its file with the header;
// the bar counts chosen messages against the conversation's count and stops at 100.
TEST(TextExport, UnchosenMessagesAndTheBar)
{
    kit::ExportStore store;
    const auto quiet = store.conversation("c1", {{"", "+15550100000"}});
    for (int i = 0; i < 3; ++i)
        store.add(quiet, {.text = "x", .time = 1650000000.0 + i, .selectVersion = 0});
    const auto waiting = store.conversation("c2", {{"", "+15550100001"}});
    for (int i = 0; i < 3; ++i)
        store.add(waiting, {.text = "x", .time = 1650000000.0 + i, .type = MessageTypeNeedDownload});
    store.add(waiting, {.text = "y", .time = 1650000010});
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome = exportText(dir.path(), ConversationList({quiet, waiting}), {}, feedback);
    ASSERT_EQ(outcome.written.size(), 2);
    const QByteArray quietText = readAll(outcome.written[0]);
    EXPECT_TRUE(quietText.startsWith("\xEF\xBB\xBF=====")) << quietText.constData();
    EXPECT_TRUE(quietText.endsWith("+15550100000\n" + QByteArray(70, '=') + "\n\n"));
    EXPECT_EQ(readAll(outcome.written[1]).count("From "), 4);
    // One message of kinds 2 to 512 among four walked: the bar never passes 100.
    for (int v : store.bar.shown)
        EXPECT_LE(v, 100);
    EXPECT_EQ(store.bar.value, 100);
    EXPECT_EQ(unsigned(exportPosition(4, 1)), 100u);
    EXPECT_EQ(unsigned(exportPosition(1, 3)), 33u);
}

// A deleted message whose date was lost says so where a date stands, never 1970 nor
// "at Unknown"; its note stays with its text.
TEST(TextExport, MessageWithoutADate)
{
    kit::ExportStore store;
    const auto anna = store.conversation("c1", {{"Anna Berg", "+15550102000"}});
    store.add(anna, {.text = "dated", .time = 1650000000, .from = "1", .detail = MessageDBTypeDetailFreeBlock});
    store.add(anna, {.text = "undated [the date of this message could not be recovered]", .time = 0, .from = "1",
                     .detail = MessageDBTypeDetailFreeBlock});
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome = exportText(dir.path(), ConversationList({anna}), {.senderSetting = 0}, feedback);
    ASSERT_EQ(outcome.written.size(), 1);
    const QByteArray text = readAll(outcome.written[0]);
    // (The kit keeps its conversations in the normal list: the deleted messages' sender
    // lines name nobody here.)
    EXPECT_TRUE(text.contains(" at Apr 15, 2022 05:20:00\ndated\n\n")) << text.constData();
    EXPECT_TRUE(text.endsWith(", date unknown\nundated [the date of this message could not be recovered]\n\n"))
        << text.constData();
    EXPECT_FALSE(text.contains("1970"));
    EXPECT_FALSE(text.contains("Unknown"));
}

// Links that run in a circle never make an endless file: the walk takes at most as many
// steps as the store holds messages.
TEST(TextExport, LinkCycleEndsTheWalk)
{
    kit::ExportStore store;
    const auto c = store.conversation("c1", {{"", "+15550100000"}});
    const auto first = store.add(c, {.text = "one", .time = 1650000000});
    const auto second = store.add(c, {.text = "two", .time = 1650000060});
    second->setNextMessageRecordKey(first->Key());
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome = exportText(dir.path(), ConversationList({c}), {}, feedback);
    ASSERT_EQ(outcome.written.size(), 1);
    EXPECT_EQ(readAll(outcome.written[0]).count("From "), 2);
}

// A writer that fails half-way through a file: what it wrote is removed, the conversation
// is named, and the others are written.
class FailingFiles final : public OutputFiles {
public:
    explicit FailingFiles(QString failingName) : failingName_(std::move(failingName)) {}
    std::unique_ptr<OutputFile> createNew(const QString& path, WriteError* why) override
    {
        std::unique_ptr<OutputFile> real = diskFiles().createNew(path, why);
        if (!real || QFileInfo(path).fileName() != failingName_)
            return real;
        struct HalfWay final : OutputFile {
            std::unique_ptr<OutputFile> real;
            bool write(const QByteArray& bytes) override
            {
                real->write(bytes.left(bytes.size() / 2));
                return false;
            }
            bool commit() override { return real->commit(); }
            void discard() override { real->discard(); }
            WriteError error() const override { return {EIO, "I/O error"}; }
        };
        auto half = std::make_unique<HalfWay>();
        half->real = std::move(real);
        return half;
    }

private:
    QString failingName_;
};

TEST(TextExport, WriteFailingHalfWayLeavesNoFileAndNamesTheConversation)
{
    TextFixture f;
    QTemporaryDir dir;
    FailingFiles files(QStringLiteral("Team.txt"));
    NullExportFeedback feedback;
    const ExportOutcome outcome =
        exportText(dir.path(), ConversationList({f.anna, f.team}), {}, feedback, files);
    EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Anna Berg.txt"}));
    EXPECT_EQ(outcome.notWritten, QStringList({"Team"}));
    EXPECT_EQ(treeOf(dir.path()), QStringList({"Anna Berg.txt"}));

    // A folder that cannot be written to: nothing written, every conversation named.
    QTemporaryDir locked;
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const ExportOutcome none = exportText(locked.path(), ConversationList({f.anna, f.team}), {}, feedback);
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) {
        EXPECT_TRUE(none.written.isEmpty());
        EXPECT_EQ(none.notWritten, QStringList({"Anna Berg", "Team"}));
    }
}

// The disk's own files see a short write: a limit on the file's size cuts a write short
// and fails the next with the cause, as a disk that fills up does (ENOSPC then; EFBIG
// here). What was written is removed, and so is a file given up without a commit.
TEST(DiskFiles, ShortWriteFailsWithItsCauseAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.txt");
    WriteError error;
    std::unique_ptr<OutputFile> file = diskFiles().createNew(path, &error);
    ASSERT_TRUE(file);
    writeFile(dir.filePath("there.txt"), "someone else's");
    EXPECT_FALSE(diskFiles().createNew(dir.filePath("there.txt"), &error)) << "never over a file there";
    EXPECT_EQ(error.number, EEXIST);
    EXPECT_EQ(readAll(dir.filePath("there.txt")), "someone else's");
    ASSERT_TRUE(QFile::remove(dir.filePath("there.txt")));

    const bool written = [&] {
        const kit::FileSizeLimit limit(1000);
        return file->write(QByteArray(4000, 'x'));
    }();
    EXPECT_FALSE(written);
    EXPECT_EQ(file->error().number, EFBIG);
    EXPECT_FALSE(file->error().diskFull());
    EXPECT_FALSE(file->commit());
    EXPECT_FALSE(QFileInfo::exists(path));

    {
        std::unique_ptr<OutputFile> abandoned = diskFiles().createNew(dir.filePath("abandoned.txt"), &error);
        ASSERT_TRUE(abandoned);
        EXPECT_TRUE(abandoned->write("abc"));
    }
    EXPECT_EQ(treeOf(dir.path()), QStringList());
    EXPECT_TRUE((WriteError{ENOSPC, {}}.diskFull()) && (WriteError{EDQUOT, {}}.diskFull()));
}

// A file given up is removed only while its name still names it: when another program
// moved it away and put a file of its own at that name, that file stays (and the moved
// one is no longer at a name the writer knows). Likewise a temporary file held until it
// is renamed into place.
TEST(DiskFiles, AFileGivenUpIsRemovedOnlyWhileItIsStillTheOneMade)
{
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<OutputFile>&, UnfinishedOutputHold&)> giveUp;
    } cases[] = {
        {"discarded", [](auto& file, auto&) { file->discard(); }},
        {"destroyed", [](auto& file, auto&) { file.reset(); }},
        {"commit failed", [](auto& file, auto&) {
             const kit::FileSizeLimit limit(10);
             EXPECT_FALSE(file->write(QByteArray(100, 'x')));
             EXPECT_FALSE(file->commit());
         }},
        {"held until renamed", [](auto& file, auto& hold) {
             EXPECT_TRUE(file->commit());
             hold.remove();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(replaced ? "replaced" : "still there");
            QTemporaryDir dir;
            const QString path = dir.filePath(".saving.part");
            WriteError error;
            std::unique_ptr<OutputFile> file = diskFiles().createNew(path, &error);
            ASSERT_TRUE(file);
            UnfinishedOutputHold hold(path);
            EXPECT_TRUE(file->write("ours"));
            if (replaced) {
                ASSERT_TRUE(QFile::rename(path, dir.filePath("moved")));
                writeFile(path, "theirs");
            }
            c.giveUp(file, hold);
            if (replaced) {
                EXPECT_EQ(treeOf(dir.path()), QStringList({".saving.part", "moved"}));
                EXPECT_EQ(readAll(path), "theirs");
            } else {
                EXPECT_EQ(treeOf(dir.path()), QStringList());
            }
        }
    }
}

// The application quitting asks the running job to stop (here as the file of "Team" is
// made): the writer stops at the next message and removes that file; the file finished
// before stays, no later conversation is begun, and the outcome says stopped.
TEST(TextExport, StopRequestRemovesTheFileBeingWritten)
{
    struct StopAtFile final : OutputFiles {
        std::unique_ptr<OutputFile> createNew(const QString& path, WriteError* why) override
        {
            if (QFileInfo(path).fileName() == QLatin1String("Team.txt"))
                setJobStopRequested(true);
            return diskFiles().createNew(path, why);
        }
    } files;
    TextFixture f;
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome =
        exportText(dir.path(), ConversationList({f.anna, f.team, f.annaAgain}), {}, feedback, files);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Anna Berg.txt"}));
    EXPECT_EQ(outcome.notWritten, QStringList({"Team"}));
    EXPECT_EQ(treeOf(dir.path()), QStringList({"Anna Berg.txt"}));
}

// The job runs on the global queue as the window starts it: the chosen conversations are
// fetched, the notes shown and the bar moved on the main thread.
TEST(TextExport, RunsOnAWorkerAndAsksTheMainThread)
{
    TextFixture f;
    struct MainThreadList final : ChosenConversations {
        QList<TMessageIndexRecordPtr> list;
        mutable std::atomic<int> offMain{0};
        qsizetype chosenConversationCount() const override
        {
            offMain += !isMainThread();
            return list.size();
        }
        TMessageIndexRecordPtr chosenConversation(qsizetype row) const override
        {
            offMain += !isMainThread();
            return row == 1 ? nullptr : list.value(row); // a row without a conversation
        }
    } chosen;
    chosen.list = {f.anna, nullptr, f.team};
    struct Notes final : ExportFeedback {
        QStringList notes;
        void showNote(const QString& note) override { notes << note; }
    } notes;
    QTemporaryDir dir;
    std::atomic<bool> done{false};
    ExportOutcome outcome;
    dispatchGlobalAsync([&] {
        outcome = exportText(dir.path(), chosen, {}, notes);
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(chosen.offMain.load(), 0);
    EXPECT_EQ(notes.notes, QStringList({"Saving: Anna Berg.txt", "Saving: Team.txt"}));
    EXPECT_EQ(f.store.bar.offMainThreadCalls, 0);
    EXPECT_EQ(outcome.written.size(), 2);
}

// An iPhone conversation of which only the list row was read gets its messages read
// first, with the bar's first half; the writer then has the second half.
TEST(TextExport, ListOnlyConversationIsReadFirst)
{
    TextFixture f;
    f.anna->setReadMessageStatus(1); // the store has no database: the read fails, the file is still written
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome = exportText(dir.path(), ConversationList({f.anna}), {}, feedback);
    EXPECT_EQ(outcome.written.size(), 1);
    EXPECT_EQ(f.store.sections().mainProgressDictionary().value(2).percent, 50u);
}

// ---- attachment export ------------------------------------------------------------------

struct AttachmentFixture {
    kit::ExportStore store;
    QTemporaryDir phone;

    QString phoneFile(const QString& relative, const QByteArray& bytes)
    {
        const QString path = phone.path() + '/' + relative;
        writeFile(path, bytes);
        return path;
    }
    void attachment(const QString& key, const QString& path)
    {
        store.attachmentFiles.insert(key, QVariantMap{{"path", path}});
    }
};

TEST(AttachmentExport, FoldersAndFilesNeverMixOrReplace)
{
    AttachmentFixture f;
    const auto john = f.store.conversation("c1", {{"John", "+15550100001"}});
    f.attachment("a1", f.phoneFile("4f/IMG_0001.JPG", "first"));
    f.attachment("a2", f.phoneFile("9a/IMG_0001.JPG", "second"));
    f.attachment("a3", f.phoneFile("9a/voice.caf", "voice"));
    f.store.add(john, {.text = "", .time = 1650000000, .type = MessageTypeImage, .attachment = "a1"});
    f.store.add(john, {.text = "", .time = 1650000060, .type = MessageTypeImage, .attachment = "a2"});
    f.store.add(john, {.text = "no file", .time = 1650000120});
    f.store.add(john, {.text = "", .time = 1650000180, .type = MessageTypeAudio, .attachment = "a3",
                       .selectVersion = 0});
    const auto otherJohn = f.store.conversation("c2", {{"John", "+15550100002"}});
    f.attachment("b1", f.phoneFile("b/IMG_0001.JPG", "other john"));
    f.store.add(otherJohn, {.text = "", .time = 1650000000, .type = MessageTypeImage, .attachment = "b1"});
    const auto team = f.store.conversation("c3", {{"", "+15550100003"}}, "24/7 Team");
    f.store.add(team, {.text = "words only", .time = 1650000000});

    QTemporaryDir dir;
    const QString out = dir.path() + '/';
    writeFile(out + "John/IMG_0001.JPG", "already there");
    NullExportFeedback feedback;
    const ExportOutcome outcome =
        exportAttachments(dir.path(), ConversationList({john, otherJohn, team}), {}, feedback);
    EXPECT_EQ(outcome.written, QStringList({out + "John", out + "John.1", out + "24-7 Team"}));
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    EXPECT_EQ(treeOf(dir.path()), QStringList({"24-7 Team", "John", "John.1", "John.1/IMG_0001.JPG",
                                               "John/IMG_0001.1.JPG", "John/IMG_0001.2.JPG", "John/IMG_0001.JPG"}));
    EXPECT_EQ(readAll(out + "John/IMG_0001.JPG"), "already there");
    EXPECT_EQ(readAll(out + "John/IMG_0001.1.JPG"), "first");
    EXPECT_EQ(readAll(out + "John/IMG_0001.2.JPG"), "second");
    EXPECT_EQ(readAll(out + "John.1/IMG_0001.JPG"), "other john");
}

// Saving many attachments of one file name looks at each numbered name about twice, not
// at every number below it again for each file.
TEST(AttachmentExport, OneNameManyTimesLooksAtEachNumberedNameAboutTwice)
{
    AttachmentFixture f;
    const auto ann = f.store.conversation("c1", {{"Ann", "+15550100001"}});
    const QString photo = f.phoneFile("4f/IMG_0001.JPG", "photo");
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        f.attachment(QStringLiteral("a%1").arg(i), photo);
        f.store.add(ann, {.time = 1650000000.0 + i, .type = MessageTypeImage, .attachment = QStringLiteral("a%1").arg(i)});
    }
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const quint64 before = outputNameProbes();
    const ExportOutcome outcome = exportAttachments(dir.path(), ConversationList({ann}), {}, feedback);
    const quint64 probes = outputNameProbes() - before;
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    const QStringList saved = QDir(dir.path() + "/Ann").entryList(QDir::Files);
    EXPECT_EQ(saved.size(), kFiles);
    EXPECT_TRUE(saved.contains("IMG_0001.JPG"));
    EXPECT_TRUE(saved.contains(QStringLiteral("IMG_0001.%1.JPG").arg(kFiles - 1)));
    EXPECT_LE(probes, quint64(2 * kFiles));
}

// Messenger attachments are saved under the record's "orifilename", made safe.
class MessengerLoaders : public kit::ExportStore {
public:
    bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override
    {
        if (!files.contains(key))
            return false;
        *record = files.value(key).toMap();
        *destPath = record->value("stored").toString();
        return true;
    }
    QString leftOutAttachmentMessenger(const QString& key) override { return leftOut.value(key); }
    QVariantMap files;
    QMap<QString, QString> leftOut; // attachment key -> the path its row gives
};

TEST(AttachmentExport, MessengerOriginalNames)
{
    MessengerLoaders store;
    store.managers[MessageSourceMessenger] = &store.sms; // the records of the test's conversations
    QTemporaryDir phone;
    auto stored = [&](const QString& name, const QByteArray& bytes) {
        const QString path = phone.path() + '/' + name;
        writeFile(path, bytes);
        return path;
    };
    store.files.insert("p", QVariantMap{{"stored", stored("1234_5678.jpg", "photo")}, {"orifilename", "photo.jpg"}});
    store.files.insert("q", QVariantMap{{"stored", stored("9999.bin", "plain")}});
    store.files.insert("r", QVariantMap{{"stored", stored("evil.jpg", "evil")}, {"orifilename", "../../evil.jpg"}});
    const auto c = store.conversation("c1", {{"Ann Lee", "ann.lee"}});
    store.add(c, {.time = 1650000000, .type = MessageTypeImage, .attachment = "p"});
    store.add(c, {.time = 1650000001, .type = MessageTypeFile, .attachment = "q"});
    store.add(c, {.time = 1650000002, .type = MessageTypeImage, .attachment = "r"});
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome =
        exportAttachments(dir.path(), ConversationList({c}), {.source = MessageSourceMessenger}, feedback);
    EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Ann Lee"}));
    EXPECT_EQ(treeOf(dir.path()), QStringList({"Ann Lee", "Ann Lee/-..-evil.jpg", "Ann Lee/9999.bin",
                                               "Ann Lee/photo.jpg"}));
    EXPECT_EQ(readAll(dir.path() + "/Ann Lee/photo.jpg"), "photo");
}

// An attachment whose stored path names a folder (a damaged archive's) cannot be read: it
// is named as a file, the rest of its conversation is saved, and a conversation left with
// nothing copied leaves no empty folder.
TEST(AttachmentExport, AnAttachmentThatCannotBeReadIsNamedAsAFile)
{
    MessengerLoaders store;
    store.managers[MessageSourceMessenger] = &store.sms;
    QTemporaryDir phone;
    writeFile(phone.filePath("photo.jpg"), "photo");
    QDir().mkpath(phone.filePath("photos"));
    store.files.insert("p", QVariantMap{{"stored", phone.filePath("photo.jpg")}, {"orifilename", "photo.jpg"}});
    store.files.insert("d", QVariantMap{{"stored", phone.filePath("photos")}, {"orifilename", "photos"}});
    const auto ann = store.conversation("c1", {{"Ann Lee", "ann.lee"}});
    store.add(ann, {.time = 1650000000, .type = MessageTypeImage, .attachment = "p"});
    store.add(ann, {.time = 1650000001, .type = MessageTypeImage, .attachment = "d"});
    const auto bo = store.conversation("c2", {{"Bo", "bo"}});
    store.add(bo, {.time = 1650000002, .type = MessageTypeImage, .attachment = "d"});
    QTemporaryDir dir;
    NullExportFeedback feedback;
    const ExportOutcome outcome =
        exportAttachments(dir.path(), ConversationList({ann, bo}), {.source = MessageSourceMessenger}, feedback);
    EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Ann Lee"}));
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    EXPECT_EQ(outcome.filesNotCopied, QStringList({"Ann Lee: photos", "Bo: photos"}));
    EXPECT_EQ(treeOf(dir.path()), QStringList({"Ann Lee", "Ann Lee/photo.jpg"}));
}

// A Messenger file the reader did not have (a path the safe join refused, absolute or
// leaving the download, or a file not there) is named in the alert's list with the path its
// row gives, as a folder path is named: it was left out without a word. Its message is of
// no attachment kind (the bubble says something was sent), so a conversation of such
// files alone is named too; its folder is not left empty.
TEST(AttachmentExport, MessengerFilesNotHadAreNamed)
{
    MessengerLoaders store;
    store.managers[MessageSourceMessenger] = &store.sms;
    QTemporaryDir phone, dir;
    writeFile(phone.filePath("p.jpg"), "photo");
    QDir().mkpath(phone.filePath("a folder.jpg"));
    store.files.insert("p", QVariantMap{{"stored", phone.filePath("p.jpg")}, {"orifilename", "p.jpg"}});
    store.files.insert("f", QVariantMap{{"stored", phone.filePath("a folder.jpg")}, {"orifilename", "a folder.jpg"}});
    store.leftOut.insert("abs", "/etc/hostname");
    store.leftOut.insert("up", "../../../../etc/passwd");
    store.leftOut.insert("gone", "messages/inbox/bo_1/photos/gone.jpg");
    const auto ann = store.conversation("c1", {{"Ann Lee", "ann.lee"}});
    store.add(ann, {.time = 1650000000, .type = MessageTypeImage, .attachment = "p"});
    store.add(ann, {.time = 1650000001, .type = MessageTypeUndetermined, .attachment = "abs"});
    store.add(ann, {.time = 1650000002, .type = MessageTypeImage, .attachment = "f"});
    store.add(ann, {.time = 1650000003, .type = MessageTypeUndetermined, .attachment = "up"});
    store.add(ann, {.text = "no file at all", .time = 1650000004});
    const auto bo = store.conversation("c2", {{"Bo", "bo"}});
    store.add(bo, {.time = 1650000005, .type = MessageTypeUndetermined, .attachment = "gone"});
    NullExportFeedback feedback;
    const ExportOutcome outcome = exportAttachments(dir.path(), ConversationList({ann, bo}),
                                                    {.source = MessageSourceMessenger}, feedback);
    EXPECT_EQ(outcome.filesNotCopied, QStringList({"Ann Lee: /etc/hostname", "Ann Lee: a folder.jpg",
                                                   "Ann Lee: ../../../../etc/passwd",
                                                   "Bo: messages/inbox/bo_1/photos/gone.jpg"}));
    EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Ann Lee"}));
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    EXPECT_EQ(treeOf(dir.path()), QStringList({"Ann Lee", "Ann Lee/p.jpg"}));
}

// The application quitting asks the running job to stop (here as the loader fetches the
// second file of "Ann Lee"): the copy under way is removed, and so are the conversation's
// copies of this job and its folder when the job made it (a folder of an earlier export
// stays as it was); the conversation finished before stays, no later one is begun.
TEST(AttachmentExport, StopRequestRemovesTheConversationBeingCopied)
{
    struct StoppingLoaders final : MessengerLoaders {
        bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override
        {
            if (key == QLatin1String("stop"))
                setJobStopRequested(true);
            return MessengerLoaders::loadAttachmentMessenger(key, record, destPath);
        }
    };
    const struct {
        const char* what;
        bool earlierFolder;
        QStringList left;
    } cases[] = {
        {"folder made by the job", false, {"Bo", "Bo/first.jpg"}},
        {"folder of an earlier export", true, {"Ann Lee", "Ann Lee/earlier.jpg", "Bo", "Bo/first.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setJobStopRequested(false);
        StoppingLoaders store;
        store.managers[MessageSourceMessenger] = &store.sms;
        QTemporaryDir phone, dir;
        for (const char* name : {"first.jpg", "photo.jpg", "big.mov", "late.jpg"}) {
            writeFile(phone.filePath(name), QByteArray(name));
            store.files.insert(name, QVariantMap{{"stored", phone.filePath(name)}});
        }
        store.files.insert("stop", store.files.value("big.mov"));
        const auto bo = store.conversation("c0", {{"Bo", "bo"}});
        store.add(bo, {.time = 1650000000, .type = MessageTypeImage, .attachment = "first.jpg"});
        const auto ann = store.conversation("c1", {{"Ann Lee", "ann.lee"}});
        store.add(ann, {.time = 1650000001, .type = MessageTypeImage, .attachment = "photo.jpg"});
        store.add(ann, {.time = 1650000002, .type = MessageTypeVideo, .attachment = "stop"});
        store.add(ann, {.time = 1650000003, .type = MessageTypeImage, .attachment = "late.jpg"});
        const auto cleo = store.conversation("c2", {{"Cleo", "cleo"}});
        store.add(cleo, {.time = 1650000004, .type = MessageTypeImage, .attachment = "late.jpg"});
        if (c.earlierFolder)
            writeFile(dir.filePath("Ann Lee/earlier.jpg"), "earlier");
        NullExportFeedback feedback;
        const ExportOutcome outcome = exportAttachments(dir.path(), ConversationList({bo, ann, cleo}),
                                                        {.source = MessageSourceMessenger}, feedback);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.written, QStringList({dir.path() + "/Bo"}));
        EXPECT_EQ(outcome.notWritten, QStringList({"Ann Lee"}));
        EXPECT_EQ(treeOf(dir.path()), c.left);
    }
}

} // namespace
} // namespace velmor
