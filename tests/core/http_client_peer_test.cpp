// The HTTP client of the Windows build (curl over Schannel) against loopback HTTPS servers that run
// outside the test program: scripts/build-windows starts them (tests/core/https_peer.py) and names
// them in the environment. One has the build's development certificate, whose CA is the extra CA;
// the other a self-signed one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tembry/core/http_client.hpp"
#include "tembry/core/sha256.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

std::string peer(const char* variable) {
    const char* url = std::getenv(variable);
    return url != nullptr ? url : "";
}

HttpRequest request_for(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.time_limit = CallTimeLimit{20s};
    return request;
}

class HttpClientPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        trusted = peer("TEMBRY_TEST_PEER_URL");
        untrusted = peer("TEMBRY_TEST_UNTRUSTED_PEER_URL");
        if (trusted.empty() || untrusted.empty()) {
            GTEST_SKIP() << "no loopback HTTPS peers: scripts/build-windows --test starts them";
        }
    }
    std::string trusted;
    std::string untrusted;
};

TEST_F(HttpClientPeer, TalksToAServerOfTheExtraCa) {
    auto hello = request_for(trusted + "/hello");
    hello.add_header("Authorization", "Bearer peer-token");
    auto answer = send_http_request(hello);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status(), 200);
    EXPECT_EQ(answer->header("x-seen-authorization"), "Bearer peer-token");
    EXPECT_EQ(answer->header("X-Seen-User-Agent"), "none");
    EXPECT_EQ(*answer->read_body(1024), "hello from the loopback peer");

    // A large body arrives whole through the stream, piece by piece.
    auto large = send_http_request(request_for(trusted + "/large"));
    ASSERT_TRUE(large) << large.error().to_string();
    std::string expected;
    for (std::size_t i = 0; i < 4u * 1024 * 1024; ++i) {
        expected.push_back(static_cast<char>(i % 251));
    }
    Sha256 digest;
    std::uint64_t received = 0;
    auto streamed = large->stream_body(8u * 1024 * 1024, [&](std::span<const std::uint8_t> piece) {
        digest.update(piece);
        received += piece.size();
        return Status{};
    });
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    EXPECT_EQ(received, expected.size());
    EXPECT_EQ(digest.finish(), sha256(expected));

    // A body past curl's "Expect: 100-continue" threshold goes out whole.
    auto post = request_for(trusted + "/echo");
    post.method = "POST";
    const std::string body = "{\"refresh_token\":\"" + std::string(5000, 'r') + "\"}";
    post.body = SecretString(body);
    auto echoed = send_http_request(post);
    ASSERT_TRUE(echoed) << echoed.error().to_string();
    EXPECT_EQ(echoed->status(), 200);
    EXPECT_EQ(*echoed->read_body(body.size()), body);

    // A redirect is an answer, not followed.
    auto redirect = send_http_request(request_for(trusted + "/redirect"));
    ASSERT_TRUE(redirect) << redirect.error().to_string();
    EXPECT_EQ(redirect->status(), 302);
    EXPECT_EQ(redirect->header("Location"), "/hello");
}

TEST_F(HttpClientPeer, RefusesAServerOutsideTheTrustedCertificates) {
    auto answer = send_http_request(request_for(untrusted + "/hello"));
    ASSERT_FALSE(answer) << "status " << answer->status();
}

}  // namespace
}  // namespace tembry
