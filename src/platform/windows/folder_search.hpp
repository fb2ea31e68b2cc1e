// The walk over a folder's entries that listing and removal share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "system_error.hpp"

namespace tembry::platform::windows {

// Hands every entry of the folder but "." and ".." to `visit`, in the order the system lists them,
// and stops at the first error. False when the search matched nothing at all (ERROR_FILE_NOT_FOUND:
// a missing folder, or a drive's empty root, which has not even "." and ".."); callers tell those
// apart themselves.
inline Result<bool> for_each_entry(const std::filesystem::path& folder,
                                   const std::function<Status(const WIN32_FIND_DATAW&)>& visit) {
    struct FindCloser {
        void operator()(HANDLE h) const { ::FindClose(h); }
    };
    WIN32_FIND_DATAW data{};
    const std::filesystem::path pattern = folder / L"*";
    HANDLE found = ::FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        return fail(code_error(err));
    }
    std::unique_ptr<void, FindCloser> search(found);
    for (;;) {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            if (auto visited = visit(data); !visited) {
                return fail(std::move(visited.error()));
            }
        }
        if (!::FindNextFileW(found, &data)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_NO_MORE_FILES) {
                return true;
            }
            return fail(code_error(err));
        }
    }
}

}  // namespace tembry::platform::windows
