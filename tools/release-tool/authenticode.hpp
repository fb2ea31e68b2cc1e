// The Authenticode signature of a Windows program or library, as osslsigncode verifies it: a
// release whose programs are unsigned is blocked by Smart App Control on the PCs that run it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::release_tool {

// Whether the file (named `shown` in messages) carries a signature that osslsigncode verifies,
// against the given roots for the signature and its time stamp, or osslsigncode's own default
// roots. The failure carries the end of osslsigncode's report.
Status check_authenticode(const std::filesystem::path& file, std::string_view shown,
                          const std::optional<std::filesystem::path>& signing_ca,
                          const std::optional<std::filesystem::path>& timestamp_ca);

// Whether a release file is one Windows runs or loads as code: .exe and .dll, in any case.
bool is_windows_code(std::string_view name);

}  // namespace tembry::release_tool
