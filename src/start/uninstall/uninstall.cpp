#include "tembry/start/uninstall/uninstall.hpp"

#include <string>

#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/environment.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/platform/shortcut.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/release/release_files.hpp"
#include "tembry/sign-in/sign_in_sequences.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"
#include "tembry/start/uninstall/uninstall_window.hpp"

#include "../required_folder.hpp"

namespace tembry {
namespace {

using std::filesystem::path;

}  // namespace

namespace detail {

// The running program cannot be removed on Windows, but it can be renamed: moved out of the way, it
// leaves the install folder free to go while the process still runs from the moved file.
Status move_program_aside(const path& program, const path& temp_folder) {
    const path target = temp_folder / ("tembry-uninstall-" +
                                       std::to_string(platform::current_process_id()) + ".exe");
    // Windows reuses process ids: a file of this name was left by an earlier uninstall whose
    // process has ended, as no live process but this one has the id.
    if (auto removed = remove_path(target); !removed) {
        return removed;
    }
    return with_context(platform::move_path(program, target),
                        [&] { return "move " + path_text(program) + " to " + path_text(target); });
}

Status leave_folder(const path& folder, const path& elsewhere) {
    std::error_code error;
    const path working = std::filesystem::current_path(error);
    if (error) {
        return {};  // no working folder that could be in the way
    }
    auto inside = platform::canonical_path(working);
    auto whole = platform::canonical_path(folder);
    if (!inside || !whole) {
        return {};
    }
    const auto relative = inside->lexically_relative(*whole);
    if (relative.empty() || *relative.begin() == "..") {
        return {};
    }
    std::filesystem::current_path(elsewhere, error);
    if (error) {
        return fail(Error::coded(error.message(), ErrorKind::other, error.value())
                        .context("leave the working folder " + path_text(working)));
    }
    return {};
}

}  // namespace detail

namespace {

Status remove_shortcut() {
    const auto programs = platform::start_menu_programs();
    auto root = required_folder(programs.root);
    if (!root) {
        return fail(std::move(root.error()));
    }
    const path shortcut =
        *root / programs.relative / platform::shortcut_file_name(edition.shortcut_name);
    auto removed = platform::remove_file(shortcut);
    if (!removed && !is_not_found(removed.error())) {
        return fail(std::move(removed.error()).context("remove " + path_text(shortcut)));
    }
    return {};
}

// Everything after the sign-out: from here on a failure leaves a partial uninstall, and its error
// says which step failed.
Status remove_installation(const UninstallContext& context, UninstallChoice choice) {
    auto temp = required_folder(platform::KnownFolder::temp);
    if (!temp) {
        return fail(std::move(temp.error()));
    }
    if (auto moved = detail::move_program_aside(context.program, *temp); !moved) {
        return moved;
    }
    if (auto left = detail::leave_folder(context.install_folder, *temp); !left) {
        return left;
    }
    if (auto removed = with_context(platform::remove_tree(context.install_folder),
                                    [&] { return "remove " + path_text(context.install_folder); });
        !removed) {
        return removed;
    }
    if (auto removed = remove_shortcut(); !removed) {
        return removed;
    }
    if (auto deleted = with_context(platform::delete_registry_tree(edition.uninstall_key),
                                    "remove HKCU\\" + std::string(edition.uninstall_key));
        !deleted) {
        return deleted;
    }
    if (choice.delete_data) {
        // "inspect {path}" or "remove {path}"; a data folder that was never made is fine.
        return remove_path(context.data_folder);
    }
    return {};
}

uninstall_state::Stopped stopped(const Error& error) {
    return {error.to_string()};
}

}  // namespace

Status uninstall_releases_in_use(const path& install_folder) {
    const path versions = install_folder / names::versions;
    auto names = platform::list_folder(versions);
    if (!names) {
        if (is_not_found(names.error())) {
            return {};
        }
        return fail(std::move(names.error()).context("read " + path_text(versions)));
    }
    for (const auto& name : *names) {
        const path lock_path = versions / name / names::release_lock;
        auto lock = platform::FileLock::open_existing(lock_path);
        if (!lock) {
            // No lock file (or a stray file where a release folder would be): no client of it.
            if (is_not_found(lock.error())) {
                continue;
            }
            return fail(std::move(lock.error()).context("open " + path_text(lock_path)));
        }
        auto taken = lock->try_lock();
        if (!taken) {
            if (taken.error().kind() == ErrorKind::would_block) {
                const std::string app(edition.display_name);
                return fail("uninstall " + app + ": " + app +
                            " windows are still open; close them, then uninstall again");
            }
            return fail(std::move(taken.error()).context("lock " + path_text(lock_path)));
        }
        // The lock is released as `lock` goes, at once.
    }
    return {};
}

UninstallOutcome uninstall_this_pc(const UninstallContext& context, UninstallChoice choice) {
    if (auto free = uninstall_releases_in_use(context.install_folder); !free) {
        return stopped(free.error());
    }
    // Without a known service there is no stored sign-in of this installation to touch.
    if (context.service) {
        if (choice.sign_out) {
            if (auto signed_out = sign_out_when_uninstalling(*context.service, context.data_folder);
                !signed_out) {
                return uninstall_state::SignOutFailed{signed_out.error().to_string()};
            }
        }
        // Once more outside the refresh lock; after "Uninstall anyway" this is the only deletion.
        if (auto removed = StoredSignIn(*context.service).remove(); !removed) {
            return stopped(removed.error());
        }
    }
    if (auto removed = remove_installation(context, choice); !removed) {
        return stopped(removed.error());
    }
    return uninstall_state::Done{};
}

Result<int> run_uninstall(const path& install_folder, const path& program) {
    return run_uninstall(install_folder, program,
                         [](const std::shared_ptr<UninstallSession>& session) {
                             return run_uninstall_window(session);
                         });
}

Result<int> run_uninstall(const path& install_folder, const path& program,
                          const UninstallDialog& dialog) {
    auto feed = read_release_feed(install_folder);
    if (!feed) {
        return fail(std::move(feed.error()));
    }
    auto local = required_folder(platform::KnownFolder::local_app_data);
    if (!local) {
        return fail(std::move(local.error()));
    }
    UninstallContext context{
        .install_folder = install_folder,
        .program = program,
        .data_folder = data_folder_of(*local),
        .service = find_sign_in_service(*feed),
    };
    auto session =
        std::make_shared<UninstallSession>([context = std::move(context)](UninstallChoice choice) {
            return uninstall_this_pc(context, choice);
        });
    if (auto shown = dialog(session); !shown) {
        return fail(std::move(shown.error()).context("run the uninstall window"));
    }
    return session->exit_code();
}

}  // namespace tembry
