/*
 * Runs the HTTP client end to end over loopback sockets, against scripted TLS servers and CONNECT
 * or SOCKS proxies that record what reaches them. A test scripts its answers, builds a request
 * with request_for, sends it with send_http_request, and then checks both the result and the
 * peer's record. A successful send means that the status and headers have arrived; the body is
 * read afterwards, so a size limit or a late timeout shows up in read_body or stream_body. The
 * proxy lookup is process-wide state: a test that sets it clears it right after sending, before an
 * ASSERT can return early.
 */
#include "tembry/http/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tembry/core/sha256.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/test/connect_proxy.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using test::ConnectProxy;
using test::HttpsTestServer;
using test::ScriptedAnswer;

// Leaves the method, redirects and proxy route at their defaults, so a test shows just what it
// changes. The limit is either a CallTimeLimit, one deadline for the whole exchange, or
// HeadTimeLimits, which bound phases of it. The default of 10 s keeps a call that hangs from
// blocking the test run.
HttpRequest request_for(std::string url, HttpTimeLimit limit = CallTimeLimit{10s}) {
    HttpRequest request;
    request.url = std::move(url);
    request.time_limit = limit;
    return request;
}

TEST(HttpClient, GivesStatusHeadersAndBodyFromAServerOfTheExtraCa) {
    HttpsTestServer server;
    // The two header names differ only in case. The lookup below uses a third spelling, so it
    // passes only if names are compared without regard to case and the first match wins.
    server.answer(
        "GET", "/v1/thing",
        {200, {{"Content-Type", "application/json"}, {"content-type", "text/plain"}}, "{\"a\":1}"});
    auto request = request_for(server.url("/v1/thing?x=1"));
    request.add_header("Authorization", "Bearer secret-token");

    auto answer = send_http_request(request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status(), 200);
    EXPECT_EQ(answer->header("CONTENT-TYPE"), "application/json");  // the first of two
    EXPECT_EQ(answer->header("X-Missing"), std::nullopt);
    EXPECT_EQ(*answer->read_body(1024), "{\"a\":1}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The answer was scripted for the path alone, yet the query must still arrive on the wire
    // unchanged.
    EXPECT_EQ(requests[0].target, "/v1/thing?x=1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
    // The client must add no identifying headers of its own; a server sees a User-Agent or Cookie
    // only if the caller put it there.
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
}

// An HTTP error status comes back as a value, not as an error. Callers therefore have to look at
// status() themselves: a truthy result for a 404 or 503 says only that the server answered.
TEST(HttpClient, EveryStatusIsAnAnswer) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    const Case cases[] = {
        {"no content", {204, {}, ""}},
        {"client error with a body", {404, {}, "gone"}},
        {"server error", {503, {{"Retry-After", "5"}}, "busy"}},
        {"redirect, not followed", {302, {{"Location", "/elsewhere"}}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the request count at the end to this case. A count of 1
        // shows that the 503 with Retry-After is not retried and the 302 is not followed.
        HttpsTestServer server;
        server.answer("GET", "/x", c.answer);
        auto answer = send_http_request(request_for(server.url("/x")));
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(answer->status(), c.answer.status);
        EXPECT_EQ(*answer->read_body(1024), c.answer.body);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(HttpClient, PostSendsTheBodyWithOnlyTheCallersHeaders) {
    HttpsTestServer server;
    server.answer("POST", "/v1/auth/refresh", {200, {}, ""});
    server.answer("POST", "/v1/auth/sign-out", {204, {}, ""});

    // Larger than curl's threshold for "Expect: 100-continue".
    const std::string body = "{\"refresh_token\":\"" + std::string(2000, 'r') + "\"}";
    auto with_body = request_for(server.url("/v1/auth/refresh"));
    with_body.method = "POST";
    with_body.body = SecretString(body);
    with_body.add_header("Content-Type", "application/json; charset=utf-8");
    ASSERT_TRUE(send_http_request(with_body));

    auto without_body = request_for(server.url("/v1/auth/sign-out"));
    without_body.method = "POST";
    ASSERT_TRUE(send_http_request(without_body));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The server records requests in order of arrival, so index 0 is the refresh and index 1 the
    // sign-out.
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "");
    // A POST without a body must still state a length of zero, so that the server does not wait
    // for one.
    EXPECT_EQ(requests[1].header("Content-Length"), "0");
    // curl gives a POST a form content type unless told otherwise; its absence here shows that
    // this default is held back.
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("User-Agent"), std::nullopt);
    }
}

TEST(HttpClient, PlainHttpIsRefusedBeforeAnythingIsSent) {
    auto listener = platform::TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    // Without non-blocking mode the accept below would wait forever in the case the test hopes
    // for, where no connection was made.
    ASSERT_TRUE(listener->set_nonblocking(true));
    const auto port = std::to_string(*listener->local_port());

    auto answer = send_http_request(request_for("http://127.0.0.1:" + port + "/v1/x"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::unsupported);
    EXPECT_NE(answer.error().to_string().find("http"), std::string::npos);  // curl's own words
    // A connection attempt would be waiting in the listener's backlog by now, so would_block shows
    // that not even a TCP connection was opened, let alone a request with its headers sent.
    auto connection = listener->accept();
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), ErrorKind::would_block);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndOnlyToHttps) {
    HttpsTestServer server;
    server.answer("GET", "/old", {302, {{"Location", server.url("/new")}}, "moved"});
    server.answer("GET", "/new", {200, {}, "new"});
    server.answer("GET", "/to-http", {302, {{"Location", "http://127.0.0.1:1/"}}, ""});

    // max_redirects is left at its default here, and the 302 is handed to the caller as the
    // answer, with its Location header readable.
    auto not_followed = send_http_request(request_for(server.url("/old")));
    ASSERT_TRUE(not_followed);
    EXPECT_EQ(not_followed->status(), 302);
    EXPECT_EQ(not_followed->header("Location"), server.url("/new"));
    EXPECT_EQ(server.requests().size(), 1u);

    auto request = request_for(server.url("/old"));
    request.max_redirects = 1;
    auto followed = send_http_request(request);
    ASSERT_TRUE(followed) << followed.error().to_string();
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(*followed->read_body(100), "new");

    // The redirect is within the allowed count, but its target is plain http. That fails the whole
    // call instead of returning the 302, so the caller cannot mistake it for an answer.
    request.url = server.url("/to-http");
    EXPECT_FALSE(send_http_request(request));

    server.answer("GET", "/loop", {302, {{"Location", "/loop"}}, ""});
    // Four requests are on record by now: /old, then /old and /new, then /to-http. The loop brings
    // the count to six, hence the comparison by difference.
    const auto before = server.requests().size();
    request.url = server.url("/loop");
    // With one redirect allowed, /loop is fetched, its redirect is followed once, and the second
    // 302 goes over the allowance. Running out of redirects is an error, unlike the default case
    // above, where the 302 itself is returned.
    EXPECT_FALSE(send_http_request(request));
    EXPECT_EQ(server.requests().size() - before, 2u);  // the request and the one redirect allowed
}

// Every hop of a redirect is a request of its own, on the route of its own host. Within the origin,
// 307 and 308 keep the POST with its body and headers, while 303 (and 301 and 302 after a POST)
// become a GET as the standards say; another origin gets no body and none of the caller's headers
// (a crash report and its key would otherwise go wherever the first host redirects), and a
// redirect there that would keep the body is not followed.
TEST(HttpClient, ARedirectKeepsTheBodyAndHeadersOnlyWithinItsOrigin) {
    struct Expected {
        const char* method;  // nullptr: not followed
        bool keeps_body_and_headers;
    };
    // One row per redirect status and origin. The method is what the second hop must use, and the
    // flag says whether "envelope" and its Content-Type go along.
    struct Case {
        int status;
        bool same_origin;
        Expected expected;
    };
    const Case cases[] = {
        {307, true, {"POST", true}},    {308, true, {"POST", true}},
        {301, true, {"GET", false}},    {302, true, {"GET", false}},
        {303, true, {"GET", false}},    {307, false, {nullptr, false}},
        {308, false, {nullptr, false}}, {301, false, {"GET", false}},
        {302, false, {"GET", false}},   {303, false, {"GET", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.same_origin ? " same origin" : " other origin"));
        HttpsTestServer first;
        HttpsTestServer second;
        HttpsTestServer& target = c.same_origin ? first : second;
        first.answer("POST", "/send", {c.status, {{"Location", target.url("/moved")}}, ""});
        // Both methods are scripted at /moved, so a hop with the wrong method still gets a 200 and
        // is caught by the method checks below.
        target.answer("POST", "/moved", {200, {}, "taken"});
        target.answer("GET", "/moved", {200, {}, "a GET without the body"});
        ConnectProxy tunnel;
        std::vector<std::string> asked;
        // The lookup records each URL it is asked about and sends just the second server through
        // the tunnel. A hop that reused the first hop's route would therefore leave the tunnel's
        // record empty.
        set_proxy_lookup([&](std::string_view url, std::chrono::milliseconds) {
            asked.emplace_back(url);
            return url.starts_with(second.url("")) ? ProxyRoute::through(tunnel.address())
                                                   : ProxyRoute::direct();
        });
        auto request = request_for(first.url("/send"));
        request.method = "POST";
        request.body = SecretString("envelope");
        request.add_header("Content-Type", "application/x-envelope");
        request.add_header("Authorization", "Bearer for-the-first-host");
        request.add_header("X-Sentry-Auth", "key for the first host");
        request.add_header("Accept", "application/json");
        request.max_redirects = 2;
        auto answer = send_http_request(request);
        // The lookup holds references to locals of this iteration, so it has to go before they do,
        // and before the ASSERT below can leave the function.
        set_proxy_lookup(nullptr);
        ASSERT_TRUE(answer) << answer.error().to_string();

        // A redirect that is not followed is no error: the caller gets the 307 or 308 itself, with
        // the method and URL of the first request, and neither the other server nor its proxy has
        // heard anything.
        if (c.expected.method == nullptr) {
            EXPECT_EQ(answer->status(), c.status);
            EXPECT_EQ(answer->method(), "POST");
            EXPECT_EQ(answer->url(), first.url("/send"));
            EXPECT_TRUE(second.requests().empty());
            EXPECT_TRUE(tunnel.requests().empty());
            continue;
        }
        EXPECT_EQ(answer->status(), 200);
        EXPECT_EQ(answer->method(), c.expected.method);
        EXPECT_EQ(answer->url(), target.url("/moved"));
        // Within one origin the same server also recorded the POST to /send, so the redirected hop
        // is the last entry, not the first.
        const auto arrived = target.requests();
        ASSERT_FALSE(arrived.empty());
        const auto& moved = arrived.back();
        EXPECT_EQ(moved.method, c.expected.method);
        // Accept is expected on every followed hop, another origin included, in contrast to the
        // two credential headers checked below.
        EXPECT_EQ(moved.header("Accept"), "application/json");
        // Content-Type describes the body and goes away with it. After a 303 within the origin,
        // for example, Content-Type is gone while X-Sentry-Auth is still sent.
        if (c.expected.keeps_body_and_headers) {
            EXPECT_EQ(moved.body, "envelope");
            EXPECT_EQ(moved.header("Content-Type"), "application/x-envelope");
        } else {
            EXPECT_EQ(moved.body, "");
            EXPECT_EQ(moved.header("Content-Type"), std::nullopt);
        }
        // The credential headers follow the origin, not the body: a 302 within the origin drops
        // "envelope" but keeps both of them.
        const std::optional<std::string> own_headers_kept =
            c.same_origin ? std::optional<std::string>("key for the first host") : std::nullopt;
        EXPECT_EQ(moved.header("X-Sentry-Auth"), own_headers_kept);
        EXPECT_EQ(moved.header("Authorization").has_value(), c.same_origin);
        if (!c.same_origin) {
            // The lookup must be asked once per hop, with the full URL and in order, and the
            // tunnel sees only the host and port of the second hop.
            EXPECT_EQ(asked, (std::vector<std::string>{first.url("/send"), second.url("/moved")}));
            ASSERT_EQ(tunnel.requests().size(), 1u);
            EXPECT_EQ(tunnel.requests()[0].target, "127.0.0.1:" + std::to_string(second.port()));
        }
    }
}

// A redirect's hop looks its proxy up within what is left of the call's limit: the first
// look-up here takes half of it, so the hop's may wait no more than a quarter.
TEST(HttpClient, ARedirectsProxyLookupWaitsOnlyForWhatIsLeftOfTheCall) {
    HttpsTestServer server;
    server.answer("GET", "/old", {307, {{"Location", server.url("/new")}}, ""});
    server.answer("GET", "/new", {200, {}, "new"});
    std::vector<std::chrono::milliseconds> limits;
    set_proxy_lookup([&](std::string_view, std::chrono::milliseconds limit) {
        // The list is empty only on the first call, so the first look-up uses up its whole limit
        // and the hop's look-up returns at once.
        if (limits.empty()) {
            std::this_thread::sleep_for(limit);  // a look-up that runs out
        }
        limits.push_back(limit);
        return ProxyRoute::direct();
    });
    auto request = request_for(server.url("/old"), CallTimeLimit{2s});
    request.max_redirects = 1;
    auto answer = send_http_request(request);
    set_proxy_lookup(nullptr);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status(), 200);
    ASSERT_EQ(limits.size(), 2u);
    // Half of the 2 s limit is exactly 1 s. After that look-up at most 1 s of the call is left,
    // and half of it is 500 ms; the second check is an upper bound because the first exchange
    // takes time too.
    EXPECT_EQ(limits[0], 1s);
    EXPECT_LE(limits[1], 500ms);
}

// Checks both sides of the limit, 65536 and 65537 bytes against 65536, once through
// read_secret_body and once through read_body, so the two readers are held to the same rule.
TEST(HttpClient, BodyLimitIsInclusive) {
    HttpsTestServer server;
    server.answer("GET", "/at", {200, {}, std::string(65536, 'a')});
    server.answer("GET", "/over", {200, {}, std::string(65537, 'a')});

    auto at = send_http_request(request_for(server.url("/at")));
    ASSERT_TRUE(at);
    auto body = at->read_secret_body(65536);
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(body->size(), 65536u);

    auto over = send_http_request(request_for(server.url("/over")));
    ASSERT_TRUE(over);
    // The call itself succeeded; the size is judged when the body is read, and the reader returns
    // an error, not the first 65536 bytes.
    auto refused = over->read_body(65536);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::invalid_data);
    EXPECT_EQ(refused.error().to_string(), "the answer body exceeds 65536 bytes");
}

TEST(HttpClient, StreamsTheBodyInPiecesIntoTheSink) {
    std::string archive(4 << 20, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) {
        // The first term repeats every 256 bytes, and the second shifts the pattern by one in each
        // 4096-byte block: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks that were swapped,
        // lost or sent twice would change the result.
        archive[i] = static_cast<char>(i * 7 + i / 4096);
    }
    HttpsTestServer server;
    server.answer("GET", "/v1/files/x", {200, {}, archive});

    auto answer = send_http_request(request_for(server.url("/v1/files/x")));
    ASSERT_TRUE(answer);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(archive.size());
    Sha256 digest;
    int pieces = 0;
    // The limit equals the exact size of the body, which is allowed. The sink copies each piece
    // into the buffer and does not keep the span.
    auto streamed = answer->stream_body(archive.size(), [&](std::span<const std::uint8_t> piece) {
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        digest.update(piece);
        ++pieces;
        return Status{};
    });
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    // More than one piece shows that the 4 MiB are not collected first and handed over whole.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(buffer.size(), archive.size());
    // The digest was fed piece by piece, so it matches the hash of the whole only if the pieces
    // came complete and in order.
    EXPECT_EQ(digest.finish(), sha256(archive));

    // A sink's failure ends the reading with that failure.
    auto again = send_http_request(request_for(server.url("/v1/files/x")));
    ASSERT_TRUE(again);
    // The sink fails on its first piece, and its error must come back word for word, with nothing
    // put in front, so a caller can tell its own failure from one of the network.
    auto refused = again->stream_body(
        archive.size(), [](std::span<const std::uint8_t>) { return Status(fail("disk full")); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "disk full");
}

TEST(HttpClient, HeadLimitEndsTheWaitForASilentServer) {
    HttpsTestServer server;
    ScriptedAnswer silent;
    silent.never_answer = true;
    server.answer("GET", "/v1/developer/manifest", silent);

    // The server accepts the connection and then says nothing, so the 10 s for connecting are not
    // used up and the 200 ms for the head run out. The message names the limit that ended the
    // wait.
    auto answer = send_http_request(
        request_for(server.url("/v1/developer/manifest"), HeadTimeLimits{10s, 200ms}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::timed_out);
    EXPECT_EQ(answer.error().to_string(),
              "the status line and headers did not arrive within 200 ms");
}

TEST(HttpClient, HeadLimitLeavesTheBodyWithoutALimit) {
    HttpsTestServer server;
    // The body comes well after the head limit would have run out.
    ScriptedAnswer slow_body{200, {}, "late body"};
    // 1500 ms is three times the head limit of 500 ms used below. The silence limit stays at its
    // default there, so the test also relies on that default being longer than this pause.
    slow_body.body_delay = 1500ms;
    server.answer("GET", "/slow", slow_body);

    auto answer = send_http_request(request_for(server.url("/slow"), HeadTimeLimits{10s, 500ms}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    auto body = answer->read_body(100);
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(*body, "late body");
}

TEST(HttpClient, WholeCallLimitCoversHeadAndBody) {
    HttpsTestServer server;
    ScriptedAnswer silent;
    silent.never_answer = true;
    server.answer("GET", "/silent", silent);
    // The head comes at once, the body long after the limit (the server's end cuts the pause).
    ScriptedAnswer slow_body{200, {}, "late body"};
    slow_body.body_delay = 20s;
    server.answer("GET", "/slow", slow_body);

    // First the deadline falls while waiting for the head, so the send itself fails.
    auto unanswered = send_http_request(request_for(server.url("/silent"), CallTimeLimit{300ms}));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().kind(), ErrorKind::timed_out);

    // Here the head arrives in time and the send succeeds. The same 1500 ms deadline keeps running
    // into read_body, which fails long before the 20 s pause is over: reading does not start a new
    // limit.
    auto answer = send_http_request(request_for(server.url("/slow"), CallTimeLimit{1500ms}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    auto body = answer->read_body(100);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::timed_out);
}

// The connect limit has to cover the TLS handshake as well as TCP. TCP completes at once here, so
// a limit on TCP alone would never fire and the call would wait for the 10 s head limit.
TEST(HttpClient, ConnectLimitEndsAHandshakeThatNeverHappens) {
    // The system completes the TCP handshake for the backlog; nobody ever speaks TLS.
    auto listener = platform::TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    const auto url = "https://127.0.0.1:" + std::to_string(*listener->local_port()) + "/";

    auto answer = send_http_request(request_for(url, HeadTimeLimits{200ms, 10s}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::timed_out);
}

TEST(HttpClient, SilenceEndsAConnectionThatStoppedDelivering) {
    HttpsTestServer server;
    // The head and 64 KiB of the body, then nothing, with the connection left open.
    ScriptedAnswer stalled{200, {}, std::string(256 * 1024, 'b')};
    // 65536 of the 262144 bytes are sent, so the body is cut off well inside its length.
    stalled.stall_after = 64 * 1024;
    server.answer("GET", "/v1/files/stalled", stalled);
    ScriptedAnswer silent;
    silent.never_answer = true;
    server.answer("GET", "/silent", silent);
    const HeadTimeLimits limits{.connect = 10s, .head = 10s, .silence = 300ms};

    auto answer = send_http_request(request_for(server.url("/v1/files/stalled"), limits));
    ASSERT_TRUE(answer) << answer.error().to_string();
    std::uint64_t received = 0;
    // The size limit of 1 MiB is above the 256 KiB body, so only the silence can end this reading.
    auto body = answer->stream_body(1 << 20, [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        return Status{};
    });
    ASSERT_FALSE(body);
    // What came before the silence has already gone to the sink. A caller that stores pieces as
    // they come must discard them when stream_body fails.
    EXPECT_EQ(received, 64u * 1024);
    EXPECT_EQ(body.error().kind(), ErrorKind::timed_out);
    EXPECT_EQ(body.error().to_string(), "nothing arrived for 300 ms");

    // Before the head, silence ends the wait too, well within the head limit.
    auto unanswered = send_http_request(request_for(server.url("/silent"), limits));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().kind(), ErrorKind::timed_out);
    EXPECT_EQ(unanswered.error().to_string(), "nothing arrived for 300 ms");
}

// The silence limit restarts with every piece. Each gap of 120 ms is under the 400 ms limit, while
// the ten pieces together take about 1200 ms, so a limit on the total would fail this test.
TEST(HttpClient, SlowLineThatKeepsDeliveringFinishes) {
    HttpsTestServer server;
    // Ten pieces 120 ms apart: the whole body takes three times the silence limit.
    std::string archive(10 * 1000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) {
        // 253 does not divide the piece size of 1000, so successive pieces start at different
        // values (0, then 241), and a lost or repeated piece would not go unnoticed.
        archive[i] = static_cast<char>(i % 253);
    }
    ScriptedAnswer slow{200, {}, archive};
    slow.piece_size = 1000;
    slow.piece_delay = 120ms;
    server.answer("GET", "/v1/files/slow", slow);

    auto answer = send_http_request(
        request_for(server.url("/v1/files/slow"), HeadTimeLimits{10s, 10s, 400ms}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    auto body = answer->read_body(archive.size());
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(*body, archive);
}

// A route set on the request comes before the environment, whether it names a proxy or says
// direct. Without one the environment decides, except for loopback hosts.
TEST(HttpClient, ProxyRouteDecidesTheWay) {
    HttpsTestServer server;
    server.answer("GET", "/v1/developer/manifest", {200, {}, "index"});
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    ConnectProxy tunnel;
    ConnectProxy refusing({.mode = ConnectProxy::Mode::refuse});
    // The environment names a proxy that refuses everything.
    const test::EnvironmentVariable environment("https_proxy", "http://" + refusing.address());

    auto through = request_for(server.url("/v1/developer/manifest"));
    through.proxy_route = ProxyRoute::through(tunnel.address());
    auto answer = send_http_request(through);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(100), "index");
    ASSERT_EQ(tunnel.requests().size(), 1u);
    EXPECT_EQ(tunnel.requests()[0].target, target);

    auto direct = request_for(server.url("/v1/developer/manifest"));
    direct.proxy_route = ProxyRoute::direct();
    auto direct_answer = send_http_request(direct);
    ASSERT_TRUE(direct_answer) << direct_answer.error().to_string();
    EXPECT_EQ(direct_answer->status(), 200);

    // As the environment says: the refusing proxy for another host, and the call fails; but a
    // loopback server is reached directly whatever the environment says.
    auto refused = send_http_request(
        request_for("https://tembry-peer.test:" + std::to_string(server.port()) + "/v1/x"));
    ASSERT_FALSE(refused);
    ASSERT_EQ(refusing.requests().size(), 1u);
    // The proxy is given the host name as written in the URL; the client does not have to resolve
    // it first.
    EXPECT_EQ(refusing.requests()[0].target, "tembry-peer.test:" + std::to_string(server.port()));
    auto loopback = send_http_request(request_for(server.url("/v1/developer/manifest")));
    ASSERT_TRUE(loopback) << loopback.error().to_string();
    EXPECT_EQ(loopback->status(), 200);
    EXPECT_EQ(refusing.requests().size(), 1u);
    // The three are the tunnelled, the direct and the loopback request. The one the proxy refused
    // never got to the server.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(tunnel.requests().size(), 1u);
}

TEST(HttpClient, LoopbackIsReachedDirectlyWhateverTheEnvironmentSays) {
    HttpsTestServer server;
    server.answer("GET", "/v1/x", {200, {}, "here"});
    // Nothing listens at the proxy's port any more.
    std::string dead;
    {
        // The proxy lives just long enough to be given a port. After this block the address is
        // well formed but dead, so a request that tried it would fail.
        ConnectProxy gone;
        dead = gone.address();
    }
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        const test::EnvironmentVariable environment(name, "http://" + dead);
        const test::EnvironmentVariable nothing_bypassed("no_proxy", "");
        // Loopback has to be recognised both as an address and as a name.
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(host);
            auto answer = send_http_request(
                request_for("https://" + host + ":" + std::to_string(server.port()) + "/v1/x"));
            ASSERT_TRUE(answer) << answer.error().to_string();
            EXPECT_EQ(*answer->read_body(100), "here");
        }
    }
}

// "127.0.0.1:{port}" where nothing listens: a connection there is refused.
std::string refusing_address() {
    // The system picks a free port, and the listener closes it again on return.
    auto listener = platform::TcpListener::listen_on_loopback();
    // EXPECT, because the ASSERT macros return without a value and so cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(listener);
    return "127.0.0.1:" + std::to_string(*listener->local_port());
}

TEST(HttpClient, RouteTriesItsProxiesInOrderAndNamesThoseItCouldNotReach) {
    using Protocol = ProxyServer::Protocol;
    HttpsTestServer server;
    server.answer("GET", "/v1/x", {200, {}, "here"});
    ConnectProxy tunnel;
    ConnectProxy socks({.mode = ConnectProxy::Mode::socks4});
    const std::string first_gone = refusing_address();
    const std::string second_gone = refusing_address();
    const ProxyServer gone{Protocol::http, first_gone};
    const ProxyServer also_gone{Protocol::http, second_gone};
    const std::string target = "127.0.0.1:" + std::to_string(server.port());

    struct Case {
        const char* name;
        ProxyRoute route;
        const ConnectProxy* reached;  // nullptr: directly, or not at all
        std::string error;            // empty: the answer arrives
    };
    const Case cases[] = {
        {"the second when the first refuses",
         ProxyRoute::through({gone, {Protocol::http, tunnel.address()}}), &tunnel, ""},
        {"directly after the list when it ends in DIRECT",
         ProxyRoute::through({gone, also_gone}, true), nullptr, ""},
        {"a SOCKS proxy in SOCKS", ProxyRoute::through({{Protocol::socks4, socks.address()}}),
         &socks, ""},
        {"every proxy refuses", ProxyRoute::through({gone, also_gone}), nullptr,
         "after http://" + first_gone + " (Failed to connect to 127.0.0.1 port " +
             first_gone.substr(10) + " after"},
        // An https proxy is spoken to in TLS: here the test server itself, which shakes hands
        // and then answers the CONNECT as a request it does not know (in plain text it would not
        // have understood a word).
        {"an https proxy is spoken to in TLS", ProxyRoute::through({{Protocol::https, target}}),
         nullptr, "through the proxy https://" + target + ": CONNECT tunnel failed, response 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxies are shared by all the cases, so each case notes the counts beforehand and
        // checks the difference.
        const auto tunnels = tunnel.requests().size();
        const auto socks_tunnels = socks.requests().size();
        auto request = request_for(server.url("/v1/x"));
        request.proxy_route = c.route;
        auto answer = send_http_request(request);
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            // Only the beginning is compared, because curl goes on with the elapsed time, which
            // differs from run to run.
            EXPECT_TRUE(answer.error().to_string().starts_with(c.error))
                << answer.error().to_string();
            // With two dead proxies the error must name both: the earlier one after "after", with
            // its own reason, and the last one after "through the proxy".
            if (c.route.proxies.size() == 2) {
                EXPECT_NE(
                    answer.error().to_string().find("through the proxy http://" + second_gone),
                    std::string::npos);
            }
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(*answer->read_body(100), "here");
        // A null reached makes both expected differences 0, which is how the direct case shows
        // that no proxy was used.
        EXPECT_EQ(tunnel.requests().size() - tunnels, c.reached == &tunnel ? 1u : 0u);
        EXPECT_EQ(socks.requests().size() - socks_tunnels, c.reached == &socks ? 1u : 0u);
        if (c.reached != nullptr) {
            EXPECT_EQ(c.reached->requests().back().target, target);
        }
    }
}

// The note of a route whose proxy lookup ran out comes with the error of the attempt without it.
TEST(HttpClient, LookupThatRanOutIsNamedWhenTheRequestFails) {
    // The route is usable in spite of its note: the request goes out directly, and only its
    // failure brings the note up. The URL in the note is not the one requested, which shows that
    // the text is passed on as it stands.
    set_proxy_lookup([](std::string_view, std::chrono::milliseconds) {
        ProxyRoute route = ProxyRoute::direct();
        route.note = "the proxy look-up for https://127.0.0.1:1 did not end within 5 ms";
        return route;
    });
    auto answer = send_http_request(request_for("https://" + refusing_address() + "/v1/x"));
    set_proxy_lookup(nullptr);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().to_string().starts_with(
        "the proxy look-up for https://127.0.0.1:1 did not end within 5 ms: "))
        << answer.error().to_string();
}

TEST(HttpClient, ProcessLookupChoosesTheRouteOfEveryRequest) {
    HttpsTestServer server;
    server.answer("GET", "/v1/files/x", {200, {}, "archive"});
    ConnectProxy tunnel;
    std::vector<std::string> asked;
    set_proxy_lookup([&](std::string_view url, std::chrono::milliseconds) {
        asked.emplace_back(url);
        return ProxyRoute::through(tunnel.address());
    });
    auto answer = send_http_request(request_for(server.url("/v1/files/x")));
    set_proxy_lookup(nullptr);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(100), "archive");
    // One request without redirects asks exactly once, with the whole URL and not just the host.
    EXPECT_EQ(asked, std::vector<std::string>{server.url("/v1/files/x")});
    EXPECT_EQ(tunnel.requests().size(), 1u);
}

TEST(HttpClient, ProxyAskingForSignOnGetsTheUsersOwnNeverAPassword) {
    HttpsTestServer server;
    server.answer("GET", "/v1/developer/manifest", {200, {}, "index"});
    // Linux curl answers Negotiate through Kerberos, which has no ticket here: the proxy offers
    // NTLM only. The Windows build answers either through the system's own sign-on.
    ConnectProxy proxy({.mode = ConnectProxy::Mode::demand_sign_on, .sign_on_schemes = {"NTLM"}});

    auto request = request_for(server.url("/v1/developer/manifest"));
    request.proxy_route = ProxyRoute::through(proxy.address());
    auto answer = send_http_request(request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(100), "index");

    const auto requests = proxy.requests();
    // NTLM takes several exchanges, so the exact number is left open: at least one request without
    // credentials and one that answers the demand.
    ASSERT_GE(requests.size(), 2u);
    // Nothing about the user may be sent before the proxy has asked for it.
    EXPECT_EQ(requests[0].authorization, std::nullopt);
    ASSERT_TRUE(requests.back().authorization);
    const std::string& answered = *requests.back().authorization;
    // Either scheme proves the system sign-on; a Basic header, which would carry a password, fails
    // here.
    EXPECT_TRUE(answered.starts_with("NTLM ") || answered.starts_with("Negotiate ")) << answered;
}

// A proxy that only automatic discovery named gets no sign-on: the request fails at its demand.
TEST(HttpClient, DiscoveredProxyGetsNoSignOn) {
    HttpsTestServer server;
    server.answer("GET", "/v1/developer/manifest", {200, {}, "index"});
    ConnectProxy proxy({.mode = ConnectProxy::Mode::demand_sign_on, .sign_on_schemes = {"NTLM"}});

    auto request = request_for(server.url("/v1/developer/manifest"));
    request.proxy_route = ProxyRoute::through_without_sign_on(proxy.address());
    auto answer = send_http_request(request);
    // The refusal may come as an error or as an answer with another status; either will do, as
    // long as the server's 200 does not get through.
    EXPECT_FALSE(answer && answer->status() == 200);
    for (const auto& seen : proxy.requests()) {
        EXPECT_EQ(seen.authorization, std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
}

// A proxy whose certificate does not verify may be someone listening on the way: the request stops
// there, and goes neither through the next proxy nor directly.
TEST(HttpClient, HttpsProxyThatFailsItsHandshakeEndsTheRequest) {
    using Protocol = ProxyServer::Protocol;
    test::ScratchFolder scratch;
    HttpsTestServer server;
    server.answer("GET", "/v1/x", {200, {}, "here"});
    // The identity's files are in the scratch folder, which is declared first and so outlives the
    // servers.
    HttpsTestServer impostor(test::write_untrusted_identity(scratch.path()));
    ConnectProxy tunnel;
    const std::string impostor_address = "127.0.0.1:" + std::to_string(impostor.port());

    // The route offers two ways out after the impostor, the tunnel and a direct connection, and
    // both would work. A proxy that cannot be reached is passed over, but one that fails
    // verification must end the request, or the failed check would go by unseen.
    auto request = request_for(server.url("/v1/x"));
    request.proxy_route = ProxyRoute::through(
        {{Protocol::https, impostor_address}, {Protocol::http, tunnel.address()}}, true);
    auto answer = send_http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().to_string().starts_with("through the proxy https://" +
                                                       impostor_address + ": "))
        << answer.error().to_string();
    EXPECT_TRUE(tunnel.requests().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ServerOfAnotherAuthorityIsRefused) {
    test::ScratchFolder scratch;
    HttpsTestServer server(test::write_untrusted_identity(scratch.path()));
    server.answer("GET", "/x", {200, {}, "should not be read"});

    auto answer = send_http_request(request_for(server.url("/x")));
    ASSERT_FALSE(answer);
    // Only one word is looked for, since the rest of the text comes from curl and its TLS library.
    EXPECT_NE(answer.error().to_string().find("certificate"), std::string::npos)
        << answer.error().to_string();
    // The handshake fails before the request is written, so the server sees no path, headers or
    // body.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RefusesRequestsItCannotSendAsGiven) {
    // curl takes a timeout of zero to mean no timeout, so a limit of 0 ms passed straight on would
    // let the call wait without end; it has to fail instead.
    auto no_limit = request_for("https://127.0.0.1:1/", CallTimeLimit{0ms});
    EXPECT_FALSE(send_http_request(no_limit));

    auto injected = request_for("https://127.0.0.1:1/");
    // The line break would end the Authorization header and start a second one that the caller did
    // not add as such.
    injected.add_header("Authorization", "Bearer a\r\nX-Injected: 1");
    auto refused = send_http_request(injected);
    ASSERT_FALSE(refused);
    // Nothing needs to listen on port 1: the exact text shows that the check ended the call, not a
    // failed connection. It names the header but leaves out the value, which may be a secret.
    EXPECT_EQ(refused.error().to_string(),
              "the request header \"Authorization\" holds a character that cannot be sent");
}

}  // namespace
}  // namespace tembry
