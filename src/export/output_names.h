#pragma once
// Names of the files and folders the text, PDF and attachment exports write into the
// folder the user chose, and the name the archive save panel proposes. Every name comes
// from data (a conversation's display name, a phone file name, a Messenger record's
// "orifilename"), so it is made one safe file name first: it can never point into a
// sub-folder or out of the chosen folder, and a file already there is never replaced.
#include <QDateTime>
#include <QString>

namespace velmor {

// One file name out of a name from data: every ":" and every character that reorders the
// text shown around it (the bidirectional marks, embeddings, overrides and isolates)
// removed, "/", NUL and every other control character turned into "-", then every leading
// "." dropped, so that no name makes a hidden file or folder nor shows as another name. A
// name of dots alone (".", "..") or of such characters alone answers "" (the caller names
// such a file "1").
QString safeOutputName(const QString& name);

// GetFileNameNoConflict:fileName:fileExt: the path folder + safe name + extension (with
// its leading dot: ".txt", ".pdf"; may be empty), numbered name.1.ext, name.2.ext ...
// until nothing exists there (a folder or a dangling link counts as taken). The folder
// gets a "/" appended and one left-to-right pass turning "//" into "/". An empty safe name
// is "1", numbered like any other. Nothing is created: writers create the file exclusively
// and ask again when another one got there first.
QString GetFileNameNoConflict(const QString& folder, const QString& name, const QString& extension);

// The same for a file name that carries its own extension ("IMG_0001.JPG" numbered
// "IMG_0001.1.JPG"): split at the last dot of its safe name.
QString fileNameNoConflict(const QString& folder, const QString& fileName);

// How many paths the two functions above have looked at in this process (the attachment
// save bench prints it beside its times).
quint64 outputNameProbes();

// The name an archive save panel proposes: the date "yyyy-MM-dd" (current locale, local
// zone) + ".vmsb", after the safe form of the phone's alias and "." when it has one.
QString proposedArchiveName(const QString& alias, const QDateTime& now);

} // namespace velmor
