// The HTTP client of the Windows build (curl over Schannel) against loopback HTTPS servers that run
// outside the test program: scripts/build-windows starts them (tests/http/https_peer.py) and names
// them in the environment. One has the build's development certificate, whose CA is the extra CA;
// the other a self-signed one.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tembry/core/sha256.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/test/connect_proxy.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

std::string peer(const char* variable) {
    const char* url = std::getenv(variable);
    return url != nullptr ? url : "";
}

// Wine's ntdll names itself; Windows' does not.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HttpRequest request_for(std::string url, HttpTimeLimit limit = CallTimeLimit{20s}) {
    HttpRequest request;
    request.url = std::move(url);
    request.time_limit = limit;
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

TEST_F(HttpClientPeer, GoesThroughAConnectProxy) {
    test::ConnectProxy proxy;
    auto request = request_for(trusted + "/hello");
    request.proxy_route = ProxyRoute::through(proxy.address());
    auto answer = send_http_request(request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(1024), "hello from the loopback peer");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ("https://" + proxy.requests()[0].target, trusted);
}

TEST_F(HttpClientPeer, ProxyAskingForSignOnGetsTheSystemsOwn) {
    // curl answers Negotiate and NTLM through the system's security packages (SSPI), with the
    // signed-in user's own credentials.
    const int features = curl_version_info(CURLVERSION_NOW)->features;
    EXPECT_NE(features & CURL_VERSION_SSPI, 0);
    EXPECT_NE(features & CURL_VERSION_SPNEGO, 0);
    EXPECT_NE(features & CURL_VERSION_NTLM, 0);

    test::ConnectProxy proxy({.mode = test::ConnectProxy::Mode::demand_sign_on});
    auto request = request_for(trusted + "/hello");
    request.proxy_route = ProxyRoute::through(proxy.address());
    auto answer = send_http_request(request);
    const auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].authorization, std::nullopt);
    const bool token_sent = std::ranges::any_of(
        requests, [](const test::ConnectProxy::Request& r) { return r.authorization.has_value(); });
    if (!token_sent && under_wine()) {
        // Wine's security packages need a Windows account's sign-on (or Samba's helper) to
        // make a token; curl then asks again without one and the proxy refuses.
        GTEST_SKIP() << "Wine made no sign-on token: " << answer.error().to_string();
    }
    ASSERT_TRUE(answer) << answer.error().to_string();
    const std::string& answered = *requests.back().authorization;
    EXPECT_TRUE(answered.starts_with("NTLM ") || answered.starts_with("Negotiate ")) << answered;
}

TEST_F(HttpClientPeer, SilenceEndsAStalledBodyAndAHandshakeThatNeverComes) {
    const HeadTimeLimits limits{.connect = 20s, .head = 20s, .silence = 500ms};
    auto stalled = send_http_request(request_for(trusted + "/stall", limits));
    ASSERT_TRUE(stalled) << stalled.error().to_string();
    std::uint64_t received = 0;
    auto body = stalled->stream_body(1 << 20, [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        return Status{};
    });
    ASSERT_FALSE(body);
    EXPECT_EQ(received, 64u * 1024);
    EXPECT_EQ(body.error().kind(), ErrorKind::timed_out);
    EXPECT_EQ(body.error().to_string(), "nothing arrived for 500 ms");

    // A handshake that never comes is the connect limit's to end.
    auto listener = platform::TcpListener::listen_on_loopback();  // never speaks TLS
    ASSERT_TRUE(listener);
    auto unanswered = send_http_request(
        request_for("https://127.0.0.1:" + std::to_string(*listener->local_port()) + "/",
                    HeadTimeLimits{.connect = 500ms, .head = 20s, .silence = 20s}));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().kind(), ErrorKind::timed_out);
}

TEST_F(HttpClientPeer, RevocationIsCheckedInBestEffortMode) {
    const std::string offline_list = peer("TEMBRY_TEST_OFFLINE_LIST_PEER_URL");
    const std::string revoked = peer("TEMBRY_TEST_REVOKED_PEER_URL");
    if (offline_list.empty() || revoked.empty()) {
        GTEST_SKIP() << "no revocation peers: scripts/build-windows --test starts them";
    }
    // A revocation list that cannot be fetched does not fail the handshake.
    auto accepted = send_http_request(request_for(offline_list + "/hello"));
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_EQ(accepted->status(), 200);

    // A list that names the certificate as revoked does.
    auto refused = send_http_request(request_for(revoked + "/hello"));
    if (refused && under_wine()) {
        GTEST_SKIP() << "Wine's certificate chain checks no revocation list: the revoked "
                        "certificate was accepted";
    }
    ASSERT_FALSE(refused) << "status " << refused->status();
    EXPECT_NE(refused.error().to_string().find("REVOKED"), std::string::npos)
        << refused.error().to_string();
}

// An https:// proxy is held to the server's checks: its certificate is trusted through the same
// authorities (here the extra CA's), its revocation is checked in best-effort mode, and one that
// does not verify stops the request there, without passing it to the next proxy or directly.
TEST_F(HttpClientPeer, HttpsProxyIsCheckedAsTheServerIs) {
    using Protocol = ProxyServer::Protocol;
    const auto address_of = [](const std::string& url) { return url.substr(8); };  // "https://"
    struct Case {
        const char* name;
        std::string proxy_url;
    };
    const Case trusted_proxies[] = {
        {"a proxy of the extra CA", trusted},
        {"a proxy whose revocation list cannot be fetched",
         peer("TEMBRY_TEST_OFFLINE_LIST_PEER_URL")},
    };
    for (const auto& c : trusted_proxies) {
        SCOPED_TRACE(c.name);
        if (c.proxy_url.empty()) {
            continue;  // only when the development CA's key is at hand
        }
        auto request = request_for(trusted + "/hello");
        request.proxy_route = ProxyRoute::through({{Protocol::https, address_of(c.proxy_url)}});
        auto answer = send_http_request(request);
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(*answer->read_body(1024), "hello from the loopback peer");
    }

    test::ConnectProxy tunnel;
    auto request = request_for(trusted + "/hello");
    request.proxy_route = ProxyRoute::through(
        {{Protocol::https, address_of(untrusted)}, {Protocol::http, tunnel.address()}}, true);
    auto refused = send_http_request(request);
    ASSERT_FALSE(refused) << "status " << refused->status();
    EXPECT_TRUE(refused.error().to_string().starts_with("through the proxy " + untrusted))
        << refused.error().to_string();
    EXPECT_TRUE(tunnel.requests().empty());
}

TEST_F(HttpClientPeer, RefusesAServerOutsideTheTrustedCertificates) {
    auto answer = send_http_request(request_for(untrusted + "/hello"));
    ASSERT_FALSE(answer) << "status " << answer->status();
}

}  // namespace
}  // namespace tembry
