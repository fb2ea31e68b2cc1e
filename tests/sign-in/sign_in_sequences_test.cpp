// The sign-in sequences against a scripted service and the test run's private credential store.
#include "tembry/sign-in/sign_in_sequences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "service_answers.hpp"
#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/scripted_browser.hpp"
#include "tembry/test/secret_service.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using test::account_json;
using test::grant_json;
using test::HttpsTestServer;
using test::json_answer;
using test::problem_answer;
using test::query_of;
using test::ScriptedAnswer;
using test::ScriptedBrowser;
using test::steps_with;

// std::get throws when the step is a different case, so a sign-in that went through by mistake
// fails the test here.
std::optional<std::string> message_of(const SignInStep& step) {
    return std::get<GoToSignInPage>(step).message;
}

// Each test signs in to a service of its own: a scripted server whose base URL (with the port the
// system gave it) names the test's own entry in the store.
class SignInSequence : public ::testing::Test {
  protected:
    // Removing the entry does two jobs: it shows whether the store can be reached, and it gives
    // the test an empty start. Removing an entry that does not exist has to count as success, as
    // the first test on a new port has none.
    void SetUp() override {
        auto reachable = stored_.remove();
        if (!reachable) {
            test::fail_or_skip_without_store(reachable.error().to_string());
        }
    }
    // Clears what the test left behind, so no entry outlives its server. The result is dropped
    // because the test's verdict is already in.
    void TearDown() override { (void)stored_.remove(); }

    // Gives nullopt both for an empty store and for a failed read; the EXPECT_TRUE keeps the two
    // apart by failing the test in the second case. ASSERT_TRUE cannot be used in a function that
    // returns a value.
    std::optional<std::string> stored_token() {
        auto token = stored_.read();
        EXPECT_TRUE(token) << token.error().to_string();
        if (!token || !*token) {
            return std::nullopt;
        }
        return std::string((*token)->reveal());
    }
    void store(std::string_view token) { ASSERT_TRUE(stored_.write(SecretString(token))); }

    // Counts over the server's whole life, not since the last call. A test that loops over rows on
    // one server has to subtract the count it took before.
    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        for (const auto& request : server_.requests()) {
            n += request.path == path ? 1 : 0;
        }
        return n;
    }

    // The order of these members matters: service_ takes its URL from server_, and stored_ takes
    // its entry from service_. Members are initialised in the order of declaration, so moving one
    // up would use another before it exists.
    HttpsTestServer server_;
    const SignInService service_{server_.url(""), "123"};
    const StoredSignIn stored_{service_};
    test::ScratchFolder data_;
};

// ---- sign-in from the store ----

using SignInFromStore = SignInSequence;

// The account in this answer is not a developer, yet the sign-in goes through: the refresh drops
// the account, so the role is not judged from it on this path.
TEST_F(SignInFromStore, RefreshedGrantSignsInAndReplacesTheStoredToken) {
    store("old-refresh");
    server_.answer("POST", "/v1/auth/refresh",
                   json_answer(grant_json("new-access", "new-refresh", account_json("n", false))));

    auto step = sign_in_from_store(service_, data_.path());
    ASSERT_TRUE(step) << step.error().to_string();
    ASSERT_TRUE(std::holds_alternative<SignedInWithToken>(*step));
    EXPECT_EQ(std::get<SignedInWithToken>(*step).access_token.reveal(), "new-access");
    EXPECT_EQ(stored_token(), "new-refresh");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-refresh"})");
    // The lock file lies under the given data folder and is still there after the call has
    // returned.
    EXPECT_TRUE(std::filesystem::exists(data_ / "locks" / "sign-in-refresh.lock"));
}

// SetUp has emptied the entry, so there is no token to send and no reason to show: the page opens
// without a message.
TEST_F(SignInFromStore, NothingStoredGoesToTheSignInPageWithoutCallingTheService) {
    auto step = sign_in_from_store(service_, data_.path());
    ASSERT_TRUE(step) << step.error().to_string();
    EXPECT_EQ(message_of(*step), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
}

// All three codes come with status 401, while the tests of the calls send two of them with 403.
// The sequence has to go by the code and not by the status.
TEST_F(SignInFromStore, EndedSignInIsDeletedAndTheSignInPageSaysWhy) {
    struct Row {
        const char* code;
        std::optional<std::string> message;
    };
    const Row rows[] = {
        {"session_ended", std::nullopt},
        {"not_a_member", "This Discord account is not in the Tembry Discord server."},
        {"no_access", "Tembry Developer needs the Scripter role in the Tembry Discord server."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The row before has deleted the token, so each row stores it anew. The server is shared
        // by the rows, and the answer set next takes the place of the previous one.
        store("old-refresh");
        server_.answer("POST", "/v1/auth/refresh", problem_answer(401, row.code));
        auto step = sign_in_from_store(service_, data_.path());
        ASSERT_TRUE(step) << step.error().to_string();
        EXPECT_EQ(message_of(*step), row.message);
        EXPECT_EQ(stored_token(), std::nullopt);
    }
}

// The counterpart of the ended sign-in: an answer that does not say the sign-in is over comes back
// as an error and must not cost the user the token. The last row's grant lacks its refresh token
// and expiry, so nothing from it may reach the store either.
TEST_F(SignInFromStore, ErrorKeepsTheStoredToken) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
        std::string message;
    };
    const std::string url = server_.url("/v1/auth/refresh");
    const Row rows[] = {
        {"problem the refresh does not act on", problem_answer(400, "discord_rejected", "No"),
         url + " answered 400 discord_rejected: No"},
        {"server error", {503, {}, ""}, url + " answered 503 without a problem description"},
        {"unreadable grant", json_answer(R"({"access_token":"a"})"), "read the answer from " + url},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store("old-refresh");
        server_.answer("POST", "/v1/auth/refresh", row.answer);
        auto step = sign_in_from_store(service_, data_.path());
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().message(), row.message);
        EXPECT_EQ(stored_token(), "old-refresh");
    }
}

TEST_F(SignInFromStore, WaitsForTheRefreshLockOfAnotherLauncher) {
    store("old-refresh");
    server_.answer("POST", "/v1/auth/refresh", json_answer(grant_json("a", "r")));
    auto lock = lock_sign_in_refresh(data_.path());
    ASSERT_TRUE(lock) << lock.error().to_string();
    // Moved into an optional so that reset() can release the lock at a chosen moment, while the
    // worker is waiting for it.
    std::optional<platform::FileLock> held(std::move(*lock));

    std::optional<Result<SignInStep>> step;
    std::thread worker([&] { step.emplace(sign_in_from_store(service_, data_.path())); });
    // Gives the worker time to reach the lock. A sequence that did not wait would have sent its
    // request by the end of it.
    std::this_thread::sleep_for(300ms);
    // An EXPECT and not an ASSERT: returning here would destroy a thread that has not been joined,
    // and that ends the whole test program.
    EXPECT_TRUE(server_.requests().empty());
    held.reset();
    // The join comes before the first look at step, which the worker writes without a lock.
    worker.join();
    ASSERT_TRUE(step && *step) << (step ? step->error().to_string() : "");
    EXPECT_EQ(stored_token(), "r");
}

// ---- the interactive sign-in ----

using SignInWithBrowser = SignInSequence;

// Follows one sign-in from start to end: the order of the steps, the token that replaces the
// earlier one, the page the browser gets, and the link between the URL that was opened and the
// code exchange.
TEST_F(SignInWithBrowser, ExchangesTheCodeStoresTheRefreshTokenAndSignsIn) {
    store("earlier-refresh");
    server_.answer("POST", "/v1/auth/discord",
                   json_answer(grant_json("a-1", "r-1", account_json("nelly", true))));
    ScriptedBrowser browser;
    auto steps = steps_with(browser);
    std::vector<std::string> calls;
    steps.prepared = [&](const BrowserSignIn& sign_in) {
        calls.push_back(sign_in.cancel ? "prepared" : "prepared without a cancel flag");
    };
    // A copy taken before the member is replaced. If the new function called steps.open_page
    // instead, it would call itself without end.
    const auto open = steps.open_page;
    steps.open_page = [&](const BrowserSignIn& sign_in) {
        calls.push_back("open");
        return open(sign_in);
    };
    // The error is set when the page could not be opened; without one, the call records the URL so
    // that it can be compared with the one the browser received.
    steps.waiting = [&](const BrowserSignIn& sign_in, const std::optional<std::string>& error) {
        calls.push_back(error ? "waiting with " + *error
                              : "waiting at " + sign_in.authorization_url);
    };

    auto step = sign_in_with_browser(service_, false, steps);
    ASSERT_TRUE(step) << step.error().to_string();
    ASSERT_TRUE(std::holds_alternative<SignedInWithToken>(*step));
    EXPECT_EQ(std::get<SignedInWithToken>(*step).access_token.reveal(), "a-1");
    EXPECT_EQ(stored_token(), "r-1");
    EXPECT_EQ(calls, (std::vector<std::string>{"prepared", "open", "waiting at " + browser.url()}));
    EXPECT_TRUE(browser.answer().starts_with("HTTP/1.1 200 OK\r\n")) << browser.answer();

    // The service gets what proves the code belongs to this sign-in: the verifier of the URL's
    // challenge and the redirect URI as the URL carried it.
    const auto query = query_of(browser.url());
    EXPECT_EQ(query.at("client_id"), "123");
    EXPECT_FALSE(query.contains("prompt"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string prefix = R"({"code":"the-code","code_verifier":")";
    ASSERT_TRUE(requests[0].body.starts_with(prefix)) << requests[0].body;
    // 43 characters is what 32 bytes take in base64url without padding. The comparison of the
    // whole body below confirms the length, since a longer or shorter verifier would put the
    // redirect URI in the wrong place.
    const std::string verifier = requests[0].body.substr(prefix.size(), 43);
    // Computes the challenge again from the verifier the service received. A match shows that both
    // come from the same sign-in.
    EXPECT_EQ(code_challenge(verifier), query.at("code_challenge"));
    EXPECT_EQ(requests[0].body,
              prefix + verifier + R"(","redirect_uri":")" + query.at("redirect_uri") + "\"}");
}

// The second argument of sign_in_with_browser is true here and makes the URL end in
// prompt=consent; the test above passes false and finds no prompt at all.
TEST_F(SignInWithBrowser, RefusalsGoBackToTheSignInPageWithTheirMessage) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
        std::optional<std::string> message;
        // What the store holds afterwards. In the first row the exchange itself succeeded, so r-1
        // is stored although the account lacks the role; the other rows bring no grant and leave
        // the store empty.
        std::optional<std::string> stored;
    };
    const Row rows[] = {
        {"account without the Scripter role",
         json_answer(grant_json("a-1", "r-1", account_json("nelly", false))),
         "Tembry Developer needs the Scripter role; nelly does not have it.", "r-1"},
        {"not_a_member", problem_answer(403, "not_a_member"),
         "This Discord account is not in the Tembry Discord server.", std::nullopt},
        {"no_access", problem_answer(403, "no_access"),
         "Tembry Developer needs the Scripter role in the Tembry Discord server.", std::nullopt},
        {"discord_rejected", problem_answer(400, "discord_rejected"),
         "Discord did not accept the sign-in. Try again.", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves r-1 behind. Without this the later rows would find it and fail
        // their check for an empty store.
        ASSERT_TRUE(stored_.remove());
        server_.answer("POST", "/v1/auth/discord", row.answer);
        ScriptedBrowser browser;
        auto step = sign_in_with_browser(service_, true, steps_with(browser));
        ASSERT_TRUE(step) << step.error().to_string();
        EXPECT_EQ(message_of(*step), row.message);
        EXPECT_EQ(stored_token(), row.stored);
        EXPECT_TRUE(browser.url().ends_with("&prompt=consent"));
    }
}

// The answer carries both tokens but no account, which makes the exchange an error. The test holds
// that r-1 is not stored before the answer has been accepted as a whole.
TEST_F(SignInWithBrowser, ExchangeErrorFailsAndStoresNothing) {
    server_.answer("POST", "/v1/auth/discord", json_answer(grant_json("a-1", "r-1")));
    ScriptedBrowser browser;
    auto step = sign_in_with_browser(service_, false, steps_with(browser));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(),
              server_.url("/v1/auth/discord") + " answered without an account");
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SignInWithBrowser, CancelGoesBackToTheSignInPageWithoutAMessage) {
    BrowserSignInSteps steps;
    // A short interval lets the wait notice the cancel flag soon after it is set.
    steps.limits.poll_interval = 5ms;
    // The window's Cancel, pressed while the page is shown.
    steps.waiting = [](const BrowserSignIn& sign_in, const std::optional<std::string>&) {
        sign_in.cancel->store(true);
    };
    // Reports success without opening anything, so no redirect with a code arrives and the cancel
    // has to end the wait.
    steps.open_page = [](const BrowserSignIn&) -> Status { return {}; };
    auto step = sign_in_with_browser(service_, false, steps);
    ASSERT_TRUE(step) << step.error().to_string();
    EXPECT_EQ(message_of(*step), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
}

// A failed open must not end the sign-in: the error goes to the waiting step, and the wait still
// accepts the code when it arrives.
TEST_F(SignInWithBrowser, BrowserThatDoesNotOpenLeavesTheLinkToCopy) {
    server_.answer("POST", "/v1/auth/discord",
                   json_answer(grant_json("a-1", "r-1", account_json("nelly", true))));
    ScriptedBrowser browser;  // the user, opening the link by hand
    auto steps = steps_with(browser);
    steps.open_page = [&](const BrowserSignIn& sign_in) -> Status {
        (void)browser.open(sign_in);
        // The context is put in front of the message, so the user sees "open the Discord sign-in
        // page in a browser: no browser".
        return fail(
            Error::message("no browser").context("open the Discord sign-in page in a browser"));
    };
    std::optional<std::string> shown_error;
    steps.waiting = [&](const BrowserSignIn&, const std::optional<std::string>& error) {
        shown_error = error;
    };
    auto step = sign_in_with_browser(service_, false, steps);
    ASSERT_TRUE(step) << step.error().to_string();
    EXPECT_TRUE(std::holds_alternative<SignedInWithToken>(*step));
    EXPECT_EQ(shown_error, "open the Discord sign-in page in a browser: no browser");
}

// ---- the sign-out when uninstalling ----

using SignOutWhenUninstalling = SignInSequence;

// The store holds a refresh token, but the sign-out needs an access token, so the refresh has to
// come first. Its grant needs no account. The entry is deleted once the service has taken the
// sign-out.
TEST_F(SignOutWhenUninstalling, RefreshesThenSignsOutThenDeletes) {
    store("old-refresh");
    server_.answer("POST", "/v1/auth/refresh",
                   json_answer(grant_json("new-access", "new-refresh")));
    server_.answer("POST", "/v1/auth/sign-out", {204, {}, ""});

    auto signed_out = sign_out_when_uninstalling(service_, data_.path());
    ASSERT_TRUE(signed_out) << signed_out.error().to_string();
    EXPECT_EQ(stored_token(), std::nullopt);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/auth/refresh");
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(requests[1].path, "/v1/auth/sign-out");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer new-access");
}

// In the first row the refresh has already brought new-refresh when the sign-out is refused, and
// the store must still read old-refresh. In the second the refresh fails, so there is no access
// token and no sign-out is sent.
TEST_F(SignOutWhenUninstalling, FailureKeepsTheEntryAsItWas) {
    struct Row {
        const char* name;
        ScriptedAnswer refresh;
        std::string message;
        std::size_t sign_outs;
    };
    const Row rows[] = {
        {"sign-out refused", json_answer(grant_json("new-access", "new-refresh")),
         server_.url("/v1/auth/sign-out") + " answered 500 without a problem description", 1},
        {"refresh failed", problem_answer(400, "discord_rejected", "No"),
         server_.url("/v1/auth/refresh") + " answered 400 discord_rejected: No", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.answer("POST", "/v1/auth/refresh", row.refresh);
        server_.answer("POST", "/v1/auth/sign-out", {500, {}, ""});
        store("old-refresh");
        // The server keeps the requests of earlier rows. In the second row the count is 1 before
        // and 1 after, which gives the expected 0.
        const auto before = requests_to("/v1/auth/sign-out");
        auto signed_out = sign_out_when_uninstalling(service_, data_.path());
        ASSERT_FALSE(signed_out);
        EXPECT_EQ(signed_out.error().message(), row.message);
        EXPECT_EQ(stored_token(), "old-refresh");
        EXPECT_EQ(requests_to("/v1/auth/sign-out") - before, row.sign_outs);
    }
}

// These codes say the service has already ended the sign-in, so there is nothing left to sign out
// of and deleting the entry counts as success.
TEST_F(SignOutWhenUninstalling, EndedSignInIsOnlyDeleted) {
    for (const char* code : {"session_ended", "not_a_member", "no_access"}) {
        SCOPED_TRACE(code);
        store("old-refresh");
        server_.answer("POST", "/v1/auth/refresh", problem_answer(401, code));
        auto signed_out = sign_out_when_uninstalling(service_, data_.path());
        ASSERT_TRUE(signed_out) << signed_out.error().to_string();
        EXPECT_EQ(stored_token(), std::nullopt);
    }
    // Checked after the loop, so it covers all three codes at once.
    EXPECT_EQ(requests_to("/v1/auth/sign-out"), 0u);
}

// A launcher starting while the uninstaller signs out: the refresh lock puts one after the other,
// so neither ever presents a refresh token the other has already traded in.
TEST_F(SignOutWhenUninstalling, RacesALauncherOnlyThroughTheRefreshLock) {
    // Guards the three values below: the handler changes them while it serves requests, and the
    // test sets live again before each round.
    std::mutex mutex;
    std::set<std::string> live;  // refresh tokens the service would still take
    int issued = 0;
    int stale_uses = 0;
    // Plays a service that takes each refresh token once. It cuts the token out of the body: in
    // {"refresh_token":"r0"} the value starts at 18 and the last quote stands at 20, which leaves
    // the two characters "r0".
    server_.handle("POST", "/v1/auth/refresh", [&](const test::RecordedRequest& request) {
        const auto start = request.body.find(":\"") + 2;
        const std::string token = request.body.substr(start, request.body.rfind('"') - start);
        std::lock_guard lock(mutex);
        // erase returns 0 for a token that was not live, so the check and the trade-in are one
        // step under the lock.
        if (live.erase(token) == 0) {
            ++stale_uses;
            return problem_answer(401, "session_ended");
        }
        // issued runs on through all rounds, so a new token does not repeat an earlier one or the
        // r0 each round begins with.
        const std::string next = "r" + std::to_string(++issued);
        live.insert(next);
        return json_answer(grant_json("a" + std::to_string(issued), next));
    });
    server_.answer("POST", "/v1/auth/sign-out", {204, {}, ""});

    // Both orders must end with an empty store. If the launcher is first, it trades r0 for r1 and
    // stores it, and the uninstaller trades r1 in and deletes the entry. If the uninstaller is
    // first, the launcher finds nothing stored and goes to the sign-in page without a request.
    // Repeating the race gives both orders a chance to occur.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        store("r0");
        {
            std::lock_guard lock(mutex);
            // Makes r0 good again and drops the tokens left from the round before; no thread of
            // the sequences is running at this point.
            live = {"r0"};
        }
        std::optional<Result<SignInStep>> launcher;
        std::optional<Status> uninstaller;
        std::thread first([&] { launcher.emplace(sign_in_from_store(service_, data_.path())); });
        std::thread second(
            [&] { uninstaller.emplace(sign_out_when_uninstalling(service_, data_.path())); });
        first.join();
        second.join();
        // Succeeds for either step, signed in or sign-in page, because the winner of the race is
        // not fixed.
        ASSERT_TRUE(*launcher) << launcher->error().to_string();
        ASSERT_TRUE(*uninstaller) << uninstaller->error().to_string();
        EXPECT_EQ(stored_token(), std::nullopt);
    }
    // One stale use would mean that both sides had read the same token before one of them traded
    // it in.
    EXPECT_EQ(stale_uses, 0);
}

// An empty store is a success without a request, so an uninstall does not depend on the service
// when nobody is signed in.
TEST_F(SignOutWhenUninstalling, NothingStoredIsNothingToDo) {
    auto signed_out = sign_out_when_uninstalling(service_, data_.path());
    ASSERT_TRUE(signed_out) << signed_out.error().to_string();
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tembry
