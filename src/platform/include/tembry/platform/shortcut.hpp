// The Start-menu shortcut. On Windows: a Shell Link (.lnk) in
// %APPDATA%\Microsoft\Windows\Start Menu\Programs saved through its persist-to-file interface under
// COM. Elsewhere: an XDG desktop entry (.desktop) in the applications folder of the LOCALAPPDATA
// mapping's data home, where desktops look for installed programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/platform/environment.hpp"

namespace tembry::platform {

struct ShortcutFolder {
    KnownFolder root;                // the folder the shortcuts live under
    std::filesystem::path relative;  // below it
};

// Where the user's Start-menu programs live: APPDATA + Microsoft\Windows\Start Menu\Programs on
// Windows, LOCALAPPDATA + applications elsewhere.
ShortcutFolder start_menu_programs();

// The shortcut's file name for a ".lnk" name: unchanged on Windows, ".desktop" elsewhere.
std::filesystem::path shortcut_file_name(std::string_view lnk_name);

// Writes a shortcut whose only property is its target program. The display name is used where the
// platform's shortcut carries one (the desktop entry's Name); Windows takes it from the file name.
// Each step failing has its own context ("start COM for the shortcut", "create a shell link", "set
// the shortcut target", "open the shell link as a file", "save the shell link" on Windows).
Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::string_view display_name);

}  // namespace tembry::platform
