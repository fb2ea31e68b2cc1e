#include "tembry/platform/lock.hpp"
#include "system_error.hpp"

namespace tembry::platform {
namespace {

void release(std::intptr_t& handle) {
    if (handle != -1) {
        // Unlock before closing: the system releases the locks of a closed handle only when it
        // gets to it, and the next process must not find the lock still held.
        OVERLAPPED overlapped{};
        ::UnlockFileEx(windows::as_handle(handle), 0, MAXDWORD, MAXDWORD, &overlapped);
        ::CloseHandle(windows::as_handle(handle));
        handle = -1;
    }
}

// The exclusive lock over the whole file range, which is what every holder takes.
BOOL lock_whole_file(std::intptr_t handle, DWORD flags) {
    OVERLAPPED overlapped{};
    return ::LockFileEx(windows::as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD,
                        MAXDWORD, &overlapped);
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release(handle_);
}

Result<FileLock> FileLock::open(const std::filesystem::path& path) {
    // Shared for reading, writing and deletion so that holding a lock never stops the folder from
    // being removed; OPEN_ALWAYS creates a missing file and never truncates.
    auto handle = windows::open_shared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    return FileLock(*handle);
}

Result<FileLock> FileLock::open_existing(const std::filesystem::path& path) {
    // LockFileEx needs read or write access; read is enough, and OPEN_EXISTING creates nothing.
    auto handle = windows::open_shared(path, GENERIC_READ, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    return FileLock(*handle);
}

Status FileLock::lock() {
    if (!lock_whole_file(handle_, 0)) {
        return fail(windows::last_error());
    }
    return {};
}

Status FileLock::try_lock() {
    if (!lock_whole_file(handle_, LOCKFILE_FAIL_IMMEDIATELY)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
            return fail(Error::system(ErrorKind::would_block, static_cast<int>(err),
                                      windows::system_text(err)));
        }
        return fail(windows::code_error(err));
    }
    return {};
}

}  // namespace tembry::platform
