#include <sys/stat.h>

#include "system_error.hpp"
#include "tembry/platform/runnable.hpp"

namespace tembry::platform {

Status make_runnable(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return fail(posix::last_error());
    }
    const mode_t readable = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Each read bit shifted right by two is the execute bit of the same class.
    const mode_t mode = (st.st_mode & 07777) | (readable >> 2);
    if (::chmod(file.c_str(), mode) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

}  // namespace tembry::platform
