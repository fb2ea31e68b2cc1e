#include "tembry/release/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inflating_reader.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/text_locale.hpp"

namespace tembry {
namespace {

constexpr std::size_t read_block = 1024 * 1024;

struct ArchiveReader {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriter {
    void operator()(archive* a) const { archive_write_free(a); }
};

Error archive_error(archive* a) {
    const char* text = archive_error_string(a);
    const int code = archive_errno(a);
    return Error::coded(text != nullptr ? text : "unknown archive error", ErrorKind::invalid_data,
                        code);
}

// A member path's components: "/" and "\" both separate, empty and "." components are dropped
// except a leading ".", and a leading separator counts as a root component of its own, so that
// neither "./x" nor "/x" can pass for the prefix.
std::vector<std::string> components_of(std::string_view member) {
    std::vector<std::string> out;
    if (!member.empty() && (member.front() == '/' || member.front() == '\\')) {
        out.emplace_back("/");
    }
    std::size_t start = 0;
    while (start <= member.size()) {
        const std::size_t end = member.find_first_of("/\\", start);
        const std::string_view part = member.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && !(part == "." && !out.empty())) {
            out.emplace_back(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// The tar reader's input: the archive's gzip stream inflated by ISA-L, a classic inflater being
// several times slower. libarchive's own gzip filter stays off.
la_ssize_t read_inflated(archive* reader, void* inflating, const void** block) {
    auto piece = static_cast<detail::InflatingReader*>(inflating)->read();
    if (!piece) {
        archive_set_error(reader,
                          piece.error().system_code() != 0 ? piece.error().system_code() : EINVAL,
                          "%s", piece.error().to_string().c_str());
        return -1;
    }
    *block = piece->data();
    return static_cast<la_ssize_t>(piece->size());
}

// The archive file, read in pieces.
detail::CompressedSource archive_file(platform::File& file) {
    return [&file, buffer = std::vector<std::uint8_t>(
                       read_block)]() mutable -> Result<std::span<const std::uint8_t>> {
        auto read = file.read_some(buffer);
        if (!read) {
            return fail(std::move(read.error()));
        }
        return std::span<const std::uint8_t>(buffer).first(*read);
    };
}

template <class Path>
void set_entry_path(archive_entry* entry, const Path& path) {
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        archive_entry_copy_pathname_w(entry, path.c_str());
    } else {
        archive_entry_copy_pathname(entry, path.c_str());
    }
}

// The member's path as UTF-8 text, or nothing when it has none. On Windows the library holds the
// name as UTF-16 (its narrow form is in the system's code page and fails for most names).
template <class Unit = std::filesystem::path::value_type>
std::optional<std::string> member_path(archive_entry* entry) {
    if constexpr (std::is_same_v<Unit, wchar_t>) {
        const wchar_t* wide = archive_entry_pathname_w(entry);
        if (wide == nullptr) {
            return std::nullopt;
        }
        return path_text(std::filesystem::path(std::wstring(wide)));
    } else {
        const char* bytes = archive_entry_pathname(entry);
        if (bytes == nullptr) {
            return std::nullopt;
        }
        return std::string(bytes);
    }
}

// Whether the member is a hard link, whichever form of its target the library could make.
bool is_hard_link(archive_entry* entry) {
    return archive_entry_hardlink(entry) != nullptr || archive_entry_hardlink_w(entry) != nullptr;
}

// The target with its parents resolved: the archive library refuses to write through a link
// anywhere on a member's absolute path, and links above the target (a temporary folder or a
// profile reached through one) are none of the release's business. The target's own name is not
// resolved: a link there, inside what the release owns, stays refused.
std::filesystem::path resolved_target(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    const std::filesystem::path parent = target.parent_path();
    if (name.empty() || parent.empty()) {
        return target;
    }
    auto resolved = platform::canonical_path(parent);
    return resolved ? *resolved / name : target;
}

Status unpack_inflated(detail::InflatingReader& inflating, const std::string& archive_text,
                       const std::filesystem::path& given_target, std::string_view version) {
    const std::array<std::string, 3> prefix = {std::string(edition.folder_name),
                                               std::string(names::versions), std::string(version)};
    const std::string prefix_text = prefix[0] + "/" + prefix[1] + "/" + prefix[2];

    const std::filesystem::path target = resolved_target(given_target);
    if (auto kind = platform::entry_kind(target); kind && *kind == platform::EntryKind::link) {
        return fail("unpack target " + path_text(given_target) + " is a link",
                    ErrorKind::access_denied);
    }
    // Names in a release are UTF-8: pax records say so, and plain tar headers are read the same
    // way, whatever the locale (POSIX) or code page (Windows) of the process.
    const platform::Utf8TextLocale utf8_names;
    std::unique_ptr<archive, ArchiveReader> reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    archive_read_set_format_option(reader.get(), "tar", "hdrcharset", "UTF-8");
    if (archive_read_open(reader.get(), &inflating, nullptr, read_inflated, nullptr) !=
        ARCHIVE_OK) {
        return fail(archive_error(reader.get()).context("read release archive " + archive_text));
    }

    std::unique_ptr<archive, ArchiveWriter> writer(archive_write_disk_new());
    // Modification times restored, existing files overwritten; ownership, extended attributes and
    // special permission bits not applied. The secure flags refuse to write through a link on disk
    // or to climb with ".."; the target paths given to the writer are absolute by design.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            return fail(archive_error(reader.get()).context("read a member of " + archive_text));
        }
        const auto raw_path = member_path(entry);
        if (!raw_path) {
            return fail(Error::message("the member has no path", ErrorKind::invalid_data)
                            .context("read a member path of " + archive_text));
        }
        const std::string member = utf8_lossy(*raw_path);
        const auto components = components_of(*raw_path);
        if (components.size() <= prefix.size()) {
            continue;  // the prefix folders themselves
        }
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (components[i] != prefix[i]) {
                return fail("release archive holds " + member + " outside " + prefix_text,
                            ErrorKind::invalid_data);
            }
        }
        std::filesystem::path relative;
        for (std::size_t i = prefix.size(); i < components.size(); ++i) {
            if (components[i] == "..") {
                return fail("release archive member " + member + " climbs out of its folder",
                            ErrorKind::invalid_data);
            }
            const auto component = utf8_path(components[i]);
            if (!component) {
                return fail("release archive member " + member + " is not UTF-8",
                            ErrorKind::invalid_data);
            }
            relative /= *component;
        }
        // A release holds only files and folders; anything else could point outside the folder.
        const auto type = archive_entry_filetype(entry);
        const bool hard_link = is_hard_link(entry);
        if (hard_link || (type != AE_IFREG && type != AE_IFDIR)) {
            return fail("release archive member " + member + " is not a regular file or folder",
                        ErrorKind::invalid_data);
        }

        // Messages name the paths as the caller gave them; the writer gets the resolved ones.
        const std::filesystem::path destination = target / relative;
        const std::filesystem::path shown = given_target / relative;
        if (relative.has_parent_path()) {
            if (auto made = platform::create_folders_below(target, relative.parent_path()); !made) {
                return fail(
                    std::move(made.error()).context("create " + path_text(shown.parent_path())));
            }
        }
        const auto extract_context = [&] {
            return "extract " + member + " to " + path_text(shown);
        };
        set_entry_path(entry, destination);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return fail(archive_error(writer.get()).context(extract_context()));
        }
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) {
                    break;
                }
                if (r != ARCHIVE_OK) {
                    return fail(archive_error(reader.get()).context(extract_context()));
                }
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return fail(archive_error(writer.get()).context(extract_context()));
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return fail(archive_error(writer.get()).context(extract_context()));
        }
        if (type == AE_IFREG) {
            // The release is flushed once checked; the disk can start on each file meanwhile.
            platform::start_writing_back(destination);
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail(archive_error(writer.get()).context("extract into " + path_text(given_target)));
    }
    // The tar reader stops at the end marker; the rest of the stream still has to inflate, and
    // its trailer to match.
    if (auto ended = inflating.read_to_end(); !ended) {
        return fail(std::move(ended.error()).context("read release archive " + archive_text));
    }
    return {};
}

}  // namespace

Status unpack_release_archive(const std::filesystem::path& archive_path,
                              const std::filesystem::path& target, std::string_view version) {
    const std::string archive_text = path_text(archive_path);
    auto file = platform::File::open_for_reading(archive_path);
    if (!file) {
        return fail(std::move(file.error()).context("open release archive " + archive_text));
    }
    detail::InflatingReader inflating(archive_file(*file));
    return unpack_inflated(inflating, archive_text, target, version);
}

Status unpack_release_archive(const std::filesystem::path& archive_path,
                              std::span<const std::uint8_t> archive_bytes,
                              const std::filesystem::path& target, std::string_view version) {
    detail::InflatingReader inflating(detail::compressed_bytes(archive_bytes));
    return unpack_inflated(inflating, path_text(archive_path), target, version);
}

}  // namespace tembry
