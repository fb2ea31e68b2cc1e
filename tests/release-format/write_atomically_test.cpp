/*
 * Checks that write_atomically replaces a file as a whole or leaves the folder as it was, and that
 * staging files get fresh names. The content goes to a temporary file first, which is then renamed
 * over the target, so the tests list the folder afterwards to see whether one remains. The detail
 * overload takes the source of name suffixes as an argument, which lets tests force taken names
 * and a failing source.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "staging_file.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

// directory_iterator gives no fixed order, so the names are sorted before comparing. Names with a
// leading full stop are listed too, so a leftover .tembry-new- file would show.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteAtomically, ReplacesTheWholeContent) {
    test::ScratchFolder scratch;
    const auto target = scratch / "current";
    // The old content is longer than the new, so overwriting it in place without truncation would
    // leave a visible tail.
    test::write_file(target, "2025.01.01.000000\nwith a longer old tail\n");
    ASSERT_TRUE(write_atomically(target, as_bytes("2025.06.30.142501\n")));
    EXPECT_EQ(test::read_file(target), "2025.06.30.142501\n");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"current"});

    ASSERT_TRUE(write_atomically(scratch / "new", {}));
    EXPECT_EQ(test::read_file(scratch / "new"), "");
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"current", "new"}));
}

TEST(WriteAtomically, WritesABareNameIntoTheCurrentFolder) {
    test::ScratchFolder scratch;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    // A bare name has an empty parent path, which must be taken as the current folder.
    const auto written = write_atomically("sequence", as_bytes("7\n"));
    // The current folder belongs to the whole process, so it is put back before an assertion can
    // leave the test early.
    std::filesystem::current_path(before);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(test::read_file(scratch / "sequence"), "7\n");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"sequence"});
}

TEST(WriteAtomically, MissingFolderFailsWithItsPathAndCreatesNothing) {
    test::ScratchFolder scratch;
    const auto folder = scratch / "missing";
    const auto written = write_atomically(folder / "current", as_bytes("x"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_not_found(written.error()));
    EXPECT_NE(written.error().system_code(), 0);
    const std::string text = written.error().to_string();
    // The path in the text is the folder's, not the target's: with no folder there is nowhere to
    // create the temporary file.
    const std::string tail = " at path " + quoted_text(path_text(folder));
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST(WriteAtomically, FailedRenameLeavesNoTemporaryFile) {
    test::ScratchFolder scratch;
    // A folder with content cannot be replaced by a file: the rename, after the content is
    // written and flushed, fails.
    test::write_file(scratch / "target" / "keep", "kept");
    const auto written = write_atomically(scratch / "target", as_bytes("new"));
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().system_code(), 0);
    // Unlike a failed creation of the temporary file, a failed rename adds no path to the text.
    EXPECT_EQ(written.error().to_string().find(" at path "), std::string::npos);
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(test::read_file(scratch / "target" / "keep"), "kept");
}

TEST(StagingFile, IsANewFlushedFileWithARandomName) {
    test::ScratchFolder scratch;
    auto first = create_staging_file(scratch.path(), as_bytes("content"));
    // The first file still exists here, so this one needs another name. Empty content must still
    // produce a file.
    auto second = create_staging_file(scratch.path(), as_bytes(""));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parent_path(), scratch.path());
    EXPECT_TRUE(
        std::regex_match(first->filename().string(), std::regex(R"(\.tembry-new-[A-Za-z0-9]{6})")));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(test::read_file(*first), "content");
    EXPECT_EQ(test::read_file(*second), "");
}

TEST(StagingFile, DrawsAgainWhileTheNameIsTakenThenGivesUp) {
    test::ScratchFolder scratch;
    test::write_file(scratch / ".tembry-new-AAAAAA", "taken");

    int draws = 0;
    auto created = detail::create_staging_file(scratch.path(), as_bytes("x"), [&] {
        // Draws 1 and 2 give the taken name and draw 3 a free one, so creation succeeds with
        // exactly three draws.
        return ++draws < 3 ? std::string("AAAAAA") : std::string("BBBBBB");
    });
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(*created, scratch / ".tembry-new-BBBBBB");
    // A collision must not open the existing file for writing, so its content stays.
    EXPECT_EQ(test::read_file(scratch / ".tembry-new-AAAAAA"), "taken");

    draws = 0;
    auto exhausted = detail::create_staging_file(scratch.path(), as_bytes("x"), [&] {
        ++draws;
        return std::string("AAAAAA");
    });
    ASSERT_FALSE(exhausted);
    // The draws are bounded, so a folder where each drawn name is taken ends in an error and not
    // in an endless loop.
    EXPECT_EQ(draws, 65536);
    EXPECT_EQ(exhausted.error().to_string(),
              "too many temporary files exist at path " + quoted_text(path_text(scratch.path())));
    EXPECT_EQ(exhausted.error().kind(), ErrorKind::already_exists);
}

TEST(StagingFile, AFailingRandomSourceFailsTheCreationAndLeavesNothing) {
    test::ScratchFolder scratch;
    auto created =
        detail::create_staging_file(scratch.path(), as_bytes("x"), []() -> Result<std::string> {
            // A failing source is not a name collision: its own error comes back, with the
            // folder's path added, and not the one about too many temporary files.
            return fail(Error::message("no entropy").context("read the system random source"));
        });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().to_string(), "read the system random source: no entropy at path " +
                                               quoted_text(path_text(scratch.path())));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(StagingFile, SuffixesAreSixLettersOrDigits) {
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string suffix = detail::random_staging_suffix().value();
        ASSERT_EQ(suffix.size(), 6u);
        for (const char c : suffix) {
            // isalnum is undefined for negative values, which a plain char can hold, hence the
            // cast.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << suffix;
            seen.insert(c);
        }
    }
    // 1200 draws from 62 characters leave practically none out.
    EXPECT_GT(seen.size(), 55u);
}

}  // namespace
}  // namespace tembry
