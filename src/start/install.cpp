/*
 * Copies the given program into the user's install folder if no launcher is there yet, registers
 * it for uninstalling, puts it in the Start menu and starts the installed file.
 * `install_on_this_pc` sets that order, and `copy_launcher` does the file work of a first
 * installation. The first step that fails ends the run with its error, and what earlier steps made
 * stays in place. A later run that finds the program there skips the copy but writes the registry
 * values and the shortcut again.
 */
#include "tembry/start/install.hpp"

#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/environment.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/platform/runnable.hpp"
#include "tembry/platform/shortcut.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/release/smart_app_control.hpp"
#include "tembry/settings.hpp"

#include "required_folder.hpp"

namespace tembry {
namespace {

using std::filesystem::path;

// Creates the install folder with the folders above it that are missing, and flushes the folder
// above each one made: otherwise a power cut could take the new folder away with the flushed files
// in it.
Status create_install_folder(const path& install_folder) {
    // Gathered before anything is created, because afterwards no folder would be missing. The
    // deepest comes first: for `C:\a\b\c` with only `C:\a` present, the list is `C:\a\b\c`,
    // `C:\a\b`.
    std::vector<path> missing;
    for (path folder = install_folder; folder.has_relative_path(); folder = folder.parent_path()) {
        auto kind = platform::entry_kind(folder);
        // The walk up ends at the first folder that exists. It also ends at one that cannot be
        // inspected for another reason than absence; that error is not returned, and creating the
        // folders below decides whether the path is usable.
        if (kind || !is_not_found(kind.error())) {
            break;
        }
        missing.push_back(folder);
    }
    if (auto made = platform::create_folders(install_folder); !made) {
        return fail(std::move(made.error()).context("create " + path_text(install_folder)));
    }
    // From the outermost folder inwards: in the example above `C:\a` is flushed first, then
    // `C:\a\b`. If no folder was missing, nothing is flushed.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (auto flushed = platform::flush_folder(folder->parent_path()); !flushed) {
            return fail(
                std::move(flushed.error()).context("flush " + path_text(folder->parent_path())));
        }
    }
    return {};
}

}  // namespace

namespace detail {

// The first installation: `feed` with the production service, then the program itself, copied
// through a temporary file and one replacing rename.
Status copy_launcher(const path& program, const path& install_folder, const path& installed,
                     const std::function<Status(const path&)>& remove_file) {
    if (auto made = create_install_folder(install_folder); !made) {
        return made;
    }
    // The feed must come before the program. `install_on_this_pc` takes the presence of the
    // program as the sign that this function is not needed, so with the program first, a failed
    // feed write would leave an installation whose feed no later run writes.
    const std::string feed = std::string(settings::production_base_url) + "\n";
    if (auto written = write_atomically(install_folder / names::feed, as_bytes(feed)); !written) {
        return fail(std::move(written.error())
                        .context("write the release feed of " + path_text(install_folder)));
    }
    auto bytes =
        with_context(platform::read_file(program), [&] { return "read " + path_text(program); });
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // The temporary file lies in the install folder itself, so the rename below stays on one
    // volume and can swap the file in without copying it.
    auto staging = create_staging_file(install_folder, as_bytes(*bytes));
    if (!staging) {
        return fail(std::move(staging.error())
                        .context("write " + std::string(names::launcher_program) + " into " +
                                 path_text(install_folder)));
    }
    // Made runnable before the rename, so the installed name does not point to a file that still
    // lacks this step. `moved` holds the outcome of whichever step ran last, and both failures
    // share the cleanup below.
    auto moved = platform::make_runnable(*staging);
    if (moved) {
        moved = platform::rename_replacing(*staging, installed);
    }
    if (!moved) {
        Error error = std::move(moved.error())
                          .context("move the new " + std::string(names::launcher_program) + " to " +
                                   path_text(installed));
        // The temporary file would otherwise stay behind in the install folder. If removing it
        // fails too, that error is attached to the first one, which remains the main cause.
        if (auto removed = remove_file(*staging); !removed) {
            return fail(error.with_cleanup(removed.error()));
        }
        return fail(std::move(error));
    }
    // The program is whole in place; flushing the folder makes the rename survive a power cut. A
    // failed flush does not undo the copy, but the install is not done until it is durable.
    if (auto flushed = platform::flush_folder(install_folder); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(install_folder)));
    }
    return {};
}

}  // namespace detail

namespace {

// Fills the key under HKCU, which belongs to the current user and needs no administrator rights.
// The values are written one at a time, and a failure leaves the earlier ones set; the next run
// writes them all again.
Status write_uninstall_entry(const path& install_folder, const path& installed) {
    const std::string key_name = "HKCU\\" + std::string(edition.uninstall_key);
    auto key = platform::RegistryKey::create(edition.uninstall_key);
    if (!key) {
        return fail(std::move(key.error()).context("create " + key_name));
    }
    const std::string exe = path_text(installed);
    // Runs one write and names the value and the key in its error, so the string and number loops
    // below report failures alike.
    const auto set = [&](std::string_view name, auto&& write) -> Status {
        if (auto done = write(); !done) {
            return fail(
                std::move(done.error()).context("write " + std::string(name) + " in " + key_name));
        }
        return {};
    };
    // The program path in `UninstallString` is quoted because it may hold spaces: `"C:\My
    // Apps\x.exe" --uninstall` stays one program and one argument, where an unquoted path could be
    // split after `C:\My`.
    const std::pair<std::string_view, std::string> strings[] = {
        {"DisplayName", std::string(edition.display_name)},
        {"DisplayIcon", exe},
        {"InstallLocation", path_text(install_folder)},
        {"UninstallString", "\"" + exe + "\" --uninstall"},
    };
    for (const auto& [name, value] : strings) {
        if (auto done = set(name, [&] { return key->set_string(name, value); }); !done) {
            return done;
        }
    }
    // A value of 1 in these two tells Windows not to offer changing or repairing the program, so
    // only uninstalling is left.
    for (const std::string_view name : {"NoModify", "NoRepair"}) {
        if (auto done = set(name, [&] { return key->set_number(name, 1); }); !done) {
            return done;
        }
    }
    return {};
}

}  // namespace

Status write_shortcut(const path& shortcut, const path& target) {
    return with_context(platform::write_shortcut(shortcut, target, edition.display_name),
                        [&] { return "write the shortcut " + path_text(shortcut); });
}

// Success means that the installed program was started, not that it ran well: its exit code is not
// looked at.
Status install_on_this_pc(const path& program, const platform::NativeArguments& arguments) {
    auto local = required_folder(platform::KnownFolder::local_app_data);
    if (!local) {
        return fail(std::move(local.error()));
    }
    const path install_folder = install_folder_of(*local);
    const path installed = install_folder / names::launcher_program;

    // Only a clear "not found" counts as not installed. Any other error stops here, as taking it
    // for absence could overwrite a launcher that exists but could not be inspected.
    auto kind = platform::entry_kind(installed);
    if (!kind && !is_not_found(kind.error())) {
        return fail(std::move(kind.error()).context("inspect " + path_text(installed)));
    }
    // An installed launcher is never overwritten here: it updates itself.
    if (!kind) {
        if (auto copied =
                detail::copy_launcher(program, install_folder, installed, platform::remove_file);
            !copied) {
            return copied;
        }
    }
    if (auto entry = write_uninstall_entry(install_folder, installed); !entry) {
        return entry;
    }

    const auto programs = platform::start_menu_programs();
    auto root = required_folder(programs.root);
    if (!root) {
        return fail(std::move(root.error()));
    }
    const path shortcut_folder = *root / programs.relative;
    if (auto made = platform::create_folders(shortcut_folder); !made) {
        return fail(std::move(made.error()).context("create " + path_text(shortcut_folder)));
    }
    if (auto written = write_shortcut(
            shortcut_folder / platform::shortcut_file_name(edition.shortcut_name), installed);
        !written) {
        return written;
    }

    // The installed file is started, not `program`, so the launcher goes on from the install
    // folder even when it was first opened elsewhere.
    platform::ProcessSpec spec;
    spec.program = installed;
    spec.arguments = arguments;
    auto child = platform::start_process(spec);
    if (!child) {
        return fail(with_smart_app_control_hint(std::move(child.error()))
                        .context("start " + path_text(installed)));
    }
    child->detach();
    return {};
}

}  // namespace tembry
