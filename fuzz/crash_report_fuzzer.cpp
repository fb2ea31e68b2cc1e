// The crash text from any error output, and the crash report made from any failure text: no user
// name of a profile path may survive the scrubbing.
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "tembry/core/text.hpp"
#include "tembry/start/entry.hpp"
#include "tembry/start/reports/report_failure.hpp"

using namespace tembry;

namespace {

constexpr std::array<std::string_view, 5> profile_markers = {"\\Users\\", "\\users\\", "/Users/",
                                                             "/home/", "\\home\\"};
constexpr std::string_view user = "<user>";
constexpr std::string_view segment_end = "\n\r\"'/\\";

// Every profile path in the text names "<user>" and nothing else as its user.
void check_scrubbed(std::string_view text) {
    for (const auto marker : profile_markers) {
        for (auto at = text.find(marker); at != std::string_view::npos;
             at = text.find(marker, at + 1)) {
            const auto rest = text.substr(at + marker.size());
            FUZZ_CHECK(rest.starts_with(user));
            const auto after = rest.substr(user.size());
            FUZZ_CHECK(after.empty() || segment_end.find(after.front()) != std::string_view::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const int exit_code = size > 0 ? static_cast<std::int8_t>(data[0]) : 0;

    const std::string crash = crash_text("C:\\Users\\someone\\tembry-gui.exe", exit_code, input);
    FUZZ_CHECK(is_valid_utf8(crash));
    std::size_t line_feeds = 0;
    for (const char c : crash) {
        line_feeds += c == '\n' ? 1 : 0;
    }
    FUZZ_CHECK(line_feeds <= 2 + 19);  // the heading, a blank line, then at most 20 lines

    const std::string scrubbed = scrub_user_names(input);
    check_scrubbed(scrubbed);
    FUZZ_CHECK(scrub_user_names(scrubbed) == scrubbed);
    check_scrubbed(scrub_user_names(crash));

    const CrashReportTarget target{"127.0.0.1:9", "1", "0123456789abcdef0123456789abcdef"};
    auto envelope = crash_report_envelope(input, "2025.01.31.120000", target);
    if (envelope) {
        FUZZ_CHECK(is_valid_utf8(*envelope));
    }
    return 0;
}
