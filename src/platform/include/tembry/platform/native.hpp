// Operating-system strings: command-line arguments and file names exactly as the system gives them
// (bytes on POSIX, UTF-16 on Windows); they need not be valid Unicode and are never decoded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tembry::platform {

using NativeString = std::filesystem::path::string_type;
using NativeArguments = std::vector<NativeString>;

}  // namespace tembry::platform
