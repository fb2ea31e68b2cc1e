/*
 * Checks that open_in_browser starts the program that $BROWSER names with the address as a single
 * argument, and that a program which does not exist is reported by its path. A generated shell
 * script plays the browser and records its arguments in a file, which the test waits for. On
 * Windows no test is built here.
 */
#include "tembry/platform/browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

// $BROWSER is a POSIX convention; Windows asks the shell's URL handler.
#ifndef _WIN32

class BrowserVariable {
  public:
    explicit BrowserVariable(const std::string& value) { ::setenv("BROWSER", value.c_str(), 1); }
    ~BrowserVariable() { ::unsetenv("BROWSER"); }
};

// Polls up to 500 times at 10 ms, about five seconds, because the started program may still be
// running when open_in_browser returns.
std::string wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::read_file(path);
}

TEST(Browser, StartsTheFirstProgramOfBrowserWithTheAddressAsOneArgument) {
    test::ScratchFolder scratch;
    const auto script = scratch / "browser.sh";
    // Writing to a temporary name and renaming it keeps the polling from reading a half-written
    // file.
    test::write_file(
        script,
        "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The words after the program and the commands after ":" are never used, nor is a shell.
    BrowserVariable browser(script.string() + " --ignored:other-browser");
    // A shell would act on the "&", the "$(...)" and the space, so the exact text with a count of
    // 1 rules one out.
    const std::string url = "https://example.test/a?b=1&c=$(touch x) d";

    ASSERT_TRUE(open_in_browser(url));
    EXPECT_EQ(wait_for_file(scratch / "browser.sh.out"), "1|" + url);
}

TEST(Browser, MissingProgramIsAnErrorNamingIt) {
    test::ScratchFolder scratch;
    BrowserVariable browser((scratch / "no-browser").string());
    auto opened = open_in_browser("https://example.test/");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(is_not_found(opened.error()));
    EXPECT_EQ(opened.error().message(), "start " + (scratch / "no-browser").string());
}

#endif

}  // namespace
}  // namespace tembry::platform
