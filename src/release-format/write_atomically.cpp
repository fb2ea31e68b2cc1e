/*
 * Replaces files by way of a temporary file in the target's folder. write_atomically has
 * create_staging_file write, flush and close that file, then renames it over the target and
 * flushes the folder, in that order. The random names come from a function passed in, so name
 * collisions can be produced at will.
 */
#include "tembry/release-format/write_atomically.hpp"

#include <array>
#include <optional>

#include "staging_file.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/random.hpp"

namespace tembry {

namespace detail {

Result<std::string> random_staging_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes from 248 up are drawn again, so that every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string suffix;
    std::array<std::uint8_t, 16> bytes{};
    // One batch of 16 bytes is usually enough; another is drawn only if more than ten of them are
    // rejected.
    while (suffix.size() < 6) {
        if (auto read = platform::read_system_random(bytes); !read) {
            return fail(std::move(read.error()).context("read the system random source"));
        }
        for (const std::uint8_t b : bytes) {
            // 248 is 4 times 62, so each character has four byte values. Without the limit, the
            // remaining 8 values would favour the letters A to H.
            if (b < limit && suffix.size() < 6) {
                suffix += alphabet[b % alphabet.size()];
            }
        }
    }
    return suffix;
}

Result<std::filesystem::path> create_staging_file(
    const std::filesystem::path& folder, std::span<const std::uint8_t> content,
    const std::function<Result<std::string>()>& next_suffix) {
    // Rebuilds the error with the folder in its text but keeps its kind and system code, so
    // callers can still tell failures apart.
    const auto at_folder = [&](const Error& e) {
        return Error::coded(e.to_string() + " at path " + quoted_text(path_text(folder)), e.kind(),
                            e.system_code());
    };

    std::filesystem::path path;
    std::optional<platform::NewFile> file;
    for (int attempt = 0; attempt < staging_attempts && !file; ++attempt) {
        auto suffix = next_suffix();
        if (!suffix) {
            return fail(at_folder(suffix.error()));
        }
        path = folder / (std::string(names::temporary_prefix) + *suffix);
        auto created = platform::NewFile::create(path);
        // Only a name that is already taken leads to another attempt. Other errors, such as a
        // missing folder, would not go away with a new name and end the loop at once.
        if (created) {
            file.emplace(std::move(*created));
        } else if (created.error().kind() != ErrorKind::already_exists) {
            return fail(at_folder(created.error()));
        }
    }
    if (!file) {
        return fail(
            at_folder(Error::message("too many temporary files exist", ErrorKind::already_exists)));
    }

    // Drops the file object before deleting by path, since some systems refuse to delete an open
    // file. The first error stays the main one; a failed removal is only attached to it.
    const auto remove_after = [&](const Error& e) {
        file.reset();
        auto removed = platform::remove_file(path);
        return fail(removed ? e : e.with_cleanup(removed.error()));
    };
    if (auto written = file->write_all(content); !written) {
        return remove_after(written.error());
    }
    // The content must reach the disk before any rename; otherwise a power cut could leave the
    // target's name on incomplete data.
    if (auto flushed = file->flush(); !flushed) {
        return remove_after(flushed.error());
    }
    if (auto closed = file->close(); !closed) {
        return remove_after(closed.error());
    }
    return path;
}

}  // namespace detail

Result<std::filesystem::path> create_staging_file(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t> content) {
    return detail::create_staging_file(folder, content, detail::random_staging_suffix);
}

Status write_atomically(const std::filesystem::path& target,
                        std::span<const std::uint8_t> content) {
    // A bare file name has no parent path, so "." stands in. Staging beside the target keeps both
    // on one file system, which a one-step rename generally needs.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto staged = create_staging_file(folder, content);
    if (!staged) {
        return fail(std::move(staged.error()));
    }
    // When the rename fails, the staged file is removed here, because create_staging_file has
    // already handed it over.
    if (auto renamed = platform::rename_replacing(*staged, target); !renamed) {
        auto removed = platform::remove_file(*staged);
        return fail(removed ? renamed.error() : renamed.error().with_cleanup(removed.error()));
    }
    // The new content is in place and whole from here on. Flushing the folder makes the rename
    // itself survive a power cut; a flush that fails (a file system without one is not a failure)
    // leaves the replacement done but not durable, and the caller must not count on it.
    if (auto flushed = platform::flush_folder(folder); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(folder)));
    }
    return {};
}

}  // namespace tembry
