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

TEST(SettingsStore, ConcurrentWritersAndReaders)
{
    auto& s = commonController::sharedInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 2000; ++i) {
                const QString key = QStringLiteral("CONST_TEST_%1").arg(i % 17);
                if (i % 3 == 0)
                    s.setVar(key, i + t);
                else if (i % 3 == 1)
                    s.getVar(key, i);
                else
                    s.setVar(key, QVariant());
            }
        });
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < 17; ++i)
        s.setVar(QStringLiteral("CONST_TEST_%1").arg(i), QVariant());
    SUCCEED();
}

} // namespace
