// What the commands share: refusing and writing outputs, reading and comparing indexes, and the
// check of an archive as the launcher makes it after a download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
