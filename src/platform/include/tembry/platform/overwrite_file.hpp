// Writing a small file in place.
#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Creates the file or empties an existing one, then writes the bytes and closes it (Windows:
// CreateFileW with CREATE_ALWAYS, WriteFile). Not atomic: a failure may leave the file short.
Status overwrite_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tembry::platform
