// The fuzzers' own checks: a broken promise stops the run with a message, whatever the build type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// Gives the fuzzers a check that prints the failed condition and aborts, which the fuzzing engine
// records as a crash, and views of the raw input. The do-while wrapper makes the macro a single
// statement, usable in an if without braces.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace tembry::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

// Borrows the input without copying, so the view is valid only as long as the data.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tembry::fuzz
