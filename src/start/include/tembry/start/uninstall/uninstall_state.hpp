// What the uninstall window and the `uninstall` thread share: the state that says what the window
// shows, the exit code, and the start of the thread with the user's choices.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "tembry/core/error.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {

namespace uninstall_state {

// Asks the user; the data-folder check box starts unticked.
struct Confirm {
    bool operator==(const Confirm&) const = default;
};
struct Working {
    bool operator==(const Working&) const = default;
};
// The sign-out failed and nothing was removed; the user may uninstall anyway. `error` is the
// error's one-line chain.
struct SignOutFailed {
    std::string error;
    bool operator==(const SignOutFailed&) const = default;
};
struct Stopped {
    std::string error;
    bool operator==(const Stopped&) const = default;
};
// Everything removed; the window closes itself.
struct Done {
    bool operator==(const Done&) const = default;
};

}  // namespace uninstall_state

using UninstallState =
    std::variant<uninstall_state::Confirm, uninstall_state::Working, uninstall_state::SignOutFailed,
                 uninstall_state::Stopped, uninstall_state::Done>;

// How the `uninstall` thread ends.
using UninstallOutcome =
    std::variant<uninstall_state::Done, uninstall_state::SignOutFailed, uninstall_state::Stopped>;

// What the user chose: "Uninstall" asks for the sign-out, "Uninstall anyway" does not; the check
// box asks for the data folder to go too.
struct UninstallChoice {
    bool sign_out = true;
    bool delete_data = false;
    bool operator==(const UninstallChoice&) const = default;
};

// The thread's body: the uninstall steps with the choices made.
using UninstallWork = std::function<UninstallOutcome(UninstallChoice)>;

// Starts a named thread that is never joined (platform::start_detached_thread; tests put a failing
// one in its place).
using ThreadStarter = std::function<Status(std::string name, std::move_only_function<void()> body)>;

// Shared by the window and the thread through a shared_ptr, so that a thread still running when the
// window has gone keeps it alive. One mutex guards the state and the exit code together; every
// change asks the window to redraw.
class UninstallSession : public std::enable_shared_from_this<UninstallSession> {
  public:
    explicit UninstallSession(UninstallWork work, ThreadStarter start_thread = {});
    UninstallSession(const UninstallSession&) = delete;
    UninstallSession& operator=(const UninstallSession&) = delete;

    UninstallState state() const;
    // 0, or 1 once the uninstall stopped on an error.
    int exit_code() const;

    // The window's wake-up, set once the window exists; detached again before it goes.
    void attach_redraw(RedrawHandle redraw);

    // Shows `Working` and runs the work on the thread `uninstall`; its outcome becomes the state.
    // A thread that cannot start stops the uninstall with "start the uninstall thread: {error}".
    void start(UninstallChoice choice);

    // Waits as long as the thread works and gives the state it left; for callers without a window.
    UninstallState wait_while_working() const;

  private:
    void set_state(UninstallState next);

    UninstallWork work_;
    ThreadStarter start_thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    UninstallState state_;
    int exit_code_ = 0;
    RedrawHandle redraw_;
};

}  // namespace tembry
