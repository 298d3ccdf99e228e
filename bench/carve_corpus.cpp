// Carves the databases of the SQLite forensic corpus (folders 0C deleted records,
// 0D overwritten records, 0E deleted overflow pages) and scores the carved rows against
// the answer keys (the .xml beside each database; deleted rows carry deleted="1").
//
//   carve_corpus [CORPUS_DIR] [--verbose]
//
// CORPUS_DIR defaults to ../shared/testdata/sqlite-forensic beside the source tree.
#include "bench_roles.h"
#include "kit/forensic_key.h"

#include <QDir>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    velmor::bench::BenchRoles roles; // no progress, nothing selected
    using namespace velmor::kit::forensic;
    QString corpus = QStringLiteral(VELMOR_BENCH_SOURCE_DIR "/../shared/testdata/sqlite-forensic");
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            corpus = QString::fromLocal8Bit(argv[i]);
    }
    std::printf("%s\n", kMatchingRule);
    std::printf("%-4s %4s %7s %11s %7s %11s %7s %7s %6s %6s %7s %7s %10s %9s\n", "dir", "dbs", "deleted",
                "recoverable", "matched", "matched-rec", "carved", "false", "live", "errors", "changed", "recall",
                "recall-rec", "precision");
    for (const char* folder : {"0C", "0D", "0E"}) {
        Score total;
        int databases = 0;
        QDir dir(corpus + '/' + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
            const Score s = scoreDatabase(dir.filePath(name));
            ++databases;
            total.add(s);
            if (verbose)
                for (const std::string& note : s.notes)
                    std::printf("  %s\n", note.substr(0, 300).c_str());
        }
        std::printf("%-4s %4d %7d %11d %7d %11d %7d %7d %6d %6d %7d %7.3f %10.3f %9.3f\n", folder, databases,
                    total.deleted, total.recoverable, total.matched, total.matchedRecoverable, total.carved,
                    total.falseRows, total.liveRows, total.errors, total.changed, total.recall(),
                    total.recallRecoverable(), total.precision());
    }
    return 0;
}
