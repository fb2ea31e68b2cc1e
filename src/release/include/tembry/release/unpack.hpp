#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Unpacks a release archive (gzip + tar) into the target folder, keeping what lies under the
// release's prefix "tembry-developer/versions/{version}" and refusing anything else. Only regular
// files and folders are unpacked; links, devices and pipes are refused, and nothing is ever written
// through a link that is already on disk at or below the target (links above it, among the
// folders that lead to it, are followed). Member names are UTF-8. The archive is streamed, one
// member at a time, and its gzip trailers must match what was inflated.
Status unpack_release_archive(const std::filesystem::path& archive,
                              const std::filesystem::path& target, std::string_view version);

// The same for the archive file's bytes already in memory (the download holds them after proving
// them), so that they are not read back from the disk; `archive` names the file in messages.
Status unpack_release_archive(const std::filesystem::path& archive,
                              std::span<const std::uint8_t> archive_bytes,
                              const std::filesystem::path& target, std::string_view version);

}  // namespace tembry
