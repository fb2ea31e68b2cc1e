#include "tembry/platform/system_proxy.hpp"

namespace tembry::platform {

ProxyRoute system_proxy_route(std::string_view) {
    return ProxyRoute::environment();
}

std::optional<SystemProxySettings> system_proxy_settings() {
    return std::nullopt;
}

}  // namespace tembry::platform
