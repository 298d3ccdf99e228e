#include "model/common_controller.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmor;

namespace {

TEST(SettingsStore, DefaultsAreStoredOnce)
{
    auto& s = commonController::sharedInstance();
    const QString key = QStringLiteral("NSNumber_TEST_DEFAULT");
    s.setVar(key, QVariant());
    EXPECT_EQ(s.getVar(key, 2).toInt(), 2);
    EXPECT_EQ(s.getVar(key, 5).toInt(), 2);
    s.setVar(key, QVariant());
    EXPECT_FALSE(s.getVar(key, QVariant()).isValid());
    EXPECT_FALSE(s.varList().contains(key)) << "a null default stores nothing";
    s.setVar(key, QStringLiteral(""));
    EXPECT_EQ(s.getVar(key, 3).toString(), QString()) << "an empty text is a value";
    s.setVar(key, QVariant());
}

TEST(SettingsStore, SharedInstanceIsOne)
{
    EXPECT_EQ(&commonController::sharedInstance(), &commonController::sharedInstance());
}

// Reading jobs, the window and the device link use the store from several threads: a
// write is never lost or torn, and a default offered by several threads at once is stored
// once, so that every thread goes on with the same value.
TEST(SettingsStore, ConcurrentWritersAndReaders)
{
    auto& s = commonController::sharedInstance();
    constexpr int kThreads = 4;
    constexpr int kShared = 64;
    const auto own = [](int t, int i) { return QStringLiteral("CONST_TEST_OWN_%1_%2").arg(t).arg(i); };
    const auto shared = [](int k) { return QStringLiteral("CONST_TEST_SHARED_%1").arg(k); };
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kShared, -1));
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread's own keys: what it wrote is what it reads, across the
                // others' inserts and removals.
                s.setVar(own(t, i % 17), i);
                if (s.getVar(own(t, i % 17), -1).toInt() != i)
                    ++mismatches[t];
                if (i % 5 == 0)
                    s.setVar(own(t, (i + 3) % 17), QVariant());
                // Shared keys: each thread offers its own default.
                if (i < kShared)
                    seen[t][i] = s.getVar(shared(i), t * 1000 + i).toInt();
            }
        });
    for (auto& th : threads)
        th.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    for (int k = 0; k < kShared; ++k) {
        const int stored = s.getVar(shared(k), -1).toInt();
        EXPECT_EQ(stored % 1000, k);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][k], stored) << "key " << k << ", thread " << t;
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 17; ++i)
            s.setVar(own(t, i), QVariant());
    for (int k = 0; k < kShared; ++k)
        s.setVar(shared(k), QVariant());
    for (const QString& key : s.varList().keys())
        EXPECT_FALSE(key.startsWith(QLatin1String("CONST_TEST_"))) << key.toStdString();
}

} // namespace
