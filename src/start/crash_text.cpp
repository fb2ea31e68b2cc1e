#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/start/entry.hpp"

namespace tembry {

namespace {
constexpr std::size_t crash_text_lines = 20;
}

std::string crash_text(const std::filesystem::path& client, int exit_code,
                       std::string_view error_output) {
    const std::string text = utf8_lossy(error_output);
    // A line feed ends a line and goes with a carriage return just before it; a last line without
    // a line feed still counts, and nothing follows a final line feed.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
    const std::size_t first = lines.size() > crash_text_lines ? lines.size() - crash_text_lines : 0;
    std::string out =
        path_text(client) + " stopped with exit code " + std::to_string(exit_code) + ":\n\n";
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i != first) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

}  // namespace tembry
