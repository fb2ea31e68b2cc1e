#include <fcntl.h>
#include <unistd.h>

#include "system_error.hpp"
#include "tembry/platform/overwrite_file.hpp"

namespace tembry::platform {

Status overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const Error error = posix::last_error();
            ::close(fd);
            return fail(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A failing close may be the first report of a write that did not reach the disk.
    if (::close(fd) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

}  // namespace tembry::platform
