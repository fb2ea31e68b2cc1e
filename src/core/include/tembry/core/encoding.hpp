// Byte encodings: hexadecimal and base64url.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembry {

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Hexadecimal of either case; nothing for an odd length or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// base64url (RFC 4648 section 5) without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tembry
