#include "tembry/start/worker/launcher_phase.hpp"

#include <utility>

namespace tembry {

RedrawHandle::RedrawHandle(std::function<void()> wake) : target_(std::make_shared<Target>()) {
    target_->wake = std::move(wake);
}

void RedrawHandle::request() const {
    if (!target_) {
        return;
    }
    std::lock_guard lock(target_->mutex);
    if (target_->wake) {
        target_->wake();
    }
}

void RedrawHandle::detach() {
    if (!target_) {
        return;
    }
    // Waits for a request in progress, so the window system is not woken while it shuts down.
    std::lock_guard lock(target_->mutex);
    target_->wake = nullptr;
}

SharedState::SharedState(RedrawHandle redraw, LauncherPhase initial)
    : phase_(std::move(initial)), redraw_(std::move(redraw)) {}

LauncherPhase SharedState::phase() const {
    std::lock_guard lock(phase_mutex_);
    return phase_;
}

void SharedState::replace_phase(LauncherPhase next) {
    LauncherPhase old;
    {
        std::lock_guard lock(phase_mutex_);
        old = std::exchange(phase_, std::move(next));
    }
    // `old` is released here, outside the lock.
}

bool SharedState::replace_phase_if(const LauncherPhase& expected, LauncherPhase next) {
    LauncherPhase old;
    {
        std::lock_guard lock(phase_mutex_);
        if (phase_ != expected) {
            return false;
        }
        old = std::exchange(phase_, std::move(next));
    }
    return true;
}

void SharedState::put_cancel_flag(CancelFlag flag) {
    std::lock_guard lock(cancel_mutex_);
    cancel_flag_ = std::move(flag);
}

void SharedState::clear_cancel_flag() {
    CancelFlag old;
    std::lock_guard lock(cancel_mutex_);
    old = std::move(cancel_flag_);
}

bool SharedState::cancel_pending_sign_in() {
    std::lock_guard lock(cancel_mutex_);
    if (!cancel_flag_) {
        return false;
    }
    cancel_flag_->store(true);
    return true;
}

void set_phase(SharedState& state, LauncherPhase next) {
    state.replace_phase(std::move(next));
    state.redraw().request();
}

ProgressSink::ProgressSink(std::shared_ptr<SharedState> state, std::string version,
                           std::chrono::steady_clock::time_point started)
    : state_(std::move(state)), version_(std::move(version)), started_(started) {}

void ProgressSink::downloading(std::uint64_t received, std::uint64_t total) const {
    // The phase is replaced on every piece, but the window is asked to draw it only a few times a
    // second: a fast download brings thousands of pieces a second, and drawing each one kept half a
    // core busy. The window draws the newest phase whenever it draws.
    state_->replace_phase(phase::Downloading{version_, started_, received, total});
    const auto now = std::chrono::steady_clock::now();
    if (!last_redraw_ || now - *last_redraw_ >= progress_redraw_interval) {
        last_redraw_ = now;
        state_->redraw().request();
    }
}

void ProgressSink::installing() const {
    set_phase(*state_, phase::Installing{version_});
}

}  // namespace tembry
