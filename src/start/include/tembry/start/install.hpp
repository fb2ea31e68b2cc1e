// Installing the launcher for the current user, without administrator rights.
#pragma once

#include <filesystem>
#include <functional>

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

namespace detail {
// The first copy of the program into the install folder, through a temporary file that is
// removed by `remove_file` when the copy fails.
Status copy_launcher(const std::filesystem::path& program,
                     const std::filesystem::path& install_folder,
                     const std::filesystem::path& installed,
                     const std::function<Status(const std::filesystem::path&)>& remove_file);
}  // namespace detail

}  // namespace tembry
