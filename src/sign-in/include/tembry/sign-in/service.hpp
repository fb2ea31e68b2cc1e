// The Tembry services the launcher can sign in to: the production and the staging service, each
// with the Discord application registered for it. No other endpoint can be configured.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tembry {

struct SignInService {
    std::string base_url;           // scheme and host, no trailing "/"
    std::string discord_client_id;  // decimal

    bool operator==(const SignInService&) const = default;
};

// The built-in services, production first.
std::array<SignInService, 2> known_sign_in_services();

// The service whose base URL equals the feed address byte for byte; no trimming, no case folding.
std::optional<SignInService> find_sign_in_service(std::string_view feed_address);

}  // namespace tembry
