#include "tembry/release/old_releases.hpp"

#include <algorithm>
#include <vector>

#include "seams.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release/release_files.hpp"

namespace tembry {
namespace {

struct Candidate {
    ReleaseVersion version;
    std::filesystem::path folder;
};

// Whether a client holds the release: its release.lock cannot be taken without waiting. The lock
// is released again at once.
Result<bool> release_in_use(const std::filesystem::path& folder) {
    // Only a real folder can be a release that a client runs. Anything else (a link planted there)
    // is removed as it is: opening the lock through a link would create a file wherever it points.
    auto kind = platform::entry_kind(folder);
    if (!kind) {
        return fail(std::move(kind.error()).context("inspect " + path_text(folder)));
    }
    if (*kind != platform::EntryKind::folder) {
        return false;
    }
    const auto lock_path = folder / names::release_lock;
    auto lock = platform::FileLock::open(lock_path);
    if (!lock) {
        return fail(std::move(lock.error()).context("open lock " + path_text(lock_path)));
    }
    auto taken = lock->try_lock();
    if (!taken) {
        if (taken.error().kind() == ErrorKind::would_block) {
            return true;
        }
        return fail(std::move(taken.error()).context("lock release " + path_text(folder)));
    }
    return false;
}

// Sets one unused release aside and removes it. The lock test and the rename cannot be one step (an
// open lock file inside the folder would keep Windows from renaming it), so a client may start in
// between: Windows then refuses the rename, and elsewhere the client's lock moves with the folder.
// Either way the lock is tested again and a release that turned out to be in use stays.
Status remove_unused_release(const std::filesystem::path& folder,
                             const detail::MovePath& move_aside) {
    std::filesystem::path trash = folder;
    trash += names::trash_suffix;
    if (auto removed = remove_path(trash); !removed) {
        return removed;
    }
    if (auto moved = move_aside(folder, trash); !moved) {
        if (auto in_use = release_in_use(folder); in_use && *in_use) {
            return {};
        }
        return fail(std::move(moved.error())
                        .context("move unused release " + path_text(folder) + " aside"));
    }
    auto in_use = release_in_use(trash);
    if (!in_use) {
        return fail(std::move(in_use.error()));
    }
    if (*in_use) {
        if (auto back = platform::move_path(trash, folder); !back) {
            return fail(std::move(back.error())
                            .context("move release " + path_text(folder) +
                                     " back, which a client started meanwhile"));
        }
        return {};
    }
    return remove_path(trash);
}

}  // namespace

namespace detail {

Status move_old_releases_aside(const std::filesystem::path& versions, std::string_view current,
                               const MovePath& move_aside) {
    auto current_version = parse_release_version(current);
    if (!current_version) {
        return fail(std::move(current_version.error()));
    }
    auto names = platform::list_folder(versions);
    if (!names) {
        return fail(std::move(names.error()).context("read " + path_text(versions)));
    }
    std::vector<Candidate> candidates;
    bool removed_any = false;
    for (const auto& native : *names) {
        const std::filesystem::path folder = versions / native;
        const auto utf8 = path_utf8(native);
        if (!utf8) {
            return fail("release folder " + path_text(folder) + " is not UTF-8",
                        ErrorKind::invalid_data);
        }
        const std::string& name = *utf8;
        // A release whose removal failed half-way stays as "{version}.trash"; finishing its removal
        // here keeps one failed removal from blocking every later cleanup.
        // A client may still run from it if moving it back failed.
        if (name.ends_with(names::trash_suffix) &&
            ReleaseVersion::parse(
                std::string_view(name).substr(0, name.size() - names::trash_suffix.size()))) {
            auto in_use = release_in_use(folder);
            if (!in_use) {
                return fail(std::move(in_use.error()));
            }
            if (*in_use) {
                continue;
            }
            if (auto removed = remove_path(folder); !removed) {
                return removed;
            }
            removed_any = true;
            continue;
        }
        auto version = parse_release_version(name);
        if (!version) {
            return fail(
                std::move(version.error()).context("read release folder " + path_text(folder)));
        }
        if (*version < *current_version) {
            candidates.push_back({*version, folder});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.version != b.version ? a.version < b.version : a.folder < b.folder;
    });
    if (!candidates.empty()) {
        candidates.pop_back();  // the newest older release stays
    }
    for (const auto& candidate : candidates) {
        auto in_use = release_in_use(candidate.folder);
        if (!in_use) {
            return fail(std::move(in_use.error()));
        }
        if (*in_use) {
            continue;
        }
        if (auto removed = remove_unused_release(candidate.folder, move_aside); !removed) {
            return removed;
        }
        removed_any = true;
    }
    // A removal is done once it survives a power cut: otherwise the release could come back, half
    // removed, after the run reported it gone.
    if (removed_any) {
        if (auto flushed = platform::flush_folder(versions); !flushed) {
            return fail(std::move(flushed.error()).context("flush " + path_text(versions)));
        }
    }
    return {};
}

}  // namespace detail

Status move_old_releases_aside(const std::filesystem::path& versions, std::string_view current) {
    // Windows refuses to rename a folder that a client started from meanwhile. The refusal is the
    // answer (the lock is tested again), so it is not waited for: the client keeps running.
    return detail::move_old_releases_aside(versions, current, platform::move_path_without_waiting);
}

}  // namespace tembry
