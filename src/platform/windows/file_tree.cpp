#include <memory>

#include "busy_retry.hpp"
#include "folder_search.hpp"
#include "reparse_point.hpp"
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
        windows::system_path(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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

EntryKind kind_of(const EntryInfo& info) {
    if (windows::is_link(info.attributes, info.reparse_tag)) {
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
    const std::wstring name = windows::system_path(path);
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return windows::retry_while_busy(windows::WhenBusy::retry,
                                     [&] { return ::DeleteFileW(name.c_str()); });
}

// Removes an empty folder, or a link or junction to a folder (the link alone). A file deleted
// while a scanner still has it open stays in its folder until closed, so a folder just emptied may
// still be "not empty" for a moment.
Status remove_empty_folder(const std::filesystem::path& folder) {
    const std::wstring name = windows::system_path(folder);
    windows::BusyRetry retry(windows::WhenBusy::retry);
    for (;;) {
        if (::RemoveDirectoryW(name.c_str())) {
            return {};
        }
        const DWORD code = ::GetLastError();
        if (!(windows::is_busy(code) || code == ERROR_DIR_NOT_EMPTY) || !retry.pause()) {
            return fail(windows::code_error(code));
        }
    }
}

Status remove_folder_contents(const std::filesystem::path& folder) {
    auto matched = windows::for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) -> Status {
        const std::filesystem::path entry = folder / data.cFileName;
        if (windows::is_link(data.dwFileAttributes, data.dwReserved0)) {
            // A link or junction goes itself; what it points at stays untouched.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                return remove_empty_folder(entry);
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
    if (!::CreateDirectoryW(windows::system_path(path).c_str(), nullptr)) {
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
        if (::CreateDirectoryW(windows::system_path(current).c_str(), nullptr)) {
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
    if (windows::is_link(info->attributes, info->reparse_tag)) {
        return (info->attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? remove_empty_folder(folder)
                   : delete_file(folder, info->attributes);
    }
    if (!(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return delete_file(folder, info->attributes);
    }
    if (auto emptied = remove_folder_contents(folder); !emptied) {
        return emptied;
    }
    return remove_empty_folder(folder);
}

namespace {

Status move_one_path(const std::filesystem::path& from, const std::filesystem::path& to,
                     windows::WhenBusy when_busy) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target of any kind is kept (error 183), and
    // without MOVEFILE_COPY_ALLOWED the move stays a rename within the volume.
    const std::wstring source = windows::system_path(from);
    const std::wstring target = windows::system_path(to);
    return windows::retry_while_busy(
        when_busy, [&] { return ::MoveFileExW(source.c_str(), target.c_str(), 0); });
}

}  // namespace

Status move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    return move_one_path(from, to, windows::WhenBusy::retry);
}

Status move_path_without_waiting(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    return move_one_path(from, to, windows::WhenBusy::fail);
}

}  // namespace tembry::platform
