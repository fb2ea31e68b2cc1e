/*
 * Pins down how errors are worded and how text is made fit for messages and paths. The error tests
 * wrap a cause in contexts, combine two failures, and compare the one-line form with the kind and
 * system code that survive. The text tests cover the repair of invalid UTF-8, quoting, trimming
 * and conversion between UTF-8 and file system paths, where Windows and POSIX need different
 * inputs for the same rule.
 */
#include <gtest/gtest.h>

#include "tembry/core/error.hpp"
#include "tembry/core/text.hpp"

namespace tembry {
namespace {

TEST(Error, OneLineFormWritesContextsOutermostFirst) {
    Error e = Error::system(ErrorKind::not_found, 2, "No such file or directory");
    // Each call wraps what is already there, so the context added last is printed first.
    e.context("read current release /x/current").context("start the launcher");
    EXPECT_EQ(e.to_string(),
              "start the launcher: read current release /x/current: No such file or directory (os "
              "error 2)");
    // Only the outermost text comes back here; the rest of the chain shows up in the one-line
    // form.
    EXPECT_EQ(e.message(), "start the launcher");
    EXPECT_EQ(e.kind(), ErrorKind::not_found);
    EXPECT_EQ(e.system_code(), 2);
}

TEST(Error, CheckStandsAlone) {
    const Error e = Error::message("index sequence 6 is older than sequence 7 seen before");
    EXPECT_EQ(e.to_string(), "index sequence 6 is older than sequence 7 seen before");
    // Zero means no system code, and the one-line form then carries no "(os error ...)" part.
    EXPECT_EQ(e.system_code(), 0);
}

TEST(Error, CleanupAndRestoreCombineBothChainsAndKeepTheFirstKind) {
    Error e = Error::system(ErrorKind::in_use, 32, "in use");
    e.context("move a to b");
    Error r = Error::message("gone").context("move b back to a");
    const Error cleanup = e.with_cleanup(r);
    EXPECT_EQ(cleanup.to_string(),
              "move a to b: in use (os error 32); cleanup: move b back to a: gone");
    // The combined error takes its kind and code from e, the failure that came first; r adds only
    // its text.
    EXPECT_EQ(cleanup.kind(), ErrorKind::in_use);
    EXPECT_EQ(cleanup.system_code(), 32);
    // Combining leaves e as it was: this second use of it shows no trace of the cleanup part.
    EXPECT_EQ(e.with_restore(r).to_string(),
              "move a to b: in use (os error 32); restore: move b back to a: gone");
}

TEST(Error, WithContextBuildsTheMessageOnlyOnFailure) {
    int built = 0;
    // The counter shows whether the text was built at all: a success must leave it at 0, a failure
    // raises it to 1.
    auto make = [&] {
        ++built;
        return std::string("outer");
    };
    Result<int> ok = with_context(Result<int>(1), make);
    EXPECT_EQ(*ok, 1);
    EXPECT_EQ(built, 0);
    Result<int> bad = with_context(Result<int>(fail("inner")), make);
    EXPECT_EQ(bad.error().to_string(), "outer: inner");
    EXPECT_EQ(built, 1);
}

TEST(Text, Utf8LossyReplacesEachMaximalInvalidSubpart) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, encoded in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a" + r + "z"},
        {"truncated three-byte sequence is one replacement", "a\xE2\x82z", "a" + r + "z"},
        {"overlong lead", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"ff byte", "\xFF", r},
        {"cut at the end", "ok\xF0\x9F\x98", "ok" + r},
    };
    // E2 82 is a proper start of a three-byte sequence, so the two bytes share one replacement. ED
    // A0 already fails at its second byte, so ED, A0 and 80 are replaced one by one.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
        // Text is valid exactly when the repair leaves it unchanged, so the table needs no column
        // for validity.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
    }
}

TEST(Text, QuotedTextEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted_text("C:\\Users\\a \"b\"\n\t\x1b\xC3\xA9"),
              "\"C:\\\\Users\\\\a \\\"b\\\"\\n\\t\\u{1b}\xC3\xA9\"");
    // The one-line form leaves quotes and the carriage return alone. It doubles backslashes so
    // that an escaped line feed cannot be mistaken for a backslash and an n in the text.
    EXPECT_EQ(one_line_text("C:\\a\nb\r\"c\""), "C:\\\\a\\nb\r\"c\"");
    EXPECT_EQ(trim(" \t\r\n x y \r\n"), "x y");
    EXPECT_EQ(trim(" \n "), "");
}

// File names need not be Unicode text: bytes that are not UTF-8 on POSIX, unpaired surrogates on
// Windows. Messages replace them, and a name check sees that the name is not text.
TEST(Text, PathsThatAreNotUnicodeAreReplacedNeverThrown) {
#ifdef _WIN32
    const std::filesystem::path odd(std::wstring(L"a\xD800z\xDC00"));
    const std::filesystem::path fine(std::wstring(L"\x00E9\xD83D\xDE00"));
#else
    const std::filesystem::path odd("a\xED\xA0\x80z\xFF");
    const std::filesystem::path fine("\xC3\xA9\xF0\x9F\x98\x80");
#endif
    EXPECT_FALSE(path_utf8(odd));
    EXPECT_EQ(path_utf8(fine), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(path_text(fine), "\xC3\xA9\xF0\x9F\x98\x80");
    const std::string replaced = path_text(odd);
    // Both platforms' names have an invalid unit right after the a, so this start holds for
    // either.
    EXPECT_TRUE(replaced.starts_with("a\xEF\xBF\xBD")) << replaced;
    EXPECT_TRUE(is_valid_utf8(replaced));
}

TEST(Text, MakesPathsFromUtf8TextOnEveryPlatform) {
    // "résumé-測試😀.txt": two-, three- and four-byte sequences, the last one a surrogate pair in
    // UTF-16.
    const std::string name = "r\xC3\xA9sum\xC3\xA9-\xE6\xB8\xAC\xE8\xA9\xA6\xF0\x9F\x98\x80.txt";
    const auto path = utf8_path(name);
    ASSERT_TRUE(path);
#ifdef _WIN32
    EXPECT_EQ(path->native(), L"r\u00E9sum\u00E9-\u6E2C\u8A66\U0001F600.txt");
#else
    EXPECT_EQ(path->native(), name);
#endif
    EXPECT_EQ(path_utf8(*path), name);
    EXPECT_EQ(path_utf8(*utf8_path("a/b c")), "a/b c");
    // Invalid text is refused here, not repaired as path_text does: a repaired name would point to
    // a different file.
    EXPECT_FALSE(utf8_path("a\xFFz"));
    EXPECT_FALSE(utf8_path("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(utf8_path("\xC0\xAF"));      // an overlong slash
}

}  // namespace
}  // namespace tembry
