// Test main: pins the time zone, the locale and the Qt platform, and gives every run a
// private home and data folder so that nothing touches the developer's own files.
#include "model/job_stop.h"
#include "platform/dates.h"
#include "platform/plist.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A test that asks the running jobs to stop (the application quitting) leaves no request
// behind for the next test's jobs.
class JobStopReset final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { velmor::setJobStopRequested(false); }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A death test's child runs this program again and ends by _Exit, which removes nothing:
    // its home is made inside the home of the test that started it, which that test removes.
    const QByteArray parentHome = qgetenv("VELMOR_TEST_HOME");
    QTemporaryDir home(parentHome.isEmpty() ? QDir::tempPath() + QStringLiteral("/velmor-tests-XXXXXX")
                                            : QString::fromLocal8Bit(parentHome) + QStringLiteral("/child-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make the tests' home folder: %s\n", qPrintable(home.errorString()));
        return 1;
    }
    if (parentHome.isEmpty())
        setenv("VELMOR_TEST_HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8().constData(), 1);
    // The window listens for phones from start-up: in tests it reaches only a simulated
    // multiplexer daemon, never the system's (a test that starts one sets its own).
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + home.path() + "/no-usbmuxd").toUtf8().constData(), 1);

    // As the application does: a simulated phone that hangs up mid-write ends that
    // connection, not the test program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    velmor::dates::setLocale(QStringLiteral("en_US"));
    velmor::dates::setTimeZone(QStringLiteral("UTC"));
    qRegisterMetaType<velmor::PlistUid>();

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new JobStopReset);
    return RUN_ALL_TESTS();
}
