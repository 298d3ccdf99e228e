#pragma once
// What the text, PDF, attachment and print jobs share: the conversations chosen for the
// job (in the order the user sees them), the save options as one snapshot taken on the
// main thread when the job starts, what the job tells the window while it runs, where its
// files go, and what it answers at the end. The jobs run on a worker; the chosen
// conversations are fetched on the main thread one at a time, as the wizard's table
// serves them, and nothing else of the window is read from the worker.
#include "model/conversation_record.h"
#include "model/enums.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmor {

// The conversations a job writes. The save wizard's step-3 table implements it; tests and
// tools pass a list. Main thread.
class ChosenConversations {
public:
    virtual ~ChosenConversations() = default;
    virtual qsizetype chosenConversationCount() const = 0;
    // The conversation of a row; null for a row without one (passed over).
    virtual TMessageIndexRecordPtr chosenConversation(qsizetype row) const = 0;
};

// A fixed list of conversations.
class ConversationList final : public ChosenConversations {
public:
    explicit ConversationList(QList<TMessageIndexRecordPtr> conversations = {}) : list_(std::move(conversations)) {}
    qsizetype chosenConversationCount() const override { return list_.size(); }
    TMessageIndexRecordPtr chosenConversation(qsizetype row) const override { return list_.value(row); }

private:
    QList<TMessageIndexRecordPtr> list_;
};

// The save options the rows and writers read, and the list they come from.
struct ExportOptions {
    MessageSourceType source = MessageSourceiOSSMS; // CurrentMessageSourceCopy
    MessageDBType dbType = MessageDBTypeNormal;     // CurrentDBTypeMainCopy
    int senderSetting = 2;                          // NSNumber_SHOWINFO_SENDER
    bool leaveOutAttachments = false;               // the wizard's leave-attachments-out box
    int fontSizeSliderPosition = 2;                 // the PDF font-size slider (0 to 3)
    bool logo = false;                              // the logo box
    ConversationSplitMode split = ConversationSplitWhole; // RadioBoxSaveToFile
};

// What a job shows while it runs: the busy overlay's note. Called on the job's thread;
// the window's implementation hops to the main thread.
class ExportFeedback {
public:
    virtual ~ExportFeedback() = default;
    virtual void showNote(const QString& note) = 0;
};

// A job nobody watches (the bench tools).
class NullExportFeedback final : public ExportFeedback {
public:
    void showNote(const QString&) override {}
};

// Why an output file could not be made or written whole: the system's error number of the
// call that failed (ENOSPC when the disk is full) and its text.
struct WriteError {
    int number = 0;
    QString text;
    // The disk (or the user's share of it) had no room left.
    bool diskFull() const;
    // The file would grow past the largest the system lets this process write (its
    // file-size limit, EFBIG): neither the folder nor its disk is the cause.
    bool tooLarge() const;
};

// One output file being written. A write that fails, or a commit that fails, leaves no
// file: the writer removes what it wrote. A file given up without a commit (the writer
// stopped, failed or was destroyed) is removed too: discard() is the one way partial
// output goes, for a failed write and a stopped job alike.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Appends bytes; false when not all of them reached the file (error() says why).
    virtual bool write(const QByteArray& bytes) = 0;
    // Closes the file complete; false when it could not be (the file is removed).
    virtual bool commit() = 0;
    // Gives the file up: it is removed.
    virtual void discard() = 0;
    // Why the last write or the commit failed (number 0: nothing failed).
    virtual WriteError error() const = 0;
};

// Makes output files. The real one writes to the disk; tests inject failures (a disk that
// fills after so many bytes).
class OutputFiles {
public:
    virtual ~OutputFiles() = default;
    // Creates a new file at path, never replacing one there (null when something exists
    // at path, EEXIST, or it cannot be created; error says which).
    virtual std::unique_ptr<OutputFile> createNew(const QString& path, WriteError* error) = 0;
};

// The files of the disk: every write checked for short and failed writes, the close
// checked, a file given up removed.
OutputFiles& diskFiles();

// What a process must not leave behind when it ends under a job still writing (the
// application quitting while a save outlives the quit's wait, when no destructor runs):
// the output files being written and the temporary files not yet renamed into place. The
// disk's files (diskFiles) are held from their creation until committed or removed; a
// writer that renames a temporary file into place holds its name with this from the
// creation until the rename. A held file is the very file made: the name is removed only
// while it still names that file (same device and inode), so a file another program put
// there after moving the writer's away stays. Any thread.
class UnfinishedOutputHold {
public:
    explicit UnfinishedOutputHold(const QString& path);
    ~UnfinishedOutputHold();
    UnfinishedOutputHold(const UnfinishedOutputHold&) = delete;
    UnfinishedOutputHold& operator=(const UnfinishedOutputHold&) = delete;
    // Gives the file up: removed when its name still names it, and no longer held.
    void remove();

private:
    QByteArray path_;
};

// Removes every output file the process has not finished (each while its name still names
// it), and from then on the disk creates none (ECANCELED): for a process about to end with
// a job still running. Answers how many were removed.
int removeUnfinishedOutput();

// Creates a file at the path freeName() answers (a name free when asked), asking again
// while another writer takes the name first; null with error set when it cannot be made.
std::unique_ptr<OutputFile> createAtFreeName(OutputFiles& files, const std::function<QString()>& freeName,
                                             QString* path, WriteError* error);

// A QIODevice over an output file, for writers that stream through one (Qt's PDF writer):
// each write goes to the file, and the first that fails fails every later one, so the
// writer's own unchecked writes cannot hide it. The file stays the caller's.
class OutputFileDevice final : public QIODevice {
public:
    explicit OutputFileDevice(OutputFile& file) : file_(file) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    ~OutputFileDevice() override { close(); }
    bool isSequential() const override { return true; }
    // A write failed (the file's error() says why).
    bool failed() const { return failed_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    OutputFile& file_;
    bool failed_ = false;
};

// What a job answers.
struct ExportOutcome {
    // What it wrote, in order: the files (text, PDF) or the conversation folders
    // (attachments). Only complete files are listed.
    QStringList written;
    // Display names of the conversations it could not write whole (or at all).
    QStringList notWritten;
    // Attachments that could not be read (a stored path naming a folder, a file gone), as
    // "<conversation>: <file name>"; the rest of their conversations was saved.
    QStringList filesNotCopied;
    // Display names of the chosen conversations that hold no message to write (the PDF
    // writer makes no file for them).
    QStringList empty;
    // Pictures drawn as files in the PDF because the data folder refused the preview they
    // needed, as "<conversation>: <file name> (<cause>)".
    QStringList picturesNotDrawn;
    // A print that failed other than by the user's cancel.
    QString printError;
    // A write failed because the disk was full (the finish step says so).
    bool diskFull = false;
    // A write failed because the file grew past the system's file-size limit for this
    // process (the finish step says so).
    bool tooLarge = false;
    // What the data folder could not take while an archive's files were gathered: nothing
    // was written, and the chosen folder is not to blame.
    QString dataFolderError;
    // The job ended at a stop request (model/job_stop.h): the file or folder being
    // written then was removed; the files finished before it are listed and stay.
    bool stopped = false;
};

// Puts what a save wrote below folder on the disk, in one sync of its file system, before
// the save is called done: its files are not synced one by one (a sync each made a save of
// thousands of files wait for the disk thousands of times). A sync that fails fails the
// save, since the disk may not hold what was written: the files it made (madeFiles) and
// then the folders it made (madeFolders, each only when empty) are removed, the outcome
// lists nothing written, and the conversations it had written (savedNames) come first
// among those not written, with the cause (a full disk, a file-size limit). Answers
// whether the save's files are on the disk.
bool syncSave(const QString& folder, const QStringList& madeFiles, const QStringList& madeFolders,
              const QStringList& savedNames, ExportOutcome& outcome);

// One conversation of the shared walk: its record and where its progress goes (section
// 1 with the whole bar, or section 2 with half of it after the read-first step).
struct ExportConversation {
    TMessageIndexRecordPtr conversation;
    unsigned sectionIndex = 1;
    unsigned sectionPercent = 100;
};

// The conversation walk the text, PDF and attachment jobs share: for each chosen row in
// order, its conversation fetched on the main thread (rows without one passed over); an
// iPhone SMS conversation of which only the list row was read (ReadMessageStatus 1) gets
// its messages read first (section 1 with half the bar); then write(conversation), which
// answers false to end the walk. A stop request (model/job_stop.h) ends the walk before
// the next conversation.
void walkChosenConversations(const ChosenConversations& chosen, const ExportOptions& options,
                             const std::function<bool(const ExportConversation&)>& write);

// The store's messages of the job's list, fetched on the main thread (empty dictionary
// when the source has no store).
const MessageRecordDictionary& exportMessages(const ExportOptions& options);

// Whether a message is chosen for the job: its SelectVersion at least the conversation's
// SelectVersionMin_Message.
bool isSelectedForExport(const TMessageIndexRecord& conversation, const TMessageRecord& message);

// Walks a conversation's messages along NextMessageRecordKey from its first, at most as
// many steps as the dictionary holds (a link cycle ends), handing over each one chosen
// for the job; visit answers false to stop.
void forEachSelectedMessage(const TMessageIndexRecord& conversation, const MessageRecordDictionary& messages,
                            const std::function<bool(const TMessageRecordPtr&)>& visit);

// The bar position of the j-th selected message of a conversation of count messages:
// floor(j x 100 / count), never above 100 (count 0: 100).
unsigned exportPosition(quint64 j, quint64 count);

} // namespace velmor
