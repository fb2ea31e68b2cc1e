/*
 * Counts running steps under a mutex so that ending can wait for them. begin() blocks while
 * `ending_` is set, destroying a Step with an owner lowers the count and wakes the waiters, and
 * end_all() returns once the count is zero.
 */
#include "tembry/core/uninterrupted_steps.hpp"

namespace tembry {

UninterruptedSteps::Step::~Step() {
    if (owner_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(owner_->mutex_);
        --owner_->running_;
    }
    owner_->changed_.notify_all();
}

UninterruptedSteps::Step UninterruptedSteps::begin() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ending_; });
    ++running_;
    return Step(this);
}

void UninterruptedSteps::end_all() {
    std::unique_lock lock(mutex_);
    // Set before waiting, because the wait releases the mutex and a new step could otherwise
    // begin.
    ending_ = true;
    changed_.wait(lock, [this] { return running_ == 0; });
}

bool UninterruptedSteps::busy() {
    std::lock_guard lock(mutex_);
    return running_ > 0;
}

UninterruptedSteps& uninterrupted_steps() {
    // Never destroyed: a worker thread may still use it while the process ends.
    static auto* const steps = new UninterruptedSteps;
    return *steps;
}

}  // namespace tembry
