#include "tembry/release-tool/release_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/release-packing/release_archive.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/test/support.hpp"

namespace tembry::release_tool {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;

constexpr std::string_view version = "2025.07.01.120000";

// A publisher's working folder: two fresh keys, a release folder and the files made from it.
class ReleaseToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / "release/tembry-gui.exe",
                   test::read_file(test::programs_folder() / "tembry-gui.exe"));
        write_file(dir / "release/tembry.exe", "launcher");
        write_file(dir / "release/data/settings.json", "{}");
        online_hex = keygen(dir / "online.pem").value();
        backup_hex = keygen(dir / "backup.pem").value();
        keys = parse_release_keys(online_hex, backup_hex).value();
    }

    PackOptions pack_options() const {
        return {.folder = dir / "release",
                .version = std::string(version),
                .key = dir / "online.pem",
                .key_id = "online",
                .out = dir / "release.tar.gz"};
    }

    IndexOptions index_options() const {
        return {.archive = dir / "release.tar.gz",
                .version = std::string(version),
                .sequence = 4,
                .key = dir / "online.pem",
                .out = dir / "index.json"};
    }

    VerifyOptions verify_both() const {
        return {.index = dir / "index.json", .archive = dir / "release.tar.gz", .keys = keys};
    }

    test::ScratchFolder dir;
    std::string online_hex;
    std::string backup_hex;
    ReleaseKeys keys{};
};

TEST_F(ReleaseToolTest, KeygenWritesAnOwnerOnlyKeyAndNeverOverwritesOne) {
    const auto key = signing::SigningKey::load_pem(dir / "online.pem");
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ(hex_encode(key->public_key()), online_hex);
    EXPECT_EQ(fs::status(dir / "online.pem").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string before = read_file(dir / "online.pem");
    const auto again = keygen(dir / "online.pem");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::already_exists);
    EXPECT_EQ(read_file(dir / "online.pem"), before);
}

TEST_F(ReleaseToolTest, PackedReleaseAndItsIndexVerifyAsTheLauncherChecksThem) {
    const auto packed = pack(pack_options());
    ASSERT_TRUE(packed) << packed.error().to_string();
    EXPECT_EQ(packed->files, 3u);

    const auto index = make_index(index_options());
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_EQ(index->size, fs::file_size(dir / "release.tar.gz"));
    EXPECT_EQ(index->sha256, packed->sha256);
    EXPECT_EQ(index->archive, "release.tar.gz");
    EXPECT_EQ(index->minimum_version, version);

    const auto report = verify(verify_both());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_THAT(*report, HasSubstr("sequence 4"));
    EXPECT_THAT(*report, HasSubstr("every file matches its signed manifest"));

    // The backup key is accepted exactly like the online key.
    auto options = pack_options();
    options.key = dir / "backup.pem";
    options.key_id = "backup";
    options.out = dir / "backup.tar.gz";
    ASSERT_TRUE(pack(options));
    const auto by_backup =
        verify({.archive = dir / "backup.tar.gz", .version = std::string(version), .keys = keys});
    EXPECT_TRUE(by_backup) << by_backup.error().to_string();
}

TEST_F(ReleaseToolTest, PackRefusesBadInputWithAClearErrorAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(PackOptions&)> change;
        const char* message;
    };
    const std::array cases = {
        Case{"no client program", [&](PackOptions&) { fs::remove(dir / "release/tembry-gui.exe"); },
             "holds no tembry-gui.exe"},
        Case{"version that is not a plain name",
             [](PackOptions& o) { o.version = "../2025.07.01.120000"; },
             "release version ../2025.07.01.120000 does not match %Y.%m.%d.%H%M%S"},
        Case{"missing key file", [&](PackOptions& o) { o.key = dir / "missing.pem"; },
             "cannot open the private key"},
        Case{"key file without a key",
             [&](PackOptions& o) {
                 write_file(dir / "not-a-key.pem", "hello");
                 o.key = dir / "not-a-key.pem";
             },
             "no Ed25519 private key in"},
        Case{"a link in the release",
             [&](PackOptions&) { fs::create_symlink("tembry.exe", dir / "release/link.exe"); },
             "is not a regular file or folder"},
        Case{"release.json of its own",
             [&](PackOptions&) { write_file(dir / "release/release.json", "{}"); },
             "which pack writes itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "release");
        fs::remove(dir / "online.pem");
        fs::remove(dir / "backup.pem");
        SetUp();
        auto options = pack_options();
        c.change(options);
        const auto packed = pack(options);
        ASSERT_FALSE(packed);
        EXPECT_THAT(packed.error().to_string(), HasSubstr(c.message));
        EXPECT_FALSE(fs::exists(options.out));
    }
}

// Runs tembry-release with the arguments and the environment's changes; gives its exit code and
// error output.
std::pair<int, std::string> run_tool(
    const std::vector<fs::path>& arguments,
    std::vector<std::pair<std::string, std::optional<platform::NativeString>>> environment = {}) {
    platform::ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-release";
    for (const auto& argument : arguments) {
        spec.arguments.push_back(argument.native());
    }
    spec.environment = std::move(environment);
    spec.pipe_error_output = true;
    auto child = platform::start_process(spec);
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) {
        return {-1, ""};
    }
    auto errors = child->read_error_output();
    auto code = child->wait();
    return {code.value_or(-1), errors.value_or("")};
}

// Names that are not ASCII are packed as UTF-8 whatever the locale, and the release verifies with a
// temporary folder reached through a link (the unpack refuses links below its target only).
TEST_F(ReleaseToolTest, PacksNamesThatAreNotAsciiAndVerifiesThroughALinkedTemporaryFolder) {
    const std::string unicode = "data/r\u00e9sum\u00e9-\u6e2c\u8a66.txt";
    const std::string astral = "\u00c5ngstr\u00f6m/\U0001F600.bin";
    write_file(dir / "release" / test::native(unicode), "unicode");
    write_file(dir / "release" / test::native(astral), "astral");
    fs::create_directories(dir / "real-temp");
    fs::create_directory_symlink(dir / "real-temp", dir / "linked-temp");

    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        fs::remove(dir / "release.tar.gz");
        const std::vector<std::pair<std::string, std::optional<platform::NativeString>>>
            environment = {{"LC_ALL", test::native(locale)},
                           {"TMPDIR", (dir / "linked-temp").native()}};
        const auto [packed, pack_errors] =
            run_tool({"pack", "--folder", dir / "release", "--version", std::string(version),
                      "--key", dir / "online.pem", "--out", dir / "release.tar.gz"},
                     environment);
        ASSERT_EQ(packed, 0) << pack_errors;
        const auto [verified, verify_errors] =
            run_tool({"verify", "--archive", dir / "release.tar.gz", "--version",
                      std::string(version), "--online", online_hex, "--backup", backup_hex},
                     environment);
        EXPECT_EQ(verified, 0) << verify_errors;
    }
    // The scratch folders went again.
    EXPECT_TRUE(fs::is_empty(dir / "real-temp"));

    const auto index = make_index(index_options());
    ASSERT_TRUE(index) << index.error().to_string();
    auto report = verify(verify_both());
    EXPECT_TRUE(report) << report.error().to_string();
}

// A release must unpack on Windows, whose file names are narrower than those of Linux.
TEST_F(ReleaseToolTest, PackRefusesNamesThatWindowsCannotHold) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // added to the release folder
        std::string message;
    };
    const std::vector<Case> cases = {
        {"names equal but for case",
         {"data/Settings.json"},
         "release files data/Settings.json and data/settings.json differ only in case, which "
         "Windows does not tell apart"},
        {"folders equal but for case",
         {"Data/other.txt"},
         "release files Data/other.txt and data/settings.json differ only in case, which "
         "Windows does not tell apart"},
        {"non-ASCII names equal but for case",
         {"\u00c9t\u00e9.txt", "\u00e9t\u00e9.txt"},
         "release files \u00c9t\u00e9.txt and \u00e9t\u00e9.txt differ only in case, which "
         "Windows does not tell apart"},
        {"device name", {"con"}, "release file con uses the name con, which Windows reserves"},
        {"device name with an extension",
         {"data/NUL.txt"},
         "release file data/NUL.txt uses the name NUL.txt, which Windows reserves"},
        {"numbered device name as a folder",
         {"com1.log/x"},
         "release file com1.log/x uses the name com1.log, which Windows reserves"},
        {"printer with two extensions",
         {"Lpt9.tar.gz"},
         "release file Lpt9.tar.gz uses the name Lpt9.tar.gz, which Windows reserves"},
        {"aux and prn", {"AUX"}, "release file AUX uses the name AUX, which Windows reserves"},
        {"trailing dot",
         {"notes."},
         "release file notes. ends a name with a dot or blank, which Windows drops"},
        {"trailing blank in a folder",
         {"data /x"},
         "release file data /x ends a name with a dot or blank, which Windows drops"},
        {"colon",
         {"a:b"},
         "release file a:b holds a character that Windows does not allow in a name"},
        {"question mark",
         {"why?"},
         "release file why? holds a character that Windows does not allow in a name"},
        {"control character",
         {"tab\there"},
         "release file \"tab\\there\" holds a character that Windows does not allow in a name"},
    };
    // Names that look alike but are allowed.
    for (const char* allowed :
         {"console.txt", "com10", "lpt0.txt", "nul-free", ".hidden", "a.b.c"}) {
        write_file(dir / "release" / allowed, "fine");
    }
    const auto fine = pack(pack_options());
    ASSERT_TRUE(fine) << fine.error().to_string();
    fs::remove(dir / "release.tar.gz");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : c.files) {
            write_file(dir / "release" / test::native(file), "x");
        }
        const auto packed = pack(pack_options());
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().to_string(), c.message);
        EXPECT_FALSE(fs::exists(dir / "release.tar.gz"));
        for (const auto& file : c.files) {
            const fs::path top = *fs::path(test::native(file)).begin();
            if (top != "data") {
                fs::remove_all(dir / "release" / top);
            } else {
                fs::remove(dir / "release" / test::native(file));
            }
        }
    }
}

TEST_F(ReleaseToolTest, VerifyTellsWhyAReleaseIsRefused) {
    ASSERT_TRUE(pack(pack_options()));
    ASSERT_TRUE(make_index(index_options()));

    // One changed byte of the archive.
    std::string archive = read_file(dir / "release.tar.gz");
    archive[archive.size() / 2] ^= 0x01;
    write_file(dir / "changed.tar.gz", archive);
    auto options = verify_both();
    options.archive = dir / "changed.tar.gz";
    auto report = verify(options);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("does not match the size and digest in the signed update index"));

    // Keys other than those that signed it.
    options = verify_both();
    options.keys = parse_release_keys(backup_hex, online_hex).value();
    report = verify(options);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("verify update index: envelope signature does not match the online "
                          "release key"));
    report = verify(
        {.archive = dir / "release.tar.gz", .version = std::string(version), .keys = options.keys});
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("verify release signature: envelope signature does not match"));

    // An index signed for the release manifest's domain.
    const auto key = signing::SigningKey::load_pem(dir / "online.pem").value();
    const auto index = make_index(index_options()).value();
    const auto envelope = signing::sign_envelope(key, "online", "developer_release",
                                                 as_bytes(packing::index_json(index)))
                              .value();
    write_file(dir / "manifest-as-index.json", signing::envelope_json(envelope));
    report = verify({.index = dir / "manifest-as-index.json", .keys = keys});
    ASSERT_FALSE(report);
    EXPECT_THAT(
        report.error().to_string(),
        HasSubstr("envelope is a \"developer_release\" schema 1 signed by \"online\", expected a "
                  "developer_index signed by online or backup"));

    // An index older than one the launcher has seen.
    report = verify({.index = dir / "index.json", .last_seen_sequence = 5, .keys = keys});
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("index sequence 4 is older than sequence 5 seen before"));
}

TEST_F(ReleaseToolTest, VerifyFindsAFileThatDiffersFromTheSignedManifest) {
    // A correctly signed release.json beside a launcher whose bytes were changed after signing.
    std::map<std::string, std::string> files = {{"tembry-gui.exe", "client"},
                                                {"tembry.exe", "launcher"}};
    const auto key = signing::SigningKey::load_pem(dir / "online.pem").value();
    const auto manifest = packing::manifest_json(packing::manifest_of(std::string(version), files));
    const auto release_json = signing::envelope_json(
        signing::sign_envelope(key, "online", "developer_release", as_bytes(manifest)).value());
    files["tembry.exe"] = "launcher, changed";
    write_file(dir / "changed.tar.gz",
               packing::make_tar_gz(packing::release_members(version, files, release_json)));

    const auto report =
        verify({.archive = dir / "changed.tar.gz", .version = std::string(version), .keys = keys});
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("release file tembry.exe digest does not match"));
}

TEST_F(ReleaseToolTest, IndexCarriesNotesReadByTheLaunchersRules) {
    ASSERT_TRUE(pack(pack_options()));
    auto options = index_options();
    options.notes = dir / "notes.json";

    write_file(
        dir / "notes.json",
        R"([{"version": "2025.07.01.120000", "added": ["a page"], "changed": [], "fixed": []}])");
    const auto index = make_index(options);
    ASSERT_TRUE(index) << index.error().to_string();
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].added, std::vector<std::string>{"a page"});
    EXPECT_TRUE(verify({.index = dir / "index.json", .keys = keys}));

    write_file(dir / "notes.json", R"([{"version": "1", "added": [], "changed": []}])");
    fs::remove(dir / "index.json");
    const auto missing = make_index(options);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().to_string(), HasSubstr("read release notes"));
    EXPECT_THAT(missing.error().to_string(), HasSubstr("missing field `fixed`"));
    EXPECT_FALSE(fs::exists(dir / "index.json"));
}

TEST_F(ReleaseToolTest, PublishWritesTheArchiveAndIndexWhereTheServiceServesThem) {
    ASSERT_TRUE(pack(pack_options()));
    const auto index = make_index(index_options());
    ASSERT_TRUE(index);
    const PublishOptions options{
        .state = dir / "state", .index = dir / "index.json", .archive = dir / "release.tar.gz"};
    const auto published = publish(options);
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_EQ(read_file(dir / "state/files" / index->sha256), read_file(dir / "release.tar.gz"));
    EXPECT_EQ(read_file(dir / "state/releases/developer/index.json"),
              read_file(dir / "index.json"));

    // An index older than the published one, or an archive it does not name, is refused and the
    // published index stays.
    auto older = index_options();
    older.sequence = 3;
    older.out = dir / "older.json";
    ASSERT_TRUE(make_index(older));
    auto refused = publish(
        {.state = dir / "state", .index = dir / "older.json", .archive = dir / "release.tar.gz"});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(),
                HasSubstr("index sequence 3 is older than sequence 4 published"));
    write_file(dir / "other.tar.gz", "other");
    refused = publish(
        {.state = dir / "state", .index = dir / "index.json", .archive = dir / "other.tar.gz"});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(), HasSubstr("does not match the size and digest"));
    EXPECT_EQ(read_file(dir / "state/releases/developer/index.json"),
              read_file(dir / "index.json"));
}

TEST_F(ReleaseToolTest, ProgramExitsWithTwoOnWrongUsageAndOneOnFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
    };
    const std::string missing_key = (dir / "missing.pem").string();
    const std::array cases = {
        Case{"no command", {}, 2},
        Case{"unknown command", {"sign"}, 2},
        Case{"unknown option", {"keygen", "--file", "x"}, 2},
        Case{"missing required option", {"pack", "--folder", "x"}, 2},
        Case{"sequence that is not a number",
             {"index", "--archive", "a", "--version", "v", "--sequence", "-1", "--key", "k",
              "--out", "o"},
             2},
        Case{"archive without its version", {"verify", "--archive", "a"}, 2},
        Case{"unreadable key",
             {"pack", "--folder", (dir / "release").string(), "--version", std::string(version),
              "--key", missing_key, "--out", (dir / "out.tar.gz").string()},
             1},
        Case{"existing key file", {"keygen", "--out", (dir / "online.pem").string()}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ProcessSpec spec;
        spec.program = test::programs_folder() / "tembry-release";
        for (const auto& argument : c.arguments) {
            spec.arguments.push_back(test::native(argument));
        }
        spec.pipe_error_output = true;
        auto child = platform::start_process(spec);
        ASSERT_TRUE(child) << child.error().to_string();
        const auto errors = child->read_error_output();
        ASSERT_TRUE(errors);
        EXPECT_THAT(*errors, HasSubstr("tembry-release"));
        const auto code = child->wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, c.exit_code);
    }
}

}  // namespace
}  // namespace tembry::release_tool
