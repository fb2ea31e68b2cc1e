/*
 * Parses a release version of four dot-separated digit groups into one number. The groups have
 * fixed widths, so comparing the numbers orders versions by year first and time of day last. A
 * refusal carries the full text, and parse_release_version turns it into an Error.
 */
#include "tembry/release-format/version.hpp"

#include <array>

namespace tembry {

std::string ReleaseVersionError::message() const {
    return "release version " + text + " does not match %Y.%m.%d.%H%M%S";
}

Error ReleaseVersionError::to_error() const {
    return Error::message(message(), ErrorKind::invalid_data);
}

std::expected<ReleaseVersion, ReleaseVersionError> ReleaseVersion::parse(std::string_view text) {
    constexpr std::array<std::size_t, 4> widths = {4, 2, 2, 6};
    const auto failure = [&] { return std::unexpected(ReleaseVersionError{std::string(text)}); };

    std::uint64_t value = 0;
    std::size_t piece = 0;
    std::size_t start = 0;
    // Empty pieces count: "a..b", "" and "a." all give pieces of the wrong width.
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view group = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The count is tested first, as a fifth group would index past `widths`.
        if (piece >= widths.size() || group.size() != widths[piece]) {
            return failure();
        }
        for (const char c : group) {
            if (c < '0' || c > '9') {
                return failure();
            }
            // The digits of all groups run together: 2025.06.30.142501 becomes 20250630142501. At
            // most 14 digits are taken, far below the 64-bit limit.
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        ++piece;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Catches a text that ends too early, such as "2025.06", whose two groups each had the right
    // width.
    if (piece != widths.size()) {
        return failure();
    }
    return ReleaseVersion(value);
}

Result<ReleaseVersion> parse_release_version(std::string_view text) {
    auto parsed = ReleaseVersion::parse(text);
    if (!parsed) {
        return fail(parsed.error().to_error());
    }
    return *parsed;
}

}  // namespace tembry
