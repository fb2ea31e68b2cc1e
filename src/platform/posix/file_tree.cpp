/*
 * Classifies, creates, moves and removes folder entries, turning errno or an error_code into the
 * project's errors. Links are handled as entries of their own: classification does not look
 * through a final link, and the walk that builds nested folders stops at one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "system_error.hpp"
#include "tembry/platform/file_tree.hpp"

namespace tembry::platform {

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
    struct stat st {};
    // lstat describes the link itself, so a link to a folder is reported as a link, and a dangling
    // one is still found.
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(posix::last_error());
    }
    if (S_ISLNK(st.st_mode)) {
        return EntryKind::link;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::folder;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::file;
    }
    return EntryKind::other;
}

// The parent must exist, and an entry already at the path is an error, unlike in
// create_folders_below.
Status create_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

// Makes one level at a time: base /a with relative b/c tries /a/b, then /a/b/c. The base must
// already exist and is not itself inspected. Folders made before a failure stay.
Status create_folders_below(const std::filesystem::path& base,
                            const std::filesystem::path& relative) {
    std::filesystem::path current = base;
    for (const auto& component : relative) {
        // A rooted component would replace the whole path when appended, and ".." would climb out
        // of the base. A trailing slash yields an empty last component, which is refused too.
        if (component.empty() || component == "." || component == ".." ||
            component.has_root_path()) {
            return fail(posix::errno_error(EINVAL));
        }
        current /= component;
        // Trying mkdir first leaves no gap between a check and the creation; an existing entry is
        // inspected only afterwards.
        if (::mkdir(current.c_str(), 0755) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return fail(posix::last_error());
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            return fail(posix::last_error());
        }
        if (!S_ISDIR(st.st_mode)) {
            // Never pass through a link or a file on the way down.
            return fail(
                Error::system(ErrorKind::access_denied, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR,
                              S_ISLNK(st.st_mode) ? "Is a symbolic link" : "Not a directory"));
        }
    }
    return {};
}

Status remove_tree(const std::filesystem::path& folder) {
    // std::filesystem::remove_all removes links themselves and never descends through them.
    std::error_code ec;
    // A missing folder sets no error, so removing it succeeds.
    std::filesystem::remove_all(folder, ec);
    if (ec) {
        return fail(posix::errno_error(ec.value()));
    }
    return {};
}

// A move between file systems fails, since a rename never copies data.
Status move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 with RENAME_NOREPLACE keeps an existing target of any kind, the way MoveFileExW
    // without MOVEFILE_REPLACE_EXISTING does.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

Status move_path_without_waiting(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    return move_path(from, to);
}

}  // namespace tembry::platform
