#pragma once
// Where the data made by others lies (read in place, never copied).
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace velmor::kit {

// "<shared>/testdata/<sub>" ($VELMOR_TESTDATA overrides the folder).
inline QString testdataPath(const QString& sub = {})
{
    QString base = qEnvironmentVariable("VELMOR_TESTDATA", QStringLiteral(VELMOR_TESTDATA_DIR));
    return sub.isEmpty() ? QDir::cleanPath(base) : QDir::cleanPath(base + '/' + sub);
}

} // namespace velmor::kit

// Skips the test with the reason when a folder of test data is absent.
#define VELMOR_REQUIRE_TESTDATA(sub)                                                             \
    do {                                                                                         \
        if (!QDir(::velmor::kit::testdataPath(sub)).exists())                                    \
            GTEST_SKIP() << "test data not present: " << ::velmor::kit::testdataPath(sub).toStdString(); \
    } while (0)
