/*
 * Builds errors and writes out their message chain: the cause goes in first, each context is
 * appended, and reading from the back gives the outermost first.
 */
#include "tembry/core/error.hpp"

namespace tembry {

Error Error::message(std::string text, ErrorKind kind) {
    return Error(std::move(text), kind, 0);
}

Error Error::system(ErrorKind kind, int code, std::string_view system_text) {
    std::string text(system_text);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return Error(std::move(text), kind, code);
}

Error Error::coded(std::string text, ErrorKind kind, int code) {
    return Error(std::move(text), kind, code);
}

Error& Error::context(std::string message) & {
    chain_.push_back(std::move(message));
    return *this;
}

// Returns a reference to the same object, so keep the result of a temporary as a value.
Error&& Error::context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
}

const std::string& Error::message() const {
    return chain_.back();
}

std::string Error::to_string() const {
    std::string out;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        // An empty outermost message thus leaves no leading separator.
        if (!out.empty()) {
            out += ": ";
        }
        out += *it;
    }
    return out;
}

Error Error::with_cleanup(const Error& cleanup) const {
    // Both chains are flattened into one new cause, so message() then returns the whole text.
    return Error(to_string() + "; cleanup: " + cleanup.to_string(), kind_, system_code_);
}

Error Error::with_restore(const Error& restore) const {
    return Error(to_string() + "; restore: " + restore.to_string(), kind_, system_code_);
}

}  // namespace tembry
