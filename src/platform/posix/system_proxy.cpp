/*
 * Reports whether the environment names a proxy; system settings and proxy scripts give no answer
 * on this platform.
 */
#include "tembry/platform/system_proxy.hpp"

#include <cstdlib>

namespace tembry::platform {

bool environment_names_a_proxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        // A variable that is set but empty counts as absent, and the search goes on.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

std::optional<SystemProxySettings> system_proxy_settings() {
    return std::nullopt;
}

std::optional<AutoProxyAnswer> ask_proxy_script(std::string_view, bool, std::string_view) {
    return std::nullopt;
}

}  // namespace tembry::platform
