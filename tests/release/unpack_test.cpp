#include <gtest/gtest.h>

#include "tembry/release/release_files.hpp"
#include "tembry/release/unpack.hpp"
#include "tembry/test/archive.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using test::ArchiveMember;
using Kind = ArchiveMember::Kind;
constexpr const char* version = "2025.01.31.120000";
const std::string prefix = std::string("tembry-developer/versions/") + version;

class Unpack : public ::testing::Test {
  protected:
    Status unpack(const std::vector<ArchiveMember>& members) {
        test::write_file(archive(), test::make_tar_gz(members));
        std::filesystem::create_directories(target());
        return unpack_release_archive(archive(), target(), version);
    }
    std::filesystem::path archive() const { return scratch / "download.tar.gz"; }
    std::filesystem::path target() const { return scratch / "download"; }
    test::ScratchFolder scratch;
};

TEST_F(Unpack, KeepsWhatLiesUnderThePrefix) {
    auto done = unpack({
        {.path = "tembry-developer/", .kind = Kind::folder},
        {.path = "tembry-developer/versions/", .kind = Kind::folder},
        {.path = prefix + "/", .kind = Kind::folder},
        {.path = "any/three/names", .content = "skipped whatever its names"},
        {.path = prefix + "/tembry-gui.exe", .content = "client"},
        {.path = prefix + "/data/deep/file.txt", .content = "deep"},
        {.path = prefix + "/empty/", .kind = Kind::folder},
        {.path = "tembry-developer\\versions\\" + std::string(version) + "\\back.txt",
         .content = "b"},
    });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(test::read_file(target() / "tembry-gui.exe"), "client");
    EXPECT_EQ(test::read_file(target() / "data" / "deep" / "file.txt"), "deep");
    EXPECT_EQ(test::read_file(target() / "back.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_directory(target() / "empty"));
    EXPECT_FALSE(std::filesystem::exists(target() / "names"));
}

// Names are UTF-8 in the archive and on disk, whatever the locale of the process: on Windows the
// archive library would otherwise convert them through the system's code page.
TEST_F(Unpack, KeepsNamesThatAreNotAscii) {
    const std::string name = "data/r\u00e9sum\u00e9-\u6e2c\u8a66.txt";
    auto done = unpack({
        {.path = prefix + "/" + name, .content = "unicode"},
        {.path = prefix + "/\u00c5ngstr\u00f6m/\U0001F600/deep.txt", .content = "astral"},
    });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(test::read_file(target() / test::native(name)), "unicode");
    EXPECT_EQ(test::read_file(target() / test::native("\u00c5ngstr\u00f6m/\U0001F600/deep.txt")),
              "astral");
    auto files = list_release_files(target(), target());
    ASSERT_TRUE(files) << files.error().to_string();
    EXPECT_EQ(*files, (std::set<std::string>{name, "\u00c5ngstr\u00f6m/\U0001F600/deep.txt"}));
}

// The archive library refuses to write through any link on the absolute path of a member; a link
// above the target (a temporary folder or a profile reached through a link) is not the release's
// doing, and must not stop the unpack. A link inside the target still does.
TEST_F(Unpack, WritesBelowATargetReachedThroughALink) {
    std::filesystem::create_directories(scratch / "real" / "download");
    if (!test::make_directory_symlink(scratch / "real", scratch / "linked")) {
        GTEST_SKIP() << test::no_symlinks;
    }
    test::write_file(
        archive(), test::make_tar_gz({{.path = prefix + "/data/file.txt", .content = "through"}}));
    auto done = unpack_release_archive(archive(), scratch / "linked" / "download", version);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(test::read_file(scratch / "real" / "download" / "data" / "file.txt"), "through");

    // The target itself is inside what the release owns: a link there is never followed.
    std::filesystem::create_directories(scratch / "elsewhere");
    ASSERT_TRUE(test::make_directory_symlink(scratch / "elsewhere", scratch / "real" / "moved"));
    auto into_link = unpack_release_archive(archive(), scratch / "linked" / "moved", version);
    EXPECT_FALSE(into_link);
    EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere" / "data"));
}

TEST_F(Unpack, RefusesMembersOutsideThePrefixOrOfOtherKinds) {
    struct Case {
        const char* name;
        ArchiveMember member;
        std::string error;
    };
    const std::string outside = " outside " + prefix;
    const Case cases[] = {
        {"four components elsewhere",
         {.path = "a/b/c/d"},
         "release archive holds a/b/c/d" + outside},
        {"another version",
         {.path = "tembry-developer/versions/2025.01.31.120001/x"},
         "release archive holds tembry-developer/versions/2025.01.31.120001/x" + outside},
        {"dot prefix",
         {.path = "./" + prefix + "/x"},
         "release archive holds ./" + prefix + "/x" + outside},
        {"absolute path",
         {.path = "/" + prefix + "/x"},
         "release archive holds /" + prefix + "/x" + outside},
        {"climbing out",
         {.path = prefix + "/../../../../escape"},
         "release archive member " + prefix + "/../../../../escape climbs out of its folder"},
        {"symbolic link",
         {.path = prefix + "/link", .kind = Kind::symlink, .link_target = "/etc/passwd"},
         "release archive member " + prefix + "/link is not a regular file or folder"},
        {"hard link",
         {.path = prefix + "/hard", .kind = Kind::hardlink, .link_target = prefix + "/a"},
         "release archive member " + prefix + "/hard is not a regular file or folder"},
        {"device",
         {.path = prefix + "/dev", .kind = Kind::device},
         "release archive member " + prefix + "/dev is not a regular file or folder"},
        {"fifo",
         {.path = prefix + "/fifo", .kind = Kind::fifo},
         "release archive member " + prefix + "/fifo is not a regular file or folder"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(target());
        auto done = unpack({{.path = prefix + "/a", .content = "a"}, c.member});
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().to_string(), c.error) << c.name;
        // Nothing beside the target folder was written.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                                std::filesystem::directory_iterator()),
                  2)
            << c.name;
    }
}

TEST_F(Unpack, NeverWritesThroughALinkAlreadyOnDisk) {
    test::write_file(scratch / "outside" / "victim", "untouched");
    std::filesystem::create_directories(target());
    if (!test::make_directory_symlink(scratch / "outside", target() / "sub") ||
        !test::make_symlink(scratch / "outside" / "victim", target() / "file")) {
        GTEST_SKIP() << test::no_symlinks;
    }

    auto through_folder = unpack({{.path = prefix + "/sub/victim", .content = "evil"}});
    ASSERT_FALSE(through_folder);
    EXPECT_TRUE(through_folder.error().to_string().starts_with("create " +
                                                               (target() / "sub").string() + ": "))
        << through_folder.error().to_string();

    // A link in the member's own place is replaced by the file, not written through.
    auto onto_link = unpack({{.path = prefix + "/file", .content = "new"}});
    ASSERT_TRUE(onto_link) << onto_link.error().to_string();
    EXPECT_FALSE(std::filesystem::is_symlink(target() / "file"));
    EXPECT_EQ(test::read_file(target() / "file"), "new");
    EXPECT_EQ(test::read_file(scratch / "outside" / "victim"), "untouched");
}

TEST_F(Unpack, ReportsUnreadableArchives) {
    auto missing = unpack_release_archive(scratch / "none.tar.gz", target(), version);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "open release archive " + (scratch / "none.tar.gz").string());

    test::write_file(archive(), "this is not gzip");
    auto garbage = unpack_release_archive(archive(), target(), version);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().to_string().starts_with("read ")) << garbage.error().to_string();

    // A truncated archive fails while its members are read.
    std::string whole =
        test::make_tar_gz({{.path = prefix + "/big", .content = std::string(200000, 'x')}});
    test::write_file(archive(), whole.substr(0, whole.size() / 2));
    auto truncated = unpack_release_archive(archive(), target(), version);
    ASSERT_FALSE(truncated);
}

TEST(ReleaseFiles, ListsRegularFilesRelativeToTheBase) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "tembry-gui.exe", "x");
    test::write_file(scratch / "release.json", "top-level manifest left out");
    test::write_file(scratch / "sub" / "release.json", "listed");
    test::write_file(scratch / "sub" / "deeper" / "a.txt", "a");
    std::filesystem::create_directories(scratch / "empty");
    auto files = list_release_files(scratch.path(), scratch.path());
    ASSERT_TRUE(files) << files.error().to_string();
    EXPECT_EQ(*files,
              (std::set<std::string>{"sub/deeper/a.txt", "sub/release.json", "tembry-gui.exe"}));
}

TEST(ReleaseFiles, RefusesLinksAndTooManyFiles) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "sub" / "a", "a");
    const bool links = test::make_directory_symlink(scratch / "sub", scratch / "inside-link");
    if (links) {
        auto linked = list_release_files(scratch.path(), scratch.path());
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().to_string(),
                  "release entry " + (scratch / "inside-link").string() + " is not a regular file");
        std::filesystem::remove(scratch / "inside-link");
    }

    for (int i = 1; i < 256; ++i) {
        test::write_file(scratch / "sub" / std::to_string(i), "");
    }
    test::write_file(scratch / "release.json", "not counted");
    auto at_limit = list_release_files(scratch.path(), scratch.path());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), 256u);
    test::write_file(scratch / "sub" / "one-more", "");
    auto over = list_release_files(scratch.path(), scratch.path());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "release contains too many files");
    if (!links) {
        GTEST_SKIP() << test::no_symlinks;
    }
}

TEST(ReleaseFiles, RefusesAPathThatIsNotUnicode) {
    test::ScratchFolder scratch;
    std::error_code error;
    std::filesystem::create_directory(scratch / "sub", error);
    const auto folder = scratch / "sub" / test::non_unicode_name("name");
    if (!std::filesystem::create_directory(folder, error)) {
        GTEST_SKIP() << "this system cannot hold a name that is not Unicode: " << error.message();
    }
    test::write_file(folder / "file", "x");
    auto files = list_release_files(scratch.path(), scratch.path());
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().to_string(), "release path is not UTF-8");
}

TEST(RemovePath, RemovesFoldersAndFilesButNeverFollowsLinks) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "kept" / "file", "kept");
    test::write_file(scratch / "tree" / "a" / "b", "b");
    const bool links =
        test::make_directory_symlink(scratch / "kept", scratch / "tree" / "link-inside") &&
        test::make_directory_symlink(scratch / "kept", scratch / "link");

    EXPECT_TRUE(remove_path(scratch / "tree"));
    EXPECT_TRUE(remove_path(scratch / "link"));
    EXPECT_TRUE(remove_path(scratch / "absent"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "tree"));
    EXPECT_FALSE(std::filesystem::is_symlink(scratch / "link"));
    EXPECT_EQ(test::read_file(scratch / "kept" / "file"), "kept");
    if (!links) {
        GTEST_SKIP() << test::no_symlinks;
    }
}

}  // namespace
}  // namespace tembry
