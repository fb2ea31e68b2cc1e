/*
 * Tests the text made from a stopped client's path, exit code and error output, and which exit
 * codes count as a crash. The text is a heading, a blank line and at most the last twenty lines of
 * output, joined by bare line feeds.
 */
#include <gtest/gtest.h>

#include "tembry/start/entry.hpp"

namespace tembry {
namespace {

std::string numbered_lines(int from, int to, const char* ending) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        out += "line " + std::to_string(i) + ending;
    }
    return out;
}

TEST(CrashText, KeepsTheLastTwentyLines) {
    struct Case {
        const char* name;
        int code;
        std::string output;
        std::string lines;
    };
    // A line feed ends a line and opens no new one, so "a\nb\n" is two lines.
    const Case cases[] = {
        {"more than twenty lines", 101, numbered_lines(1, 25, "\n"),
         numbered_lines(6, 24, "\n") + "line 25"},
        {"fewer than twenty lines", 3, "a\nb\n", "a\nb"},
        {"exactly twenty lines", 101, numbered_lines(1, 20, "\n"),
         numbered_lines(1, 19, "\n") + "line 20"},
        {"CR LF endings dropped", 101, numbered_lines(1, 22, "\r\n"),
         numbered_lines(3, 21, "\n") + "line 22"},
        {"a lone CR stays", 101, "a\rb\n", "a\rb"},
        {"last line without a line feed counts", 101, "a\nb", "a\nb"},
        {"blank lines count", 101, "a\n\n\nb\n", "a\n\n\nb"},
        {"invalid UTF-8 replaced", 101, "bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
        {"empty output", 101, "", ""},
        {"a single line feed is one empty line", 101, "\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crash_text("/i/versions/v/tembry-gui.exe", c.code, c.output),
                  "/i/versions/v/tembry-gui.exe stopped with exit code " + std::to_string(c.code) +
                      ":\n\n" + c.lines)
            << c.name;
    }
}

TEST(CrashText, OnlyExitCodes101And3AreCrashes) {
    EXPECT_TRUE(is_crash_exit_code(101));
    EXPECT_TRUE(is_crash_exit_code(3));
    for (int code : {0, 1, 2, 4, 100, 102, -1}) {
        EXPECT_FALSE(is_crash_exit_code(code)) << code;
    }
}

}  // namespace
}  // namespace tembry
