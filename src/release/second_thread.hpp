// A helper thread for work that can run beside the calling thread's.
#pragma once

#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tembry::detail {

// A thread that is joined when it goes, so that an exception between its start and its join waits
// for the work instead of ending the process (which is what destroying a running std::thread
// does). The work must be told to end before then when it waits for the caller.
class SecondThread {
  public:
    explicit SecondThread(std::thread thread) : thread_(std::move(thread)) {}
    SecondThread(SecondThread&&) noexcept = default;
    SecondThread& operator=(SecondThread&& other) noexcept {
        join();
        thread_ = std::move(other.thread_);
        return *this;
    }
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;
    ~SecondThread() { join(); }

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
};

// Starts `work` on a thread of its own, or returns none when the machine has a single core (the
// two threads would only take turns) or no thread can be started, for want of threads or of
// memory: the caller then does the work itself.
template <class Work>
std::optional<SecondThread> start_second_thread(Work&& work) {
    std::optional<SecondThread> thread;
    if (std::thread::hardware_concurrency() > 1) {
        try {
            thread.emplace(std::thread(std::forward<Work>(work)));
        } catch (const std::system_error&) {
            // None to spare.
        } catch (const std::bad_alloc&) {
            // No memory for the thread's state or its copy of the work.
        }
    }
    return thread;
}

}  // namespace tembry::detail
