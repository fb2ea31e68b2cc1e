// The uninstall's steps against a sandboxed installation: LOCALAPPDATA, APPDATA and TEMP point into
// a scratch folder, the sign-out goes to the HTTPS test server and the stored sign-in to the test
// run's Secret Service.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <map>

#include "../../sign-in/service_answers.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"
#include "tembry/start/uninstall/uninstall.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/secret_service.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using std::filesystem::exists;
using std::filesystem::path;
using test::grant_json;
using test::json_answer;
using test::problem_answer;

// Runs the whole uninstall on an installation built afresh for each test, and checks both the
// outcome and what is left on disk, in the registry and in the sign-in store. The fixture
// redirects the environment variables first and then writes the files, so the code under test
// finds its folders inside the scratch folder. A second fixture adds a test server and a stored
// token for the sign-out. Together the tests pin down the order: held release locks are checked
// first, then comes the sign-out, and only then is anything removed.
constexpr const char* in_use_message =
    "uninstall Tembry Developer: Tembry Developer windows are still open; close them, then "
    "uninstall again";

// Sets the variables for the test and puts the old values back afterwards.
class ScopedVariables {
  public:
    explicit ScopedVariables(const std::map<std::string, path>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied at once, since setenv may invalidate the pointer from
            // getenv. A variable that was not set is kept as nullopt, so that the destructor
            // unsets it instead of leaving it empty.
            old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : old_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> old_;
};

// An installed launcher with two releases (one with a release.lock that nobody holds, one without),
// its uninstall entry, its shortcut and a data folder with the user's files.
class Uninstall : public ::testing::Test {
  protected:
    void SetUp() override {
        install = local / "Programs" / "tembry-developer";
        test::write_file(install / "tembry.exe", "launcher");
        test::write_file(install / "feed", "https://example.invalid\n");
        test::write_file(install / "versions" / "2025.06.30.142501" / "tembry-gui.exe", "client");
        test::write_file(install / "versions" / "2025.06.30.142501" / "release.lock", "");
        test::write_file(install / "versions" / "2025.07.01.080000" / "tembry-gui.exe", "client");
        test::write_file(shortcut(), "[Desktop Entry]\n");
        test::write_file(data_folder() / "accounts.json", "{}");
        std::filesystem::create_directories(temp);
        auto key = platform::RegistryKey::create(edition.uninstall_key);
        ASSERT_TRUE(key && key->set_string("DisplayName", "Tembry Developer"));
    }

    // The installation once more, for the next case of a table; the program moved aside by the last
    // case goes.
    void reinstall() {
        // Every case runs in the same process and so moves the program to the same name. Before
        // the first case there is no such file, which remove() does not treat as an error.
        std::filesystem::remove(moved_program());
        // The qualified name calls this class's SetUp even from a derived fixture, whose own SetUp
        // would otherwise run again through the virtual call.
        Uninstall::SetUp();
    }

    path shortcut() const { return local / "applications" / "Tembry Developer.desktop"; }
    path data_folder() const { return local / "tembry-developer"; }
    path moved_program() const {
        return temp /
               ("tembry-uninstall-" + std::to_string(platform::current_process_id()) + ".exe");
    }
    bool entry_exists() const {
        // Any failed read counts as no entry here. A test that needs to know the entry is really
        // gone checks for the not-found error itself.
        return bool(platform::read_registry_values(edition.uninstall_key));
    }

    // Without a service the context gives the uninstall nothing to sign out from, so the tests of
    // the plain fixture need no server.
    UninstallContext context(std::optional<SignInService> service = std::nullopt) const {
        return {install, install / "tembry.exe", data_folder(), std::move(service)};
    }

    // Nothing of the installation changed.
    void expect_untouched() const {
        EXPECT_EQ(test::read_file(install / "tembry.exe"), "launcher");
        EXPECT_TRUE(exists(install / "versions"));
        EXPECT_TRUE(exists(shortcut()));
        EXPECT_TRUE(entry_exists());
        EXPECT_FALSE(exists(moved_program()));
    }

    test::ScratchFolder scratch;
    // The order of these members matters: each is built from the ones above it, and the variables
    // are set before SetUp runs. Destruction goes the other way, so the old values are back before
    // the scratch folder goes.
    const path local = scratch / "local";
    const path temp = scratch / "temp";
    const ScopedVariables variables{
        {{"LOCALAPPDATA", local}, {"APPDATA", scratch / "roaming"}, {"TEMP", temp}}};
    path install;
};

// Gives an empty string for Done. The prefix keeps a failed sign-out apart from a stop with the
// same text.
std::string error_of(const UninstallOutcome& outcome) {
    if (const auto* stopped = std::get_if<uninstall_state::Stopped>(&outcome)) {
        return stopped->error;
    }
    if (const auto* failed = std::get_if<uninstall_state::SignOutFailed>(&outcome)) {
        return "sign-out failed: " + failed->error;
    }
    return "";
}

TEST_F(Uninstall, RemovesEverythingAndMovesTheProgramToTemp) {
    const auto outcome = uninstall_this_pc(context(), {});
    ASSERT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);
    EXPECT_EQ(test::read_file(moved_program()), "launcher");
    EXPECT_FALSE(exists(install));
    EXPECT_FALSE(exists(shortcut()));
    auto entry = platform::read_registry_values(edition.uninstall_key);
    ASSERT_FALSE(entry);
    EXPECT_TRUE(is_not_found(entry.error()));
    // The default choice keeps the user's data, even though everything else is gone.
    EXPECT_EQ(test::read_file(data_folder() / "accounts.json"), "{}");
}

TEST_F(Uninstall, DeletesTheDataFolderOnlyWhenAsked) {
    struct Row {
        const char* name;
        bool delete_data;
        bool data_present;
        bool data_left;
    };
    // The last row asks to delete a folder that does not exist, which still has to end in Done.
    const Row rows[] = {
        {"kept", false, true, true},
        {"deleted", true, true, false},
        {"never made", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reinstall();
        if (!row.data_present) {
            std::filesystem::remove_all(data_folder());
        }
        const auto outcome = uninstall_this_pc(context(), {.delete_data = row.delete_data});
        EXPECT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);
        EXPECT_EQ(exists(data_folder()), row.data_left);
        EXPECT_FALSE(exists(install));
    }
}

TEST_F(Uninstall, AMissingShortcutIsFineAMissingEntryIsNot) {
    std::filesystem::remove(shortcut());
    auto outcome = uninstall_this_pc(context(), {});
    EXPECT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);

    reinstall();
    // Only the registry entry is taken away, so the steps that come before its removal still find
    // all they need.
    ASSERT_TRUE(platform::delete_registry_tree(edition.uninstall_key));
    outcome = uninstall_this_pc(context(), {});
    ASSERT_TRUE(std::holds_alternative<uninstall_state::Stopped>(outcome));
    // Only the start is compared, because the rest is the reason given for the failure.
    EXPECT_TRUE(error_of(outcome).starts_with(
        "remove HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tembry-developer: "))
        << error_of(outcome);
    // The steps before it were done: a partial uninstall.
    EXPECT_FALSE(exists(install));
    EXPECT_FALSE(exists(shortcut()));
}

TEST_F(Uninstall, ARunningClientStopsItBeforeAnythingChanges) {
    const path lock_path = install / "versions" / "2025.06.30.142501" / "release.lock";
    auto client = platform::FileLock::open(lock_path);
    // The test itself holds the lock in place of a running client. `client` lives until the end of
    // the test, so the release counts as in use throughout.
    ASSERT_TRUE(client && client->lock());

    // Deleting the data is asked for as well, to show that the data folder also survives the stop.
    const auto outcome = uninstall_this_pc(context(), {.delete_data = true});
    EXPECT_EQ(outcome, UninstallOutcome(uninstall_state::Stopped{in_use_message}));
    expect_untouched();
    EXPECT_TRUE(exists(data_folder()));
}

// A true result means that no release is in use, the opposite of how the function's name reads.
TEST_F(Uninstall, ReleasesInUseLooksOnlyAtHeldLocks) {
    // The release without release.lock gets none made for it.
    EXPECT_TRUE(uninstall_releases_in_use(install));
    EXPECT_FALSE(exists(install / "versions" / "2025.07.01.080000" / "release.lock"));
    // A stray file among the releases is no release.
    test::write_file(install / "versions" / "notes.txt", "x");
    EXPECT_TRUE(uninstall_releases_in_use(install));
    // Nothing installed yet: nothing can be in use.
    std::filesystem::remove_all(install / "versions");
    EXPECT_TRUE(uninstall_releases_in_use(install));
}

// The sign-out with the test server as the feed's service.
class UninstallSignOut : public Uninstall {
  protected:
    void SetUp() override {
        Uninstall::SetUp();
        // This removal clears what an earlier run may have left and also shows whether the store
        // can be reached. If it cannot, no token can be written and the set-up ends here.
        auto reachable = stored.remove();
        if (!reachable) {
            test::fail_or_skip_without_store(reachable.error().to_string());
            return;
        }
        ASSERT_TRUE(stored.write(SecretString("old-refresh")));
    }
    // The result is dropped, as a test may have removed the sign-in already.
    void TearDown() override { (void)stored.remove(); }

    bool still_stored() const {
        auto token = stored.read();
        EXPECT_TRUE(token) << token.error().to_string();
        return token && token->has_value();
    }

    // The service takes the server's address and the stored sign-in takes the service, so the
    // three must stay in this order.
    test::HttpsTestServer server;
    const SignInService service{server.url(""), "123"};
    const StoredSignIn stored{service};
};

TEST_F(UninstallSignOut, SignsOutThenRemoves) {
    server.answer("POST", "/v1/auth/refresh", json_answer(grant_json("new-access", "new-refresh")));
    server.answer("POST", "/v1/auth/sign-out", {204, {}, ""});
    const auto outcome = uninstall_this_pc(context(service), {});
    ASSERT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);
    EXPECT_FALSE(still_stored());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v1/auth/sign-out");
    // The first request exchanged the stored token for a new grant. The sign-out must carry the
    // access token from that answer.
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer new-access");
    EXPECT_FALSE(exists(install));
}

TEST_F(UninstallSignOut, AFailedSignOutChangesNothingAndAnywayForgetsTheSignIn) {
    // The refresh is refused, so the uninstall never gets as far as the sign-out call, and no
    // answer is set up for one.
    server.answer("POST", "/v1/auth/refresh", problem_answer(400, "discord_rejected", "No"));
    auto outcome = uninstall_this_pc(context(service), {.delete_data = true});
    EXPECT_EQ(outcome, UninstallOutcome(uninstall_state::SignOutFailed{
                           server.url("/v1/auth/refresh") + " answered 400 discord_rejected: No"}));
    expect_untouched();
    EXPECT_TRUE(exists(data_folder()));
    EXPECT_TRUE(still_stored());

    // "Uninstall anyway": no sign-out call, but the stored sign-in goes.
    outcome = uninstall_this_pc(context(service), {.sign_out = false});
    ASSERT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);
    EXPECT_FALSE(still_stored());
    // The one request is the refused refresh of the first attempt, so the second attempt sent
    // none.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(exists(install));
}

TEST_F(UninstallSignOut, WithoutAKnownServiceTheStoredSignInIsLeftAlone) {
    const auto outcome = uninstall_this_pc(context(std::nullopt), {});
    ASSERT_TRUE(std::holds_alternative<uninstall_state::Done>(outcome)) << error_of(outcome);
    // With no service in the context, the uninstall still removes the program but does not touch
    // the token that SetUp stored.
    EXPECT_TRUE(still_stored());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(exists(install));
}

// If the sign-out came before the lock check, the user would be signed out by an uninstall that
// then stops. No request and a token still stored show that the check comes first.
TEST_F(UninstallSignOut, AClientRunningStopsBeforeTheSignOut) {
    auto client =
        platform::FileLock::open(install / "versions" / "2025.06.30.142501" / "release.lock");
    ASSERT_TRUE(client && client->lock());
    const auto outcome = uninstall_this_pc(context(service), {});
    EXPECT_EQ(outcome, UninstallOutcome(uninstall_state::Stopped{in_use_message}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(still_stored());
}

}  // namespace
}  // namespace tembry
