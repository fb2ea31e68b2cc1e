// The way one request reaches its server: through a list of proxies tried in order, directly, or
// as curl's own reading of the environment (`https_proxy`, `no_proxy`) decides.
//
// The choice from the user's Internet settings is made here, in portable code, so that it is the
// same wherever it is tested: Windows keeps a fixed proxy list with a bypass list, an auto-config
// script and automatic discovery (the last two answered by the system's own script engine, which
// the caller passes in as a lookup).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/platform/system_proxy.hpp"

namespace tembry {

using platform::AutoProxyAnswer;
using platform::SystemProxySettings;

// One proxy, spoken to in its own protocol.
struct ProxyServer {
    enum class Protocol { http, https, socks4, socks5 };
    Protocol protocol = Protocol::http;
    std::string address;  // "host:port", "[v6]:port"

    // As curl takes it: "http://host:port", "socks5://host:port".
    std::string url() const;

    friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

struct ProxyRoute {
    enum class Way {
        as_environment_says,  // curl reads https_proxy / no_proxy itself (loopback: directly)
        direct,               // no proxy, whatever the environment says
        through_proxy,        // the proxies of the list
    };
    Way way = Way::as_environment_says;
    // For through_proxy: tried in order; the next is tried when one cannot be reached.
    std::vector<ProxyServer> proxies;
    // A script's list that ends in DIRECT: the server directly once no proxy could be reached.
    bool then_direct = false;
    // Whether a proxy that asks for Negotiate or NTLM gets the user's own Windows sign-on. Only
    // proxies the user's settings name (the fixed list, a configured script) get it; one that
    // automatic discovery named may be anybody's on the local network, and Negotiate can fall back
    // to NTLM, whose answer can be cracked offline: such a proxy gets no sign-on at all.
    bool sign_on = true;
    // Why the route is not the one the settings would give, for the error when it fails ("the
    // proxy look-up for ... did not end within ... ms"); empty when it is.
    std::string note;

    static ProxyRoute environment() { return {}; }
    static ProxyRoute direct() {
        ProxyRoute route;
        route.way = Way::direct;
        return route;
    }
    // One HTTP proxy, "host:port".
    static ProxyRoute through(std::string address) {
        return through({{ProxyServer::Protocol::http, std::move(address)}});
    }
    static ProxyRoute through(std::vector<ProxyServer> proxies, bool then_direct = false) {
        ProxyRoute route;
        route.way = Way::through_proxy;
        route.proxies = std::move(proxies);
        route.then_direct = then_direct;
        return route;
    }
    static ProxyRoute through_without_sign_on(std::string address) {
        ProxyRoute route = through(std::move(address));
        route.sign_on = false;
        return route;
    }

    friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

// Asks the script engine (the configuration script and/or discovery) for the URL's proxy; nullopt
// when it has no answer (no script found, a script that fails), and the fixed settings apply.
using AutoProxyLookup = std::function<std::optional<AutoProxyAnswer>(
    std::string_view url, bool auto_detect, std::string_view auto_config_url)>;

// The proxies a list names for https URLs, in order, and whether it ends in DIRECT. The list is
// in the system's notation ("host:port", or per scheme "http=...;https=...;socks=...", entries
// separated by ";" or blanks) or a script's ("PROXY host:port; SOCKS5 host:port; DIRECT"). The
// "https=" entries are taken when there are any, else the entries without a scheme name, else the
// "socks=" ones (SOCKS v4, as the system speaks it). An entry keeps its protocol ("https://",
// "socks5://", a script's HTTPS or SOCKS5); without a port it gets its protocol's usual one (80,
// 443, 1080). An entry whose protocol is unknown is left out.
struct ProxyList {
    std::vector<ProxyServer> proxies;
    bool then_direct = false;
};
ProxyList https_proxies_in(std::string_view proxy_list);

// Whether the bypass list names the URL's host: "<local>" is any host name without a dot, "*"
// matches any run of characters, an entry may carry a scheme ("https://") and a port; letters
// are compared without regard to case.
bool bypass_list_matches(std::string_view bypass_list, std::string_view url);

// Loopback hosts (localhost, 127.0.0.0/8, ::1) are never sent to a proxy.
bool is_loopback_url(std::string_view url);

// "scheme://host:port" of an absolute URL in lower case, the port written out: the key under which
// a host's proxy is looked up once. Empty for text that is no absolute URL.
std::string proxy_key_of(std::string_view url);

// The route for the URL under the settings: loopback directly; then the script's answer when
// discovery or a script is set and the lookup answers (without sign-on while discovery is on, as
// the script may then be one that discovery found); else the fixed proxy unless the bypass list
// names the host; else directly.
ProxyRoute choose_proxy_route(const SystemProxySettings& settings, std::string_view url,
                              const AutoProxyLookup& lookup);

// The route where the environment and the user's Internet settings both have a say (Windows):
// loopback directly, whatever either says; else curl's reading of the environment when it names a
// proxy (`https_proxy`, `all_proxy`); else the settings as above, or directly when they could not
// be read.
ProxyRoute choose_system_proxy_route(std::string_view url, bool environment_names_a_proxy,
                                     const std::optional<SystemProxySettings>& settings,
                                     const AutoProxyLookup& lookup);

}  // namespace tembry
