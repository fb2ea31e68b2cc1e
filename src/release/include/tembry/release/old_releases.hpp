#pragma once

#include <filesystem>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Removes release folders older than the current one that no running client holds, keeping the
// newest of the older ones. A release whose release.lock another process holds is left for a later
// run.
Status move_old_releases_aside(const std::filesystem::path& versions, std::string_view current);

}  // namespace tembry
