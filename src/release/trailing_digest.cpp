#include "trailing_digest.hpp"

#include <algorithm>
#include <utility>

namespace tembry::detail {
namespace {

// Hashed in steps of this size at most, so that the helper picks up what arrived meanwhile.
constexpr std::size_t step = 1024 * 1024;

}  // namespace

TrailingDigest::TrailingDigest(std::span<const std::uint8_t> buffer, StepHashed step_hashed)
    : buffer_(buffer), step_hashed_(std::move(step_hashed)) {
    // Without a second thread the bytes are hashed as they arrive.
    helper_ = start_second_thread([this] { hash_behind(); });
}

TrailingDigest::~TrailingDigest() {
    abandon();
}

void TrailingDigest::arrived(std::size_t count) {
    if (!helper_) {
        digest_.update(buffer_.subspan(hashed_, count - hashed_));
        hashed_ = count;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        arrived_ = count;
    }
    changed_.notify_one();
}

void TrailingDigest::hash_behind() {
    for (;;) {
        std::size_t until = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return arrived_ > hashed_ || ending_ || abandoned_; });
            if (abandoned_ || arrived_ == hashed_) {
                return;  // abandoned, or ending with everything that arrived hashed
            }
            until = std::min(arrived_, hashed_ + step);
        }
        digest_.update(buffer_.subspan(hashed_, until - hashed_));
        hashed_ = until;
        if (step_hashed_) {
            step_hashed_(hashed_);
        }
    }
}

void TrailingDigest::stop() {
    if (!helper_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    helper_->join();
    helper_.reset();
}

Sha256Digest TrailingDigest::finish() {
    stop();
    return digest_.finish();
}

void TrailingDigest::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    stop();
}

}  // namespace tembry::detail
