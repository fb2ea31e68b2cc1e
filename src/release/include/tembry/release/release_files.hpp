// What is really in a release folder, and removing paths without following links.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "tembry/core/error.hpp"

namespace tembry {

// The regular files under `folder`, as paths relative to `base` with "/" separators; the top-level
// release.json is left out. A link (or junction) anywhere in the folder is an error, and so are
// more than 256 files.
Result<std::set<std::string>> list_release_files(const std::filesystem::path& base,
                                                 const std::filesystem::path& folder);

// Removes the path if it exists: a folder with all its contents, anything else (a file, or a link
// to a folder) as a file. Links are never followed.
Status remove_path(const std::filesystem::path& path);

}  // namespace tembry
