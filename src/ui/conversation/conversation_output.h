#pragma once
// The PDF export and printing of chosen conversations: the conversation view's rows made
// for the paper by the walker of the conversation's source, then printed through the
// printed pages (printed_pages.h): one PDF file per conversation, calendar year or month,
// or one print operation per conversation through the print panel.
//
// Threads. Both run on a worker. The rows are made on the main thread by the walk; the
// PDF pages are painted on the worker; the print panel and the printer's pages of a print
// job run on the main thread. The save options are the job's snapshot (ExportOptions),
// never read from the window while the job runs.
#include "export/export_job.h"

#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPrinter;

namespace velmor {

class SSMessageViewController;

// The width in points the rows of a printed or PDF conversation are laid out for.
inline constexpr double kPrintedTableWidth = 595;

// Prints the view's rows laid out tableWidth wide onto the printer or PDF writer titled
// title; false when it could not (printMessageTable, which tests replace to fail).
using PrintTable = std::function<bool(QPagedPaintDevice& device, SSMessageViewController& view,
                                      double tableWidth, const QString& title)>;

// The name a PDF file of a conversation gets before it is made unique: the display name,
// with the year ("yyyy", split 1) or month ("yyyy.MM", split 2) of periodStart appended
// after a ".". Local time zone, current locale.
QString pdfOutputName(const QString& displayName, ConversationSplitMode split, double periodStart);

// The job's block (the worker of copyMessageToFilePDF_ThreadStart:): every chosen
// conversation into folder (a leading "~" expanded) as one PDF file per conversation or
// per period of it, named by GetFileNameNoConflict. A file is printed under a temporary
// name in the folder (made through files) and renamed into place once every write of it
// succeeded and it closed; a period without rows gives no file. A file that fails (its
// print or any write: a full disk) is removed, the rest of its conversation skipped and
// the conversation named in notWritten (diskFull when the disk was full). A stop request
// (model/job_stop.h) ends the job at the next message or page: the file being printed is
// removed with its temporary file, those finished stay, and the outcome says stopped.
// CURRENT_RESOLUTION holds "{dpi, dpi}" while the job
// runs and "" after; CURRENT_PRINT_NAME the title of the file being made.
ExportOutcome exportPdf(SSMessageViewController& view, const QString& folder, const ChosenConversations& chosen,
                        const ExportOptions& options, ExportFeedback& feedback, int dpi,
                        const PrintTable& print = {}, OutputFiles& files = diskFiles());

// The print job's block (copyMessageToPrinter_ThreadStart): each chosen conversation whole,
// its rows made for the printer, then on the main thread runPrintPanel(printer) (false:
// the user cancelled; nothing further is printed) and the pages printed. written lists the
// titles printed; a print that fails otherwise ends the job with its title in printError.
ExportOutcome printConversations(SSMessageViewController& view, const ChosenConversations& chosen,
                                 const ExportOptions& options, int dpi,
                                 const std::function<bool(QPrinter&)>& runPrintPanel, const PrintTable& print = {});

} // namespace velmor
