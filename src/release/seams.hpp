// Release operations with single file-system steps open to tests, which cannot make a rename or a
// removal fail at will.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/release/download_progress.hpp"

namespace tembry::detail {

using RenameReplacing =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
using RemoveFile = std::function<Status(const std::filesystem::path& path)>;
using MovePath =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

// How the files and folders of a release are flushed to the disk before the release is made
// current; tests record them.
struct Flushes {
    std::function<Status(const std::filesystem::path& file)> file;
    std::function<Status(const std::filesystem::path& folder)> folder;
};
const Flushes& platform_flushes();

// Whether the entry exists (links not followed).
Result<bool> entry_exists(const std::filesystem::path& path);

// Flushes every file and folder under the release folder, the folder itself last.
Status flush_release(const std::filesystem::path& release_folder, const Flushes& flushes);

// replace_launcher with its renames done by `rename_replacing`.
Status replace_launcher(const std::filesystem::path& install_folder, std::string_view version,
                        const RenameReplacing& rename_replacing);

// download_release with the archive file removed after the unpack by `remove_archive`.
Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress, const RemoveFile& remove_archive,
                        const Flushes& flushes = platform_flushes(),
                        const ReleaseKeys& keys = built_in_release_keys());

// update_installation with the release's flushes done by `flushes`.
Result<bool> update_installation(const std::filesystem::path& install_folder,
                                 std::string_view service_address, const SecretString& access_token,
                                 const Index& index, const DownloadProgress& progress,
                                 const Flushes& flushes);

// move_old_releases_aside with each unused release moved aside by `move_aside`.
Status move_old_releases_aside(const std::filesystem::path& versions, std::string_view current,
                               const MovePath& move_aside);

}  // namespace tembry::detail
