// The temporary file of an atomic write, with the source of its names open to tests.
#pragma once

#include <functional>
#include <string>

#include "tembry/release-format/write_atomically.hpp"

namespace tembry::detail {

// How many names are tried before creation gives up.
inline constexpr int staging_attempts = 65536;

// create_staging_file with the six characters of each name drawn by `next_suffix`.
Result<std::filesystem::path> create_staging_file(
    const std::filesystem::path& folder, std::span<const std::uint8_t> content,
    const std::function<Result<std::string>()>& next_suffix);

// Six random ASCII letters and digits, or the error of the system random source.
Result<std::string> random_staging_suffix();

}  // namespace tembry::detail
