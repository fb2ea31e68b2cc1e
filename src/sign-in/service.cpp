/*
 * Builds the two sign-in services from the settings on every call and finds one of them by its
 * exact base URL.
 */
#include "tembry/sign-in/service.hpp"

#include "tembry/settings.hpp"

namespace tembry {

std::array<SignInService, 2> known_sign_in_services() {
    return {
        SignInService{std::string(settings::production_base_url),
                      std::string(settings::production_discord_client_id)},
        SignInService{std::string(settings::staging_base_url),
                      std::string(settings::staging_discord_client_id)},
    };
}

std::optional<SignInService> find_sign_in_service(std::string_view feed_address) {
    for (auto& service : known_sign_in_services()) {
        if (service.base_url == feed_address) {
            // The array is a temporary that lives only as long as the loop, so the match is
            // returned as a copy.
            return service;
        }
    }
    return std::nullopt;
}

}  // namespace tembry
