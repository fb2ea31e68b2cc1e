// The build settings a launcher program carries as a plain-text record, read from the program file
// without running it, and the publisher's settings file they are compared with.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::release_tool {

using BuildSettings = std::map<std::string, std::string>;

// A settings file as the release build takes it: one NAME=value a line, "#" beginning a comment
// line, blank lines ignored. A line without "=" or a name given twice is an error.
Result<BuildSettings> read_settings_file(const std::filesystem::path& path);

// The record between the marker lines in the program's bytes, or an error when it holds none (or
// two different ones).
Result<BuildSettings> read_program_settings(std::string_view program);

// Whether the program named `shown` was built as a release with exactly the given settings: a
// development-profile program is refused by name, every setting of the record must be given in
// `expected` with the same value (hex keys in any case), and every difference is named.
Status check_program_settings(std::string_view program, std::string_view shown,
                              const BuildSettings& expected, std::string_view expected_from);

}  // namespace tembry::release_tool
