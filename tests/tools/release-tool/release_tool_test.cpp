#include "tembry/release-tool/release_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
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

#ifdef _WIN32
const fs::path release_tool_program = "tembry-release.exe";
#else
const fs::path release_tool_program = "tembry-release";
#endif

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

    PublishOptions publish_options() const {
        return {.state = dir / "state",
                .index = dir / "index.json",
                .archive = dir / "release.tar.gz",
                .launchers = {keys}};
    }

    VerifyOptions verify_both() const {
        return {
            .index = dir / "index.json", .archive = dir / "release.tar.gz", .launchers = {keys}};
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
#ifndef _WIN32
    // (On Windows the file gets an access list for its owner alone, which Wine does not keep.)
    EXPECT_EQ(fs::status(dir / "online.pem").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif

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
    const auto by_backup = verify(
        {.archive = dir / "backup.tar.gz", .version = std::string(version), .launchers = {keys}});
    EXPECT_TRUE(by_backup) << by_backup.error().to_string();
}

TEST_F(ReleaseToolTest, PackRefusesBadInputWithAClearErrorAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(PackOptions&)> change;
        const char* message;
    };
    std::vector cases = {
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
        Case{"release.json of its own",
             [&](PackOptions&) { write_file(dir / "release/release.json", "{}"); },
             "which pack writes itself"},
    };
    if (test::make_symlink(dir / "probe", dir / "probe-link")) {
        cases.push_back(
            Case{"a link in the release",
                 [&](PackOptions&) { test::make_symlink("tembry.exe", dir / "release/link.exe"); },
                 "is not a regular file or folder"});
    }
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
    spec.program = test::programs_folder() / release_tool_program;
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
    // Where links cannot be made (Wine), the temporary folder is reached directly.
    const fs::path temp = test::make_directory_symlink(dir / "real-temp", dir / "linked-temp")
                              ? dir / "linked-temp"
                              : dir / "real-temp";

    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        fs::remove(dir / "release.tar.gz");
        const std::vector<std::pair<std::string, std::optional<platform::NativeString>>>
            environment = {{"LC_ALL", test::native(locale)},
                           {"TEMP", temp.native()},
                           {"TMPDIR", temp.native()}};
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
#ifdef _WIN32
    GTEST_SKIP() << "these names cannot be made on Windows in the first place";
#endif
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
        {"port zero",
         {"lpt0.txt"},
         "release file lpt0.txt uses the name lpt0.txt, which Windows reserves"},
        {"COM0",
         {"data/COM0"},
         "release file data/COM0 uses the name COM0, which Windows reserves"},
        {"superscript port",
         {"com\u00b9"},
         "release file com\u00b9 uses the name com\u00b9, which Windows reserves"},
        {"superscript printer with an extension",
         {"LPT\u00b3.log"},
         "release file LPT\u00b3.log uses the name LPT\u00b3.log, which Windows reserves"},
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
    const std::vector<std::string> allowed_names = {
        "console.txt", "com10", "lpt\u00b4", "nul-free", ".hidden", "a.b.c", std::string(255, 'n')};
    for (const auto& allowed : allowed_names) {
        write_file(dir / "release" / test::native(allowed), "fine");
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
    options.launchers = {parse_release_keys(backup_hex, online_hex).value()};
    report = verify(options);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("verify update index: envelope signature does not match the online "
                          "release key"));
    report = verify({.archive = dir / "release.tar.gz",
                     .version = std::string(version),
                     .launchers = options.launchers});
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().to_string(),
                HasSubstr("verify release signature: envelope signature does not match"));

    // An index signed for the release manifest's domain.
    const auto key = signing::SigningKey::load_pem(dir / "online.pem").value();
    auto again = index_options();
    again.force = true;
    const auto index = make_index(again).value();
    const auto envelope = signing::sign_envelope(key, "online", "developer_release",
                                                 as_bytes(packing::index_json(index)))
                              .value();
    write_file(dir / "manifest-as-index.json", signing::envelope_json(envelope));
    report = verify({.index = dir / "manifest-as-index.json", .launchers = {keys}});
    ASSERT_FALSE(report);
    EXPECT_THAT(
        report.error().to_string(),
        HasSubstr("envelope is a \"developer_release\" schema 1 signed by \"online\", expected a "
                  "developer_index signed by online or backup"));

    // An index older than one the launcher has seen.
    report = verify({.index = dir / "index.json", .last_seen_sequence = 5, .launchers = {keys}});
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

    const auto report = verify(
        {.archive = dir / "changed.tar.gz", .version = std::string(version), .launchers = {keys}});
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
    EXPECT_TRUE(verify({.index = dir / "index.json", .launchers = {keys}}));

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
    const auto published = publish(publish_options());
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_FALSE(published->already);
    EXPECT_EQ(read_file(dir / "state/files" / index->sha256), read_file(dir / "release.tar.gz"));
    EXPECT_EQ(read_file(dir / "state/releases/developer/index.json"),
              read_file(dir / "index.json"));

    // The same index again publishes nothing and is no failure.
    const auto again = publish(publish_options());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(again->already);
}

// Publishing replaces the live index only with one that every launcher takes and that comes after
// it; what it cannot read or prove stays as it is.
TEST_F(ReleaseToolTest, PublishRefusesWhatWouldGoBackOrNotVerify) {
    ASSERT_TRUE(pack(pack_options()));
    ASSERT_TRUE(make_index(index_options()));
    ASSERT_TRUE(publish(publish_options()));
    const fs::path live = dir / "state/releases/developer/index.json";

    // A release of a later version, packed with the same files.
    constexpr std::string_view later = "2025.08.01.120000";
    auto later_pack = pack_options();
    later_pack.version = std::string(later);
    later_pack.out = dir / "later.tar.gz";
    ASSERT_TRUE(pack(later_pack));
    const auto later_index = [&](std::uint64_t sequence, std::string_view release,
                                 const fs::path& archive, const char* key = "online.pem") {
        auto options = index_options();
        options.archive = archive;
        options.version = std::string(release);
        options.sequence = sequence;
        options.key = dir / key;
        options.out = dir / "next.json";
        options.force = true;
        EXPECT_TRUE(make_index(options));
        return PublishOptions{
            .state = dir / "state", .index = options.out, .archive = archive, .launchers = {keys}};
    };
    ASSERT_TRUE(keygen(dir / "stranger.pem"));

    struct Case {
        const char* name;
        std::function<PublishOptions()> make;
        const char* message;
    };
    const std::array cases = {
        Case{"the same sequence with other bytes",
             [&] { return later_index(4, later, dir / "later.tar.gz"); },
             "index sequence 4 does not come after sequence 4 of the index published on channel "
             "developer: the next is 5"},
        Case{"a lower sequence", [&] { return later_index(3, later, dir / "later.tar.gz"); },
             "index sequence 3 does not come after sequence 4"},
        Case{"an older version under a higher sequence",
             [&] {
                 auto older = later_pack;
                 older.version = "2025.06.01.120000";
                 older.out = dir / "older.tar.gz";
                 EXPECT_TRUE(pack(older));
                 return later_index(5, older.version, older.out);
             },
             "release 2025.06.01.120000 is older than release 2025.07.01.120000 of the index "
             "published on channel developer"},
        Case{"an index signed by a key no launcher knows",
             [&] { return later_index(5, later, dir / "later.tar.gz", "stranger.pem"); },
             "verify update index: envelope signature does not match the online release key"},
        Case{"an archive signed by a key no launcher knows",
             [&] {
                 auto options = later_pack;
                 options.key = dir / "stranger.pem";
                 options.out = dir / "stranger.tar.gz";
                 EXPECT_TRUE(pack(options));
                 return later_index(5, later, dir / "stranger.tar.gz");
             },
             "verify release signature: envelope signature does not match"},
        Case{"an archive that is not the one the index names",
             [&] {
                 auto options = later_index(5, later, dir / "later.tar.gz");
                 options.archive = dir / "release.tar.gz";
                 return options;
             },
             "the archive does not match the size and digest in the signed update index"},
    };
    const std::string before = read_file(live);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = publish(c.make());
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(), HasSubstr(c.message));
        EXPECT_EQ(read_file(live), before);
    }

    // A live index it cannot read is never overwritten.
    write_file(live, "not an index");
    const auto unreadable = publish(later_index(5, later, dir / "later.tar.gz"));
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error().to_string(),
                HasSubstr("read the published index, which is left as it is"));
    EXPECT_EQ(read_file(live), "not an index");
}

TEST_F(ReleaseToolTest, IndexAfterThePublishedOneTakesTheNextSequenceAndNeverGoesBack) {
    ASSERT_TRUE(pack(pack_options()));
    ASSERT_TRUE(make_index(index_options()));  // sequence 4

    auto options = index_options();
    options.sequence.reset();
    options.after = dir / "index.json";
    options.out = dir / "next.json";
    const auto next = make_index(options);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(next->sequence, 5u);

    options.sequence = 4;
    options.out = dir / "same.json";
    auto refused = make_index(options);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(),
                HasSubstr("index sequence 4 does not come after sequence 4 of the published "
                          "index"));
    EXPECT_THAT(refused.error().to_string(), HasSubstr("the next is 5"));

    options.sequence = 9;
    options.version = "2025.06.30.000000";
    refused = make_index(options);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(),
                HasSubstr("release 2025.06.30.000000 is older than release 2025.07.01.120000"));
    EXPECT_FALSE(fs::exists(dir / "same.json"));
}

// index refuses, before it signs, what a launcher of any generation given would refuse, and writes
// nothing; the error says what to give instead.
TEST_F(ReleaseToolTest, IndexRefusesBeforeSigningWhatALauncherWouldRefuse) {
    ASSERT_TRUE(pack(pack_options()));
    auto later_pack = pack_options();
    later_pack.version = "2025.08.01.120000";
    later_pack.out = dir / "later.tar.gz";
    ASSERT_TRUE(pack(later_pack));
    auto largest = index_options();
    largest.sequence = std::numeric_limits<std::uint64_t>::max();
    largest.out = dir / "largest.json";
    ASSERT_TRUE(make_index(largest));
    const std::string stranger_hex = keygen(dir / "stranger.pem").value();
    const ReleaseKeys next_generation = parse_release_keys(stranger_hex, backup_hex).value();

    struct Case {
        const char* name;
        std::function<void(IndexOptions&)> change;
        const char* message;
    };
    const std::array cases = {
        Case{"a channel no launcher takes", [](IndexOptions& o) { o.channel = "nonsense"; },
             "channel \"nonsense\" is not one a launcher takes: developer"},
        Case{"a platform no launcher runs on", [](IndexOptions& o) { o.platform = "linux-arm64"; },
             "platform \"linux-arm64\" is not the one a launcher takes: windows-x86_64"},
        Case{"a version other than the archive's",
             [&](IndexOptions& o) { o.archive = dir / "later.tar.gz"; },
             "is not release 2025.07.01.120000"},
        Case{"a minimum version above the version",
             [](IndexOptions& o) { o.minimum_version = "2025.07.02.000000"; },
             "minimum version 2025.07.02.000000 is above the release's version 2025.07.01.120000"},
        Case{"an index after the largest sequence",
             [&](IndexOptions& o) {
                 o.sequence.reset();
                 o.after = dir / "largest.json";
             },
             "has sequence 18446744073709551615, the largest there is: no index can come after "
             "it"},
        Case{"the backup key sent as online",
             [&](IndexOptions& o) {
                 o.key = dir / "backup.pem";
                 o.launchers = {keys};
             },
             "this key is the backup key: give --key-id backup"},
        Case{"a key one generation does not know",
             [&](IndexOptions& o) {
                 o.launchers = {keys, next_generation};
             },
             "launcher generation 2 (online "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = index_options();
        options.out = dir / "refused.json";
        c.change(options);
        const auto refused = make_index(options);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(), HasSubstr(c.message));
        EXPECT_FALSE(fs::exists(dir / "refused.json"));
    }

    // A release and index signed with the key both generations share: every generation takes
    // them, and verify says so; pack names the generation that would refuse an archive.
    auto shared_pack = pack_options();
    shared_pack.key = dir / "backup.pem";
    shared_pack.key_id = "backup";
    shared_pack.out = dir / "shared.tar.gz";
    shared_pack.launchers = {keys, next_generation};
    ASSERT_TRUE(pack(shared_pack));
    auto shared = index_options();
    shared.archive = shared_pack.out;
    shared.key = dir / "backup.pem";
    shared.key_id = "backup";
    shared.out = dir / "shared.json";
    shared.launchers = {keys, next_generation};
    const auto made = make_index(shared);
    ASSERT_TRUE(made) << made.error().to_string();
    auto both = verify_both();
    both.index = shared.out;
    both.archive = shared.archive;
    both.launchers = {keys, next_generation};
    const auto report = verify(both);
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_THAT(*report, HasSubstr("every one of the 2 launcher generations given takes it"));
    auto pack_for_both = pack_options();
    pack_for_both.launchers = {keys, next_generation};
    pack_for_both.out = dir / "refused.tar.gz";
    const auto packed = pack(pack_for_both);
    ASSERT_FALSE(packed);
    EXPECT_THAT(packed.error().to_string(), HasSubstr("launcher generation 2 (online "));
    EXPECT_FALSE(fs::exists(dir / "refused.tar.gz"));
}

// Launcher generations come as ONLINE,BACKUP pairs or as files of them, in the order given.
TEST_F(ReleaseToolTest, LauncherGenerationsAreReadFromPairsAndFiles) {
    const std::string pair = online_hex + "," + backup_hex;
    write_file(dir / "generations.txt",
               "# the launchers in the field\n\n " + backup_hex + " , " + online_hex + "\r\n");
    const auto read = parse_launcher_generations({pair, (dir / "generations.txt").string()});
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 2u);
    const auto hex_of = [](const ReleaseKeys& k) {
        return hex_encode(k[0].key) + "," + hex_encode(k[1].key);
    };
    EXPECT_EQ(hex_of((*read)[0]), pair);
    EXPECT_EQ(hex_of((*read)[1]), backup_hex + "," + online_hex);

    write_file(dir / "bad.txt", pair + "\n" + online_hex + "\n");
    const std::array<std::pair<std::string, const char*>, 3> refusals = {{
        {online_hex + ",abc", "backup public key \"abc\" is not 64 hex digits"},
        {(dir / "bad.txt").string(), "line 2: launcher keys"},
        {(dir / "missing.txt").string(), "read the launcher keys"},
    }};
    for (const auto& [given, message] : refusals) {
        SCOPED_TRACE(given);
        const auto refused = parse_launcher_generations({given});
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(), HasSubstr(message));
    }
}

// pack and index never replace a file they wrote before (a published index may name it), unless
// told to.
TEST_F(ReleaseToolTest, OutputsAreReplacedOnlyWhenForced) {
    ASSERT_TRUE(pack(pack_options()));
    ASSERT_TRUE(make_index(index_options()));
    for (const fs::path& out : {dir / "release.tar.gz", dir / "index.json"}) {
        SCOPED_TRACE(out.filename().string());
        const std::string before = read_file(out);
        const bool is_archive = out.extension() == ".gz";
        auto pack_again = pack_options();
        pack_again.version = "2025.07.02.120000";
        auto index_again = index_options();
        index_again.version = pack_again.version;  // the archive is the one packed again
        index_again.sequence = 9;
        const auto run = [&](bool force) -> Status {
            if (is_archive) {
                pack_again.force = force;
                auto packed = pack(pack_again);
                return packed ? Status{} : fail(std::move(packed.error()));
            }
            index_again.force = force;
            auto made = make_index(index_again);
            return made ? Status{} : fail(std::move(made.error()));
        };
        const auto refused = run(false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::already_exists);
        EXPECT_EQ(refused.error().to_string(),
                  path_text(out) + " exists already: give --force to replace it");
        EXPECT_EQ(read_file(out), before);
        ASSERT_TRUE(run(true));
        EXPECT_NE(read_file(out), before);
    }
}

// Anyone can rebuild a published archive from the same files, version and key, whatever their
// machine did to the files on the way.
TEST_F(ReleaseToolTest, TheSameFilesGiveTheSameArchiveBytes) {
    const std::vector<std::pair<std::string, std::string>> files = {{"tembry-gui.exe", "client"},
                                                                    {"tembry.exe", "launcher"},
                                                                    {"data/a.json", "{}"},
                                                                    {"data/b/c.txt", "c"},
                                                                    {"z.dll", "z"}};
    // One copy in order, with fresh times and owner-only rights; the other in reverse order, dated
    // years back and readable by all.
    const auto make_copy = [&](const fs::path& folder, bool reverse, fs::perms perms,
                               fs::file_time_type time) {
        std::vector order(files.begin(), files.end());
        if (reverse) {
            std::ranges::reverse(order);
        }
        for (const auto& [name, content] : order) {
            write_file(folder / name, content);
            fs::permissions(folder / name, perms);
            fs::last_write_time(folder / name, time);
        }
    };
    make_copy(dir / "one", false, fs::perms::owner_read | fs::perms::owner_write,
              fs::file_time_type::clock::now());
    make_copy(dir / "two", true, fs::perms::all,
              fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 3));
    auto options = pack_options();
    options.folder = dir / "one";
    options.out = dir / "one.tar.gz";
    const auto one = pack(options);
    ASSERT_TRUE(one) << one.error().to_string();
    options.folder = dir / "two";
    options.out = dir / "two.tar.gz";
    const auto two = pack(options);
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(one->sha256, two->sha256);
    const std::string bytes = read_file(dir / "one.tar.gz");
    EXPECT_EQ(bytes, read_file(dir / "two.tar.gz"));
    // The gzip header's time (bytes 4 to 7) is empty.
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));

    // A publisher's SOURCE_DATE_EPOCH moves the members' time, and still gives one archive.
    options.source_date_epoch = 1700000000;
    options.out = dir / "dated.tar.gz";
    const auto dated = pack(options);
    ASSERT_TRUE(dated);
    EXPECT_NE(dated->sha256, one->sha256);
    options.folder = dir / "one";
    options.out = dir / "dated-again.tar.gz";
    EXPECT_EQ(pack(options)->sha256, dated->sha256);
}

// What a launcher would refuse to read is refused when it is made, and by verify.
TEST_F(ReleaseToolTest, TheLaunchersSizeLimitsHoldWhenPublishing) {
    ASSERT_TRUE(pack(pack_options()));

    // Release notes that make the signed index larger than a launcher reads.
    write_file(dir / "notes.json", nlohmann::json::array({{{"version", std::string(version)},
                                                           {"added", {std::string(17000, 'x')}},
                                                           {"changed", nlohmann::json::array()},
                                                           {"fixed", nlohmann::json::array()}}})
                                       .dump());
    auto options = index_options();
    options.notes = dir / "notes.json";
    const auto big = make_index(options);
    ASSERT_FALSE(big);
    // (std::regex: GoogleTest's own regular expressions on Windows know no brackets.)
    const std::regex budget(
        "the signed index of [0-9]+ bytes is larger than the 65536 bytes a "
        "launcher reads; the notes file holds ([0-9]+) bytes and about "
        "([0-9]+) of them fit: shorten the notes or leave out older ones");
    std::smatch told;
    const std::string said = big.error().to_string();
    ASSERT_TRUE(std::regex_match(said, told, budget)) << said;
    EXPECT_FALSE(fs::exists(dir / "index.json"));
    // The room is in bytes of the notes file: notes a little smaller than it says fit, and the
    // file given does not.
    const std::size_t file_size = std::stoul(told[1].str());
    const std::size_t fitting = std::stoul(told[2].str());
    EXPECT_EQ(file_size, fs::file_size(dir / "notes.json"));
    EXPECT_LT(fitting, file_size);
    const std::string overhead = nlohmann::json::array({{{"version", std::string(version)},
                                                         {"added", {""}},
                                                         {"changed", nlohmann::json::array()},
                                                         {"fixed", nlohmann::json::array()}}})
                                     .dump();
    write_file(
        dir / "notes.json",
        nlohmann::json::array({{{"version", std::string(version)},
                                {"added", {std::string(fitting * 95 / 100 - overhead.size(), 'x')}},
                                {"changed", nlohmann::json::array()},
                                {"fixed", nlohmann::json::array()}}})
            .dump());
    const auto fits = make_index(options);
    EXPECT_TRUE(fits) << fits.error().to_string();
    fs::remove(dir / "index.json");

    // verify reads an index no further than a launcher does.
    write_file(dir / "big.json", std::string(65537, ' '));
    const auto verified = verify({.index = dir / "big.json", .launchers = {keys}});
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().to_string(),
                HasSubstr("the index of 65537 bytes is larger than the 65536 bytes a launcher "
                          "reads"));

    // A release whose signed manifest is larger than a launcher reads: 256 files with long names.
    for (int i = 0; i < 253; ++i) {
        write_file(dir / "release/data" / (std::to_string(i) + std::string(200, 'f')), "");
    }
    auto many_options = pack_options();
    many_options.force = true;
    const auto many = pack(many_options);
    ASSERT_FALSE(many);
    EXPECT_TRUE(std::regex_match(many.error().to_string(),
                                 std::regex("the signed release.json of [0-9]+ bytes is larger "
                                            "than the 262144 bytes a launcher reads: pack fewer "
                                            "files or shorter paths")))
        << many.error().to_string();
}

// A launcher program's build settings record, as the build writes it into the program.
std::string launcher_with_settings(const std::vector<std::pair<std::string, std::string>>& record) {
    std::string program = "MZ program bytes\nTEMBRY-BUILD-SETTINGS-BEGIN\n";
    for (const auto& [name, value] : record) {
        program += name + "=" + value + "\n";
    }
    return program + "TEMBRY-BUILD-SETTINGS-END\n more program bytes";
}

// pack and verify refuse a launcher whose built-in settings are not the release's: a development
// build above all, which would leave every installation unable to sign in or update.
TEST_F(ReleaseToolTest, TheLauncherMustBeBuiltWithTheGivenSettings) {
    const std::string key(64, 'a');
    const std::vector<std::pair<std::string, std::string>> release = {
        {"TEMBRY_PROFILE", "release"},
        {"TEMBRY_PRODUCTION_BASE_URL", "https://service.example"},
        {"TEMBRY_RELEASE_KEY_ONLINE", key},
        {"TEMBRY_EXTRA_CA_FILE", ""}};
    write_file(dir / "release.settings",
               "# the release's settings\nTEMBRY_PRODUCTION_BASE_URL=https://service.example\n\n"
               "TEMBRY_RELEASE_KEY_ONLINE=" +
                   std::string(64, 'A') + "\nTEMBRY_EXTRA_CA_FILE=\n");
    auto options = pack_options();
    options.inspect.settings = dir / "release.settings";
    write_file(dir / "release/tembry.exe", launcher_with_settings(release));
    const auto packed = pack(options);
    ASSERT_TRUE(packed) << packed.error().to_string();
    auto verified = verify({.archive = dir / "release.tar.gz",
                            .version = std::string(version),
                            .launchers = {keys},
                            .inspect = options.inspect});
    ASSERT_TRUE(verified) << verified.error().to_string();
    EXPECT_THAT(*verified, HasSubstr("tembry.exe is a release built with the settings of"));

    struct Case {
        const char* name;
        std::string launcher;
        std::string message;
    };
    auto other = release;
    other[1].second = "https://127.0.0.1:47613";
    const std::vector<Case> cases = {
        {"this build's own development launcher", read_file(test::programs_folder() / "tembry.exe"),
         "tembry.exe is built with the development profile (service https://127.0.0.1:47613, "
         "keys of that build): no installation could sign in or update with it"},
        {"another service", launcher_with_settings(other),
         "tembry.exe was built with other settings than " + path_text(dir / "release.settings") +
             "; TEMBRY_PRODUCTION_BASE_URL is \"https://127.0.0.1:47613\", not "
             "\"https://service.example\""},
        {"a setting the file does not give",
         launcher_with_settings({{"TEMBRY_PROFILE", "release"},
                                 {"TEMBRY_PRODUCTION_BASE_URL", "https://service.example"},
                                 {"TEMBRY_CRASH_REPORT_HOST", "crash.example"}}),
         "TEMBRY_CRASH_REPORT_HOST is \"crash.example\", which " +
             path_text(dir / "release.settings") + " does not give"},
        {"no record at all", "MZ a program", "holds no build settings record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "release/tembry.exe", c.launcher);
        options.force = true;
        const auto refused = pack(options);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(), HasSubstr(c.message));
    }

    // verify looks inside an archive packed without the check.
    options.inspect = {};
    ASSERT_TRUE(pack(options));
    verified = verify({.archive = dir / "release.tar.gz",
                       .version = std::string(version),
                       .launchers = {keys},
                       .inspect = {.settings = dir / "release.settings"}});
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().to_string(), HasSubstr(cases.back().message));
}

// Smart App Control blocks unsigned code: with --require-signed every program and library is
// checked (a signed one passes in the shipping test, which signs with its own authority).
TEST_F(ReleaseToolTest, RequireSignedNamesTheFirstUnsignedProgram) {
    write_file(dir / "release/lib/helper.DLL", "not signed");
    auto options = pack_options();
    options.inspect.require_signed = true;
    const auto refused = pack(options);
    ASSERT_FALSE(refused);
    // (Where osslsigncode is missing, as under Wine, starting it fails for that file.)
    EXPECT_THAT(refused.error().to_string(), HasSubstr("lib/helper.DLL"));
    EXPECT_FALSE(fs::exists(options.out));

    options.inspect.require_signed = false;
    ASSERT_TRUE(pack(options));
    const auto verified = verify({.archive = dir / "release.tar.gz",
                                  .version = std::string(version),
                                  .launchers = {keys},
                                  .inspect = {.require_signed = true}});
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().to_string(), HasSubstr("lib/helper.DLL"));
}

TEST_F(ReleaseToolTest, EncryptedKeysSignWithTheirPassphraseOnly) {
    const SecretString passphrase("correct horse");
    const auto public_key = keygen(dir / "sealed.pem", &passphrase);
    if (!public_key && public_key.error().kind() == ErrorKind::unsupported) {
        GTEST_SKIP() << "encrypted keys go through OpenSSL, which this build does not have";
    }
    ASSERT_TRUE(public_key) << public_key.error().to_string();
    EXPECT_THAT(read_file(dir / "sealed.pem"), HasSubstr("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    auto options = pack_options();
    options.key = dir / "sealed.pem";
    const std::array<std::pair<std::optional<SecretString>, const char*>, 2> refusals = {{
        {std::nullopt, "is encrypted: give its passphrase"},
        {SecretString("wrong horse"), "the passphrase does not open it"},
    }};
    for (const auto& [given, message] : refusals) {
        options.passphrase = given;
        const auto refused = pack(options);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(), HasSubstr(message));
        EXPECT_FALSE(fs::exists(options.out));
    }
    options.passphrase = passphrase;
    ASSERT_TRUE(pack(options));
    const auto sealed_keys = parse_release_keys(*public_key, *public_key).value();
    EXPECT_TRUE(verify(
        {.archive = options.out, .version = std::string(version), .launchers = {sealed_keys}}));

    // A passphrase file gives its first line.
    write_file(dir / "passphrase", "correct horse\r\nsecond line\n");
    const auto read = read_passphrase(dir / "passphrase");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(*read == passphrase);
}

// Keys are sealed with PBKDF2 at 600,000 iterations; keys OpenSSL sealed with its default of 2,048
// still open; a passphrase given for a plain key is a mistake, not ignored.
TEST_F(ReleaseToolTest, KeysAreSealedWithManyIterationsAndOldKeysStillOpen) {
    auto plain = pack_options();
    plain.passphrase = SecretString("correct horse");
    const auto refused = pack(plain);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(),
                HasSubstr("is not encrypted: leave out its passphrase"));

#ifdef _WIN32
    GTEST_SKIP() << "encrypted keys go through OpenSSL, which the Windows build does not have";
#else
    const SecretString passphrase("correct horse");
    ASSERT_TRUE(keygen(dir / "sealed.pem", &passphrase));
    // 600000 is 0x0927C0: the DER INTEGER of the PBKDF2 parameters.
    const auto parsed = dir / "parsed.txt";
    ASSERT_EQ(std::system(("openssl asn1parse -in '" + (dir / "sealed.pem").string() + "' > '" +
                           parsed.string() + "'")
                              .c_str()),
              0);
    EXPECT_THAT(read_file(parsed), HasSubstr("PBKDF2"));
    EXPECT_THAT(read_file(parsed), HasSubstr("INTEGER           :0927C0"));

    ASSERT_EQ(std::system(("openssl genpkey -algorithm ED25519 -aes-256-cbc -pass pass:old-horse "
                           "-out '" +
                           (dir / "old.pem").string() + "' 2> /dev/null")
                              .c_str()),
              0);
    const SecretString old_passphrase("old-horse");
    const auto old = signing::SigningKey::load_pem(dir / "old.pem", &old_passphrase);
    EXPECT_TRUE(old) << old.error().to_string();
#endif
}

// A key that never comes to the packing machine: the bytes to sign go out, a signature comes back,
// and the documents are exactly those the key itself would have made.
TEST_F(ReleaseToolTest, SignaturesMadeElsewhereGiveTheSameDocuments) {
    const auto key = signing::SigningKey::load_pem(dir / "online.pem").value();
    // The signer elsewhere: signs the message file, writes 64 bytes (or hex digits).
    const auto sign_elsewhere = [&](const fs::path& message, const fs::path& signature, bool hex) {
        const std::string bytes = read_file(message);
        const auto made = key.sign(as_bytes(bytes));
        write_file(signature,
                   hex ? hex_encode(made) + "\n" : std::string(made.begin(), made.end()));
    };

    ASSERT_TRUE(pack(pack_options()));
    ASSERT_TRUE(make_index(index_options()));

    auto message = pack_options();
    message.key.clear();
    message.out = dir / "release.message";
    ASSERT_TRUE(release_message(message));
    sign_elsewhere(dir / "release.message", dir / "release.sig", false);
    auto attach = message;
    attach.signature = read_external_signature(dir / "release.sig", online_hex).value();
    attach.out = dir / "attached.tar.gz";
    const auto attached = pack(attach);
    ASSERT_TRUE(attached) << attached.error().to_string();
    EXPECT_EQ(read_file(dir / "attached.tar.gz"), read_file(dir / "release.tar.gz"));

    auto index_message_options = index_options();
    index_message_options.key.clear();
    index_message_options.out = dir / "index.message";
    ASSERT_TRUE(index_message(index_message_options));
    sign_elsewhere(dir / "index.message", dir / "index.sig", true);
    auto index_attach = index_message_options;
    index_attach.signature = read_external_signature(dir / "index.sig", online_hex).value();
    index_attach.out = dir / "attached.json";
    ASSERT_TRUE(make_index(index_attach));
    EXPECT_EQ(read_file(dir / "attached.json"), read_file(dir / "index.json"));

    // A signature of other bytes, or one checked against another key, makes nothing.
    for (const auto& [signature, public_key] :
         {std::pair{dir / "index.sig", online_hex}, std::pair{dir / "release.sig", backup_hex}}) {
        attach.signature = read_external_signature(signature, public_key).value();
        attach.out = dir / "refused.tar.gz";
        const auto refused = pack(attach);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().to_string(),
                    HasSubstr("the signature given does not verify against the public key given"));
        EXPECT_FALSE(fs::exists(attach.out));
    }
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
        spec.program = test::programs_folder() / release_tool_program;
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
