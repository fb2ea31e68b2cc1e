/*
 * Makes a randomly named folder under the system's temporary directory and ties its removal to the
 * lifetime of one owning object, which can hand it on by move.
 */
#include "scratch_folder.hpp"

#include <array>
#include <system_error>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/release/release_files.hpp"

namespace tembry::release_tool {

Result<ScratchFolder> ScratchFolder::create() {
    std::error_code error;
    const auto temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail("find the temporary folder: " + error.message());
    }
    std::array<std::uint8_t, 8> random{};
    random_bytes(random);
    auto path = temp / ("tembry-release-" + hex_encode(random));
    if (auto made = platform::create_folder(path); !made) {
        return fail(std::move(made.error()).context("create " + path_text(path)));
    }
    // Built only once the folder exists, so a failed creation never leads the destructor to remove
    // that path.
    return ScratchFolder(std::move(path));
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value, so it is emptied explicitly; otherwise the
    // source's destructor could delete the folder its new owner still uses.
    other.path_.clear();
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) {
        // Nothing to report to: a scratch folder left behind only costs space in the temporary
        // folder.
        (void)remove_path(path_);
    }
}

}  // namespace tembry::release_tool
