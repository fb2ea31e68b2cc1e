// Crash and error reports: with the user's consent, a failure the user is shown is also sent to the
// crash-report service as an envelope, with user names scrubbed from file paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// Sends the failure text when the user agreed, and gives the text to show: the failure text as it
// came, followed by "\n\nThis was not reported: {error}" when a report was wanted (or the choice
// could not be read) but was not sent. Never fails.
std::string report_failure(const std::filesystem::path& install_folder, std::string_view failure);

// Where reports go: from the build settings, or a test's own service.
struct CrashReportTarget {
    std::string host;  // host[:port]
    std::string project_id;
    std::string public_key;

    static CrashReportTarget from_settings();
    std::string send_address() const;  // https://{host}/api/{project}/envelope/
    std::string dsn() const;           // https://{key}@{host}/{project}
};
std::string report_failure(const std::filesystem::path& install_folder, std::string_view failure,
                           const CrashReportTarget& target);

// The failure text with the user-name part of profile paths replaced by "<user>".
std::string scrub_user_names(std::string_view text);

// The request body: envelope header, item header and event, one per line.
Result<std::string> crash_report_envelope(std::string_view failure, std::string_view release,
                                          const CrashReportTarget& target);

}  // namespace tembry
