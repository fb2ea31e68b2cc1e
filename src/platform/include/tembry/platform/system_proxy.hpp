// The proxy the system's Internet settings give each request.
//
// Loopback addresses are always reached directly. On Windows: when the environment names a proxy
// (`https_proxy`, `all_proxy`, in any case) curl reads it as everywhere else; otherwise the user's
// Internet settings decide (a fixed proxy with its bypass list, an auto-config script, automatic
// discovery), asked afresh for every URL, the script and discovery answered by WinHTTP. Settings
// that cannot be read mean a direct connection. On POSIX the proxy settings are the environment,
// which curl reads itself.
#pragma once

#include <optional>
#include <string_view>

#include "tembry/core/proxy_route.hpp"

namespace tembry::platform {

ProxyRoute system_proxy_route(std::string_view url);

// The user's Internet settings as the system reports them; nullopt where the system keeps none
// of its own (POSIX) or they cannot be read.
std::optional<SystemProxySettings> system_proxy_settings();

}  // namespace tembry::platform
