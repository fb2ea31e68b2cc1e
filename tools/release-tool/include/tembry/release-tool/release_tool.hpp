// What tembry-release does: a new release key pair, a release archive with its signed manifest, the
// signed update index of an archive, the check of both as the launcher makes it, and publishing
// into the state folder of the stand-in service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tembry/core/error.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry::release_tool {

// Writes a new Ed25519 private key (PEM, PKCS #8) into a file that must not exist yet and that only
// its owner may read, and returns the public key as the 64 hex digits the build settings take.
Result<std::string> keygen(const std::filesystem::path& private_key_file);

struct PackOptions {
    std::filesystem::path folder{};  // holds tembry-gui.exe, tembry.exe and any other files
    std::string version{};
    std::filesystem::path key{};  // private key file (PEM)
    std::string key_id = "online";
    std::filesystem::path out{};  // the archive written
};

struct PackSummary {
    std::size_t files = 0;  // release.json not counted
    std::uint64_t size = 0;
    std::string sha256{};
};

// Packs every file of the folder under the release prefix with a release.json listing them all,
// signed for the release domain. The archive is proven with the launcher's own unpack and check
// before it is written.
Result<PackSummary> pack(const PackOptions& options);

struct IndexOptions {
    std::filesystem::path archive{};
    std::string version{};
    std::uint64_t sequence = 0;
    std::filesystem::path key{};
    std::string key_id = "online";
    std::string channel = "developer";
    std::string platform = "windows-x86_64";
    std::optional<std::string> minimum_version{};  // the version itself when not given
    std::optional<std::filesystem::path> notes{};  // a JSON array of release notes
    std::optional<std::string> archive_name{};     // the archive file's name when not given
    std::filesystem::path out{};
};

// Writes the update index of the archive (its size and digest computed here) signed for the index
// domain, and returns it.
Result<Index> make_index(const IndexOptions& options);

// The key table from the hex texts of the "online" and "backup" public keys.
Result<ReleaseKeys> parse_release_keys(std::string_view online_hex, std::string_view backup_hex);

struct VerifyOptions {
    std::optional<std::filesystem::path> index{};
    std::optional<std::filesystem::path> archive{};
    std::optional<std::string>
        version{};  // of the archive; the index's version when an index is given
    std::uint64_t last_seen_sequence = 0;
    ReleaseKeys keys = built_in_release_keys();
};

// Checks the index and/or the archive as the launcher does (envelope, domain, key, platform,
// channel, sequence, plain names; size and digest of the archive against the index; unpack; the
// signed manifest and every file). Returns one line per document checked.
Result<std::string> verify(const VerifyOptions& options);

struct PublishOptions {
    std::filesystem::path state{};  // the stand-in service's state folder
    std::filesystem::path index{};
    std::filesystem::path archive{};
};

// Copies the archive to files/{sha256} and the index to releases/{channel}/index.json, each through
// a temporary file and a rename, archive first. The archive must have the index's size and digest,
// and the index must not be older than the one already published on its channel.
Result<Index> publish(const PublishOptions& options);

}  // namespace tembry::release_tool
