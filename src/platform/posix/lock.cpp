/*
 * Holds an exclusive advisory lock on a file through flock. Opening only gets the descriptor; lock
 * or try_lock then takes the lock, and closing the descriptor releases it. Only programs that also
 * use flock on the file are held off.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "system_error.hpp"
#include "tembry/platform/lock.hpp"

namespace tembry::platform {

// The lock belongs to the open file, not to this object, so it moves along with the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

// Creates the file if it is missing and leaves existing content alone, whereas open_existing fails
// on a missing file.
Result<FileLock> FileLock::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    return FileLock(fd);
}

Result<FileLock> FileLock::open_existing(const std::filesystem::path& path) {
    // flock takes an exclusive lock through a descriptor opened for reading as well.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    return FileLock(fd);
}

Status FileLock::lock() {
    // Waits until the holder lets go; a signal only restarts the wait.
    while (::flock(static_cast<int>(handle_), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
    return {};
}

Status FileLock::try_lock() {
    // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, which reaches the caller
    // as an error.
    while (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
    return {};
}

}  // namespace tembry::platform
