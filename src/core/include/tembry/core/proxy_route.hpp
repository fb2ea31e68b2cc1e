// The way one request reaches its server: through a proxy, directly, or as curl's own reading of
// the environment (`https_proxy`, `no_proxy`) decides.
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

namespace tembry {

struct ProxyRoute {
    enum class Way {
        as_environment_says,  // curl reads https_proxy / no_proxy itself (loopback: directly)
        direct,               // no proxy, whatever the environment says
        through_proxy,        // the named proxy
    };
    Way way = Way::as_environment_says;
    std::string proxy;  // "host:port" for through_proxy
    // Whether a proxy that asks for Negotiate or NTLM gets the user's own Windows sign-on. Only
    // proxies the user's settings name (the fixed list, a configured script) get it; one that
    // automatic discovery named may be anybody's on the local network, and Negotiate can fall back
    // to NTLM, whose answer can be cracked offline: such a proxy gets no sign-on at all.
    bool sign_on = true;

    static ProxyRoute environment() { return {}; }
    static ProxyRoute direct() { return {Way::direct, {}}; }
    static ProxyRoute through(std::string proxy) { return {Way::through_proxy, std::move(proxy)}; }
    static ProxyRoute through_without_sign_on(std::string proxy) {
        return {Way::through_proxy, std::move(proxy), false};
    }

    friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

// The user's Internet settings, in the system's own notation.
struct SystemProxySettings {
    bool auto_detect = false;     // find a configuration script on the network (WPAD)
    std::string auto_config_url;  // the configuration script's address; empty for none
    // "host:port", or per scheme: "http=host:port;https=host:port"; empty for none.
    std::string proxy;
    // Hosts reached directly: "<local>;*.example.com;10.*", separated by ";" (or blanks, ",").
    std::string bypass;
};

// What the system's script engine answered for one URL: a proxy list as above (its first entry is
// taken) with a bypass list, or an empty list for a direct connection.
struct AutoProxyAnswer {
    std::string proxy;
    std::string bypass;
};

// Asks the script engine (the configuration script and/or discovery) for the URL's proxy; nullopt
// when it has no answer (no script found, a script that fails), and the fixed settings apply.
using AutoProxyLookup = std::function<std::optional<AutoProxyAnswer>(
    std::string_view url, bool auto_detect, std::string_view auto_config_url)>;

// The proxy a list names for https URLs: the "https=" entry, else an entry without a scheme; an
// entry without a port gets port 80, as the system reads it. nullopt when the list names none.
std::optional<std::string> https_proxy_in(std::string_view proxy_list);

// Whether the bypass list names the URL's host: "<local>" is any host name without a dot, "*"
// matches any run of characters, an entry may carry a scheme ("https://") and a port; letters
// are compared without regard to case.
bool bypass_list_matches(std::string_view bypass_list, std::string_view url);

// Loopback hosts (localhost, 127.0.0.0/8, ::1) are never sent to a proxy.
bool is_loopback_url(std::string_view url);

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
