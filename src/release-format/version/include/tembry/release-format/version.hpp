// Release versions: the text "%Y.%m.%d.%H%M%S" (for example 2025.06.30.142501) read as one
// unsigned number for ordering. The text itself is what is stored and shown; there is no way back
// from the number to the text, so callers keep the text they parsed.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

struct ReleaseVersionError {
    std::string text;  // the whole offending text, unchanged

    // "release version {text} does not match %Y.%m.%d.%H%M%S"
    std::string message() const;
    Error to_error() const;
};

class ReleaseVersion {
  public:
    static std::expected<ReleaseVersion, ReleaseVersionError> parse(std::string_view text);

    std::uint64_t value() const { return value_; }
    auto operator<=>(const ReleaseVersion&) const = default;

  private:
    explicit ReleaseVersion(std::uint64_t value) : value_(value) {}
    std::uint64_t value_;
};

// ReleaseVersion::parse with its error as an Error value, for callers that wrap it in context.
Result<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace tembry
