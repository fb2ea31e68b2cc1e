/*
 * Writes bytes to a new file that only its owner can access. Success is reported only after the
 * data has been synced to disk and the descriptor closed. A path that already exists fails at
 * open, before the unlink can be reached, so a file that was there earlier is left alone.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "system_error.hpp"
#include "tembry/platform/private_file.hpp"

namespace tembry::platform {
namespace {

Status write_and_close(int fd, std::span<const std::uint8_t> bytes) {
    Status status;
    while (status && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = fail(posix::last_error());
        } else if (n == 0) {
            status = fail(Error::message("failed to write whole buffer"));
        } else {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
    }
    while (status && ::fsync(fd) != 0) {
        if (errno != EINTR) {
            status = fail(posix::last_error());
        }
    }
    // Close runs after a failed write too, but the earlier error is kept. EINTR is no failure
    // here, because Linux has already released the descriptor.
    if (::close(fd) != 0 && errno != EINTR && status) {
        status = fail(posix::last_error());
    }
    return status;
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Mode 0600 is given at creation, so the file is never readable by others, not even briefly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    auto written = write_and_close(fd, bytes);
    if (!written) {
        ::unlink(path.c_str());
    }
    return written;
}

}  // namespace tembry::platform
