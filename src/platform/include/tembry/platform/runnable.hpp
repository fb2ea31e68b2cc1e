// Program files. Windows starts any file whose content is a program; POSIX systems start only
// files that carry an execute permission, which a file created by copying bytes does not.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Lets the file be started as a program: on POSIX its execute permissions are set wherever its
// read permissions are; on Windows there is nothing to do.
Status make_runnable(const std::filesystem::path& file);

}  // namespace tembry::platform
