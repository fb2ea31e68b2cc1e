#include "tembry/platform/runnable.hpp"
#include "system_error.hpp"

namespace tembry::platform {

// Windows starts any file that holds a program; only a missing file is an error, as elsewhere.
Status make_runnable(const std::filesystem::path& file) {
    if (::GetFileAttributesW(windows::system_path(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return fail(windows::last_error());
    }
    return {};
}

}  // namespace tembry::platform
