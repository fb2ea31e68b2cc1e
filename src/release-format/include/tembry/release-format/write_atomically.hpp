// Replacing a file so that a reader sees either the whole old content or the whole new content:
// the new content goes into a new temporary file in the same folder, reaches the disk, and is
// renamed over the target in one step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry {

// Replaces the target with the content, or leaves it as it was and returns the system error. No
// temporary file is left behind on failure. Adds no context of its own.
Status write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> content);

// The first steps of write_atomically, for callers that move the file elsewhere themselves: a new
// file ".tembry-new-" + six random letters and digits in the folder, holding the content, flushed
// to the disk and closed. Returns its path; on failure nothing is left behind. A failure to create
// the file carries the folder: "{system error} at path {quoted folder}".
Result<std::filesystem::path> create_staging_file(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t> content);

}  // namespace tembry
