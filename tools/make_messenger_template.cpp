// Build step: makes the empty Messenger database from its schema file and writes it,
// encrypted with the template passphrase, as the only entry "fbm.db" of a ZIP file.
//
//   make_messenger_template SCHEMA.sql OUT.zip
#include "readers/chat/messenger_template.h"

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, just as
// an empty file does, so main tests the schema with empty().
static std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_messenger_template SCHEMA.sql OUT.zip\n");
        return 2;
    }
    const std::string schema = slurp(argv[1]);
    if (schema.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The work file sits beside the output: for OUT.zip it is OUT.zip.fbm.db. One left from an
    // earlier run is removed first, or its tables would clash with the schema's.
    const std::string dbPath = std::string(argv[2]) + ".fbm.db";
    ::unlink(dbPath.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot create %s\n", dbPath.c_str());
        // SQLite normally hands back a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return 1;
    }
    char* err = nullptr;
    if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "schema: %s\n", err ? err : "?");
        sqlite3_free(err);
        sqlite3_close(db);
        return 1;
    }
    // Closed before the file is read back as plain bytes.
    sqlite3_close(db);
    const std::string bytes = slurp(dbPath.c_str());
    ::unlink(dbPath.c_str());

    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // AES-256 is tried first; ZipCrypt is used only if that option is refused.
    if (archive_write_set_options(a, "zip:encryption=aes256") != ARCHIVE_OK
        && archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK) {
        std::fprintf(stderr, "this libarchive cannot encrypt ZIP entries\n");
        archive_write_free(a);
        return 1;
    }
    archive_write_set_passphrase(a, velmor::kMessengerTemplatePassphrase);
    // From here failures collect in ok, so the entry and archive are freed on one path.
    int ok = archive_write_open_filename(a, argv[2]) == ARCHIVE_OK;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "fbm.db");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written.
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
    ok = ok && archive_write_data(a, bytes.data(), bytes.size()) == la_ssize_t(bytes.size());
    archive_entry_free(e);
    // Close stands left of && so that it runs even after an earlier failure; it also finishes the
    // ZIP, so its own result counts.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
