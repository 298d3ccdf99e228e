#pragma once
// Unpacking ZIP files (VMSB archives, Facebook downloads, the Messenger database
// template) into a folder, with or without a passphrase.
//
// Entry names come from the file: each is joined under the destination by the safe join
// (files::safeJoin); names that leave it (absolute, "..", through a link) and link
// entries are refused, logged and never written. Unpacking stops with an error before
// the written bytes would take the destination's free space (a ZIP that expands far
// beyond its size).
#include "platform/files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmor {

struct UnpackOptions {
    unsigned sectionIndex = 0;
    unsigned sectionPercent = 0;
    unsigned notifyType = 0;
    // Passphrase of an encrypted ZIP; none for a plain one.
    std::optional<QByteArray> password;
    // Bytes the unpacking may write at most; < 0: the destination's free space less a
    // reserve. Tests set it to show the limit without filling a disk.
    qint64 spaceLimit = -1;
    // When the files reach the disk: each before any takes its name (one sync), at the
    // end of the caller's work (the caller syncs), or never (a copy made again from its
    // source at every reading).
    files::Sync sync = files::Sync::EachFile;
};

// What stopped an unpacking: the ZIP file (cut short, damaged, a wrong passphrase), the
// destination's free space (or the caller's limit), or another write failure.
enum class UnpackFailure { None, Read, Space, Write };

struct UnpackResult {
    bool ok = false;
    // Why the unpacking stopped (empty when ok).
    QString error;
    UnpackFailure failure = UnpackFailure::None;
    // The entry the destination did not take (Space, Write): its name in the ZIP file, and
    // the system's error number of the refused write (ENOSPC for the free-space limit; 0
    // when unknown).
    QString failedEntry;
    int writeError = 0;
    // Full paths of the files written, in order.
    QStringList written;
    // Entry names refused because they leave the destination or are links.
    QStringList refused;
    qint64 bytesWritten = 0;
};

// Space kept free on the destination's file system while unpacking.
inline constexpr qint64 kUnpackReserveBytes = 16 * 1024 * 1024;

// decompressZIP: unpacks every non-empty regular entry of the ZIP file at zipPath under
// destDir (which need not end in "/"); reports progress as the share of the ZIP file read
// in section sectionIndex. Entries of size 0 (folders, empty files) create nothing.
// The files take their names together once every entry is written (and their data synced,
// as options.sync says): a wrong passphrase, a damaged entry, the space limit or a failure
// while naming them end it with ok false and the destination as it was before (no file of
// it at its name, a file it replaced back at its name, no folder it made).
UnpackResult unpackZip(const QString& zipPath, const QString& destDir, const UnpackOptions& options);

// The names of the first maxEntries entries of a ZIP file, read from its headers without
// unpacking; nullopt when the file is not a ZIP that can be opened.
std::optional<QStringList> zipEntryNames(const QString& zipPath, int maxEntries);

// The Part's form: true when the whole archive was read.
bool decompressZIP(const QString& zipPath, const QString& destDir, unsigned sectionIndex, unsigned sectionPercent,
                   const char* password, unsigned notifyType);

} // namespace velmor
