// Memory for one large buffer, such as a release archive of hundreds of MiB, taken from the system
// directly and given back when the object goes. Where the system offers large pages on request
// (Linux transparent huge pages), the buffer asks for them: filling it page by page in small
// pages costs far more than the copying itself, on virtual machines above all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry::platform {

class LargeBuffer {
  public:
    // Uninitialised memory of the size; a size of 0 takes none.
    static Result<LargeBuffer> allocate(std::size_t size);

    LargeBuffer() = default;
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer();

    std::span<std::uint8_t> bytes() const { return {data_, size_}; }

    // Backs `length` bytes from `offset` (clamped to the buffer) with memory now, as the first
    // write to each page would, without changing what they hold: another thread may write into
    // them meanwhile. A thread that does this ahead of the one filling the buffer takes the cost
    // of the system's first touch of every page (zeroing it; on a virtual machine often far more)
    // off the filling thread. False where the system has no such request (Windows, which zeroes
    // free pages in the background anyway); nothing was done then.
    bool populate(std::size_t offset, std::size_t length) const;

  private:
    LargeBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tembry::platform
