#include "ui/conversation/conversation_output.h"

#include "ui/conversation/conversation_host.h"

#include "export/output_names.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/job_stop.h"
#include "platform/dates.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/conversation/printed_pages.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPdfWriter>
#include <QPrinter>
#include <QUuid>

Q_LOGGING_CATEGORY(lcOutput, "velmor.output")

namespace velmor {

namespace {

const QString kPrintName = QStringLiteral("CURRENT_PRINT_NAME");
const QString kResolution = QStringLiteral("CURRENT_RESOLUTION");

// What a print or PDF job holds while it runs: the view rendering from the job's options
// at the job's resolution, emptied first; the resolution cleared at the end.
class OutputJobScope {
public:
    OutputJobScope(SSMessageViewController& view, const ExportOptions& options, int dpi) : view_(view)
    {
        view_.setOutputOptions(OutputOptions{options.fontSizeSliderPosition, options.leaveOutAttachments, options.logo});
        commonController::sharedInstance().setVar(kResolution, QStringLiteral("{%1, %1}").arg(dpi));
        dispatchMainSync([this] {
            conversationHost().setPrinting(true);
            view_.clear();
        });
    }
    ~OutputJobScope()
    {
        dispatchMainSync([] { conversationHost().setPrinting(false); });
        view_.setOutputOptions(std::nullopt);
        commonController::sharedInstance().setVar(kResolution, QString());
    }
    OutputJobScope(const OutputJobScope&) = delete;
    OutputJobScope& operator=(const OutputJobScope&) = delete;

private:
    SSMessageViewController& view_;
};

qsizetype rowCount(SSMessageViewController& view)
{
    qsizetype rows = 0;
    dispatchMainSync([&] { rows = view.numberOfRows(); });
    return rows;
}

// What printing one PDF file answers: its path, empty when it could not be made (nothing
// is left then), and why a write failed.
struct PdfFile {
    QString path;
    WriteError error;
};

// Prints the view's rows into a new PDF file of folder named after name: under a
// temporary name in the folder first, renamed to the free name (of the job's names) once
// every byte of it was written and the file closed. Qt's PDF writer checks none of its
// writes; it writes into a device that remembers the first that failed.
PdfFile printPdfFile(SSMessageViewController& view, const QString& folder, const QString& name, const QString& title,
                     int dpi, const PrintTable& print, FreeOutputNames& names, OutputFiles& files)
{
    PdfFile out;
    QString temporary;
    std::unique_ptr<OutputFile> file = createAtFreeName(
        files,
        [&] { return folder + QStringLiteral("/.velmor-%1.pdf.part").arg(QUuid::createUuid().toString(QUuid::Id128)); },
        &temporary, &out.error);
    if (!file) {
        qCWarning(lcOutput) << "cannot write into" << folder << out.error.text;
        return out;
    }
    // The temporary file stays unfinished output until renamed: a process that ends
    // before removes it.
    UnfinishedOutputHold hold(temporary);
    bool printed = false;
    {
        OutputFileDevice device(*file);
        QPdfWriter pdf(&device);
        setupPdfWriter(pdf, dpi);
        pdf.setTitle(title);
        printed = print(pdf, view, kPrintedTableWidth, title) && !device.failed();
    }
    if (!printed || !file->commit()) {
        out.error = file->error();
        if (!jobStopRequested())
            qCWarning(lcOutput) << "cannot print the PDF file of" << title << out.error.text;
        file->discard();
        return out;
    }
    // A name is free when asked; another writer may take it before the rename, which
    // never replaces a file: ask again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = names.GetFileNameNoConflict(folder, name, QStringLiteral(".pdf"));
        if (QFile::rename(temporary, path)) {
            out.path = path; // on the disk with the save's other files, at its end (syncSave)
            return out;
        }
        if (!QFileInfo::exists(path))
            break;
    }
    qCWarning(lcOutput) << "cannot name the PDF file of" << title << "in" << folder;
    hold.remove();
    return out;
}

PrintTable orDefault(const PrintTable& print)
{
    return print ? print : PrintTable(printMessageTable);
}

} // namespace

QString pdfOutputName(const QString& displayName, ConversationSplitMode split, double periodStart)
{
    switch (split) {
    case ConversationSplitYear:
        return displayName + QLatin1Char('.') + dates::format(periodStart, QStringLiteral("yyyy"));
    case ConversationSplitMonth:
        return displayName + QLatin1Char('.') + dates::format(periodStart, QStringLiteral("yyyy.MM"));
    default:
        return displayName;
    }
}

ExportOutcome exportPdf(SSMessageViewController& view, const QString& chosenFolder, const ChosenConversations& chosen,
                        const ExportOptions& options, ExportFeedback& feedback, int dpi, const PrintTable& printTable,
                        OutputFiles& files)
{
    const QString folder = MessageManager::expandTilde(chosenFolder);
    const PrintTable print = orDefault(printTable);
    const ConversationSplitMode split = options.split == ConversationSplitYear || options.split == ConversationSplitMonth
                                            ? options.split
                                            : ConversationSplitWhole;
    OutputJobScope scope(view, options, dpi);
    const FixedControlView pageTable(kPrintedTableWidth);
    const MessageRecordDictionary& messages = exportMessages(options);
    ExportOutcome outcome;
    FreeOutputNames names;
    QString note; // the file written last
    QStringList saved; // the conversations written whole, for the end's sync
    dispatchMainSync([] { attachmentLoaders().takeUnwrittenPreviews(); }); // the window's, not this save's
    walkChosenConversations(chosen, options, [&](const ExportConversation& item) -> bool {
        const TMessageIndexRecord& conversation = *item.conversation;
        const TMessageRecordPtr first = messages.value(conversation.FirstMessageRecordKey());
        if (!first) {
            outcome.empty << conversation.GetDisplayName();
            return true;
        }
        const QString title = conversation.GetDisplayName();
        mainThreadProgress().setupProgressSection(item.sectionIndex, item.sectionPercent,
                                                  double(conversation.GetMessageCounts(MessageTypeMaskAll)),
                                                  ProgressNotifyMain);
        WalkState state;
        bool cut = false; // a stop request came before the conversation's last file was made
        // Each round walks one period; there are never more periods than messages.
        for (qsizetype round = 0; round <= messages.size(); ++round) {
            commonController::sharedInstance().setVar(kPrintName, title);
            const TMessageRecordPtr start = state.current ? state.current : first;
            // Messages without a date only: one file of the conversation's name.
            const WalkPeriod period = WalkPeriod::startingAt(*start, split);
            const QString name = pdfOutputName(title, period.active ? split : ConversationSplitWhole,
                                               double(period.lower));
            feedback.showNote(note);
            const bool more = displayOrSaveMessage(options.source, view, conversation.Key(), options.dbType,
                                                   MessagePaintTargetPDF, item.sectionIndex, state, split, &pageTable);
            // Stopped during the walk: the rows of a cut period are never printed.
            if ((cut = jobStopRequested()))
                break;
            if (rowCount(view) > 0) {
                const PdfFile file = printPdfFile(view, folder, name, title, dpi, print, names, files);
                if (file.path.isEmpty()) {
                    cut = jobStopRequested();
                    outcome.notWritten << title;
                    outcome.diskFull |= file.error.diskFull();
                    outcome.tooLarge |= file.error.tooLarge();
                    break;
                }
                outcome.written << file.path;
                note = QStringLiteral("Saving: %1").arg(QFileInfo(file.path).fileName());
                // The pictures this file shows as files for want of a preview are named.
                QStringList unwritten;
                dispatchMainSync([&] { unwritten = attachmentLoaders().takeUnwrittenPreviews(); });
                for (const QString& picture : unwritten)
                    outcome.picturesNotDrawn << QStringLiteral("%1: %2").arg(title, picture);
            }
            if (!more && state.currentGenerated)
                break;
        }
        // A stop request ends the job with this conversation (a cut file was removed).
        if (cut || jobStopRequested()) {
            outcome.stopped = true;
            if (cut && !outcome.notWritten.contains(title))
                outcome.notWritten << title;
            return false;
        }
        if (!outcome.notWritten.contains(title))
            saved << title;
        return true;
    });
    dispatchMainSync([&] { view.clear(); });
    syncSave(folder, outcome.written, {}, saved, outcome);
    return outcome;
}

ExportOutcome printConversations(SSMessageViewController& view, const ChosenConversations& chosen,
                                 const ExportOptions& options, int dpi,
                                 const std::function<bool(QPrinter&)>& runPrintPanel, const PrintTable& printTable)
{
    const PrintTable print = orDefault(printTable);
    OutputJobScope scope(view, options, dpi);
    const FixedControlView pageTable(kPrintedTableWidth);
    ExportOutcome outcome;
    // One bar over the whole job: section 1 runs once over the messages of every chosen
    // conversation, the walker moving it one message at a time.
    double total = 0;
    dispatchMainSync([&] {
        for (qsizetype row = 0, rows = chosen.chosenConversationCount(); row < rows; ++row)
            if (const TMessageIndexRecordPtr conversation = chosen.chosenConversation(row))
                total += double(conversation->GetMessageCounts(MessageTypeMaskAll));
    });
    mainThreadProgress().setupProgressSection(1, 100, total, ProgressNotifyMain);
    walkChosenConversations(chosen, options, [&](const ExportConversation& item) -> bool {
        const TMessageIndexRecord& conversation = *item.conversation;
        const QString title = conversation.GetDisplayName();
        commonController::sharedInstance().setVar(kPrintName, title);
        // A conversation whose messages were read first had the bar set up for the read:
        // its messages take the section after it.
        if (item.sectionIndex != 1)
            mainThreadProgress().setupProgressSection(item.sectionIndex, item.sectionPercent,
                                                      double(conversation.GetMessageCounts(MessageTypeMaskAll)),
                                                      ProgressNotifyMain);
        WalkState state;
        displayOrSaveMessage(options.source, view, conversation.Key(), options.dbType, MessagePaintTargetPrinter,
                             item.sectionIndex, state, ConversationSplitWhole, &pageTable);
        // Quitting: no print panel for rows cut short.
        if (jobStopRequested()) {
            outcome.stopped = true;
            return false;
        }
        bool goOn = true;
        dispatchMainSync([&] {
            QPrinter printer(QPrinter::HighResolution);
            printer.setResolution(dpi);
            printer.setDocName(title);
            if (!runPrintPanel(printer)) {
                goOn = false;
                return;
            }
            if (print(printer, view, kPrintedTableWidth, title)) {
                outcome.written << title;
            } else {
                outcome.printError = title;
                goOn = false;
            }
        });
        return goOn;
    });
    dispatchMainSync([&] { view.clear(); });
    return outcome;
}

} // namespace velmor
