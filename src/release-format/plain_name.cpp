/*
 * Decides whether a name is plain by its length, the two reserved dot names and then its bytes.
 */
#include "tembry/release-format/plain_name.hpp"

namespace tembry {

bool is_plain_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        // Explicit ranges keep the answer independent of the locale; slashes, backslashes, colons,
        // spaces and non-ASCII bytes all fail.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace tembry
