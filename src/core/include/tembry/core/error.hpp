// The error value: an innermost cause (a check that failed, or an operating-system error with its
// code) under context messages added by each caller, outermost first when written out.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembry {

// What callers decide on. Platform backends map their system codes onto these kinds; portable code
// never looks at a message text or a raw code to decide.
enum class ErrorKind {
    other,
    not_found,          // the file, entry or key is absent
    access_denied,      // Windows error 5; EACCES / EPERM
    in_use,             // Windows error 32 (sharing violation); EBUSY / ETXTBSY
    already_exists,     // create-new found the name taken
    would_block,        // a lock that is not waited for is held elsewhere
    blocked_by_policy,  // Windows error 4551: Smart App Control refused the program
    timed_out,
    invalid_data,  // a document, file content or answer that does not have the required form
    unsupported,   // not available in this build or on this platform
};

class Error {
  public:
    // A failed check: the message stands alone.
    static Error message(std::string text, ErrorKind kind = ErrorKind::other);
    // An operating-system error: the system's text with its code, as "{text} (os error {code})".
    static Error system(ErrorKind kind, int code, std::string_view system_text);
    // A cause whose text is complete as given, keeping a kind and system code.
    static Error coded(std::string text, ErrorKind kind, int code);

    // Wraps the error in one more context message (it becomes the outermost).
    Error& context(std::string message) &;
    Error&& context(std::string message) &&;

    // "{this}; cleanup: {cleanup}" and "{this}; restore: {restore}": a failed operation whose
    // clean-up or undo failed as well. The result keeps this error's kind and code.
    Error with_cleanup(const Error& cleanup) const;
    Error with_restore(const Error& restore) const;

    ErrorKind kind() const { return kind_; }
    // The system error code the cause carried (errno on POSIX, the Windows error code on Windows),
    // 0 when the cause is not a system error.
    int system_code() const { return system_code_; }

    // The outermost message alone.
    const std::string& message() const;
    // The whole chain on one line: each context followed by ": " and its cause, outermost first.
    std::string to_string() const;

  private:
    Error(std::string cause, ErrorKind kind, int code)
        : chain_{std::move(cause)}, kind_(kind), system_code_(code) {}

    std::vector<std::string> chain_;  // innermost cause first, outermost context last
    ErrorKind kind_;
    int system_code_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
    return std::unexpected(Error::message(std::move(message), kind));
}

// Adds one context message to the error of a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T>&& result, std::string message) {
    if (!result) {
        result.error().context(std::move(message));
    }
    return std::move(result);
}

// Same, with the message built only when the result failed.
template <class T, class MakeMessage>
requires std::is_invocable_r_v<std::string, MakeMessage> Result<T> with_context(
    Result<T>&& result, MakeMessage&& make_message) {
    if (!result) {
        result.error().context(make_message());
    }
    return std::move(result);
}

inline bool is_not_found(const Error& e) {
    return e.kind() == ErrorKind::not_found;
}
inline bool is_in_use(const Error& e) {
    return e.kind() == ErrorKind::in_use;
}
inline bool is_access_denied(const Error& e) {
    return e.kind() == ErrorKind::access_denied;
}

}  // namespace tembry
