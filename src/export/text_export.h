#pragma once
// The text export: one UTF-8 file per chosen conversation (byte-order mark first) in the
// chosen folder, named after the conversation: a header of the participants' names
// between two rules of 70 "=", then one block per chosen message, "From <sender> at
// <date>" for a received message and "Send To <recipients> at <date>" for any other, with
// its subject and text.
#include "export/export_job.h"

namespace velmor {

// The text a message's block holds: the message's own, but for an iPhone attachment what
// its bubble reads (a contact card's name from its vCard; the file's name, for an
// attachment the backup lacks, shown as "Tap to Download", and for an audio message whose
// recording it lacks). Only a contact card is fetched: the other files are looked up in
// the backup's file index, never decrypted to learn that they are there. The bubble keeps what it reads
// to itself, so the text is the same whether or not the conversation was shown. The
// bubble's copy gives it too.
QString savedMessageText(const TMessageRecord& message, MessageSourceType source);

// The whole text of one conversation's file, byte-order mark included; the message
// names come from the stores role. senderSetting is NSNumber_SHOWINFO_SENDER.
QByteArray conversationText(const TMessageIndexRecord& conversation, const MessageRecordDictionary& messages,
                            MessageSourceType source, int senderSetting);

// The job's block (the worker of copyMessageToFileTXT_ThreadStart:): every chosen
// conversation into folder (a leading "~" expanded), names by GetFileNameNoConflict. A
// file that cannot be written whole is removed and its conversation named in notWritten.
// A stop request (model/job_stop.h) ends the job at the next message: the file being
// written is removed, those finished stay, and the outcome says stopped.
ExportOutcome exportText(const QString& folder, const ChosenConversations& chosen, const ExportOptions& options,
                         ExportFeedback& feedback, OutputFiles& files = diskFiles());

} // namespace velmor
