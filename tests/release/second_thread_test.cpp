#include "second_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "trailing_digest.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

bool has_second_core() {
    return std::thread::hardware_concurrency() > 1;
}

// Work whose copy into a new thread fails the way a thread's creation can.
struct WorkThatCannotBeCopied {
    std::function<void()> fail;
    WorkThatCannotBeCopied() = default;
    WorkThatCannotBeCopied(const WorkThatCannotBeCopied& other) : fail(other.fail) { fail(); }
    void operator()() const {}
};

TEST(SecondThread, NoneWhenTheThreadCannotBeCreated) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"out of threads",
         [] {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkThatCannotBeCopied work;
        work.fail = c.fail;
        EXPECT_FALSE(detail::start_second_thread(work));  // the caller does the work itself
    }
}

TEST(SecondThread, ExceptionBeforeTheJoinWaitsForTheWork) {
    if (!has_second_core()) {
        GTEST_SKIP() << "a single core gets no second thread";
    }
    bool finished = false;
    try {
        auto helper = detail::start_second_thread([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
        ASSERT_TRUE(helper);
        throw std::runtime_error("failed beside the helper");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(finished);  // joined on the way out, not left running
    }
}

TEST(TrailingDigest, GoingUnfinishedStopsHashingWhatArrived) {
    if (!has_second_core()) {
        GTEST_SKIP() << "a single core hashes the bytes as they arrive";
    }
    const std::vector<std::uint8_t> buffer(64 << 20);
    std::mutex mutex;
    std::size_t hashed = 0;
    {
        detail::TrailingDigest digest(buffer, [&](std::size_t count) {
            {
                std::lock_guard lock(mutex);
                hashed = count;
            }
            // A slow hash: all 64 MiB would take over a second.
            std::this_thread::sleep_for(20ms);
        });
        digest.arrived(buffer.size());
    }  // a failed download: the digest goes without finish or abandon
    std::lock_guard lock(mutex);
    EXPECT_LT(hashed, buffer.size() / 4);
}

}  // namespace
}  // namespace tembry
