#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/release-tool/release_tool.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/stand-in-service/stand_in_service.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/support.hpp"

namespace tembry::release_tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The literal report text in the first test repeats this version, so the two must change together.
constexpr std::string_view version = "2025.07.01.120000";
constexpr std::string_view token = "live-check-token";

// A stand-in service with one developer signed in (the token's session written straight into its
// state) and a release signed with the keys built into this program published on it.
class CheckLiveTest : public ::testing::Test {
  protected:
    // The steps build on each other: the key file signs both the archive and the index, the index
    // describes the archive, and publish needs both before the service starts. A failed ASSERT
    // here ends SetUp, and gtest then does not run the test body.
    void SetUp() override {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        test::write_file(state / "users.json", json{{"users",
                                                     {{{"discord_id", "300000000000000001"},
                                                       {"username", "dev"},
                                                       {"display_name", "Dev"},
                                                       {"developer", true},
                                                       {"member", true}}}}}
                                                   .dump());
        // The session stores the hash of the token, while the tests send the token itself. It must
        // belong to the same discord_id as the user above and stays valid for an hour from now,
        // longer than a test takes.
        test::write_file(state / "sessions.json",
                         json{{"sessions",
                               {{{"id", "s1"},
                                 {"discord_id", "300000000000000001"},
                                 {"client_id", "1"},
                                 {"access_token_sha256", hex_encode(sha256(token))},
                                 {"refresh_token_sha256", std::string(64, '0')},
                                 {"access_expires_at", now + 3600},
                                 {"created_at", now},
                                 {"refreshed_at", now},
                                 {"ended_at", nullptr},
                                 {"ended_by", ""}}}}}
                             .dump());

        // The online development key is one that the built-in release keys accept, which lets
        // check_live prove the signature without being given any launchers.
        const auto key = signing::development_release_key("online");
        ASSERT_TRUE(key) << key.error().to_string();
        test::write_file(dir / "online.pem", std::string(key->private_pem().value().reveal()));
        test::write_file(dir / "release/tembry-gui.exe", "client");
        test::write_file(dir / "release/tembry.exe", "launcher");
        ASSERT_TRUE(pack({.folder = dir / "release",
                          .version = std::string(version),
                          .key = dir / "online.pem",
                          .out = dir / "release.tar.gz"}));
        const auto index = make_index({.archive = dir / "release.tar.gz",
                                       .version = std::string(version),
                                       .sequence = 4,
                                       .key = dir / "online.pem",
                                       .out = dir / "index.json"});
        ASSERT_TRUE(index) << index.error().to_string();
        // The hash is also the archive's file name under the state's files folder, which the
        // refusal test uses to change it.
        sha = index->sha256;
        const auto published = publish(
            {.state = state, .index = dir / "index.json", .archive = dir / "release.tar.gz"});
        ASSERT_TRUE(published) << published.error().to_string();

        const auto identity = test::development_server_identity();
        stand_in::ServiceOptions service_options;
        service_options.state_folder = state;
        service_options.certificate = identity.certificate;
        service_options.private_key = identity.private_key;
        auto started = stand_in::StandInService::start(std::move(service_options));
        ASSERT_TRUE(started) << started.error().to_string();
        service = std::move(*started);
    }

    // Built anew for each call, because the origin is known only once the service has started and
    // tests alter their copy.
    CheckLiveOptions options() const {
        return {.service = service->origin(), .access_token = SecretString(token)};
    }

    // Members are made in this order and destroyed in reverse: state is built from dir, and the
    // service stops before its folder is removed.
    test::ScratchFolder dir;
    fs::path state = dir / "state";
    std::string sha;
    std::unique_ptr<stand_in::StandInService> service;
};

// The whole report is compared, so any change of its wording shows here. The archive size and hash
// are taken from this run, as both depend on what was packed.
TEST_F(CheckLiveTest, ProvesWhatTheServiceServesAndSaysWhatIsLive) {
    const auto report = check_live(options());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report,
              "live: release 2025.07.01.120000 for windows-x86_64, channel developer, "
              "sequence 4, archive release.tar.gz of " +
                  std::to_string(fs::file_size(dir / "release.tar.gz")) + " bytes, sha256 " + sha +
                  ", signed by online\narchive: every file matches its signed manifest\n");

    // The program reads the token from its file, white space around it left out.
    test::write_file(dir / "token", "  " + std::string(token) + "\n");
    platform::ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-release";
    for (const std::string& argument :
         {std::string("check-live"), std::string("--service"), service->origin(),
          std::string("--token-file"), (dir / "token").string()}) {
        // Arguments are given in the platform's own string type, which is wide on Windows.
        spec.arguments.push_back(test::native(argument));
    }
    spec.pipe_error_output = true;
    auto child = platform::start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    // Error output is read before waiting: a child that fills the pipe would block on writing and
    // never exit while the parent waits for it.
    const auto errors = child->read_error_output();
    // A failed wait counts as -1, so it cannot pass for the exit code 0.
    EXPECT_EQ(child->wait().value_or(-1), 0) << errors.value_or("");
}

// What is live is proven for every launcher generation given, and the next index is made after it.
TEST_F(CheckLiveTest, ProvesEveryGenerationAndIndexesAfterWhatIsLive) {
    auto o = options();
    // One generation is one full set of release keys, as a launcher would have them built in.
    o.launchers = {built_in_release_keys()};
    const auto report = check_live(o);
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_THAT(*report, HasSubstr("every one of the 1 launcher generations given takes both"));

    // A generation whose online key is another one refuses the online-signed index.
    const std::string stranger = keygen(dir / "stranger.pem").value();
    ReleaseKeys rotated = built_in_release_keys();
    // The same new key is parsed for both places, and only the first entry is taken over, so the
    // rotated set differs from the built-in one in its online key alone.
    rotated[0].key = parse_release_keys(stranger, stranger).value()[0].key;
    // The first generation still accepts the index, so the error has to name number 2, counted
    // from 1.
    o.launchers = {built_in_release_keys(), rotated};
    const auto refused = check_live(o);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(), HasSubstr("launcher generation 2 (online "));
    EXPECT_THAT(refused.error().to_string(),
                HasSubstr("envelope signature does not match the online release key"));

    // index --after-live takes the live sequence 4 as the one to follow.
    IndexOptions next{.archive = dir / "release.tar.gz",
                      .version = std::string(version),
                      .key = dir / "online.pem",
                      .after_live = LiveService{service->origin(), SecretString(token)},
                      .out = dir / "next.json"};
    const auto made = make_index(next);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->sequence, 5u);
    // An explicit sequence must be greater than the live one; the equal value 4 is refused, not
    // just lower ones.
    next.sequence = 4;
    next.out = dir / "same.json";
    const auto behind = make_index(next);
    ASSERT_FALSE(behind);
    EXPECT_THAT(behind.error().to_string(),
                HasSubstr("index sequence 4 does not come after sequence 4 of the index live on " +
                          service->origin()));
    // The refusal must come before anything is written, so no unusable index is left behind.
    EXPECT_FALSE(fs::exists(dir / "same.json"));
}

// Each case changes either the service's state or the options, and names a part of the error that
// tells its cause from the others.
TEST_F(CheckLiveTest, SaysWhyWhatIsLiveWouldBeRefused) {
    struct Case {
        const char* name;
        std::function<void(CheckLiveOptions&)> change;
        const char* message;
    };
    // The changes to state files take effect without a restart of the service. The lambdas that
    // write them capture the fixture, while the others touch only the options passed in.
    const std::array cases = {
        Case{"an archive changed on the service",
             [&](CheckLiveOptions&) { test::write_file(state / "files" / sha, "changed"); },
             "check the live release archive"},
        Case{"an index older than one seen", [](CheckLiveOptions& o) { o.last_seen_sequence = 5; },
             "index sequence 4 is older than sequence 5 seen before"},
        Case{"an index larger than a launcher reads",
             [&](CheckLiveOptions&) {
                 // One byte more than the 65536 that the message names as the limit.
                 test::write_file(state / "releases/developer/index.json", std::string(65537, ' '));
             },
             "the answer body exceeds 65536 bytes"},
        Case{"a failing service",
             [&](CheckLiveOptions&) {
                 test::write_file(state / "knobs.json",
                                  json{{"manifest", {{"status", 500}}}}.dump());
             },
             "/v1/developer/manifest answered 500"},
        Case{"a token the service does not take",
             [](CheckLiveOptions& o) { o.access_token = SecretString("other"); },
             "did not accept the access token (401)"},
    };
    // Saved before the first case, since the loop overwrites these files and puts them back after
    // each one.
    const std::string archive = test::read_file(state / "files" / sha);
    const std::string index = test::read_file(state / "releases/developer/index.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options keep a changed token or last seen sequence from reaching the next case.
        auto o = options();
        c.change(o);
        const auto checked = check_live(o);
        ASSERT_FALSE(checked);
        EXPECT_THAT(checked.error().to_string(), HasSubstr(c.message));
        test::write_file(state / "files" / sha, archive);
        test::write_file(state / "releases/developer/index.json", index);
        // Only one case writes this file; for the others remove finds nothing and returns false
        // without an error.
        fs::remove(state / "knobs.json");
    }
}

}  // namespace
}  // namespace tembry::release_tool
