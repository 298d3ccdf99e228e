#pragma once
// Names of the files and folders the text, PDF and attachment exports write into the
// folder the user chose, and the name the archive save panel proposes. Every name comes
// from data (a conversation's display name, a phone file name, a Messenger record's
// "orifilename"), so it is made one safe file name first: it can never point into a
// sub-folder or out of the chosen folder, and a file already there is never replaced.
#include <QDateTime>
#include <QHash>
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

struct NameParts;

// The free names of one job that writes many files (an attachment save puts thousands of
// "IMG_0001.JPG" into one folder): each answer is the one the function of the same name
// above gives at that moment, found without trying every number again. Per folder, name
// and extension it remembers the number it answered last and looks from there on: the
// numbers below it were taken when it answered, and the job only adds files. The name it
// answered last is looked at again (a file the job gave up was removed and frees it), and
// every answer is checked on the disk, so a file made meanwhile is never replaced. One
// object per job, used on the job's thread.
class FreeOutputNames {
public:
    QString GetFileNameNoConflict(const QString& folder, const QString& name, const QString& extension);
    QString fileNameNoConflict(const QString& folder, const QString& fileName);

private:
    QString answer(const NameParts& parts);
    QHash<QString, quint64> lastNumbers_; // folder + base name + NUL + extension: 0 unnumbered, n for name.n
};

// How many paths the names above have looked at in this process (the attachment
// save bench prints it beside its times).
quint64 outputNameProbes();

// The name an archive save panel proposes: the date "yyyy-MM-dd" (current locale, local
// zone) + ".vmsb", after the safe form of the phone's alias and "." when it has one.
QString proposedArchiveName(const QString& alias, const QDateTime& now);

} // namespace velmor
