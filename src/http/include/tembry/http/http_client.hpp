// HTTPS requests over libcurl. Every call is configured on its own and shares nothing with other
// calls: no connection, cookie, cache or other state. Plain HTTP is refused before anything is
// sent, redirects are followed only when the caller asks, every status is an answer (none is made
// an error here), no User-Agent is sent, and servers are verified against the system's trust store
// plus the certificates of the extra-CA build setting when it is given. On Windows a certificate
// whose revocation cannot be checked (the revocation server unreachable) is accepted; one known
// to be revoked is refused. Every connection sends TCP keep-alive probes.
//
// Each request takes its proxy route from the process's proxy lookup (set once at start), unless
// it carries a route of its own. The lookup may wait up to half of the request's connect limit (or
// of its whole-call limit), and what it takes is taken from that limit. A route's proxies are
// tried in order: when one cannot be reached (its name unknown, its connection refused, no
// connection within the connect limit, a SOCKS or tunnel failure), the next is, each with a
// connect limit of its own (under a whole-call limit, with what is left of it), then the server
// directly when the list ends in DIRECT; the error names every proxy that was tried.
//
// A redirect (301, 302, 303, 307, 308) that the caller lets be followed is sent again to its target
// as a request of its own, with the route chosen for the target's URL (its proxy look-up and its
// connection within what is left of a whole-call limit). 307 and 308 keep the method, body and
// headers; 303, and 301 or 302 after a POST, become a GET without the body and its Content-
// headers. A redirect to another origin (scheme, host, port) gets no body and no header but the
// few that are safe to send anywhere (Accept, Accept-Language): one that would keep its body is
// not followed, and is the answer. An https:// proxy's certificate is checked as the server's
// is, and a proxy whose TLS handshake fails does not pass the request to the next.
//
// Transport failures carry curl's own message with no context of their own: the caller adds it
// ("reach {url}"). Time limits that run out are errors of the kind timed_out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/http/proxy_route.hpp"

namespace tembry {

// One limit for the whole call, from the name lookup to the end of the answer body.
struct CallTimeLimit {
    std::chrono::milliseconds whole_call{0};
};

// A limit for connecting (name lookup, TCP and TLS handshakes, a proxy's tunnel), then one from
// sending the request until the answer's status line and headers have arrived. Reading the body
// has no time limit, so that a large download on a slow line is not cut off; but once the request
// is sent, a connection that delivers nothing at all for `silence` fails, so that a dead
// connection that was never closed does not hang the caller for ever.
struct HeadTimeLimits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds head{0};
    std::chrono::milliseconds silence{std::chrono::seconds(60)};
};

using HttpTimeLimit = std::variant<CallTimeLimit, HeadTimeLimits>;

struct HttpRequestHeader {
    std::string name;
    SecretString value;  // may be a secret ("Authorization: Bearer ...")
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // https:// only
    std::vector<HttpRequestHeader> headers;
    // Sent for every method but GET; a POST without a body sends an empty one.
    SecretString body;
    // How many redirects are followed; past that many the call fails. Without any, a redirect is
    // an answer like every other.
    unsigned max_redirects = 0;
    // Required: every limit must be positive.
    HttpTimeLimit time_limit;
    // The way to the server; without one the process's proxy lookup chooses.
    std::optional<ProxyRoute> proxy_route;

    void add_header(std::string name, std::string_view value) {
        headers.push_back({std::move(name), SecretString(value)});
    }
};

struct HttpHeader {
    std::string name;
    std::string value;  // without the white space around it
};

// An answer whose status line and headers have arrived; its body comes off the connection as the
// caller pulls it, so that a large body can go straight where it belongs. The connection is
// closed when the answer goes.
class HttpAnswer {
  public:
    HttpAnswer(HttpAnswer&&) noexcept;
    HttpAnswer& operator=(HttpAnswer&&) noexcept;
    ~HttpAnswer();

    std::uint16_t status() const;
    // The method and URL of the request this answers: after redirects, those of the last hop (a
    // POST redirected to a GET did not deliver its body).
    const std::string& method() const;
    const std::string& url() const;
    // The answer's header lines in order of arrival.
    const std::vector<HttpHeader>& headers() const;
    // The value of the first header with the name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;

    // The next piece of the body as it arrives; an empty piece means the body has ended. The
    // piece is valid until the next call, after which its bytes are wiped.
    Result<std::span<const std::uint8_t>> next_chunk();

    // Hands each piece of the body to the sink; fails before handing over a piece that would take
    // the body past `limit` bytes (kind invalid_data), or with the sink's own error.
    Status stream_body(std::uint64_t limit,
                       const std::function<Status(std::span<const std::uint8_t>)>& sink);
    // The whole body, which may hold at most `limit` bytes.
    Result<std::string> read_body(std::size_t limit);
    // The same into secret text, for answers that carry tokens.
    Result<SecretString> read_secret_body(std::size_t limit);

    struct Transfer;

  private:
    friend Result<HttpAnswer> send_http_request(const HttpRequest& request);
    explicit HttpAnswer(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

// Sends the request and waits for the answer's status line and headers.
Result<HttpAnswer> send_http_request(const HttpRequest& request);

// Chooses the proxy route of every request that carries none, taking no longer than `limit`. Until
// one is set (and after an empty one), curl reads the environment itself. Set it once at start,
// before requests are sent.
using ProxyLookup =
    std::function<ProxyRoute(std::string_view url, std::chrono::milliseconds limit)>;
void set_proxy_lookup(ProxyLookup lookup);

}  // namespace tembry
