#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Makes the release the one that starts: `current` in the install folder is replaced in one step
// with "{version}\n", so a reader sees either the old or the new version, never a mix.
Status point_current(const std::filesystem::path& install_folder, std::string_view version);

}  // namespace tembry
