/*
 * Brings a release into use in an install folder, either as the first one there or as a newer
 * version over an existing one; whether names::current exists decides which. Both paths take the
 * installation lock, put the release into its version folder and only then point current at it, so
 * a failure before that step leaves current as it was. Errors travel up through Result, and the
 * bool of a success tells whether this run brought a release into use.
 */
#include "tembry/release/update_installation.hpp"

#include <string>

#include "seams.hpp"

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/runnable.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/release/current_release.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/installation_lock.hpp"
#include "tembry/release/launcher_replacement.hpp"
#include "tembry/release/old_releases.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/release_files.hpp"

namespace tembry {
namespace {

// Gives true or an error, never false. Pointing current at the release comes last, so a run that
// stops earlier still counts as not installed and the next call starts over here.
Result<bool> first_install(const std::filesystem::path& install_folder,
                           std::string_view service_address, const SecretString& access_token,
                           const Index& index, const DownloadProgress& progress,
                           const detail::Flushes& flushes) {
    // Held in a local up to the return, so it spans the check of current and all the steps that
    // write.
    auto lock = lock_installation(install_folder);
    if (!lock) {
        return fail(std::move(lock.error()));
    }
    // Looked up again under the lock, because the caller's look happened without it and another
    // run may have finished an installation in between.
    auto installed = detail::entry_exists(install_folder / names::current);
    if (!installed) {
        return fail(std::move(installed.error()));
    }
    if (*installed) {
        return fail(path_text(install_folder) + " already holds an installation");
    }
    // Only the success of the parse matters, not its value: index.version goes on to name a folder
    // that is removed and filled.
    if (auto version = parse_release_version(index.version); !version) {
        return fail(std::move(version.error()));
    }
    const auto destination = release_folder(install_folder, index.version);
    // Leftovers of an unfinished first install are cleared rather than checked and reused, unlike
    // in update.
    if (auto removed = remove_path(destination); !removed) {
        return fail(std::move(removed.error()));
    }
    if (auto downloaded =
            detail::download_release(install_folder, destination, service_address, access_token,
                                     index, progress, platform::remove_file, flushes);
        !downloaded) {
        return fail(std::move(downloaded.error()));
    }
    auto launcher_present = detail::entry_exists(install_folder / names::launcher_program);
    if (!launcher_present) {
        return fail(std::move(launcher_present.error()));
    }
    // A launcher can be here without current when an earlier install stopped after this step. It
    // is then replaced, while a folder without one gets a copy from the release just downloaded.
    auto launcher = *launcher_present ? replace_launcher(install_folder, index.version)
                                      : copy_launcher(install_folder, destination);
    if (!launcher) {
        return fail(std::move(launcher.error()));
    }
    // Stored before current is written, so an installation completed here has its feed.
    const std::string feed = std::string(service_address) + "\n";
    if (auto written = write_atomically(install_folder / names::feed, as_bytes(feed)); !written) {
        return fail(std::move(written.error())
                        .context("write the release feed of " + path_text(install_folder)));
    }
    if (auto pointed = point_current(install_folder, index.version); !pointed) {
        return fail(std::move(pointed.error()));
    }
    return true;
}

// Brings a release already in its final place into use, or replaces it when it does not prove
// complete. A run killed after moving the release there but before making it current would
// otherwise leave the folder in the way of every later update of that version.
// Only a real folder is used: a release reached through a link could be changed after its check.
Result<bool> destination_usable(const std::filesystem::path& destination, const Index& index,
                                const detail::Flushes& flushes) {
    // False means the destination is free for a download, because nothing was there or because it
    // has been removed. True means it can be made current as it stands.
    auto kind = platform::entry_kind(destination);
    if (!kind) {
        if (is_not_found(kind.error())) {
            return false;
        }
        return fail(std::move(kind.error()).context("inspect " + path_text(destination)));
    }
    // Any other kind of entry, and a folder that fails its check, go on to the removal below. A
    // failed check is not passed up as an error, since a fresh download settles it.
    if (*kind == platform::EntryKind::folder && check_release(destination, index.version)) {
        // The killed run may not have flushed it; it must be on the disk before it is current.
        if (auto flushed = detail::flush_release(destination, flushes); !flushed) {
            return fail(std::move(flushed.error()));
        }
        const auto versions = destination.parent_path();
        // The parent folder holds the entry that names this release, so it is flushed too, after
        // the contents; otherwise a power cut could lose the entry although the files were
        // written.
        if (auto flushed = flushes.folder(versions); !flushed) {
            return fail(std::move(flushed.error()).context("flush " + path_text(versions)));
        }
        return true;
    }
    if (auto removed = remove_path(destination); !removed) {
        return fail(std::move(removed.error()));
    }
    return false;
}

// Gives true when a newer release was brought into use and false when the current one was already
// as new. Both cases see to the launcher and move old releases aside.
Result<bool> update(const std::filesystem::path& install_folder, std::string_view service_address,
                    const SecretString& access_token, const Index& index,
                    const DownloadProgress& progress, const detail::Flushes& flushes) {
    auto lock = lock_installation(install_folder);
    if (!lock) {
        return fail(std::move(lock.error()));
    }
    auto new_version = parse_release_version(index.version);
    if (!new_version) {
        return fail(std::move(new_version.error()));
    }
    const auto destination = release_folder(install_folder, index.version);
    auto current_text = read_current(install_folder);
    if (!current_text) {
        return fail(std::move(current_text.error()));
    }
    auto current_version = parse_release_version(*current_text);
    if (!current_version) {
        return fail(std::move(current_version.error()));
    }

    bool installed = false;
    // Compares parsed versions rather than text, and strictly, so an equal or older index version
    // downloads nothing and never moves current backwards.
    if (*current_version < *new_version) {
        auto usable = destination_usable(destination, index, flushes);
        if (!usable) {
            return fail(std::move(usable.error()));
        }
        if (!*usable) {
            if (auto downloaded = detail::download_release(
                    install_folder, destination, service_address, access_token, index, progress,
                    platform::remove_file, flushes);
                !downloaded) {
                return fail(std::move(downloaded.error()));
            }
        }
        // If the launcher replacement after this fails, the release is already current. A later
        // run with the same index then skips this block and reaches repair_launcher instead.
        if (auto pointed = point_current(install_folder, index.version); !pointed) {
            return fail(std::move(pointed.error()));
        }
        if (auto replaced = replace_launcher(install_folder, index.version); !replaced) {
            return fail(std::move(replaced.error()));
        }
        installed = true;
    }

    // Read again because the block above may have moved it; the steps below must work from the
    // release current now, not from current_text.
    auto now_current = read_current(install_folder);
    if (!now_current) {
        return fail(std::move(now_current.error()));
    }
    if (!installed) {
        if (auto repaired = repair_launcher(install_folder, *now_current); !repaired) {
            return fail(std::move(repaired.error()));
        }
    }
    // Done last and given the version now current, so the release being replaced stays in place
    // until its successor is in use. An error here is returned even if the switch has already
    // happened.
    if (auto cleaned = move_old_releases_aside(install_folder / names::versions, *now_current);
        !cleaned) {
        return fail(std::move(cleaned.error()));
    }
    return installed;
}

}  // namespace

namespace detail {

// Only a not-found error becomes false. Other failures stay errors, so a folder that cannot be
// read is not taken for one without an installation.
Result<bool> entry_exists(const std::filesystem::path& path) {
    auto kind = platform::entry_kind(path);
    if (!kind) {
        if (is_not_found(kind.error())) {
            return false;
        }
        return fail(std::move(kind.error()).context("inspect " + path_text(path)));
    }
    return true;
}

Result<bool> update_installation(const std::filesystem::path& install_folder,
                                 std::string_view service_address, const SecretString& access_token,
                                 const Index& index, const DownloadProgress& progress,
                                 const Flushes& flushes) {
    // No lock is held yet, so this only picks the path; both paths lock the folder and look at
    // current for themselves.
    auto installed = detail::entry_exists(install_folder / names::current);
    if (!installed) {
        return fail(std::move(installed.error()));
    }
    return *installed
               ? update(install_folder, service_address, access_token, index, progress, flushes)
               : first_install(install_folder, service_address, access_token, index, progress,
                               flushes);
}

}  // namespace detail

Result<bool> update_installation(const std::filesystem::path& install_folder,
                                 std::string_view service_address, const SecretString& access_token,
                                 const Index& index, const DownloadProgress& progress) {
    return detail::update_installation(install_folder, service_address, access_token, index,
                                       progress, detail::platform_flushes());
}

}  // namespace tembry
