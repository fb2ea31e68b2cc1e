#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tembry/sign-in/service.hpp"

namespace tembry {

// What the entry point found out, handed to the launcher window and moved into its worker.
struct LauncherConfig {
    std::filesystem::path install_folder;
    std::filesystem::path data_folder;
    std::string feed_address;
    std::optional<SignInService> sign_in_service;
};

}  // namespace tembry
