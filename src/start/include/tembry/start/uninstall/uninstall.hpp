// The uninstall: removes the launcher, its releases, its Start-menu shortcut and its uninstall
// entry, signs this PC out of the service and, when asked, deletes the user's data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "tembry/core/error.hpp"
#include "tembry/sign-in/service.hpp"
#include "tembry/start/uninstall/uninstall_state.hpp"

namespace tembry {

// What the uninstall works on, found before its window opens.
struct UninstallContext {
    std::filesystem::path install_folder;  // the folder of the running launcher
    std::filesystem::path program;         // the running launcher
    std::filesystem::path data_folder;     // {LOCALAPPDATA}\tembry-developer
    std::optional<SignInService> service;  // the service the feed names, if it is a known one
};

// Shows the uninstall's choices and drives the session until the user is done with it: the
// uninstall window in the program; tests of the entry point put a stand-in without a window here.
using UninstallDialog = std::function<Status(const std::shared_ptr<UninstallSession>& session)>;

// Reads the install folder's feed and LOCALAPPDATA (their errors are returned before anything is
// shown), then runs the dialog; gives the session's exit code once it is done. A dialog's error
// comes as "run the uninstall window: {error}".
Result<int> run_uninstall(const std::filesystem::path& install_folder,
                          const std::filesystem::path& program);
Result<int> run_uninstall(const std::filesystem::path& install_folder,
                          const std::filesystem::path& program, const UninstallDialog& dialog);

// Fails while a client of any installed release runs: another process holds the release's
// release.lock. Release folders without one do not count, and neither does a missing `versions`
// folder (nothing is installed to be in use).
Status uninstall_releases_in_use(const std::filesystem::path& install_folder);

// The steps of the `uninstall` thread, in order; the first failure ends them. A failed sign-out has
// changed nothing and ends as `SignOutFailed`; every other failure ends as `Stopped`.
UninstallOutcome uninstall_this_pc(const UninstallContext& context, UninstallChoice choice);

namespace detail {
// Moves the running program to "tembry-uninstall-{process id}.exe" in the temporary folder,
// replacing what an earlier process of the same id left there.
Status move_program_aside(const std::filesystem::path& program,
                          const std::filesystem::path& temp_folder);
// Moves the process's working folder to `elsewhere` when it lies inside `folder`, which could not
// be removed on Windows while it is some process's working folder.
Status leave_folder(const std::filesystem::path& folder, const std::filesystem::path& elsewhere);
}  // namespace detail

}  // namespace tembry
