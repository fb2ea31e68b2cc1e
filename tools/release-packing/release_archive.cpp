#include "tembry/release-packing/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/text_locale.hpp"

namespace tembry::packing {
namespace {

la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

void check(archive* a, int rc) {
    if (rc != ARCHIVE_OK) {
        throw std::runtime_error(std::string("make archive: ") + archive_error_string(a));
    }
}

// A member's name or link target, given to the library in the form from which its pax writer
// makes the UTF-8 records exactly: UTF-8 bytes under this thread's UTF-8 locale (POSIX), and UTF-16
// on Windows, where the library's narrow names are in the system's code page. Both give the same
// bytes. Names are UTF-8 text by contract: any other name is a fault of the caller.
template <class Path = std::filesystem::path>
void set_name(archive_entry* e, const std::string& utf8,
              void (*narrow)(archive_entry*, const char*),
              void (*wide)(archive_entry*, const wchar_t*)) {
    const std::optional<Path> path = utf8_path(utf8);
    if (!path) {
        throw std::invalid_argument("make archive: a member name is not UTF-8");
    }
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        (void)narrow;
        wide(e, path->c_str());
    } else {
        (void)wide;
        narrow(e, utf8.c_str());
    }
}

}  // namespace

std::string make_tar_gz(const std::vector<ArchiveMember>& members, std::int64_t member_time) {
    std::string out;
    // Names go into pax records as UTF-8, the records' own encoding, so that no "hdrcharset" record
    // is needed (tar programs that do not know it warn on every member). The library converts to
    // UTF-8 from the C library's text encoding (POSIX: made UTF-8 here) or from UTF-16 (Windows,
    // where it still needs a code page other than "C" to accept a name at all).
    const platform::Utf8TextLocale utf8_names;
    const platform::SystemCodePageLocale code_page_names;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                              &archive_write_free);
    check(a.get(), archive_write_add_filter_gzip(a.get()));
    // No packing time in the gzip header: the same members give the same bytes on any day.
    check(a.get(), archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr));
    check(a.get(), archive_write_set_format_pax_restricted(a.get()));
    check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
    check(a.get(), archive_write_open(a.get(), &out, nullptr, append, nullptr));
    for (const auto& m : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                        &archive_entry_free);
        set_name(e.get(), m.path, archive_entry_copy_pathname, archive_entry_copy_pathname_w);
        // Nothing of the packing machine goes in: a fixed time, owner 0 without names, and fixed
        // permissions whatever the umask.
        archive_entry_set_mtime(e.get(), static_cast<time_t>(member_time), 0);
        archive_entry_set_uid(e.get(), 0);
        archive_entry_set_gid(e.get(), 0);
        using Kind = ArchiveMember::Kind;
        switch (m.kind) {
            case Kind::file:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_set_perm(e.get(), 0755);
                archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.content.size()));
                break;
            case Kind::folder:
                archive_entry_set_filetype(e.get(), AE_IFDIR);
                archive_entry_set_perm(e.get(), 0755);
                break;
            case Kind::symlink:
                archive_entry_set_filetype(e.get(), AE_IFLNK);
                set_name(e.get(), m.link_target, archive_entry_copy_symlink,
                         archive_entry_copy_symlink_w);
                break;
            case Kind::hardlink:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                set_name(e.get(), m.link_target, archive_entry_copy_hardlink,
                         archive_entry_copy_hardlink_w);
                break;
            case Kind::device:
                archive_entry_set_filetype(e.get(), AE_IFCHR);
                archive_entry_set_rdev(e.get(), 0x0103);
                break;
            case Kind::fifo:
                archive_entry_set_filetype(e.get(), AE_IFIFO);
                break;
        }
        check(a.get(), archive_write_header(a.get(), e.get()));
        if (m.kind == ArchiveMember::Kind::file && !m.content.empty()) {
            if (archive_write_data(a.get(), m.content.data(), m.content.size()) < 0) {
                check(a.get(), ARCHIVE_FATAL);
            }
        }
    }
    check(a.get(), archive_write_close(a.get()));
    return out;
}

std::string release_prefix(std::string_view version) {
    return std::string(edition.folder_name) + "/" + std::string(names::versions) + "/" +
           std::string(version);
}

std::vector<ArchiveMember> release_members(std::string_view version,
                                           const std::map<std::string, std::string>& files,
                                           std::string release_json) {
    const std::string prefix = release_prefix(version);
    const std::string versions_folder = prefix.substr(0, prefix.rfind('/') + 1);
    std::vector<ArchiveMember> members = {
        {.path = std::string(edition.folder_name) + "/", .kind = ArchiveMember::Kind::folder},
        {.path = versions_folder, .kind = ArchiveMember::Kind::folder},
        {.path = prefix + "/", .kind = ArchiveMember::Kind::folder},
        {.path = prefix + "/" + std::string(names::release_manifest),
         .content = std::move(release_json)},
    };
    for (const auto& [path, content] : files) {
        members.push_back({.path = prefix + "/" + path, .content = content});
    }
    return members;
}

}  // namespace tembry::packing
