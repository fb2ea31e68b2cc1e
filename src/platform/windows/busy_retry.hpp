// Files that are busy for a moment. Virus scanners, the search indexer and backup tools open fresh
// files briefly without letting others delete or rename them; a rename or removal that meets one
// (errors 5, 32 and 33) is tried again for a little while, as installers do, before its error is
// given.
#pragma once

#include <algorithm>
#include <chrono>

#include "system_error.hpp"
#include "tembry/core/error.hpp"

namespace tembry::platform::windows {

// Whether a rename or removal that meets a busy file tries again or gives the error at once.
enum class WhenBusy { retry, fail };

inline bool is_busy(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

// How long a busy file is tried again at most: about 2 seconds. Tests make it shorter.
std::chrono::milliseconds busy_retry_limit();
// Sets the limit; gives the one it replaces.
std::chrono::milliseconds set_busy_retry_limit(std::chrono::milliseconds limit);

// Sleeps between tries, each pause twice the last (10 ms, 20 ms, ... at most 250 ms), while the
// time spent stays within the limit.
class BusyRetry {
  public:
    explicit BusyRetry(WhenBusy when_busy)
        : retry_(when_busy == WhenBusy::retry), limit_(busy_retry_limit()) {}

    // True after a pause while another try fits within the limit; false at once for
    // WhenBusy::fail.
    bool pause() {
        if (!retry_) {
            return false;
        }
        const auto spent = std::chrono::steady_clock::now() - start_;
        if (spent + pause_ > limit_) {
            return false;
        }
        ::Sleep(static_cast<DWORD>(pause_.count()));
        pause_ = std::min(pause_ * 2, std::chrono::milliseconds(250));
        return true;
    }

  private:
    bool retry_;
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds pause_{10};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Calls `attempt` (a system call that gives FALSE and sets the last error when it fails) until it
// succeeds or its failure is not a passing one; `lasting` tells a busy-looking error that will not
// pass (error 5 for a folder given to DeleteFileW) from one that may. The error of the last try is
// given.
template <class Attempt, class Lasting>
Status retry_while_busy(WhenBusy when_busy, Attempt attempt, Lasting lasting) {
    BusyRetry retry(when_busy);
    for (;;) {
        if (attempt()) {
            return {};
        }
        const DWORD code = ::GetLastError();
        if (!is_busy(code) || lasting(code) || !retry.pause()) {
            return fail(code_error(code));
        }
    }
}

template <class Attempt>
Status retry_while_busy(WhenBusy when_busy, Attempt attempt) {
    return retry_while_busy(when_busy, attempt, [](DWORD) { return false; });
}

}  // namespace tembry::platform::windows
