/*
 * Exercises reading a signed release manifest, checking a downloaded folder against it, pointing
 * `current` at a version and flushing a release to disk. Most tests take the same path: spec_with
 * describes a release, write_release_folder puts it in the fixture's download folder, and the
 * function under test reads that folder back. Failure tests mostly compare the whole error text,
 * so both the wording and the order of the checks are pinned here. Where a loop runs several cases
 * in one folder, each case rewrites the release before it is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "seams.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/release/current_release.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/release_manifest.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

constexpr const char* version = "2025.03.01.120000";

// The edit touches the manifest alone, while the files stay those of release_files, so a test can
// make the two disagree. An edited manifest still passes the signature check: the tests below get
// as far as errors about its contents.
test::ReleaseSpec spec_with(std::function<void(Manifest&)> edit = {}) {
    return {.version = version, .files = test::release_files(version), .edit_manifest = edit};
}

// Changes ASCII letters in place and leaves digits alone, whatever the locale: 'f' (102) becomes
// 102 - 97 + 65 = 70, 'F'.
void upper_case(std::string& text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. folder()
// only names a path; it does not exist until a test writes into it.
class ReleaseFolder : public ::testing::Test {
  protected:
    std::filesystem::path folder() const { return scratch / "download"; }
    std::string manifest_path() const { return (folder() / "release.json").string(); }
    test::ScratchFolder scratch;
};

TEST_F(ReleaseFolder, ManifestGivesEachPathWithItsDigest) {
    // One digest in upper case beside others left as they were: all must equal the digest computed
    // from the content, so letter case has to be lost in reading.
    const auto spec = spec_with([](Manifest& m) { upper_case(m.files[0].sha256); });
    test::write_release_folder(folder(), spec);
    auto manifest = read_release_manifest(folder());
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(manifest) << manifest.error().to_string();
    EXPECT_EQ(manifest->version, version);
    // Equal sizes, together with finding each expected path below, rule out an extra entry in the
    // manifest.
    ASSERT_EQ(manifest->files.size(), spec.files.size());
    for (const auto& [path, content] : spec.files) {
        EXPECT_EQ(manifest->files.at(path), sha256(content)) << path;
    }
}

TEST_F(ReleaseFolder, ManifestIsReadUpTo262144Bytes) {
    const std::string document = test::release_json(spec_with());
    // Trailing spaces are legal JSON whitespace, so padding changes the size and nothing else. The
    // document must be shorter than the limit, or the unsigned subtraction would wrap to a huge
    // count.
    test::write_file(folder() / "release.json",
                     document + std::string(262144 - document.size(), ' '));
    auto at_limit = read_release_manifest(folder());
    EXPECT_TRUE(at_limit) << at_limit.error().to_string();

    // One space more than before: 262145 is the smallest size that is refused.
    test::write_file(folder() / "release.json",
                     document + std::string(262145 - document.size(), ' '));
    auto over = read_release_manifest(folder());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(),
              "release manifest " + manifest_path() + " exceeds 262144 bytes");

    std::filesystem::remove(folder() / "release.json");
    auto missing = read_release_manifest(folder());
    ASSERT_FALSE(missing);
    // The system's own text differs between systems; the kind is what callers decide on.
    EXPECT_TRUE(is_not_found(missing.error())) << missing.error().to_string();
    EXPECT_TRUE(
        missing.error().to_string().starts_with("open release manifest " + manifest_path() + ": "))
        << missing.error().to_string();
}

TEST_F(ReleaseFolder, ManifestRefusesWhatAReleaseCannotHold) {
    // Gives a list that is valid apart from its length: the first entry is the required client,
    // the names are distinct, and 64 hex digits make a 32-byte digest. A refusal can then only be
    // about the count.
    const auto files = [](std::size_t count) {
        std::vector<ManifestFile> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(
                {i == 0 ? "tembry-gui.exe" : "file" + std::to_string(i), std::string(64, 'a')});
        }
        return out;
    };
    // Adds the path beside the valid files, so the client is still present. The returned function
    // holds its own copy of the path because it runs after this call has ended.
    const auto with_path = [](std::string path) {
        return [path](Manifest& m) { m.files.push_back({path, std::string(64, 'a')}); };
    };
    struct Case {
        const char* name;
        std::function<void(Manifest&)> edit;
        std::string error;
    };
    const std::string invalid_path = "release file path is invalid";
    // As the expected texts show, files[0] is data/settings.json and files[1] is tembry-gui.exe. A
    // 65th digit makes the digest odd, and 62 digits make 31 bytes. An empty manifest also lacks
    // the client, yet the count is what gets reported, so the count is checked first.
    const Case cases[] = {
        {"no files", [&](Manifest& m) { m.files.clear(); }, "release file count 0 is invalid"},
        {"257 files", [&](Manifest& m) { m.files = files(257); },
         "release file count 257 is invalid"},
        {"backslash", with_path("a\\b"), invalid_path},
        {"root", with_path("/a"), invalid_path},
        {"climbing", with_path("../a"), invalid_path},
        {"inner ..", with_path("a/../b"), invalid_path},
        {"dot", with_path("./a"), invalid_path},
        {"drive", with_path("C:/a"), invalid_path},
        {"drive-relative", with_path("c:a"), invalid_path},
        {"empty component", with_path("a//b"), invalid_path},
        {"trailing slash", with_path("a/"), invalid_path},
        {"empty", with_path(""), invalid_path},
        {"513 bytes", with_path(std::string(513, 'a')), invalid_path},
        {"odd digest", [](Manifest& m) { m.files[0].sha256 += "a"; },
         "release file data/settings.json digest is invalid: the hex text has an odd number of "
         "digits"},
        {"digest not hex", [](Manifest& m) { m.files[0].sha256 = std::string(64, 'g'); },
         "release file data/settings.json digest is invalid: the hex text holds a character that "
         "is "
         "not a hex digit"},
        {"short digest", [](Manifest& m) { m.files[0].sha256.resize(62); },
         "release file data/settings.json digest is invalid: the digest holds 31 bytes, not 32"},
        {"duplicate", [](Manifest& m) { m.files.push_back(m.files[1]); },
         "release file tembry-gui.exe is duplicated"},
        {"no client",
         [](Manifest& m) {
             std::erase_if(m.files, [](auto& f) { return f.path == "tembry-gui.exe"; });
         },
         "release does not contain tembry-gui.exe"},
        {"version not plain", [](Manifest& m) { m.version = "../2025"; },
         "release version is invalid"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the manifest of the one before.
        test::write_release_folder(folder(), spec_with(c.edit));
        auto manifest = read_release_manifest(folder());
        ASSERT_FALSE(manifest) << c.name;
        EXPECT_EQ(manifest.error().to_string(), c.error) << c.name;
    }

    // Both limits at once: 256 files, the last of them renamed to a path of 512 bytes. The
    // description gives no files of its own, so reading a manifest does not depend on the listed
    // files being there.
    test::write_release_folder(folder() / "longest",
                               {.version = version, .files = {}, .edit_manifest = [&](Manifest& m) {
                                    m.files = files(256);
                                    m.files.back().path = std::string(512, 'a');
                                }});
    EXPECT_TRUE(read_release_manifest(folder() / "longest")) << "256 files, a path of 512 bytes";

    // The signer, "online", is one that releases accept; only the domain is wrong. A signature
    // made for another kind of document must not pass for a release.
    auto other_domain = spec_with();
    other_domain.manifest_domain = "developer_index";
    test::write_release_folder(folder(), other_domain);
    auto refused = read_release_manifest(folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "verify release signature: envelope is a \"developer_index\" schema 1 signed by "
              "\"online\", "
              "expected a developer_release signed by online or backup");
}

TEST_F(ReleaseFolder, CheckAcceptsExactlyTheSignedFiles) {
    test::write_release_folder(folder(), spec_with([](Manifest& m) {
                                   for (auto& file : m.files) {
                                       upper_case(file.sha256);
                                   }
                               }));
    auto checked = check_release(folder(), version);
    EXPECT_TRUE(checked) << checked.error().to_string();
}

TEST_F(ReleaseFolder, CheckRefusesAnyDifferenceFromTheManifest) {
    const std::string mismatch = "downloaded release files do not match the signed manifest";
    // Set by the symbolic link case when the system cannot make the link, and read by the loop
    // right after the change has run.
    bool no_link = false;
    bool link_case_skipped = false;
    // expected_version comes last and has a default, so a case that leaves it out is checked
    // against the version it was signed with.
    struct Case {
        const char* name;
        std::function<void(Manifest&)> edit;
        std::function<void(const std::filesystem::path&)> change;
        std::string error;
        std::string expected_version = version;
    };
    // Files added or missing give one general mismatch, while changed content names the file. The
    // last version case has two faults and expects the digest error, which pins that the files are
    // checked before the version.
    const Case cases[] = {
        {"extra file", {}, [](auto& f) { test::write_file(f / "extra.txt", "x"); }, mismatch},
        {"missing file",
         {},
         [](auto& f) { std::filesystem::remove(f / "data/settings.json"); },
         mismatch},
        {"release.json in a subfolder",
         {},
         [](auto& f) { test::write_file(f / "data/release.json", "{}"); },
         mismatch},
        {"one changed byte",
         {},
         [](auto& f) {
             std::string content = test::read_file(f / "tembry.exe");
             // Flipping one bit keeps the file's size, so only the digest can tell the difference.
             content[0] ^= 1;
             test::write_file(f / "tembry.exe", content);
         },
         "release file tembry.exe digest does not match"},
        {"another version",
         {},
         {},
         "release manifest names version 2025.03.01.120000, not 2025.04.01.120000",
         "2025.04.01.120000"},
        {"another version and a changed byte: the files come first",
         {},
         [](auto& f) { test::write_file(f / "data/settings.json", "changed"); },
         "release file data/settings.json digest does not match",
         "2025.04.01.120000"},
        {"a symbolic link",
         {},
         [&](auto& f) { no_link = !test::make_symlink("tembry.exe", f / "link.exe"); },
         "release entry " + (scratch / "download" / "link.exe").string() +
             " is not a regular file"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so that extra.txt from the first case cannot be what
        // fails the second.
        std::filesystem::remove_all(folder());
        test::write_release_folder(folder(), spec_with(c.edit));
        // Calling an empty std::function throws, and the case that differs only in version has no
        // change to make.
        if (c.change) {
            c.change(folder());
        }
        // Reads the flag and clears it in one step, so that later cases are not skipped as well.
        // Without the link the folder would match its manifest, and the refusal expected below
        // would not come.
        if (std::exchange(no_link, false)) {
            link_case_skipped = true;
            continue;
        }
        auto checked = check_release(folder(), c.expected_version);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().to_string(), c.error) << c.name;
    }
    // GTEST_SKIP returns from the test, so it waits until the other cases have run.
    if (link_case_skipped) {
        GTEST_SKIP() << test::no_symlinks;
    }
}

TEST_F(ReleaseFolder, CheckListsAReleaseJsonInASubfolderAsAnOrdinaryFile) {
    auto spec = spec_with();
    // Being in spec.files puts it both on disk and in the manifest. The same file written after
    // the manifest was made is refused in the test above.
    spec.files["data/release.json"] = "{}";
    test::write_release_folder(folder(), spec);
    EXPECT_TRUE(check_release(folder(), version));
}

TEST_F(ReleaseFolder, CheckReportsTheFirstDifferenceInPathOrder) {
    auto spec = spec_with();
    for (char c = 'a'; c <= 'z'; ++c) {
        spec.files[std::string("files/") + c] = std::string(100000, c);
    }
    test::write_release_folder(folder(), spec);
    // Damage adds up, as nothing is restored: first x, then q and x, then f, q and x. Each round
    // must name the earliest damaged path, not the first one damaged.
    for (const char c : {'x', 'q', 'f'}) {
        test::write_file(folder() / "files" / std::string(1, c), "changed");
        auto checked = check_release(folder(), version);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().to_string(),
                  std::string("release file files/") + c + " digest does not match");
    }
    // The number of files stays the same and only the letter case of a name differs. f, q and x
    // are still damaged, yet the general mismatch is expected, so the names are compared before
    // any digest.
    std::filesystem::remove(folder() / "files/b");
    test::write_file(folder() / "files/B", "in its place");
    auto listed = check_release(folder(), version);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().to_string(),
              "downloaded release files do not match the signed manifest");
}

TEST(PointCurrent, ReplacesCurrentWithTheVersion) {
    test::ScratchFolder scratch;
    // An older version is there first, so the test shows a replacement and not just a first write.
    // The line ends with a newline in both.
    test::write_file(scratch / "current", "2025.01.01.000000\n");
    ASSERT_TRUE(point_current(scratch.path(), version));
    EXPECT_EQ(test::read_file(scratch / "current"), std::string(version) + "\n");

    // The folder does not exist, so the write must fail. The text after the last colon comes from
    // the system and is not compared.
    auto missing = point_current(scratch / "missing", version);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("point " + (scratch / "missing").string() +
                                                        " at " + version + ": "))
        << missing.error().to_string();
}

// Every file and folder of a release, the manifest and empty folders included, is flushed; each
// folder after its contents.
TEST_F(ReleaseFolder, FlushingReachesEveryFileAndFolderOfTheRelease) {
    test::write_release_folder(folder(), spec_with());
    // The nested pair of empty folders holds no files, so it is reached only if folders are walked
    // for their own sake.
    std::filesystem::create_directories(folder() / "empty" / "inner");
    std::vector<std::string> flushed;
    // The release folder itself becomes ".", and separators become '/', so the entries read the
    // same on each system.
    const auto relative = [&](const std::filesystem::path& path) {
        return path.lexically_relative(folder()).generic_string();
    };
    // Notes each path before doing the real flush, and hands that flush's status back.
    const detail::Flushes recording{
        .file = [&](const std::filesystem::path& path) -> Status {
            flushed.push_back("file " + relative(path));
            return platform::flush_file(path);
        },
        .folder = [&](const std::filesystem::path& path) -> Status {
            flushed.push_back("folder " + relative(path));
            return platform::flush_folder(path);
        },
    };
    ASSERT_TRUE(detail::flush_release(folder(), recording));

    // The directory walk does not yield the folder it starts from, so the root is entered by hand.
    std::set<std::string> expected{"folder ."};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
        expected.insert((entry.is_directory() ? "folder " : "file ") + relative(entry.path()));
    }
    EXPECT_EQ(std::set<std::string>(flushed.begin(), flushed.end()), expected);
    // The set comparison hides repeats; equal counts show that nothing was flushed twice.
    EXPECT_EQ(flushed.size(), expected.size());
    EXPECT_EQ(flushed.back(), "folder .");
    // Gives an entry's position in the order of flushing; a smaller number means flushed earlier.
    const auto at = [&](const std::string& entry) {
        return std::ranges::find(flushed, entry) - flushed.begin();
    };
    EXPECT_LT(at("folder empty/inner"), at("folder empty"));

    // A flush that fails stops it with the path.
    const detail::Flushes failing{
        .file = [](const std::filesystem::path&) -> Status { return fail("disk gone"); },
        .folder = recording.folder,
    };
    // Each file flush fails here and the test does not fix which file is tried first, so only the
    // two ends of the text are compared.
    auto failed = detail::flush_release(folder(), failing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("flush "));
    EXPECT_TRUE(failed.error().to_string().ends_with(": disk gone"));

    // The platform's own flushes work on a real release.
    EXPECT_TRUE(detail::flush_release(folder(), detail::platform_flushes()));
}

}  // namespace
}  // namespace tembry
