#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "system_error.hpp"
#include "tembry/platform/large_buffer.hpp"

namespace tembry::platform {

Result<LargeBuffer> LargeBuffer::allocate(std::size_t size) {
    if (size == 0) {
        return LargeBuffer();
    }
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return fail(posix::last_error());
    }
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the buffer works the same, in small pages.
    (void)::madvise(memory, size, MADV_HUGEPAGE);
#endif
    return LargeBuffer(static_cast<std::uint8_t*>(memory), size);
}

bool LargeBuffer::populate(std::size_t offset, std::size_t length) const {
#ifdef MADV_POPULATE_WRITE
    if (offset >= size_) {
        return true;
    }
    // madvise wants a page-aligned start; the page holding `offset` is populated whole.
    constexpr std::size_t page = 4096;
    const std::size_t start = offset / page * page;
    const std::size_t end = offset + std::min(length, size_ - offset);
    // Only advice: a kernel older than 5.14 refuses it, and the pages are then backed on first
    // write as always.
    return ::madvise(data_ + start, end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)offset;
    (void)length;
    return false;
#endif
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

LargeBuffer::~LargeBuffer() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

}  // namespace tembry::platform
