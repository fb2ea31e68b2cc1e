/*
 * Checks where an installation keeps its files and how its small state files are read. The layout
 * tests compare computed paths and names with literal ones. The fixture tests write "feed" or
 * "current" into a scratch folder, or leave the file out, then call the reader and compare the
 * value or the error text. Those texts include the full path, so a change of wording in the
 * readers shows up here.
 */
#include <gtest/gtest.h>

#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using std::filesystem::path;

TEST(Layout, FoldersDifferOnlyByTheProgramsComponent) {
    const path local = "/home/u/.local/share";
    EXPECT_EQ(install_folder_of(local), local / "Programs" / "tembry-developer");
    EXPECT_EQ(data_folder_of(local), local / "tembry-developer");
    // The client's path is built from the install folder, not from the local folder the other two
    // calls take.
    EXPECT_EQ(client_program(install_folder_of(local), "2025.01.31.120000"),
              local / "Programs" / "tembry-developer" / "versions" / "2025.01.31.120000" /
                  "tembry-gui.exe");
    EXPECT_EQ(old_launcher_name("2025.01.31.120000"), "tembry.exe.2025.01.31.120000.old");
    EXPECT_EQ(crash_report_choice_file("/i"), path("/i") / "crash-reports");
}

TEST(Layout, RecognisesOnlyOldLauncherNamesWithAVersion) {
    // This is the name old_launcher_name builds for the same version; the two functions have to
    // agree on the pattern.
    EXPECT_TRUE(is_old_launcher_name("tembry.exe.2025.01.31.120000.old"));
    // Near misses: no version or a word in its place, a month without its leading zero, the suffix
    // missing or doubled, a capital T, and a dash for the dot.
    for (const char* kept :
         {"tembry.exe.latest.old", "tembry.exe.old", "tembry.exe.2025.1.31.120000.old",
          "tembry.exe", "tembry.exe.2025.01.31.120000.old.old", "Tembry.exe.2025.01.31.120000.old",
          "tembry.exe-2025.01.31.120000.old"}) {
        EXPECT_FALSE(is_old_launcher_name(kept)) << kept;
    }
}

// GoogleTest builds a new fixture for each test, so every test begins with its own scratch folder.
// The missing-file test relies on no feed having been written there.
class StateFiles : public ::testing::Test {
  protected:
    test::ScratchFolder scratch;
    path install() const { return scratch.path(); }
};

TEST_F(StateFiles, FeedIsTrimmedAndMustBeHttps) {
    struct Case {
        const char* name;
        std::string content;
        std::string result;  // the address, or the error's one-line form after "check {path}: "
        bool ok;
    };
    const Case cases[] = {
        {"blanks and line feed trimmed", "  https://tembry.example\n", "https://tembry.example",
         true},
        {"plain http refused", "http://tembry.example\n",
         "release address \"http://tembry.example\" is not https://", false},
        {"scheme alone is too short", "https://", "release address \"https://\" is not https://",
         false},
        {"capital scheme refused", "HTTPS://tembry.example",
         "release address \"HTTPS://tembry.example\" is not https://", false},
        {"empty", "", "release address \"\" is not https://", false},
    };
    for (const auto& c : cases) {
        // Each row replaces the content the row before it left in the same file.
        test::write_file(install() / "feed", c.content);
        auto feed = read_release_feed(install());
        if (c.ok) {
            ASSERT_TRUE(feed) << c.name << ": " << feed.error().to_string();
            EXPECT_EQ(*feed, c.result) << c.name;
        } else {
            ASSERT_FALSE(feed) << c.name;
            // The refused address is quoted after trimming: the plain http row ends in a line feed
            // that the message does not show.
            EXPECT_EQ(feed.error().to_string(),
                      "check " + (install() / "feed").string() + ": " + c.result)
                << c.name;
        }
    }
}

TEST_F(StateFiles, FeedIsCutAtTheFirst1024Bytes) {
    // 1024 bytes of address, then a line feed and more: only the first 1024 bytes count.
    const std::string address = "https://" + std::string(1016, 'a');
    // The scheme's 8 characters and 1016 more make exactly 1024, so the line feed is byte 1025 and
    // falls outside with all that follows.
    test::write_file(install() / "feed", address + "\nhttps://ignored" + std::string(960, 'b'));
    auto feed = read_release_feed(install());
    ASSERT_TRUE(feed);
    EXPECT_EQ(*feed, address);

    // A cut that leaves a blank at the end is trimmed after cutting.
    test::write_file(install() / "feed", "https://x" + std::string(1015, ' ') + "tail");
    // 9 characters of address and 1015 blanks fill the 1024 bytes, so "tail" is cut off. Trimming
    // before the cut would find no blank at the end and leave all 1015 in the address.
    EXPECT_EQ(*read_release_feed(install()), "https://x");
}

TEST_F(StateFiles, MissingFeedNamesTheOpen) {
    auto feed = read_release_feed(install());
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error().message(), "open release feed address " + (install() / "feed").string());
    // The wording names the step that failed, while the error can still be told apart as a missing
    // file.
    EXPECT_TRUE(is_not_found(feed.error()));
}

TEST_F(StateFiles, CurrentIsTrimmedAndMustBeAVersion) {
    test::write_file(install() / "current", "2025.06.30.142501  \r\n");
    auto current = read_current(install());
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, "2025.06.30.142501");

    // A malformed version and a missing file are reported under this same context.
    const std::string context = "read current release " + (install() / "current").string();
    test::write_file(install() / "current", "latest\n");
    current = read_current(install());
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error().to_string(),
              context + ": release version latest does not match %Y.%m.%d.%H%M%S");

    std::filesystem::remove(install() / "current");
    current = read_current(install());
    ASSERT_FALSE(current);
    // Only the outermost text is compared, since the system's wording for a missing file differs
    // between platforms.
    EXPECT_EQ(current.error().message(), context);
}

}  // namespace
}  // namespace tembry
