#pragma once
// The backup progress creep's timer, driven by the test: it records each interval it was
// started with and fires only when the test says so.
#include "backup/device_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmor::kit {

struct FakeBackupTimer : BackupTimer {
    void start(double seconds, std::function<void()> fn) override
    {
        intervals.push_back(seconds);
        onTime = std::move(fn);
        running = true;
    }
    void stop() override { running = false; }
    bool active() const override { return running; }
    void fire()
    {
        ASSERT_TRUE(running);
        auto fn = onTime;
        fn();
    }
    std::vector<double> intervals;
    std::function<void()> onTime;
    bool running = false;
};

} // namespace velmor::kit
