/*
 * Keeps the busy-retry limit as an atomic millisecond count, so one thread may swap it while
 * others start a BusyRetry, which copies it once.
 */
#include "busy_retry.hpp"

#include <atomic>

namespace tembry::platform::windows {
namespace {

std::atomic<std::chrono::milliseconds::rep> limit_ms{2000};

}  // namespace

std::chrono::milliseconds busy_retry_limit() {
    return std::chrono::milliseconds(limit_ms.load());
}

std::chrono::milliseconds set_busy_retry_limit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(limit_ms.exchange(limit.count()));
}

}  // namespace tembry::platform::windows
