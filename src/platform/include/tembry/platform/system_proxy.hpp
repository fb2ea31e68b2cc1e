// What the system says about proxies. On Windows: whether the environment names a proxy, the
// user's Internet settings (a fixed proxy with its bypass list, an auto-config script, automatic
// discovery), and the system's own script engine, which runs discovery and the script (WinHTTP).
// On POSIX the proxy settings are the environment, which curl reads itself: there are no
// settings and no script engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tembry::platform {

// The user's Internet settings, in the system's own notation.
struct SystemProxySettings {
    bool auto_detect = false;     // find a configuration script on the network (WPAD)
    std::string auto_config_url;  // the configuration script's address; empty for none
    // "host:port", or per scheme: "http=host:port;https=host:port;socks=host:port"; empty for
    // none.
    std::string proxy;
    // Hosts reached directly: "<local>;*.example.com;10.*", separated by ";" (or blanks, ",").
    std::string bypass;
};

// What the script engine answered for one URL: a proxy list in the system's notation (entries
// to try in order) with a bypass list, or an empty list for a direct connection.
struct AutoProxyAnswer {
    std::string proxy;
    std::string bypass;
};

// Whether `https_proxy` or `all_proxy` (in any case) names a proxy, which curl then reads itself.
bool environment_names_a_proxy();

// The user's Internet settings as the system reports them; nullopt where the system keeps none
// of its own (POSIX) or they cannot be read.
std::optional<SystemProxySettings> system_proxy_settings();

// Asks the script engine (the configuration script and/or discovery) for the URL's proxy; nullopt
// when it has no answer (no script found, a script that fails, no engine). It may take long:
// discovery waits on the network; callers bound it themselves.
std::optional<AutoProxyAnswer> ask_proxy_script(std::string_view url, bool auto_detect,
                                                std::string_view auto_config_url);

}  // namespace tembry::platform
