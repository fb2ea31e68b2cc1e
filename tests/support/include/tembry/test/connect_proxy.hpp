// An HTTP proxy for tests on 127.0.0.1 that serves CONNECT tunnels only, as clients use a proxy
// for https URLs (or, as a SOCKS v4 proxy, the same tunnels in SOCKS' own words). It records every
// CONNECT it is asked for, and can ask for a sign-on first (a 407 naming Negotiate and NTLM, as
// company proxies do) or refuse every tunnel. It reaches targets on 127.0.0.1 by their port; any
// other host name goes to the fallback port when one is set, so that a test can name a host that
// does not resolve and still get an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tembry::test {

class ConnectProxy {
  public:
    enum class Mode {
        tunnel,          // every CONNECT is served
        demand_sign_on,  // 407 until the request carries Proxy-Authorization
        refuse,          // 403 for every CONNECT
        socks4,          // a SOCKS v4 proxy instead: CONNECT requests to an address, no sign-on
    };

    struct Request {
        std::string target;                        // "host:port" as asked ("a.b.c.d:port" by SOCKS)
        std::optional<std::string> authorization;  // the Proxy-Authorization header, if any
    };

    struct Options {
        Mode mode = Mode::tunnel;
        // Where a target other than 127.0.0.1 goes; without one it gets 502.
        std::optional<std::uint16_t> fallback_port{};
        // The schemes the 407 names, one Proxy-Authenticate header each.
        std::vector<std::string> sign_on_schemes{"Negotiate", "NTLM"};
    };

    ConnectProxy() : ConnectProxy(Options{}) {}
    explicit ConnectProxy(Options options);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:{port}"
    std::string address() const;
    // Every CONNECT request received so far, in order of arrival.
    std::vector<Request> requests() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tembry::test
