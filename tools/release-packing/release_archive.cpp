#include "tembry/release-packing/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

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

// Names go into the archive as UTF-8 bytes, recorded as they are ("hdrcharset=BINARY"), which the
// launcher's unpack reads as UTF-8. Where paths are UTF-16 (Windows) the library takes narrow names
// in the system's code page and its pax writer refuses a name it holds only as UTF-16, so this is
// the one form that works there; it is taken everywhere, so that the same release packed on Linux
// and on Windows gives the same bytes.
void keep_names_as_bytes(archive* a) {
    check(a, archive_write_set_format_option(a, "pax", "hdrcharset", "BINARY"));
}

}  // namespace

std::string make_tar_gz(const std::vector<ArchiveMember>& members, std::int64_t member_time) {
    std::string out;
    // The pax records hold names as UTF-8; the library converts to it from the C library's text
    // encoding, which must therefore be UTF-8 too, whatever the process's locale.
    const platform::Utf8TextLocale utf8_names;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                              &archive_write_free);
    check(a.get(), archive_write_add_filter_gzip(a.get()));
    // No packing time in the gzip header: the same members give the same bytes on any day.
    check(a.get(), archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr));
    check(a.get(), archive_write_set_format_pax_restricted(a.get()));
    keep_names_as_bytes(a.get());
    check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
    check(a.get(), archive_write_open(a.get(), &out, nullptr, append, nullptr));
    for (const auto& m : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                        &archive_entry_free);
        archive_entry_copy_pathname(e.get(), m.path.c_str());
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
                archive_entry_copy_symlink(e.get(), m.link_target.c_str());
                break;
            case Kind::hardlink:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_copy_hardlink(e.get(), m.link_target.c_str());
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
