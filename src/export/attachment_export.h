#pragma once
// The attachment export: one folder per chosen conversation in the chosen folder, named
// after the conversation, holding the attachment file of each chosen message under the
// name it had on the phone (for Messenger, the "orifilename" its record carries).
//
// Names come from data and are made safe (output_names.h). Two conversations of one name
// get folders of their own ("John", "John.1"); a folder left by an earlier export is used
// again. Files whose names clash are numbered ("IMG_0001.JPG", "IMG_0001.1.JPG"), and a
// file already there is never replaced.
#include "export/export_job.h"

namespace velmor {

// The file of a message's attachment to copy and the name it gets, through the attachment
// loaders of the conversation's source; false when the message has none (or the source
// has no loader).
bool attachmentToExport(MessageSourceType source, const TMessageRecord& message, QString* file, QString* name);

// The job's block (the worker of copyMessageToFileMMS_ThreadStart:): written lists the
// conversation folders, notWritten the conversations whose folder could not be made or
// some of whose attachments could not be copied. A copy that fails leaves no file; a
// folder this job made that holds nothing then is removed (not listed). A stop request
// (model/job_stop.h) ends the job at the next attachment: the conversation being copied
// loses this job's copies (and its folder when the job made it), the conversations
// finished stay, and the outcome says stopped.
ExportOutcome exportAttachments(const QString& folder, const ChosenConversations& chosen,
                                const ExportOptions& options, ExportFeedback& feedback,
                                OutputFiles& files = diskFiles());

} // namespace velmor
