// The carver over the SQLite forensic corpus: every database carves without a fault and
// stays byte-identical, and the deleted rows of folders 0C, 0D and 0E come back at the
// rates measured with bench/carve_corpus (floors, not targets).
#include "kit/forensic_key.h"
#include "kit/testdata.h"

#include <QDirIterator>

#include <gtest/gtest.h>

using namespace velmor::kit;

namespace {

forensic::Score scoreFolder(const QString& folder)
{
    forensic::Score total;
    QDir dir(testdataPath("sqlite-forensic/" + folder));
    for (const QString& name : dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
        const forensic::Score s = forensic::scoreDatabase(dir.filePath(name));
        for (const std::string& note : s.notes)
            std::printf("  %s\n", note.substr(0, 200).c_str());
        total.add(s);
    }
    return total;
}

TEST(CarverCorpus, DeletedRowsComeBack)
{
    VELMOR_REQUIRE_TESTDATA("sqlite-forensic");
    const struct {
        const char* folder;
        int deleted;
        int recoverable;           // deleted rows whose values still stand in the file
        double recall;             // over every deleted row
        double recallRecoverable;  // over the rows whose values still stand in the file
        double precision;
    } floors[] = {
        {"0C", 101, 101, 1.0, 1.0, 1.0},
        {"0D", 45, 19, 0.42, 1.0, 1.0},
        {"0E", 12, 4, 0.33, 1.0, 1.0},
    };
    for (const auto& f : floors) {
        const forensic::Score s = scoreFolder(f.folder);
        SCOPED_TRACE(f.folder);
        EXPECT_EQ(s.deleted, f.deleted);
        EXPECT_EQ(s.recoverable, f.recoverable);
        EXPECT_EQ(s.errors, 0);
        EXPECT_EQ(s.changed, 0);
        EXPECT_GE(s.recall(), f.recall);
        EXPECT_GE(s.recallRecoverable(), f.recallRecoverable);
        EXPECT_GE(s.precision(), f.precision);
    }
}

// Every database of the corpus, whatever its theme, carves to the end and is left as it was.
TEST(CarverCorpus, EveryDatabaseCarvesAndStaysUntouched)
{
    VELMOR_REQUIRE_TESTDATA("sqlite-forensic");
    int databases = 0;
    QDirIterator it(testdataPath("sqlite-forensic"), {QStringLiteral("*.db")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const forensic::Score s = forensic::scoreDatabase(path);
        EXPECT_EQ(s.errors, 0) << path.toStdString();
        EXPECT_EQ(s.changed, 0) << path.toStdString();
        ++databases;
    }
    EXPECT_EQ(databases, 77);
}

} // namespace
