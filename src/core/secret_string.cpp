/*
 * Holds a secret text in a heap buffer that is overwritten with zeros before it is released,
 * whether by growth, clearing or destruction. A copy gets a buffer of its own, while a move hands
 * over the pointer and leaves the source empty, so each buffer has one owner. The wipe covers the
 * whole capacity, not just the bytes in use.
 */
#include "tembry/core/secret_string.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace tembry {

SecretString::SecretString(std::string_view text) {
    append(text);
}

SecretString::SecretString(const SecretString& other) {
    append(other.reveal());
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        clear();
        append(other.reveal());
    }
    return *this;
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretString::~SecretString() {
    clear();
}

void SecretString::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    char* bigger = new char[capacity];
    if (size_ > 0) {
        std::memcpy(bigger, data_, size_);
    }
    if (data_ != nullptr) {
        sodium_memzero(data_, capacity_);
        delete[] data_;
    }
    data_ = bigger;
    capacity_ = capacity;
}

void SecretString::append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (size_ + text.size() > capacity_) {
        // Doubling keeps repeated appends from copying each time: with 10 of 16 bytes used, adding
        // 8 needs 18 and allocates 32.
        reserve(std::max(size_ + text.size(), capacity_ * 2));
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
}

void SecretString::clear() {
    if (data_ != nullptr) {
        sodium_memzero(data_, capacity_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool SecretString::operator==(const SecretString& other) const {
    // sodium_memcmp takes the same time wherever the bytes differ; only a difference in length
    // returns early.
    return size_ == other.size_ && (size_ == 0 || sodium_memcmp(data_, other.data_, size_) == 0);
}

}  // namespace tembry
