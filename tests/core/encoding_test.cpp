/*
 * Checks the hex and base64url encoders, the constant-time comparison and the random source. The
 * encoding tests walk tables that pair raw bytes with their text: the hex table is run in both
 * directions, the base64url table only from bytes to text. A small helper turns literals into the
 * byte vectors that the tables and comparisons need.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"

namespace tembry {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* hex;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
        {{0xff, 0x10, 0x0f}, "ff100f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_encode(c.bytes), c.hex);
        EXPECT_EQ(hex_decode(c.hex), c.bytes) << c.hex;
    }
    // Row 2 holds the bytes 01 to ef, so moving rows in the table breaks this check.
    EXPECT_EQ(hex_decode("0123456789ABCDEF"), cases[2].bytes);
    EXPECT_EQ(hex_decode("aBcD"), (std::vector<std::uint8_t>{0xab, 0xcd}));
}

TEST(Hex, RefusesOddLengthsAndNonDigits) {
    // Covers a bad digit in either half of a pair, blanks at either end, and a prefix and a sign
    // that number parsers such as strtol would accept.
    for (const char* text : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "+1", "\xC3\xA9"}) {
        EXPECT_FALSE(hex_decode(text)) << text;
    }
}

TEST(Base64Url, MatchesTheStandardVectorsWithoutPadding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // RFC 4648 section 10, padding removed, and the two characters that differ from base64.
    const Case cases[] = {
        {bytes(""), ""},
        {bytes("f"), "Zg"},
        {bytes("fo"), "Zm8"},
        {bytes("foo"), "Zm9v"},
        {bytes("foob"), "Zm9vYg"},
        {bytes("fooba"), "Zm9vYmE"},
        {bytes("foobar"), "Zm9vYmFy"},
        {{0xfb, 0xff}, "-_8"},
        {{0xfb, 0xef, 0xbe}, "----"},
        {{0xff, 0xff, 0xff}, "____"},
    };
    // For example, fb ff splits into the six-bit groups 62, 63 and 60, the last filled up with two
    // zero bits, which gives "-_8".
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
    }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const auto a = bytes("secret-value");
    EXPECT_TRUE(constant_time_equal(a, bytes("secret-value")));
    // The unequal values differ in the last byte, the first byte or only the length, so a
    // comparison that skips either end is caught.
    EXPECT_FALSE(constant_time_equal(a, bytes("secret-valuf")));
    EXPECT_FALSE(constant_time_equal(a, bytes("Secret-value")));
    EXPECT_FALSE(constant_time_equal(a, bytes("secret-valu")));
    EXPECT_FALSE(constant_time_equal(a, bytes("")));
    EXPECT_TRUE(constant_time_equal(bytes(""), bytes("")));
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // 64 zero bytes from a working random source are practically impossible.
    std::vector<std::uint8_t> first(64), second(64);
    random_bytes(first);
    random_bytes(second);
    EXPECT_NE(first, std::vector<std::uint8_t>(64));
    // A source that repeats one fixed pattern would pass the check above but fail here.
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tembry
