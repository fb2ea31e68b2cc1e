/*
 * Replaces the contents of a file in place: the open empties it, a loop writes the bytes, and the
 * close is checked too, so a failure after the open can leave the file empty or partly written.
 */
#include <algorithm>

#include "system_error.hpp"
#include "tembry/platform/overwrite_file.hpp"

namespace tembry::platform {

Status overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
    windows::UniqueHandle file(::CreateFileW(windows::system_path(path).c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    if (!file) {
        return fail(windows::last_error());
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1
        // and 0.5 GiB when each call takes its whole piece.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), piece, &written, nullptr)) {
            return fail(windows::last_error());
        }
        if (written == 0) {
            return fail(Error::message("failed to write whole buffer"));
        }
        bytes.remove_prefix(written);
    }
    // A failing close may be the first report of a write that did not reach the disk.
    if (!::CloseHandle(file.release())) {
        return fail(windows::last_error());
    }
    return {};
}

}  // namespace tembry::platform
