// A helper thread for work that can run beside the calling thread's.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tembry::detail {

// Starts `work` on a thread of its own, or returns none when the machine has a single core (the
// two threads would only take turns) or no thread can be started: the caller then does the work
// itself.
template <class Work>
std::optional<std::thread> start_second_thread(Work&& work) {
    std::optional<std::thread> thread;
    if (std::thread::hardware_concurrency() > 1) {
        try {
            thread.emplace(std::forward<Work>(work));
        } catch (const std::system_error&) {
            // None to spare.
        }
    }
    return thread;
}

}  // namespace tembry::detail
