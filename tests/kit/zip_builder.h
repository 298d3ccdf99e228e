#pragma once
// Writes ZIP files for tests with libarchive, names taken as given (hostile ones too):
// regular files, folders, symbolic links, and an optional passphrase.
#include <QByteArray>
#include <QList>
#include <QString>

namespace velmor::kit {

struct ZipEntry {
    enum class Kind { File, Folder, Symlink };
    QByteArray name; // raw entry name
    QByteArray data; // file contents, or the link target
    Kind kind = Kind::File;
};

// Writes the entries in order; with a passphrase they are encrypted (traditional
// ZipCrypto, which every reader supports). False when the file cannot be written.
bool writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& passphrase = {});

} // namespace velmor::kit
