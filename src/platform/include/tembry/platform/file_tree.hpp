// Folders and their entries, inspected and changed without ever following a link: a release folder
// must be exactly what was unpacked, and removing a folder must never reach through a link into
// another one.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry::platform {

enum class EntryKind {
    file,
    folder,
    link,   // a symbolic link, or on Windows a reparse point whose tag is a name surrogate
            // (junction)
    other,  // anything else the system keeps (devices, pipes, sockets)
};

// The entry's own kind, links not followed. A missing entry is a not_found error.
Result<EntryKind> entry_kind(const std::filesystem::path& path);

// Creates one folder; its parent must exist and the name must be free (already_exists otherwise).
Status create_folder(const std::filesystem::path& path);

// Creates the folders of `relative` below `base` one by one, refusing to pass through anything that
// is not a real folder (a link is an error of kind access_denied).
Status create_folders_below(const std::filesystem::path& base,
                            const std::filesystem::path& relative);

// Removes a folder with everything in it; links inside are removed, never followed.
Status remove_tree(const std::filesystem::path& folder);

// Renames a file or folder within one volume. An existing target folder is not replaced. A file
// that another program holds open for a moment is waited for, as by `remove_file`.
Status move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The same, but a busy file gives its error at once: for callers that take the refusal itself as
// the answer (a program started from the folder meanwhile). POSIX never refuses for that reason.
Status move_path_without_waiting(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

}  // namespace tembry::platform
