/*
 * Exercises unpacking a gzip-compressed tar into a target folder, the reader that inflates it, and
 * the helpers that list and remove release files. Most tests build an archive from a list of
 * members, unpack it and look at what reached the disk or at the error. The gzip tests also make
 * their own streams with ISA-L, which lets them split or damage a stream at a chosen byte. Tests
 * that need symbolic links skip where the system cannot make them, some only after running the
 * checks that need none.
 */
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>

#include "inflating_reader.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/release/release_files.hpp"
#include "tembry/release/unpack.hpp"
#include "tembry/test/archive.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using test::ArchiveMember;
using Kind = ArchiveMember::Kind;
constexpr const char* version = "2025.01.31.120000";
// These three leading components are dropped on unpacking: prefix + "/data/deep/file.txt" lands in
// the target as data/deep/file.txt.
const std::string prefix = std::string("tembry-developer/versions/") + version;

class Unpack : public ::testing::Test {
  protected:
    // Replaces the archive but does not clear the target, so links a test has placed there are
    // still in the way when unpacking starts. Creating a target that already exists is no error.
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
    // any/three/names has no more components than the prefix, so it is passed over in silence; the
    // four components of a/b/c/d are refused in a later test. Backslashes count as separators,
    // which is how the last member lands as back.txt.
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
    // This is where any/three/names would land if only two of its components were dropped.
    EXPECT_FALSE(std::filesystem::exists(target() / "names"));
}

// Names are UTF-8 in the archive and on disk, whatever the locale of the process: on Windows the
// archive library would otherwise convert them through the system's code page.
TEST_F(Unpack, KeepsNamesThatAreNotAscii) {
    const std::string name = "data/r\u00e9sum\u00e9-\u6e2c\u8a66.txt";
    // U+1F600 lies beyond 16 bits: it takes four bytes in UTF-8 and a surrogate pair in the UTF-16
    // that Windows uses, so a conversion of single 16-bit units would break it.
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
    // The listing must give back the same UTF-8 names, with forward slashes, that went into the
    // archive.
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
    // Written without the unpack helper, which would unpack into the fixture's own target instead
    // of the linked path.
    test::write_file(
        archive(), test::make_tar_gz({{.path = prefix + "/data/file.txt", .content = "through"}}));
    auto done = unpack_release_archive(archive(), scratch / "linked" / "download", version);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(test::read_file(scratch / "real" / "download" / "data" / "file.txt"), "through");

    // The target itself is inside what the release owns: a link there is never followed.
    std::filesystem::create_directories(scratch / "elsewhere");
    // linked/moved differs from the path that just worked only in its last component, so a refusal
    // must be due to the target itself being a link. Making links is known to work by now, hence
    // an assertion and not a skip.
    ASSERT_TRUE(test::make_directory_symlink(scratch / "elsewhere", scratch / "real" / "moved"));
    auto into_link = unpack_release_archive(archive(), scratch / "linked" / "moved", version);
    EXPECT_FALSE(into_link);
    // An error alone would not be enough: nothing may have been written behind the link before it
    // was noticed.
    EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere" / "data"));
}

TEST_F(Unpack, RefusesMembersOutsideThePrefixOrOfOtherKinds) {
    struct Case {
        const char* name;
        ArchiveMember member;
        std::string error;
    };
    const std::string outside = " outside " + prefix;
    // Names are taken as written: a leading "./" or "/" puts a member outside the prefix even
    // though the rest matches. The climbing member does start with the prefix, so it needs a check
    // of its own. The last four have acceptable paths and are refused for their kind alone; the
    // hard link even points to a member unpacked just before it.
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
        // A good member comes first, so the bad one is met when unpacking is already under way.
        // The scratch folder must then hold two entries, the archive and the target.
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
    // Both links below lead to this file, one through its folder and one directly, so the last
    // check of the test covers both attempts.
    test::write_file(scratch / "outside" / "victim", "untouched");
    std::filesystem::create_directories(target());
    if (!test::make_directory_symlink(scratch / "outside", target() / "sub") ||
        !test::make_symlink(scratch / "outside" / "victim", target() / "file")) {
        GTEST_SKIP() << test::no_symlinks;
    }

    // The member needs sub to be a folder, and a link to a folder does not count as one. The error
    // therefore names sub, not the file below it.
    auto through_folder = unpack({{.path = prefix + "/sub/victim", .content = "evil"}});
    ASSERT_FALSE(through_folder);
    EXPECT_TRUE(through_folder.error().to_string().starts_with("create " +
                                                               (target() / "sub").string() + ": "))
        << through_folder.error().to_string();

    // A link in the member's own place is replaced by the file, not written through.
    auto onto_link = unpack({{.path = prefix + "/file", .content = "new"}});
    ASSERT_TRUE(onto_link) << onto_link.error().to_string();
    // is_symlink looks at the entry itself; reading the file alone would not tell a replaced link
    // from one written through.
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

// One gzip member holding `data`, made with ISA-L's deflate.
std::string gzip_member(std::string_view data) {
    isal_zstream stream;
    isal_deflate_init(&stream);
    // Asks for the gzip header and trailer around the deflate data; the tests rely on that trailer
    // being the last eight bytes.
    stream.gzip_flag = IGZIP_GZIP;
    // The whole input is given in one call, so it is marked as the last at once.
    stream.end_of_stream = 1;
    // ISA-L takes a pointer to non-const bytes even for input that it only reads.
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<std::uint32_t>(data.size());
    // Twice the input leaves room for data that does not shrink, and the extra 1024 bytes hold the
    // header and trailer even when the input is empty.
    std::string out(data.size() * 2 + 1024, '\0');
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(isal_deflate(&stream), COMP_OK);
    // COMP_OK can also be returned when the output space runs out; only the end state shows that
    // the trailer has been written.
    EXPECT_EQ(stream.internal_state.state, ZSTATE_END);
    out.resize(stream.total_out);
    return out;
}

// The bytes of a one-member gzip stream of at most 4 MiB inflated.
std::string gunzip(std::string_view member) {
    inflate_state state;
    isal_inflate_init(&state);
    // Makes ISA-L expect a gzip header and trailer, where the default is raw deflate data.
    state.crc_flag = ISAL_GZIP;
    state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(member.data()));
    state.avail_in = static_cast<std::uint32_t>(member.size());
    // The stateless call below needs room for the whole result at once, and reports an error if it
    // exceeds these 4194304 bytes.
    std::string out(4 << 20, '\0');
    state.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    state.avail_out = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(isal_inflate_stateless(&state), ISAL_DECOMP_OK);
    out.resize(state.total_out);
    return out;
}

// The archive's gzip stream is inflated to its very end: every member's trailer must match, a
// stream cut short or followed by anything but another member fails, and members written one
// after the other read as one stream (as the archive library's own gzip reader took them).
TEST_F(Unpack, ChecksTheGzipStreamToItsEnd) {
    const std::string text = [] {
        std::string out;
        for (int i = 0; out.size() < 300000; ++i) {
            // Varies the lines without randomness: i = 1 gives 919 and i = 2 gives 838. The loop
            // ends before 10000 lines, so i * 7919 stays below 80 million and fits an int.
            out += "line " + std::to_string(i * 7919 % 1000) + " of the client's notes\n";
        }
        return out;
    }();
    const std::vector<ArchiveMember> members = {
        {.path = prefix + "/tembry-gui.exe", .content = "client"},
        {.path = prefix + "/data/notes.txt", .content = text},
    };
    const std::string whole = test::make_tar_gz(members);
    // The bare tar, ready to be cut at any byte and compressed again as several gzip members.
    const std::string tar = gunzip(whole);
    // Flips one bit, counted from the end. A gzip trailer is the CRC-32 in four bytes and then the
    // length in four, so 8 reaches the first CRC byte and 4 the first length byte.
    const auto changed = [&](std::size_t from_end) {
        std::string out = whole;
        out[out.size() - from_end] ^= 0x01;
        return out;
    };
    const std::string trailer_mismatch =
        "the gzip trailer does not match the inflated data (CRC-32 or length)";
    struct Case {
        const char* name;
        std::string archive;
        std::string cause;  // of the error, after the context; empty: unpacked
    };
    // Byte 100000 of the tar falls inside notes.txt, which is at least 300000 bytes long. The
    // empty member inflates to nothing and must not count as an error. Cutting 3 bytes leaves 5 of
    // the trailer's 8. Zero bytes after the stream are refused like any other data, even when too
    // few to be a gzip header.
    const Case cases[] = {
        {"one member", whole, ""},
        {"members split inside a file, then an empty one",
         gzip_member(tar.substr(0, 100000)) + gzip_member(tar.substr(100000)) + gzip_member(""),
         ""},
        {"CRC-32 changed", changed(8), trailer_mismatch},
        {"length changed", changed(4), trailer_mismatch},
        {"second member's CRC-32 changed",
         gzip_member(tar.substr(0, 512)) +
             [&] {
                 std::string second = gzip_member(tar.substr(512));
                 // Only the second trailer is damaged, so a reader that checked just the first
                 // member would miss it.
                 second[second.size() - 8] ^= 0x01;
                 return second;
             }(),
         trailer_mismatch},
        {"trailer cut short", whole.substr(0, whole.size() - 3),
         "the archive's gzip stream ends early"},
        {"cut inside the compressed data", whole.substr(0, whole.size() / 2),
         "the archive's gzip stream ends early"},
        {"garbage after the stream", whole + "garbage",
         "the archive holds data after its gzip stream"},
        {"a few bytes after the stream", whole + std::string(3, '\0'),
         "the archive holds data after its gzip stream"},
    };
    for (const auto& c : cases) {
        // Both ways in must agree: one opens the file, the other is given the bytes and the path.
        for (const bool in_memory : {false, true}) {
            // Removes what an earlier case unpacked, so that an old notes.txt cannot satisfy the
            // check below.
            std::filesystem::remove_all(target());
            std::filesystem::create_directories(target());
            test::write_file(archive(), c.archive);
            auto done = in_memory ? unpack_release_archive(archive(), as_bytes(c.archive), target(),
                                                           version)
                                  : unpack_release_archive(archive(), target(), version);
            const std::string name = std::string(c.name) + (in_memory ? " (in memory)" : "");
            if (c.cause.empty()) {
                ASSERT_TRUE(done) << name << ": " << done.error().to_string();
                EXPECT_EQ(test::read_file(target() / "data" / "notes.txt"), text) << name;
            } else {
                ASSERT_FALSE(done) << name;
                // The context before the cause is left open, and only the ending is compared.
                EXPECT_TRUE(done.error().to_string().ends_with(": " + c.cause))
                    << name << ": " << done.error().to_string();
            }
        }
    }
}

// The compressed bytes may come in pieces of any size: a header, a block or a trailer split
// across pieces reads the same.
TEST(InflatingReader, ReadsAStreamGivenOneByteAtATime) {
    std::string data;
    std::uint64_t x = 1;
    for (int i = 0; i < 200000; ++i) {  // incompressible bytes, then text
        // Unsigned arithmetic wraps at 64 bits by definition, so each run and each system gets the
        // same bytes. The next line keeps the top eight bits.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        data += static_cast<char>(x >> 56);
    }
    for (int i = 0; data.size() < 400000; ++i) {
        data += "row " + std::to_string(i % 97) + "\n";
    }
    // The first 200000 bytes are the incompressible ones, so the cut at 250000 lies in the text
    // and the second member starts in the middle of it.
    const std::string stream =
        gzip_member(data.substr(0, 250000)) + gzip_member(data.substr(250000));
    std::size_t given = 0;
    // Hands out the next single byte on each call. An empty span means the end of the input, and
    // further calls would go on giving one.
    detail::InflatingReader reader([&]() -> Result<std::span<const std::uint8_t>> {
        if (given == stream.size()) {
            return std::span<const std::uint8_t>();
        }
        return as_bytes(stream).subspan(given++, 1);
    });
    std::string out;
    for (;;) {
        auto piece = reader.read();
        ASSERT_TRUE(piece) << piece.error().to_string();
        // An empty piece ends the loop, so the reader may not return one merely because a single
        // compressed byte produced no output yet; that would cut the result short here.
        if (piece->empty()) {
            break;
        }
        out.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    }
    EXPECT_EQ(out.size(), data.size());
    // EXPECT_TRUE keeps a failure from printing some 400000 bytes twice; the sizes were compared
    // above for a readable hint.
    EXPECT_TRUE(out == data);
}

TEST(ReleaseFiles, ListsRegularFilesRelativeToTheBase) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "tembry-gui.exe", "x");
    test::write_file(scratch / "release.json", "top-level manifest left out");
    test::write_file(scratch / "sub" / "release.json", "listed");
    test::write_file(scratch / "sub" / "deeper" / "a.txt", "a");
    // Only files are listed, so this folder must leave no trace in the result.
    std::filesystem::create_directories(scratch / "empty");
    auto files = list_release_files(scratch.path(), scratch.path());
    ASSERT_TRUE(files) << files.error().to_string();
    EXPECT_EQ(*files,
              (std::set<std::string>{"sub/deeper/a.txt", "sub/release.json", "tembry-gui.exe"}));
}

TEST(ReleaseFiles, RefusesLinksAndTooManyFiles) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "sub" / "a", "a");
    // Whether links can be made is kept for later: the count limit below needs none and is tested
    // either way.
    const bool links = test::make_directory_symlink(scratch / "sub", scratch / "inside-link");
    if (links) {
        auto linked = list_release_files(scratch.path(), scratch.path());
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().to_string(),
                  "release entry " + (scratch / "inside-link").string() + " is not a regular file");
        // Removes the link, not the folder behind it. Left in place, it would have the listings
        // below refused before the limit is reached.
        std::filesystem::remove(scratch / "inside-link");
    }

    // 255 files here and sub/a from above make exactly 256, the most that is accepted. The
    // top-level release.json does not count, and one-more is the 257th.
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
    // The bad name belongs to a folder while the file inside has a plain one, so the file's path
    // is at fault only through its parent.
    const auto folder = scratch / "sub" / test::non_unicode_name("name");
    // The overload with an error code reports a refused name instead of throwing, which lets the
    // test skip.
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
    // One link lies inside a tree to be removed and the other is itself the path to remove; both
    // lead to the folder that must survive.
    const bool links =
        test::make_directory_symlink(scratch / "kept", scratch / "tree" / "link-inside") &&
        test::make_directory_symlink(scratch / "kept", scratch / "link");

    EXPECT_TRUE(remove_path(scratch / "tree"));
    // Where links cannot be made, this path is absent and the call must succeed all the same, as
    // it does for `absent` on the next line.
    EXPECT_TRUE(remove_path(scratch / "link"));
    EXPECT_TRUE(remove_path(scratch / "absent"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "tree"));
    // exists() would follow the link and answer for `kept`, so the link itself is asked about.
    EXPECT_FALSE(std::filesystem::is_symlink(scratch / "link"));
    EXPECT_EQ(test::read_file(scratch / "kept" / "file"), "kept");
    if (!links) {
        GTEST_SKIP() << test::no_symlinks;
    }
}

}  // namespace
}  // namespace tembry
