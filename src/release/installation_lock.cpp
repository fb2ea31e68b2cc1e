#include "tembry/release/installation_lock.hpp"

#include <chrono>

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release/release_files.hpp"

namespace tembry {
namespace {

// A run killed between creating a temporary file of an atomic write and renaming it leaves the file
// behind, and nothing else would ever remove it. Some of those writes (the update sequence, the
// release notes) happen outside this lock, so a young temporary file may belong to another launcher
// writing right now; only files untouched for a while are taken for leftovers.
constexpr auto abandoned_after = std::chrono::minutes(5);

Status remove_abandoned_temporaries(const std::filesystem::path& install_folder) {
    auto entries = platform::list_folder(install_folder);
    if (!entries) {
        return fail(std::move(entries.error()).context("list " + path_text(install_folder)));
    }
    const auto prefix = std::filesystem::path(names::temporary_prefix).native();
    for (const auto& entry : *entries) {
        if (!entry.starts_with(prefix)) {
            continue;
        }
        std::error_code error;
        const auto written = std::filesystem::last_write_time(install_folder / entry, error);
        if (error || std::filesystem::file_time_type::clock::now() - written < abandoned_after) {
            continue;  // gone already, or still young
        }
        if (auto removed = remove_path(install_folder / entry); !removed) {
            return fail(std::move(removed.error()));
        }
    }
    return {};
}

}  // namespace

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
    for (const auto name : {names::download_folder, names::download_archive}) {
        if (auto removed = remove_path(install_folder / name); !removed) {
            return fail(std::move(removed.error()));
        }
    }
    if (auto removed = remove_abandoned_temporaries(install_folder); !removed) {
        return fail(std::move(removed.error()));
    }
    return std::move(*lock);
}

}  // namespace tembry
