// The sign-in calls' real 15-second limit, against a server that takes the request and never
// answers. It runs for 15 seconds, so it carries the CTest label "slow"; the other tests shorten
// the limit.
#include <gtest/gtest.h>

#include <chrono>

#include "tembry/sign-in/sign_in_calls.hpp"
#include "tembry/test/https_server.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

TEST(SignInCallLimit, SilentServerEndsTheCallAfterFifteenSeconds) {
    test::HttpsTestServer server;
    test::ScriptedAnswer silent;
    silent.never_answer = true;
    server.answer("POST", "/v1/auth/refresh", silent);

    const auto started = std::chrono::steady_clock::now();
    auto refreshed = refresh_sign_in({server.url(""), "123"}, SecretString("stored"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "reach " + server.url("/v1/auth/refresh"));
    EXPECT_EQ(refreshed.error().kind(), ErrorKind::timed_out);
    EXPECT_GE(took, 15s);
    EXPECT_LT(took, 25s);  // room for a loaded machine
}

}  // namespace
}  // namespace tembry
