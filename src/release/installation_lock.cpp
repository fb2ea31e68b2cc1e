/*
 * Takes the lock on an install folder, then removes the download folder and archive an earlier run
 * may have left. The install folder is created first because the lock file lies in it.
 */
#include "tembry/release/installation_lock.hpp"

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release/release_files.hpp"

namespace tembry {

Result<platform::FileLock> lock_installation(const std::filesystem::path& install_folder) {
    const auto path = install_folder / names::installation_lock;
    if (auto made = platform::create_folders(install_folder); !made) {
        return fail(std::move(made.error()).context("create " + path_text(install_folder)));
    }
    auto lock = platform::FileLock::open(path);
    if (!lock) {
        return fail(std::move(lock.error()).context("open lock " + path_text(path)));
    }
    if (auto taken = lock->lock(); !taken) {
        return fail(
            std::move(taken.error()).context("lock installation " + path_text(install_folder)));
    }
    // Removed only once the lock is held: before that, they could belong to a launcher still
    // downloading. Absent entries are fine, since remove_path counts them as removed.
    for (const auto name : {names::download_folder, names::download_archive}) {
        if (auto removed = remove_path(install_folder / name); !removed) {
            return fail(std::move(removed.error()));
        }
    }
    return std::move(*lock);
}

}  // namespace tembry
