/*
 * Runs is_plain_name over a table of names with the answer each must get. Names of 1 to 64 ASCII
 * letters, digits, full stops, underscores and hyphens pass, except the exact names . and ..,
 * which mean folders in a path.
 */
#include <gtest/gtest.h>

#include <string>

#include "tembry/release-format/plain_name.hpp"

namespace tembry {
namespace {

TEST(PlainName, AcceptsOnlyShortNamesOfSafeCharacters) {
    struct Case {
        // A std::string, so the row with a NUL byte keeps all three of its bytes.
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"2025.06.30.142501", true},
        {"download.tar.gz", true},
        {"a", true},
        {std::string(64, 'n'), true},
        {"...", true},
        {".hidden", true},
        {"-leading-hyphen", true},
        {"A-Z_a-z.0-9", true},
        {"", false},
        {std::string(65, 'n'), false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"C:", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
        {"a\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_name(c.name), c.plain) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace tembry
