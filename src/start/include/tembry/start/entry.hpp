// The entry point of tembry.exe and the steps it is made of.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/platform/native.hpp"
#include "tembry/start/uninstall/uninstall.hpp"
#include "tembry/start/window/launcher_window.hpp"

namespace tembry {

// The whole program: decides between uninstall, self-install and the installed launcher's road,
// and gives the exit code to end with. Errors are shown in the error box and give 1.
int run_launcher(const platform::NativeArguments& arguments);
// The same with another worker behind the launcher window (tests of the entry point's own road).
int run_launcher(const platform::NativeArguments& arguments, const WorkerBody& worker);
// The same with a stand-in for the uninstall window as well (tests of the uninstall's road).
int run_launcher(const platform::NativeArguments& arguments, const WorkerBody& worker,
                 const UninstallDialog& uninstall_dialog);

// True when the command line asks for the uninstall: exactly one argument, `--uninstall`.
bool is_uninstall_request(const platform::NativeArguments& arguments);

// Whether the launcher folder is the install folder: canonical paths compared component by
// component; a missing install folder answers false.
Result<bool> runs_from_install_folder(const std::filesystem::path& launcher_folder);

// Removes launcher programs set aside by earlier updates from the launcher folder. Files that are
// gone already, locked or in use stay for a later start.
Status remove_leftover_launchers(const std::filesystem::path& launcher_folder);

struct ClientRun {
    int exit_code;
    std::string error_output;  // the end of what the client wrote to its error output
};

// Starts the client of the given release with `--release`, the version and the forwarded
// arguments, its error output piped to the launcher, reads that output to the end and then waits
// for the client.
Result<ClientRun> run_client(const std::filesystem::path& install_folder, std::string_view version,
                             const platform::NativeArguments& arguments);

// "{path} stopped with exit code {code}:\n\n{last 20 lines of the error output}"
std::string crash_text(const std::filesystem::path& client, int exit_code,
                       std::string_view error_output);

inline bool is_crash_exit_code(int code) {
    return code == 101 || code == 3;
}

}  // namespace tembry
