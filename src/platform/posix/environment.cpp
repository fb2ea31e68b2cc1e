/*
 * Resolves the per-user data, configuration and temporary folders from environment variables. The
 * Windows variable names are asked first, then the XDG or POSIX ones, then a conventional default.
 * Nothing is cached, and no folder is created or checked for existence.
 */
#include <cstdlib>

#include "tembry/platform/environment.hpp"

namespace tembry::platform {
namespace {

std::optional<std::filesystem::path> variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty TEMP falls through to TMPDIR instead of
    // giving an empty path.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_joined(const char* a, const char* b = nullptr) {
    auto home = variable("HOME");
    if (!home) {
        return std::nullopt;
    }
    *home /= a;
    if (b != nullptr) {
        *home /= b;
    }
    return home;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::local_app_data:
            if (auto v = variable("LOCALAPPDATA"))
                return v;
            if (auto v = variable("XDG_DATA_HOME"))
                return v;
            // With HOME=/home/u this gives /home/u/.local/share; without HOME there is no answer.
            // Only the temp folder has a default that needs no variable.
            return home_joined(".local", "share");
        case KnownFolder::app_data:
            if (auto v = variable("APPDATA"))
                return v;
            if (auto v = variable("XDG_CONFIG_HOME"))
                return v;
            return home_joined(".config");
        case KnownFolder::temp:
            if (auto v = variable("TEMP"))
                return v;
            if (auto v = variable("TMPDIR"))
                return v;
            return std::filesystem::path("/tmp");
    }
    return std::nullopt;
}

}  // namespace tembry::platform
