// Files that only their owner may read, such as a private signing key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Creates the file, which must not exist yet (an existing name is an already_exists error and the
// file is left as it was), readable and writable by its owner alone from the moment it exists
// (Windows: CreateFileW with CREATE_NEW and a security descriptor granting only the owner; POSIX:
// open with O_CREAT | O_EXCL and mode 0600). Writes the bytes, flushes and closes the file; when
// any of that fails the new file is removed.
Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tembry::platform
