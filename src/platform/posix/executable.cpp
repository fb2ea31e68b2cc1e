/*
 * Sets the mode to exactly 0755, replacing the earlier permission bits; chmod ignores the umask
 * and follows links.
 */
#include <sys/stat.h>

#include "system_error.hpp"
#include "tembry/platform/executable.hpp"

namespace tembry::platform {

Status mark_executable(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0755) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

}  // namespace tembry::platform
