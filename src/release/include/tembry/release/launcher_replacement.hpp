#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Replaces the launcher program in the install folder with the copy that the release of `version`
// carries. The installed program is usually the one running, which Windows lets be renamed but not
// overwritten: it is moved aside to "tembry.exe.{version}.old" (removed at a later start) and the
// new program, staged beside it, is moved into its place. If that last move fails, the first is
// undone; the staged file never survives a failure.
Status replace_launcher(const std::filesystem::path& install_folder, std::string_view version);

}  // namespace tembry
