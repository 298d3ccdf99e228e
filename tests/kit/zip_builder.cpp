/*
 * Builds a ZIP archive on disk through libarchive's writer: format and encryption are settled
 * first, then the file is opened, each entry gets a header and, for a file, its bytes, and closing
 * finishes the archive. One success flag runs through the loop and the close, so a failure
 * anywhere makes the answer false.
 */
#include "kit/zip_builder.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace velmor::kit {

bool writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& passphrase)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // The zip: option addresses the format set just above, and both settings have to be in place
    // before the archive is opened.
    if (!passphrase.isEmpty()) {
        if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK
            || archive_write_set_passphrase(a, passphrase.constData()) != ARCHIVE_OK) {
            archive_write_free(a);
            return false;
        }
    }
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        switch (e.kind) {
        case ZipEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.data.size());
            break;
        case ZipEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            archive_entry_set_size(entry, 0);
            break;
        case ZipEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.data.constData());
            archive_entry_set_size(entry, 0);
            break;
        }
        // Once ok is false the && skips further writes, while the loop still frees each entry it
        // makes. A libarchive warning also counts as failure, since only ARCHIVE_OK passes.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (e.kind == ZipEntry::Kind::File && !e.data.isEmpty())
            ok = ok && archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size();
        archive_entry_free(entry);
    }
    // The close stands left of && so that it runs even after a failed entry; it writes the ZIP's
    // central directory, so its own failure matters too.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

} // namespace velmor::kit
