// The signed manifest of a release folder: which files the release holds and the SHA-256 digest of
// each, as the release key signed them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "tembry/core/error.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry {

// What a release may hold: the launcher reads release.json only up to the first of these, and a
// manifest listing more files or longer paths is refused. Publishers check against the same
// numbers.
inline constexpr std::size_t largest_release_manifest = 262144;
inline constexpr std::size_t most_release_files = 256;
inline constexpr std::size_t longest_release_path = 512;

// A manifest whose signature verified and whose every entry passed the checks: its version is a
// plain name, it lists 1 to 256 files, each path is relative and made of plain components, and
// each digest is 32 bytes. Paths are unique and ordered by their bytes.
struct ValidatedManifest {
    std::string version;
    std::map<std::string, Sha256Digest> files;
};

// Reads release.json at the top of the release folder (at most 262,144 bytes), verifies it as an
// envelope signed for the release domain and validates the manifest in it. The client program
// must be among its files.
Result<ValidatedManifest> read_release_manifest(const std::filesystem::path& release_folder);
// The same against another key table (a publisher's check before the keys are built in).
Result<ValidatedManifest> read_release_manifest(const std::filesystem::path& release_folder,
                                                const ReleaseKeys& keys);

}  // namespace tembry
