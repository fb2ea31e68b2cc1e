// An environment variable set for a test's lifetime; what was there before comes back after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tembry::test {

class EnvironmentVariable {
  public:
    EnvironmentVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        // The old value is copied before the variable changes, because a later change to the
        // environment may invalidate the pointer getenv returns.
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        set(value.c_str());
    }
    ~EnvironmentVariable() { set(old_ ? old_->c_str() : nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    // Null removes the variable. On Windows an empty value removes it too, so there null and ""
    // have the same effect.
    void set(const char* value) {
#ifdef _WIN32
        ::_putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
    // Empty when the variable was not set before, which the destructor turns into a removal. On
    // POSIX an old value of "" is kept apart from that and set again.
    std::optional<std::string> old_;
};

}  // namespace tembry::test
