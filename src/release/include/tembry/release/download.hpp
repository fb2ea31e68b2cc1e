#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/release/download_progress.hpp"

namespace tembry {

// The largest release archive that is downloaded: the whole archive is held in memory.
inline constexpr std::uint64_t largest_release_archive = 536870912;

// Downloads the archive the index names from "{service_address}/v1/files/{sha256}" into memory,
// proves it against the index's size and digest, unpacks it into the install folder's scratch
// folder `download`, checks every file against the release's signed manifest, and only then
// renames the folder to `destination`, which must not exist yet. Nothing is written to disk before
// the archive is proven. The caller holds the installation lock.
Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress);
// The same against another key table: a publisher's check of what is live for launchers whose
// keys are not those built into this program.
Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress, const ReleaseKeys& keys);

}  // namespace tembry
