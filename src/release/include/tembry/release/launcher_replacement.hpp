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

// Copies the launcher program of the release folder into the install folder, where none exists
// yet. The copy is staged and renamed into place, so a stopped run never leaves half a program.
Status copy_launcher(const std::filesystem::path& install_folder,
                     const std::filesystem::path& release);

// Makes the installed launcher the one the release of `version` carries when it is not: a run that
// made the release current may have been stopped or have failed before its launcher was in place,
// and no later update retries, as the release is no longer older than the index. An installed
// launcher that differs is replaced as by replace_launcher; a missing one is copied.
Status repair_launcher(const std::filesystem::path& install_folder, std::string_view version);

}  // namespace tembry
