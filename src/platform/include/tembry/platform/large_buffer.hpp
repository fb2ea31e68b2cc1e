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

  private:
    LargeBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tembry::platform
