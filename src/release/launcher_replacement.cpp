/*
 * Puts a release's launcher program into the install folder through a staged file that is renamed
 * into place, so its name never shows half-written content. repair_launcher chooses the way:
 * copy_launcher when no launcher is there, replace_launcher when the installed bytes differ from
 * the release's, and nothing when they match. replace_launcher first moves the installed program
 * aside, so that it can be put back if the second rename fails. Both ways end by flushing the
 * folder.
 */
#include "tembry/release/launcher_replacement.hpp"

#include <string>

#include "seams.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/core/uninterrupted_steps.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/runnable.hpp"
#include "tembry/release-format/write_atomically.hpp"

namespace tembry {

namespace detail {

// Needs a launcher already installed, because the first rename moves it aside. The renames go
// through the given function, while staging, removal and flushing call the platform directly.
Status replace_launcher(const std::filesystem::path& install_folder, std::string_view version,
                        const RenameReplacing& rename_replacing) {
    const std::string name(names::launcher_program);
    const auto new_program = release_folder(install_folder, version) / names::launcher_program;
    const auto installed = install_folder / names::launcher_program;
    // After a successful replacement the previous program stays under this name; nothing in this
    // function deletes it.
    const auto set_aside = install_folder / old_launcher_name(version);

    auto content = platform::read_file(new_program);
    if (!content) {
        return fail(std::move(content.error()).context("read " + path_text(new_program)));
    }
    // Staged in the install folder itself, so the later rename stays within one folder and moves
    // no content between file systems.
    auto staged = create_staging_file(install_folder, as_bytes(*content));
    // If staging failed, this is a plain success that only keeps the next branch from running; the
    // staging error is reported by the shared return below.
    Status runnable = staged ? platform::make_runnable(*staged) : Status{};
    if (staged && !runnable) {
        // The file has to go before staged is overwritten with the error, because staged holds its
        // path.
        auto removed = platform::remove_file(*staged);
        staged = fail(removed ? runnable.error() : runnable.error().with_cleanup(removed.error()));
    }
    if (!staged) {
        return fail(std::move(staged.error())
                        .context("write the new " + name + " into " + path_text(install_folder)));
    }
    // The staged file is removed on every failure from here on; a failed removal joins the error.
    const auto without_staged_file = [&](Error error) {
        if (auto removed = platform::remove_file(*staged); !removed) {
            return fail(error.with_cleanup(removed.error()));
        }
        return fail(std::move(error));
    };

    // Between the two renames the folder holds no launcher: the process must not end there.
    const auto step = uninterrupted_steps().begin();
    // If this rename fails, the installed launcher is still in place, so only the staged file
    // needs cleaning up.
    if (auto moved = rename_replacing(installed, set_aside); !moved) {
        return without_staged_file(
            std::move(moved.error())
                .context("move " + path_text(installed) + " to " + path_text(set_aside)));
    }
    if (auto moved = rename_replacing(*staged, installed); !moved) {
        Error error = std::move(moved.error())
                          .context("move the new " + name + " to " + path_text(installed));
        // The launcher's name is free at this point, so the old program goes back to it. If that
        // fails too, the error carries both causes and the folder has no launcher under its name;
        // a later repair_launcher then takes its copy branch.
        if (auto restored = rename_replacing(set_aside, installed); !restored) {
            error = error.with_restore(
                std::move(restored.error())
                    .context("move " + path_text(set_aside) + " back to " + path_text(installed)));
        }
        return without_staged_file(std::move(error));
    }
    // Both renames have happened; flushing the folder makes them survive a power cut. A failed
    // flush does not undo the replacement, but the step is not done until it is durable.
    if (auto flushed = platform::flush_folder(install_folder); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(install_folder)));
    }
    return {};
}

}  // namespace detail

Status replace_launcher(const std::filesystem::path& install_folder, std::string_view version) {
    return detail::replace_launcher(install_folder, version, platform::rename_replacing);
}

// Moves nothing aside and so has nothing to restore, which suits a folder without a launcher. The
// lambda gathers the read, staging, permission and rename failures so that they all get the same
// context.
Status copy_launcher(const std::filesystem::path& install_folder,
                     const std::filesystem::path& release) {
    const auto staged_copy = [&]() -> Result<std::filesystem::path> {
        auto content = platform::read_file(release / names::launcher_program);
        if (!content) {
            return fail(std::move(content.error()));
        }
        auto staged = create_staging_file(install_folder, as_bytes(*content));
        if (!staged) {
            return staged;
        }
        // Made runnable before the rename, so the launcher's name never leads to a program that
        // cannot be started.
        auto done = platform::make_runnable(*staged);
        if (done) {
            done = platform::rename_replacing(*staged, install_folder / names::launcher_program);
        }
        if (!done) {
            // Whichever of the two steps failed, the file still lies under its staging name.
            auto removed = platform::remove_file(*staged);
            return fail(removed ? done.error() : done.error().with_cleanup(removed.error()));
        }
        // The rename has used up this path; the caller looks only at whether the result is a
        // success.
        return staged;
    };
    if (auto copied = staged_copy(); !copied) {
        return fail(std::move(copied.error())
                        .context("copy " + std::string(names::launcher_program) + " into " +
                                 path_text(install_folder)));
    }
    // As after a replacement: the rename survives a power cut once the folder is flushed.
    if (auto flushed = platform::flush_folder(install_folder); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(install_folder)));
    }
    return {};
}

Status repair_launcher(const std::filesystem::path& install_folder, std::string_view version) {
    const auto installed = install_folder / names::launcher_program;
    const auto own = release_folder(install_folder, version) / names::launcher_program;
    // Tested first because replace_launcher would fail with nothing to move aside.
    auto launcher_present = detail::entry_exists(installed);
    if (!launcher_present) {
        return fail(std::move(launcher_present.error()));
    }
    if (!*launcher_present) {
        return copy_launcher(install_folder, release_folder(install_folder, version));
    }
    // A launcher that is present but cannot be read ends the repair with an error; it is not taken
    // as a differing one and replaced.
    auto installed_bytes = with_context(platform::read_file(installed),
                                        [&] { return "read " + path_text(installed); });
    if (!installed_bytes) {
        return fail(std::move(installed_bytes.error()));
    }
    auto own_bytes =
        with_context(platform::read_file(own), [&] { return "read " + path_text(own); });
    if (!own_bytes) {
        return fail(std::move(own_bytes.error()));
    }
    // Whole contents are compared, so an intact launcher costs two reads and no write or rename.
    if (*installed_bytes == *own_bytes) {
        return {};
    }
    return replace_launcher(install_folder, version);
}

}  // namespace tembry
