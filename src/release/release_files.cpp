/*
 * Lists a release folder's files under the names its manifest is checked against, and removes a
 * path whatever its kind. The listing walks folders recursively into one shared set, and the first
 * entry it cannot accept fails the whole listing.
 */
#include "tembry/release/release_files.hpp"

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release/release_manifest.hpp"

namespace tembry {
namespace {

// base stays the same through the recursion while folder descends: with base "v", the file
// "v/bin/a" is recorded as "bin/a". Folders themselves are not recorded.
Status list_into(const std::filesystem::path& base, const std::filesystem::path& folder,
                 std::set<std::string>& files) {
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
        // Links are refused, not followed: one could lead out of the release or back into a parent
        // folder.
        if (*kind == platform::EntryKind::link) {
            return fail("release entry " + path_text(entry) + " is not a regular file",
                        ErrorKind::invalid_data);
        }
        if (*kind == platform::EntryKind::folder) {
            if (auto listed = list_into(base, entry, files); !listed) {
                return listed;
            }
            continue;
        }
        const std::filesystem::path relative = entry.lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") {
            return fail("release file escaped its folder", ErrorKind::invalid_data);
        }
        // The manifest is left out because it is not among the files it lists. The whole relative
        // path is compared, so a file of that name in a subfolder is still listed.
        if (relative == names::release_manifest) {
            continue;
        }
        auto utf8 = path_utf8(relative);
        if (!utf8) {
            return fail("release path is not UTF-8", ErrorKind::invalid_data);
        }
        std::string text = std::move(*utf8);
        // check_release looks these names up as text, so Windows' "bin\a" has to become "bin/a".
        for (char& c : text) {
            if (c == '\\') {
                c = '/';
            }
        }
        files.insert(std::move(text));
        // The set is shared by all levels, so the limit covers the whole tree; exactly
        // most_release_files files still pass.
        if (files.size() > most_release_files) {
            return fail("release contains too many files", ErrorKind::invalid_data);
        }
    }
    return {};
}

}  // namespace

Result<std::set<std::string>> list_release_files(const std::filesystem::path& base,
                                                 const std::filesystem::path& folder) {
    std::set<std::string> files;
    if (auto listed = list_into(base, folder, files); !listed) {
        return fail(std::move(listed.error()));
    }
    return files;
}

// An absent path counts as removed, so callers can clear leftovers without testing for them.
Status remove_path(const std::filesystem::path& path) {
    auto kind = platform::entry_kind(path);
    if (!kind) {
        if (is_not_found(kind.error())) {
            return {};
        }
        return fail(std::move(kind.error()).context("inspect " + path_text(path)));
    }
    // Only a real folder is removed as a tree; a link goes to remove_file, so what it points to is
    // not walked.
    auto removed = *kind == platform::EntryKind::folder ? platform::remove_tree(path)
                                                        : platform::remove_file(path);
    if (!removed) {
        return fail(std::move(removed.error()).context("remove " + path_text(path)));
    }
    return {};
}

}  // namespace tembry
