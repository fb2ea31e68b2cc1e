/*
 * Drives call_service against a local HTTPS server with scripted answers and checks how each
 * answer is sorted: a success whose body is still unread, a problem with its parsed details, or an
 * error. The error text tells the stage that failed, "reach" before an answer is there and "read
 * the answer from" while its body is being read, so the tests compare these texts with the URL
 * filled in. Later tests cover the body size limit, the time limit and closed ports. The last one
 * needs no server and checks the JSON text that set_json_body writes into a request.
 */
#include "tembry/sign-in/call_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "service_answers.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/test/https_server.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using test::HttpsTestServer;
using test::ScriptedAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The title and code here are the ones the problem rows expect back in ProblemDetails.
const std::string problem_body = R"({"title":"No role","code":"no_access"})";

// The default body is a valid problem, so rows that use it differ only in status and Content-Type.
// A row that expects no problem description therefore shows that the header decides, not the body.
ScriptedAnswer typed(int status, std::string content_type, std::string body = problem_body) {
    return {status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

// What a row expects from call_service. For unreachable the status is not compared, since that
// error names only the URL.
struct Expect {
    enum { success, problem, no_problem_description, unreachable } what;
    int status;
};

TEST(CallService, SortsAnswersBySuccessAndProblemMediaType) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
        Expect expect;
    };
    // Any status from 200 to 299 is a success, and the rest are sorted by media type, which is why
    // even a 300 can be a problem. The type is compared with case and in full:
    // "application/problem+jso" is 23 bytes, one short of the 24 needed. Parameters may follow it,
    // but a byte outside visible ASCII makes the whole header value unusable.
    const Row rows[] = {
        {"200 with a JSON body", test::json_answer("{}"), {Expect::success, 200}},
        {"204 without a body", {204, {}, ""}, {Expect::success, 204}},
        {"299", {299, {}, "x"}, {Expect::success, 299}},
        // HTTP makes every 1xx answer an interim one: the problem body after it reads as a broken
        // answer, never as a success.
        {"199", typed(199, "application/problem+json"), {Expect::unreachable, 199}},
        {"problem media type exactly",
         typed(400, "application/problem+json"),
         {Expect::problem, 400}},
        {"problem media type with a charset",
         typed(403, "application/problem+json; charset=utf-8"),
         {Expect::problem, 403}},
        {"tab in the parameters",
         typed(400, "application/problem+json;\tcharset=utf-8"),
         {Expect::problem, 400}},
        {"problem media type on a 300",
         typed(300, "application/problem+json"),
         {Expect::problem, 300}},
        {"problem media type in capitals",
         typed(400, "Application/Problem+JSON"),
         {Expect::no_problem_description, 400}},
        {"23 bytes of the media type",
         typed(400, "application/problem+jso"),
         {Expect::no_problem_description, 400}},
        {"byte outside visible ASCII",
         typed(400, "application/problem+json; x=\xC3\xA9"),
         {Expect::no_problem_description, 400}},
        {"plain JSON", typed(400, "application/json"), {Expect::no_problem_description, 400}},
        {"no Content-Type and no body", {500, {}, ""}, {Expect::no_problem_description, 500}},
        {"only the first Content-Type counts",
         {400,
          {{"Content-Type", "text/plain"}, {"Content-Type", "application/problem+json"}},
          problem_body},
         {Expect::no_problem_description, 400}},
        {"300 without a problem body",
         {300, {{"Location", "/v1/other"}}, ""},
         {Expect::no_problem_description, 300}},
        {"302 is not followed",
         {302, {{"Location", "/v1/other"}}, ""},
         {Expect::no_problem_description, 302}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row keeps the request count checked at the end of the loop to this
        // row's call.
        HttpsTestServer server;
        server.answer("POST", "/v1/call", row.answer);
        // A redirect target that would answer with success: if call_service followed the Location
        // header, the 300 and 302 rows would see a 200 instead of their error.
        server.answer("POST", "/v1/other", test::json_answer("{}"));
        const auto url = server.url("/v1/call");

        auto answer = call_service(sign_in_request(url));
        switch (row.expect.what) {
            case Expect::success: {
                ASSERT_TRUE(answer) << answer.error().to_string();
                // get_if gives null for another alternative, so an answer sorted wrongly fails the
                // next check instead of throwing.
                auto* success = std::get_if<ServiceAnswer::Success>(&answer->value);
                ASSERT_NE(success, nullptr);
                EXPECT_EQ(success->answer.status(), row.expect.status);
                // The limit of 100 bytes is far above the bodies of the success rows, which are at
                // most two bytes long.
                EXPECT_EQ(*success->answer.read_body(100), row.answer.body);  // left unread
                break;
            }
            case Expect::problem: {
                ASSERT_TRUE(answer) << answer.error().to_string();
                auto* problem = std::get_if<ServiceAnswer::Problem>(&answer->value);
                ASSERT_NE(problem, nullptr);
                EXPECT_EQ(problem->status, row.expect.status);
                EXPECT_EQ(problem->details, (ProblemDetails{"No role", "no_access"}));
                // For the first problem row this reads: the URL, then " answered 400 no_access: No
                // role".
                EXPECT_EQ(
                    unhandled_problem(url, *problem).to_string(),
                    url + " answered " + std::to_string(row.expect.status) + " no_access: No role");
                break;
            }
            case Expect::unreachable:
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error().message(), "reach " + url);
                break;
            case Expect::no_problem_description:
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error().to_string(), url + " answered " +
                                                          std::to_string(row.expect.status) +
                                                          " without a problem description");
                break;
        }
        // One request means that the call neither followed a redirect nor tried again after a
        // failure.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// An answer that declares the problem media type but whose body cannot be used must be an error,
// not a problem with empty details.
TEST(CallService, UnreadableProblemBodiesAreReadErrors) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
        std::string cause;
    };
    // The last body is 34 bytes of JSON, 65,536 of padding and 2 closing bytes, 65,572 in all. It
    // is well-formed, so its size is the only reason to refuse it.
    const Row rows[] = {
        {"problem without a code", typed(400, "application/problem+json", R"({"title":"t"})"),
         "missing field `code`"},
        {"problem that is not JSON", typed(401, "application/problem+json", "<html>"),
         "syntax error"},
        {"problem over 65,536 bytes",
         typed(400, "application/problem+json",
               R"({"title":"t","code":"c","detail":")" + std::string(65536, 'x') + "\"}"),
         "the answer body exceeds 65536 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer server;
        server.answer("POST", "/v1/call", row.answer);
        const auto url = server.url("/v1/call");
        auto answer = call_service(sign_in_request(url));
        ASSERT_FALSE(answer);
        // The outermost message names the step, and the cause is looked for in the whole text
        // because it sits further in.
        EXPECT_EQ(answer.error().message(), "read the answer from " + url);
        EXPECT_THAT(answer.error().to_string(), HasSubstr(row.cause));
    }
}

TEST(CallService, ProblemBodyOfExactlyTheLimitIsRead) {
    HttpsTestServer server;
    std::string body = R"({"title":"t","code":"c","detail":"")";
    // Fills the empty detail string to reach the limit exactly. The text so far is 35 bytes, so
    // 65,500 x's go in before its last quote, making 65,535, and the closing brace is the last
    // byte. One byte more would belong to the over-limit case of the test above.
    body.insert(body.size() - 1, std::string(65536 - body.size() - 1, 'x'));
    body += "}";
    ASSERT_EQ(body.size(), 65536u);
    server.answer("POST", "/v1/call", typed(400, "application/problem+json", body));
    auto answer = call_service(sign_in_request(server.url("/v1/call")));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_TRUE(std::holds_alternative<ServiceAnswer::Problem>(answer->value));
}

// One time limit covers the whole call. Both cases end as timed_out, and the message tells whether
// the answer or only its body was missing.
TEST(CallService, CallLimitEndsASilentServerOrASlowProblemBody) {
    HttpsTestServer server;
    ScriptedAnswer silent;
    silent.never_answer = true;
    server.answer("POST", "/v1/silent", silent);
    ScriptedAnswer slow = typed(400, "application/problem+json");
    slow.body_delay = 20s;  // cut short when the server goes
    server.answer("POST", "/v1/slow", slow);

    const auto silent_url = server.url("/v1/silent");
    // The server never answers, so a short limit is enough and the error stays at the "reach"
    // stage.
    auto unanswered = call_service(sign_in_request(silent_url, 300ms));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().message(), "reach " + silent_url);
    EXPECT_EQ(unanswered.error().kind(), ErrorKind::timed_out);

    const auto slow_url = server.url("/v1/slow");
    // This limit is longer because the connection and the headers must arrive within it. Only then
    // does the 20 s body delay use up the rest and turn the failure into a read error.
    auto unread = call_service(sign_in_request(slow_url, 1500ms));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message(), "read the answer from " + slow_url);
    EXPECT_EQ(unread.error().kind(), ErrorKind::timed_out);
}

TEST(CallService, TransportFailuresAreReachErrors) {
    // A port that nobody listens on: take one from the system, then give it back.
    std::uint16_t closed_port = 0;
    {
        // The inner block ends the listener's life before the calls start, so nothing listens on
        // the port when they try it.
        auto listener = platform::TcpListener::listen_on_loopback();
        ASSERT_TRUE(listener);
        closed_port = *listener->local_port();
    }
    // Plain and TLS addresses must fail with the same wording.
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/auth/refresh",
        "https://127.0.0.1:" + std::to_string(closed_port) + "/v1/auth/refresh",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto answer = call_service(sign_in_request(url));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "reach " + url);
        // The colon after the URL shows that a cause follows the outer message.
        EXPECT_THAT(answer.error().to_string(), StartsWith("reach " + url + ": "));
    }
}

TEST(SetJsonBody, WritesStringMembersInOrderWithEscapes) {
    auto request = sign_in_request("https://tembry.example/v1/auth/discord");
    // The values cover the cases of JSON escaping: quote and backslash, control characters with a
    // short form, those without one, and bytes that need none.
    set_json_body(request, {{"code", "a\"b\\c"},
                            {"code_verifier", "\n\r\t\b\f\x01\x1f\x7f"},
                            {"redirect_uri", "http://127.0.0.1:5/callback \xC3\xA9"}});
    EXPECT_EQ(request.body.reveal(), R"({"code":"a\"b\\c","code_verifier":"\n\r\t\b\f\u0001\u001f)"
                                     "\x7f"
                                     R"(","redirect_uri":"http://127.0.0.1:5/callback )"
                                     "\xC3\xA9\"}");
    // Setting the body also adds the Content-Type, and it is the only header on the request.
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].name, "Content-Type");
    EXPECT_EQ(request.headers[0].value.reveal(), "application/json; charset=utf-8");
}

}  // namespace
}  // namespace tembry
