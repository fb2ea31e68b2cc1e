// Secret text (access and refresh tokens): the whole buffer is overwritten with zeros when it is
// released, on every reallocation as well. There is no implicit conversion to std::string and no
// stream operator, so a secret cannot slip into a message or a log by accident.
#pragma once

#include <cstddef>
#include <string_view>

namespace tembry {

class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    SecretString(const SecretString& other);
    SecretString& operator=(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    // The secret's bytes, valid until the object changes or goes.
    std::string_view reveal() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void append(std::string_view text);
    void clear();  // wipes and releases the buffer

    bool operator==(const SecretString& other) const;

  private:
    void reserve(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tembry
