#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Lets a file that was written as data be started as a program. POSIX systems need the executable
// permission for that; Windows starts any program file, so there it does nothing.
Status mark_executable(const std::filesystem::path& path);

}  // namespace tembry::platform
