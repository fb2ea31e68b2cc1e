#include <memory>

#include "folder_search.hpp"
#include "system_error.hpp"
#include "tembry/platform/file_tree.hpp"

namespace tembry::platform {
namespace {

// What the entry is without following it: its attributes and, for a reparse point, its tag.
struct EntryInfo {
    DWORD attributes;
    DWORD reparse_tag;
};

Result<EntryInfo> entry_info(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, not what it points at.
    windows::UniqueHandle handle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    if (!handle) {
        return fail(windows::last_error());
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
        return fail(windows::last_error());
    }
    return EntryInfo{info.FileAttributes,
                     (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0};
}

// Symbolic links and junctions are name surrogates: they stand for another entry. Other reparse
// points (cloud placeholders, deduplicated files) are the file or folder they look like.
EntryKind kind_of(const EntryInfo& info) {
    if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        IsReparseTagNameSurrogate(info.reparse_tag)) {
        return EntryKind::link;
    }
    if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return EntryKind::folder;
    }
    if (info.attributes & FILE_ATTRIBUTE_DEVICE) {
        return EntryKind::other;
    }
    return EntryKind::file;
}

// A read-only file cannot be deleted on Windows (error 5), unlike on POSIX, where only the folder's
// permissions count; an unpacked release may hold such files.
Status delete_file(const std::filesystem::path& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::DeleteFileW(path.c_str())) {
        return fail(windows::last_error());
    }
    return {};
}

Status remove_folder_contents(const std::filesystem::path& folder) {
    auto matched = windows::for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) -> Status {
        const std::filesystem::path entry = folder / data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link or junction goes itself; what it points at stays untouched.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                return ::RemoveDirectoryW(entry.c_str()) ? Status{} : fail(windows::last_error());
            }
            return delete_file(entry, data.dwFileAttributes);
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            return remove_tree(entry);
        }
        return delete_file(entry, data.dwFileAttributes);
    });
    if (!matched) {
        return fail(std::move(matched.error()));
    }
    return {};
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
    auto info = entry_info(path);
    if (!info) {
        return fail(std::move(info.error()));
    }
    return kind_of(*info);
}

Status create_folder(const std::filesystem::path& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return fail(windows::last_error());
    }
    return {};
}

Status create_folders_below(const std::filesystem::path& base,
                            const std::filesystem::path& relative) {
    std::filesystem::path current = base;
    for (const auto& component : relative) {
        if (component.empty() || component == "." || component == ".." ||
            component.has_root_path()) {
            return fail(windows::code_error(ERROR_INVALID_NAME));
        }
        current /= component;
        if (::CreateDirectoryW(current.c_str(), nullptr)) {
            continue;
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_ALREADY_EXISTS) {
            return fail(windows::code_error(err));
        }
        auto info = entry_info(current);
        if (!info) {
            return fail(std::move(info.error()));
        }
        const EntryKind kind = kind_of(*info);
        if (kind != EntryKind::folder) {
            // Never pass through a link or a file on the way down (error 1921 is what Windows
            // gives for a link it will not follow, as ELOOP on POSIX).
            const DWORD code =
                kind == EntryKind::link ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY;
            return fail(Error::system(ErrorKind::access_denied, static_cast<int>(code),
                                      windows::system_text(code)));
        }
    }
    return {};
}

Status remove_tree(const std::filesystem::path& folder) {
    auto info = entry_info(folder);
    if (!info) {
        // Nothing there is nothing to remove.
        return is_not_found(info.error()) ? Status{} : fail(std::move(info.error()));
    }
    if (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const bool removed = (info->attributes & FILE_ATTRIBUTE_DIRECTORY)
                                 ? ::RemoveDirectoryW(folder.c_str())
                                 : ::DeleteFileW(folder.c_str());
        return removed ? Status{} : fail(windows::last_error());
    }
    if (!(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return delete_file(folder, info->attributes);
    }
    if (auto emptied = remove_folder_contents(folder); !emptied) {
        return emptied;
    }
    if (!::RemoveDirectoryW(folder.c_str())) {
        return fail(windows::last_error());
    }
    return {};
}

Status move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target of any kind is kept (error 183), and
    // without MOVEFILE_COPY_ALLOWED the move stays a rename within the volume.
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
        return fail(windows::last_error());
    }
    return {};
}

}  // namespace tembry::platform
