// Installing the launcher for the current user, without administrator rights.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"
#include "tembry/platform/native.hpp"

namespace tembry {

// Copies the running program into the install folder when no launcher is there yet (with `feed`
// naming the production service), registers the uninstall entry and the Start-menu shortcut on
// every run (repairing them), and starts the installed launcher with the same arguments without
// waiting for it.
Status install_on_this_pc(const std::filesystem::path& program,
                          const platform::NativeArguments& arguments);

// Writes the Start-menu shortcut to the target program; every failure is reported under
// "write the shortcut {path}".
Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target);

}  // namespace tembry
