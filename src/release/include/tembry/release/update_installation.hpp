#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release/download_progress.hpp"

namespace tembry {

// Installs the release that the checked index names and makes it the one that starts: into an
// empty install folder (first install, which also records `service_address` as the release feed),
// or beside the releases already there (update, which then removes old releases no client uses).
// The launcher program in the install folder is replaced with the release's copy. Runs under the
// installation lock, waiting for any other launcher first; the lock is released on every path.
// True when this run made the index's release current.
Result<bool> update_installation(const std::filesystem::path& install_folder,
                                 std::string_view service_address, const SecretString& access_token,
                                 const Index& index, const DownloadProgress& progress);

}  // namespace tembry
