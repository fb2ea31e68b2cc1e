#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Proves that a release folder holds exactly the files its signed manifest lists, byte for byte,
// and that the manifest is the one of the expected version. The version is compared last, after
// every file has been hashed.
Status check_release(const std::filesystem::path& release_folder,
                     std::string_view expected_version);

}  // namespace tembry
