// Ending the process waits for a step in progress, and a step begun before the end never delays it
// once finished.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tembry/core/uninterrupted_steps.hpp"

namespace tembry {
namespace {

TEST(UninterruptedSteps, EndingWaitsForTheStepInProgress) {
    UninterruptedSteps steps;
    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false;
    bool finished = false;
    std::thread step([&] {
        std::optional<UninterruptedSteps::Step> held(steps.begin());
        {
            std::lock_guard lock(mutex);
            begun = true;
        }
        changed.notify_all();
        // Long enough for an ending that did not wait to come first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        held.reset();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return begun; });
    }
    steps.end_all();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(finished);
    }
    step.join();
}

TEST(UninterruptedSteps, FinishedStepsLetTheEndComeAtOnce) {
    UninterruptedSteps steps;
    {
        auto first = steps.begin();
        auto moved = std::move(first);  // the moved-from step ends nothing
    }
    { auto second = steps.begin(); }
    steps.end_all();  // would wait for ever if a step were still counted
    SUCCEED();
}

}  // namespace
}  // namespace tembry
