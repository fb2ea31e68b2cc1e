#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <initializer_list>

#include <cstdio>

#include "system_error.hpp"
#include "tembry/platform/file_write.hpp"

namespace tembry::platform {

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
    // 0666 before the umask, as every other program that creates a file here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

NewFile::~NewFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

Status NewFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(posix::last_error());
        }
        if (n == 0) {
            return fail(Error::message("failed to write whole buffer"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status NewFile::flush() {
    while (::fsync(static_cast<int>(handle_)) != 0) {
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
    return {};
}

Status NewFile::close() {
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // The descriptor is gone even when close reports an error, so it is never retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return fail(posix::last_error());
    }
    return {};
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

namespace {

// Opens the entry read-only and flushes it to the disk. A flush that fails with one of `ignored`
// counts as done.
Status fsync_entry(const std::filesystem::path& path, int flags,
                   std::initializer_list<int> ignored = {}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    const int err = errno;
    ::close(fd);
    if (result != 0 && std::find(ignored.begin(), ignored.end(), err) == ignored.end()) {
        return fail(posix::errno_error(err));
    }
    return {};
}

}  // namespace

Status flush_file(const std::filesystem::path& path) {
    return fsync_entry(path, 0);
}

void start_writing_back(const std::filesystem::path& path) {
#ifdef __linux__
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    // The whole file (a length of 0 reaches its end); pages already being written are not waited
    // for, without SYNC_FILE_RANGE_WAIT_BEFORE.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    (void)path;
#endif
}

Status flush_folder(const std::filesystem::path& folder) {
    // Some file systems cannot flush a folder and say so; there is nothing more to do on them.
    return fsync_entry(folder, O_DIRECTORY, {EINVAL, ENOTSUP});
}

}  // namespace tembry::platform
