// The per-user folders the launcher keeps its files in. On Windows these are the environment
// variables of the same name; elsewhere they map onto the XDG folders, with the Windows names
// honoured first so that a script or a test can sandbox a whole run:
//   LOCALAPPDATA -> $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share
//   APPDATA      -> $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config
//   TEMP         -> $TEMP, else $TMPDIR, else /tmp
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tembry::platform {

enum class KnownFolder { local_app_data, app_data, temp };

// The folder, or nothing when it is unset (the variable and every fallback are unset or empty).
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// The Windows name of the folder's variable, for messages: "LOCALAPPDATA", "APPDATA", "TEMP".
constexpr std::string_view known_folder_name(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::local_app_data:
            return "LOCALAPPDATA";
        case KnownFolder::app_data:
            return "APPDATA";
        case KnownFolder::temp:
            return "TEMP";
    }
    return "";
}

}  // namespace tembry::platform
