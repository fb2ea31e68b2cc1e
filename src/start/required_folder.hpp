// The known folders the start-up roads cannot do without.
#pragma once

#include <filesystem>
#include <string>

#include "tembry/core/error.hpp"
#include "tembry/platform/environment.hpp"

namespace tembry {

// The folder, or the error "{name} is unset" when the environment does not give it.
inline Result<std::filesystem::path> required_folder(platform::KnownFolder folder) {
    auto found = platform::known_folder(folder);
    if (!found) {
        return fail(std::string(platform::known_folder_name(folder)) + " is unset");
    }
    return *found;
}

}  // namespace tembry
