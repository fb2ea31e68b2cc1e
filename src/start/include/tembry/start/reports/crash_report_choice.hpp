// The user's crash-report choice: the file `crash-reports` in the install folder holding "on" or
// "off". An absent file means off.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry {

// Whether the user agreed to crash reports: true for "on", false for "off" or no file, both after
// trimming white space at either end. Errors:
//   "read the crash report choice {path}" over the system's error, or over "the content is not
//     UTF-8" (kind invalid_data);
//   "crash report choice {path} holds {content}, not on or off" (kind invalid_data), the
//     trimmed content as it is.
Result<bool> read_crash_report_choice(const std::filesystem::path& install_folder);

// Writes "on" or "off", without a line break, over the file (a plain overwrite). Errors:
//   "write the crash report choice {path}" over the system's error.
Status write_crash_report_choice(const std::filesystem::path& install_folder, bool send_reports);

}  // namespace tembry
