/*
 * Writes the version as one line to the install folder's `current` file through an atomic write; a
 * failure comes back naming the folder and the version.
 */
#include "tembry/release/current_release.hpp"

#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/release-format/write_atomically.hpp"

namespace tembry {

Status point_current(const std::filesystem::path& install_folder, std::string_view version) {
    // Version "1.2.0" becomes six bytes, the newline included.
    const std::string text = std::string(version) + "\n";
    return with_context(write_atomically(install_folder / names::current, as_bytes(text)), [&] {
        return "point " + path_text(install_folder) + " at " + std::string(version);
    });
}

}  // namespace tembry
