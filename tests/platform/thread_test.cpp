/*
 * Checks that a detached thread runs its body: the body sets a flag under a mutex and signals, and
 * the test waits up to ten seconds for it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tembry/platform/thread.hpp"

namespace tembry::platform {
namespace {

TEST(DetachedThread, RunsItsBodyWithoutBeingJoined) {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    // Linux takes at most 15 bytes as a thread's name; a longer one must not keep the thread from
    // starting.
    ASSERT_TRUE(start_detached_thread("a-name-longer-than-fifteen-bytes", [&] {
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    }));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
}

}  // namespace
}  // namespace tembry::platform
