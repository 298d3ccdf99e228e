// velmor-backup-helper: makes a full backup of a phone into the system backup folder for
// the application, which spawns it as "velmor-backup-helper --pipe IN OUT" and talks to
// it over the two descriptors (a 4-byte little-endian length and an XML property list
// each way). Diagnostics go to standard output.
#include "backup/full_backup.h"
#include "platform/files.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "--pipe") != 0) {
        std::fprintf(stderr, "usage: velmor-backup-helper --pipe IN OUT\n");
        return 2;
    }
    // A write past a file-size limit fails (EFBIG) and is told, instead of ending the
    // helper in the middle of a file.
    velmor::files::failWritesPastFileSizeLimit();
    QCoreApplication app(argc, argv);
    return velmor::fullbackup::serveHelper(std::atoi(argv[2]), std::atoi(argv[3]),
                                           velmor::files::systemBackupFolder() + QStringLiteral("/"));
}
