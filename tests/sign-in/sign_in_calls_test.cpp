/*
 * Drives the calls exchange_code, refresh_sign_in and sign_out against a scripted HTTPS server and
 * checks both directions: how an answer becomes an outcome or an error, and what request goes out.
 * The sorting tests walk a table of rows; each row gets a fresh server, scripts one answer for the
 * call's path and compares the result with the row's expectation. For the exchange and the
 * refresh, check does that comparison by variant index or by error text. The sign-out has no
 * outcomes to tell apart, so its test compares success and message itself. Two further tests pin
 * the exact request bodies.
 */
#include "tembry/sign-in/sign_in_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "service_answers.hpp"
#include "tembry/test/https_server.hpp"

namespace tembry {
namespace {

using test::account_json;
using test::grant_json;
using test::HttpsTestServer;
using test::json_answer;
using test::problem_answer;
using test::ScriptedAnswer;

// url("") is the server's base URL; the calls append their own path to it, which is why the error
// texts carry the full server.url("/v1/auth/...").
SignInService service_of(const HttpsTestServer& server) {
    return {server.url(""), "123"};
}

// What a call should come to: the index of the outcome's case, or an error whose outermost
// message is the text with {url} standing for the call's URL.
struct Expected {
    // Counts only while error is empty. A row that expects an error leaves it at 0, which is also
    // the index of the success case, so the tests look at the result itself before they trust it.
    std::size_t outcome = 0;
    std::string error;
};
Expected outcome(std::size_t index) {
    return {index, ""};
}
// The message must not be empty: check reads an empty error as "expects an outcome" and would then
// ask for case 0.
Expected error(std::string message) {
    return {0, std::move(message)};
}

// Replaces the first {url} and leaves a text without one as it is. The 5 is the length of "{url}"
// and has to change with the placeholder.
std::string with_url(std::string text, const std::string& url) {
    if (const auto at = text.find("{url}"); at != std::string::npos) {
        text.replace(at, 5, url);
    }
    return text;
}

// The padding alone fills 65,536 bytes and the JSON around it adds 68, so the body is 65,604 bytes
// long. It is otherwise a well-formed grant, so for the refresh its size is the one reason to
// refuse it. It has no account, yet the exchange must report a read error and not the missing
// account: the size is judged first.
const std::string oversized_grant =
    R"({"access_token":"a","refresh_token":"r","expires_in":1,"padding":")" +
    std::string(65536, 'p') + "\"}";

// One line of a sorting table; the name goes into the trace, so a failure says which row it
// belongs to.
struct Row {
    const char* name;
    ScriptedAnswer answer;
    Expected expected;
};

// A failed ASSERT here returns from check, not from the test that called it. Callers therefore
// test the result again before they take a case out of it.
template <class Outcome>
void check(const Result<Outcome>& result, const Expected& expected, const std::string& url) {
    if (!expected.error.empty()) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), with_url(expected.error, url));
        return;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // success.
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->index(), expected.outcome);
}

TEST(ExchangeCode, SortsTheServiceAnswers) {
    // Positions in the exchange's outcome variant. They have to follow the order of its cases, and
    // they differ from the refresh's: 3 is no_access in both, but 4 exists only here.
    constexpr std::size_t signed_in = 0, not_a_member = 2, no_access = 3, discord_rejected = 4;
    const std::string developer = account_json("nelly", true);
    // A missing account and a null one must end in the same error, while an account that lacks a
    // member is a read error. A code the exchange does not act on falls through to "status code:
    // title", as "No_Access" does because it differs from no_access in case.
    const Row rows[] = {
        {"grant with an account", json_answer(grant_json("a-1", "r-1", developer)),
         outcome(signed_in)},
        {"account without avatar and channel, not a developer",
         json_answer(grant_json("a-1", "r-1", account_json("nelly", false))), outcome(signed_in)},
        {"grant without an account", json_answer(grant_json("a-1", "r-1")),
         error("{url} answered without an account")},
        {"grant with a null account", json_answer(grant_json("a-1", "r-1", "null")),
         error("{url} answered without an account")},
        {"account without developer",
         json_answer(grant_json("a-1", "r-1",
                                R"({"discord_id":"1","username":"u",)"
                                R"("display_name":"U"})")),
         error("read the answer from {url}")},
        {"negative expires_in",
         json_answer(R"({"access_token":"a","refresh_token":"r","expires_in":-5,"account":)" +
                     developer + "}"),
         error("read the answer from {url}")},
        {"fractional expires_in",
         json_answer(R"({"access_token":"a","refresh_token":"r","expires_in":0.5,"account":)" +
                     developer + "}"),
         error("read the answer from {url}")},
        {"grant over 65,536 bytes", json_answer(oversized_grant),
         error("read the answer from {url}")},
        {"not_a_member", problem_answer(403, "not_a_member"), outcome(not_a_member)},
        {"no_access", problem_answer(403, "no_access"), outcome(no_access)},
        {"discord_rejected", problem_answer(400, "discord_rejected"), outcome(discord_rejected)},
        {"session_ended is not the exchange's", problem_answer(401, "session_ended", "Gone"),
         error("{url} answered 401 session_ended: Gone")},
        {"codes are compared exactly", problem_answer(403, "No_Access", "Nope"),
         error("{url} answered 403 No_Access: Nope")},
        {"500 without a problem body",
         {500, {}, "oops"},
         error("{url} answered 500 without a problem description")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer server;
        server.answer("POST", "/v1/auth/discord", row.answer);
        auto result = exchange_code(service_of(server), "the-code", "the-verifier",
                                    "http://127.0.0.1:50123/callback");
        check(result, row.expected, server.url("/v1/auth/discord"));
        // The result is tested first because an error row also has outcome 0, the value of
        // signed_in.
        if (result && row.expected.outcome == signed_in) {
            const auto& grant = std::get<SignedIn>(*result).grant;
            EXPECT_EQ(grant.access_token.reveal(), "a-1");
            EXPECT_EQ(grant.refresh_token.reveal(), "r-1");
            ASSERT_TRUE(grant.account);
            EXPECT_EQ(grant.account->username, "nelly");
        }
    }
}

// Comparing the whole body fixes the member order and the absence of spaces. The plus in "c+1" and
// the slashes of the redirect URI have to arrive unescaped.
TEST(ExchangeCode, SendsTheCodeVerifierAndRedirectUriInOrder) {
    HttpsTestServer server;
    server.answer("POST", "/v1/auth/discord",
                  json_answer(grant_json("a", "r", account_json("nelly", true))));
    ASSERT_TRUE(exchange_code(service_of(server), "c+1", "v", "http://127.0.0.1:50123/callback"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/auth/discord");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(
        requests[0].body,
        R"({"code":"c+1","code_verifier":"v","redirect_uri":"http://127.0.0.1:50123/callback"})");
}

TEST(RefreshSignIn, SortsTheServiceAnswers) {
    // Here index 1 is session_ended, a case the exchange's table treats as an error.
    constexpr std::size_t refreshed = 0, session_ended = 1, not_a_member = 2, no_access = 3;
    // An expires_in of 0 is still a grant and -1 is not, which puts the lower bound at 0. The
    // redirect points back at the same path, so following it would show up as a second request.
    const Row rows[] = {
        {"grant without an account", json_answer(grant_json("a-2", "r-2")), outcome(refreshed)},
        {"grant with an account, which is dropped",
         json_answer(grant_json("a-2", "r-2", account_json("nelly", false))), outcome(refreshed)},
        {"grant with an expires_in of 0",
         json_answer(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":0})"),
         outcome(refreshed)},
        {"negative expires_in",
         json_answer(R"({"access_token":"a","refresh_token":"r","expires_in":-1})"),
         error("read the answer from {url}")},
        {"grant over 65,536 bytes", json_answer(oversized_grant),
         error("read the answer from {url}")},
        {"session_ended", problem_answer(401, "session_ended"), outcome(session_ended)},
        {"not_a_member", problem_answer(403, "not_a_member"), outcome(not_a_member)},
        {"no_access", problem_answer(403, "no_access"), outcome(no_access)},
        {"discord_rejected is not the refresh's", problem_answer(400, "discord_rejected", "No"),
         error("{url} answered 400 discord_rejected: No")},
        {"redirect",
         {302, {{"Location", "/v1/auth/refresh"}}, ""},
         error("{url} answered 302 without a problem description")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer server;
        server.answer("POST", "/v1/auth/refresh", row.answer);
        auto result = refresh_sign_in(service_of(server), SecretString("stored"));
        check(result, row.expected, server.url("/v1/auth/refresh"));
        if (result && row.expected.outcome == refreshed) {
            const auto& grant = std::get<Refreshed>(*result).grant;
            EXPECT_EQ(grant.access_token.reveal(), "a-2");
            EXPECT_EQ(grant.refresh_token.reveal(), "r-2");
            EXPECT_FALSE(grant.account);
        }
        // Exactly one request per row: no answer, whether error or redirect, may lead to another
        // attempt.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(RefreshSignIn, SendsTheRefreshTokenAsAJsonString) {
    HttpsTestServer server;
    server.answer("POST", "/v1/auth/refresh", json_answer(grant_json("a", "r")));
    // The token holds a quote, a backslash and a two-byte UTF-8 character. In the body the first
    // two gain a backslash each and the two bytes C3 A9 pass through unchanged.
    ASSERT_TRUE(refresh_sign_in(service_of(server), SecretString("r\"\\\xC3\xA9")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, "{\"refresh_token\":\"r\\\"\\\\\xC3\xA9\"}");
}

TEST(SignOut, SucceedsOnlyOnASuccessAnswer) {
    // outcome(0) merely marks a success here; the index is not compared.
    const Row rows[] = {
        {"204", {204, {}, ""}, outcome(0)},
        {"200 with a body that is not read", {200, {}, "not JSON"}, outcome(0)},
        {"even session_ended is an error", problem_answer(401, "session_ended", "Ended"),
         error("{url} answered 401 session_ended: Ended")},
        {"no_access", problem_answer(403, "no_access", "No role"),
         error("{url} answered 403 no_access: No role")},
        {"500 without a problem body",
         {500, {}, ""},
         error("{url} answered 500 without a problem description")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer server;
        server.answer("POST", "/v1/auth/sign-out", row.answer);
        auto result = sign_out(service_of(server), SecretString("access-1"));
        const auto url = server.url("/v1/auth/sign-out");
        if (row.expected.error.empty()) {
            EXPECT_TRUE(result) << result.error().to_string();
        } else {
            // Ends the whole test on an unexpected success, since error() below needs a failed
            // result.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), with_url(row.expected.error, url));
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
        // With no body to describe, the header must be absent, not just empty.
        EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
        EXPECT_EQ(requests[0].body, "");
    }
}

}  // namespace
}  // namespace tembry
