/*
 * Walks a release folder depth first and hands each regular file, and then the folder that holds
 * it, to the two callbacks in Flushes. Entries of any other kind, such as links, are passed over.
 * The first failure ends the walk and is returned with the path it concerns; what was flushed
 * before it stays flushed.
 */
#include "seams.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"

namespace tembry::detail {

const Flushes& platform_flushes() {
    static const Flushes flushes{.file = platform::flush_file, .folder = platform::flush_folder};
    return flushes;
}

Status flush_release(const std::filesystem::path& folder, const Flushes& flushes) {
    auto names = platform::list_folder(folder);
    if (!names) {
        return fail(
            std::move(names.error()).context("read release directory " + path_text(folder)));
    }
    for (const auto& name : *names) {
        const std::filesystem::path entry = folder / name;
        auto kind = platform::entry_kind(entry);
        if (!kind) {
            return fail(
                std::move(kind.error()).context("inspect release entry " + path_text(entry)));
        }
        if (*kind == platform::EntryKind::folder) {
            // A nested failure goes up unchanged, because the inner call has already added the
            // path it failed on.
            if (auto flushed = flush_release(entry, flushes); !flushed) {
                return flushed;
            }
        } else if (*kind == platform::EntryKind::file) {
            if (auto flushed = flushes.file(entry); !flushed) {
                return fail(std::move(flushed.error()).context("flush " + path_text(entry)));
            }
        }
    }
    // The folder after its contents, so that its entries name flushed files.
    if (auto flushed = flushes.folder(folder); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(folder)));
    }
    return {};
}

}  // namespace tembry::detail
