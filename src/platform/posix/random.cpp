/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "system_error.hpp"
#include "tembry/platform/random.hpp"

namespace tembry::platform {

Status read_system_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(posix::last_error());
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tembry::platform
