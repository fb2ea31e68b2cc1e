// The SHA-256 of a buffer that is being filled, computed on a thread of its own a little behind
// the bytes that arrive, so that receiving and hashing use two cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "second_thread.hpp"
#include "tembry/core/sha256.hpp"

namespace tembry::detail {

class TrailingDigest {
  public:
    // Tells a test how far the hashing has come, after each step on the helper thread.
    using StepHashed = std::function<void(std::size_t hashed)>;

    // `buffer` is where the bytes arrive, in order from its start; it must stay in place until
    // `finish` or `abandon`.
    explicit TrailingDigest(std::span<const std::uint8_t> buffer, StepHashed step_hashed = {});
    // Abandons the digest when it was not finished: a failed download's bytes are not worth
    // hashing, and hashing them would hold the failure up.
    ~TrailingDigest();
    TrailingDigest(const TrailingDigest&) = delete;
    TrailingDigest& operator=(const TrailingDigest&) = delete;

    // The first `count` bytes of the buffer are in place and never change again.
    void arrived(std::size_t count);
    // The digest of the bytes that arrived, once the hashing has caught up with them.
    Sha256Digest finish();
    // Stops hashing (the buffer is about to move or go); `finish` may not be called afterwards.
    void abandon();

  private:
    void hash_behind();
    void stop();

    std::span<const std::uint8_t> buffer_;
    StepHashed step_hashed_;
    Sha256 digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;  // guarded by mutex_
    bool ending_ = false;      // guarded by mutex_
    bool abandoned_ = false;   // guarded by mutex_
    std::size_t hashed_ = 0;   // the helper's own while it runs
    std::optional<SecondThread> helper_;
};

}  // namespace tembry::detail
