// What the commands share: refusing and writing outputs, reading and comparing indexes, and the
// check of an archive as the launcher makes it after a download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/release-tool/release_tool.hpp"

namespace tembry::release_tool {

Status check_version(std::string_view version);

// Refuses to go on when the output exists and may not be replaced, before any work is done.
Status refuse_existing(const std::filesystem::path& path, bool force);

// Writes the output whole (a temporary file, flushed, then renamed into place), replacing an
// existing file only when forced; otherwise an existing name is an already_exists error and the
// file stays as it was.
Status write_output(const std::filesystem::path& path, std::string_view bytes, bool force);

// The file's SHA-256, its size into `size`.
Result<Sha256Digest> file_digest(const std::filesystem::path& path, std::uint64_t& size);

// The generations a command checks against: those given, or the keys built into this program.
LauncherGenerations given_or_built_in(const LauncherGenerations& given);

// A generation as messages name it: its place among those given and its keys' first digits.
std::string generation_name(std::size_t number, const ReleaseKeys& keys);

// Runs the launcher's check for every generation; the first refusal names its generation.
template <class Check>
Status for_every_generation(const LauncherGenerations& launchers, Check check) {
    for (std::size_t i = 0; i < launchers.size(); ++i) {
        if (auto checked = check(launchers[i]); !checked) {
            return fail(std::move(checked.error())
                            .context(generation_name(i + 1, launchers[i]) + " refuses it"));
        }
    }
    return {};
}

// The index as the launchers of every generation read it, having seen `last_seen_sequence`; the
// first refusal names its generation. `launchers` holds at least one (given_or_built_in's).
Result<Index> read_index_for_every_generation(std::string_view bytes,
                                              std::uint64_t last_seen_sequence,
                                              const LauncherGenerations& launchers);

// A key sent under one id whose public half is a generation's key of the other id: every
// launcher of that generation would refuse what it signs, so it is refused before signing.
Status check_key_id(const Ed25519PublicKey& key, std::string_view key_id,
                    const LauncherGenerations& launchers);

// The checks of what a release holds beyond its manifest, on the release's files in `folder`
// (relative paths with "/").
Status inspect_release(const std::filesystem::path& folder, const std::vector<std::string>& files,
                       const InspectOptions& options);

// Unpacks the archive into a scratch folder and checks it as the launcher does after a download,
// then inspects what it holds.
Status check_archive(const std::filesystem::path& archive, std::string_view version,
                     const ReleaseKeys& keys, const InspectOptions& inspect = {});

// The archive file against the launcher's limit, the index's size and digest (when there is an
// index), then unpacked and checked against its signed manifest.
Status check_archive_file(const std::filesystem::path& path, std::string_view version,
                          const std::optional<Index>& index, const ReleaseKeys& keys,
                          const InspectOptions& inspect = {});

// The archive's bytes, read once and held: against the launcher's limit, the index's size and
// digest, then unpacked from memory and checked against its signed manifest.
Status check_archive_bytes(const std::filesystem::path& name, std::span<const std::uint8_t> bytes,
                           std::string_view version, const Index& index, const ReleaseKeys& keys);

// The archive holds the release of this version: it unpacks under the version's prefix and its
// manifest names the version (its signature is checked elsewhere).
Status check_archive_version(const std::filesystem::path& archive, std::string_view version);

// The index inside an envelope, read without checking its signature (publish leaves that to
// verify and to the launcher).
Result<Index> read_index_file(const std::filesystem::path& path, std::string* bytes = nullptr);

// The index file's bytes, refused when a launcher would not read that many.
Result<std::string> read_index_bytes(const std::filesystem::path& path);

// One line on a checked index: what it names and the key that signed it.
std::string index_summary(const Index& index, std::string_view bytes);

// Whether a new index may replace the one before it: the same channel, a higher sequence and a
// version no older. `sequence` is the new one's, when already chosen.
Status check_follows(const Index& next, std::optional<std::uint64_t> sequence, const Index& before,
                     const std::string& before_name);

}  // namespace tembry::release_tool
