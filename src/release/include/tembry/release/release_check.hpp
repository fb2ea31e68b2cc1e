#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry {

// Proves that a release folder holds exactly the files its signed manifest lists, byte for byte,
// and that the manifest is the one of the expected version. The version is compared last, after
// every file has been hashed.
Status check_release(const std::filesystem::path& release_folder,
                     std::string_view expected_version);
// The same against another key table (a publisher's check before the keys are built in).
Status check_release(const std::filesystem::path& release_folder, std::string_view expected_version,
                     const ReleaseKeys& keys);

}  // namespace tembry
