#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"
#include "tembry/platform/lock.hpp"

namespace tembry {

// Takes the installation lock of the install folder, waiting as long as another launcher holds it,
// then clears what a killed run may have left (the download folder and archive, and temporary files
// of atomic writes untouched for some minutes). The lock is held
// as long as the returned handle lives.
Result<platform::FileLock> lock_installation(const std::filesystem::path& install_folder);

}  // namespace tembry
