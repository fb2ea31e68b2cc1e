#include <algorithm>
#include <utility>

#include "busy_retry.hpp"
#include "system_error.hpp"
#include "tembry/platform/file_write.hpp"

namespace tembry::platform {
namespace {

constexpr std::intptr_t closed = -1;

void close_handle(std::intptr_t& handle) {
    if (handle != closed) {
        ::CloseHandle(windows::as_handle(handle));
        handle = closed;
    }
}

}  // namespace

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
    // Shared for reading, writing and deletion, so that a scanner or a second launcher opening the
    // new file never makes the rename or the removal of it fail.
    auto handle = windows::open_shared(path, GENERIC_WRITE, CREATE_NEW);
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    return NewFile(*handle);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, closed)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, closed);
    }
    return *this;
}

NewFile::~NewFile() {
    close_handle(handle_);
}

Status NewFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits; large buffers go in pieces.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(windows::as_handle(handle_), bytes.data(), piece, &written, nullptr)) {
            return fail(windows::last_error());
        }
        if (written == 0) {
            return fail(Error::message("failed to write whole buffer"));
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

Status NewFile::flush() {
    if (!::FlushFileBuffers(windows::as_handle(handle_))) {
        return fail(windows::last_error());
    }
    return {};
}

Status NewFile::close() {
    const std::intptr_t handle = std::exchange(handle_, closed);
    if (handle != closed && !::CloseHandle(windows::as_handle(handle))) {
        return fail(windows::last_error());
    }
    return {};
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = windows::system_path(from);
    const std::wstring target = windows::system_path(to);
    // A folder in the target's place refuses with error 5 on every try.
    return windows::retry_while_busy(
        windows::WhenBusy::retry,
        [&] { return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING); },
        [&](DWORD code) {
            const DWORD attributes = ::GetFileAttributesW(target.c_str());
            return code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY);
        });
}

Status flush_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs a handle with write access; the file is opened without changing it.
    auto handle = windows::open_shared(path.c_str(), GENERIC_WRITE, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    windows::UniqueHandle owner(windows::as_handle(*handle));
    if (!::FlushFileBuffers(owner.get())) {
        return fail(windows::last_error());
    }
    return {};
}

void start_writing_back(const std::filesystem::path& /*path*/) {
    // No request for it: the cache manager's lazy writer starts on changed pages by itself, and
    // FlushFileBuffers waits.
}

Status flush_folder(const std::filesystem::path& folder) {
    // NTFS journals the rename itself; flushing the folder as well is only done where the system
    // lets it (a folder opened for writing). A missing folder is still an error, as on every
    // platform.
    windows::UniqueHandle handle(
        ::CreateFileW(windows::system_path(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        Error error = windows::last_error();
        if (error.kind() == ErrorKind::access_denied) {
            return {};
        }
        return fail(std::move(error));
    }
    if (!::FlushFileBuffers(handle.get())) {
        // A file system that cannot flush a folder says so, as EINVAL and ENOTSUP do elsewhere;
        // any other failure (the disk could not write) fails the flush.
        const DWORD code = ::GetLastError();
        if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED &&
            code != ERROR_INVALID_PARAMETER) {
            return fail(windows::code_error(code));
        }
    }
    return {};
}

}  // namespace tembry::platform
