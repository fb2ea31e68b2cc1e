// The files of a release folder as pack reads them, and the names Windows can hold.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tembry/core/error.hpp"

namespace tembry::release_tool {

// Every regular file below the folder (path with "/" → content). Links and other special entries
// are refused: the launcher unpacks files and folders only.
Status collect_files(const std::filesystem::path& folder, const std::string& relative,
                     std::map<std::string, std::string>& files);

// Every file name must be one that Windows can hold as it is: a release is unpacked there.
Status check_windows_names(const std::map<std::string, std::string>& files);

}  // namespace tembry::release_tool
