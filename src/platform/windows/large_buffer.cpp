#include <utility>

#include "system_error.hpp"
#include "tembry/platform/large_buffer.hpp"

namespace tembry::platform {

// Large pages on Windows need a privilege that a standard user does not hold, so the buffer is
// taken in ordinary pages straight from the system.
Result<LargeBuffer> LargeBuffer::allocate(std::size_t size) {
    if (size == 0) {
        return LargeBuffer();
    }
    void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) {
        return fail(windows::last_error());
    }
    return LargeBuffer(static_cast<std::uint8_t*>(memory), size);
}

// Windows has no request that backs pages without touching them; it keeps a list of pages it has
// zeroed in the background, so the first touch costs little there.
bool LargeBuffer::populate(std::size_t /*offset*/, std::size_t /*length*/) const {
    return false;
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) {
            ::VirtualFree(data_, 0, MEM_RELEASE);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

LargeBuffer::~LargeBuffer() {
    if (data_ != nullptr) {
        ::VirtualFree(data_, 0, MEM_RELEASE);
    }
}

}  // namespace tembry::platform
