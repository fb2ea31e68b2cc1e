/*
 * Runs one uninstall on a thread of its own and keeps its state behind a mutex. start and the
 * thread it launches both change the state through set_state, which stores it, asks for a redraw
 * and wakes waiters. Readers get a copy of the state.
 */
#include "tembry/start/uninstall/uninstall_state.hpp"

#include <utility>

#include "tembry/platform/thread.hpp"

namespace tembry {

UninstallSession::UninstallSession(UninstallWork work, ThreadStarter start_thread)
    : work_(std::move(work)),
      start_thread_(start_thread ? std::move(start_thread)
                                 : ThreadStarter(platform::start_detached_thread)),
      state_(uninstall_state::Confirm{}) {}

UninstallState UninstallSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int UninstallSession::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

void UninstallSession::attach_redraw(RedrawHandle redraw) {
    std::lock_guard lock(mutex_);
    redraw_ = std::move(redraw);
}

void UninstallSession::set_state(UninstallState next) {
    RedrawHandle redraw;
    {
        std::lock_guard lock(mutex_);
        // Once stopped, the exit code stays 1 whatever state follows.
        if (std::holds_alternative<uninstall_state::Stopped>(next)) {
            exit_code_ = 1;
        }
        state_ = std::move(next);
        // Copied out so that request runs without the lock; a redraw that called state() under it
        // would deadlock.
        redraw = redraw_;
    }
    // The window hears of it before a waiter goes on.
    redraw.request();
    changed_.notify_all();
}

void UninstallSession::start(UninstallChoice choice) {
    // Set before the thread starts, or Working could overwrite a quick outcome and waiters would
    // sleep on.
    set_state(uninstall_state::Working{});
    // The captured shared_ptr keeps the session alive until the work ends; the session must
    // already be owned by one.
    auto started = start_thread_("uninstall", [self = shared_from_this(), choice] {
        UninstallOutcome outcome = self->work_(choice);
        self->set_state(std::visit([](auto&& end) { return UninstallState(std::move(end)); },
                                   std::move(outcome)));
    });
    if (!started) {
        set_state(uninstall_state::Stopped{
            std::move(started.error()).context("start the uninstall thread").to_string()});
    }
}

UninstallState UninstallSession::wait_while_working() const {
    std::unique_lock lock(mutex_);
    // Confirm does not count as working, so a call before start returns at once.
    changed_.wait(lock, [&] { return !std::holds_alternative<uninstall_state::Working>(state_); });
    return state_;
}

}  // namespace tembry
