// Release archives: gzip + tar bytes made from a list of members, and the members of a release
// under its prefix "tembry-developer/versions/{version}".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tembry::packing {

// One member of an archive. Publishers only ever pack files and folders; the other kinds exist so
// that tests can make the archives a launcher must refuse.
struct ArchiveMember {
    enum class Kind { file, folder, symlink, hardlink, device, fifo };
    std::string path{};
    std::string content{};  // a file's bytes
    Kind kind = Kind::file;
    std::string link_target{};  // symlink and hardlink only
};

// Members' modification time when none is given: 2025-01-01 00:00:00 UTC.
inline constexpr std::int64_t default_member_time = 1735689600;

// The archive's bytes, members in the given order (pax format, every member with the same
// modification time, owner 0, no time in the gzip header, so the same members always give the
// same archive). Names are recorded as UTF-8 (in pax records where they are not short ASCII, with no
// "hdrcharset" record). Throws std::invalid_argument for a name that is not UTF-8, and
// std::runtime_error when the archive library fails, which happens only when it runs out of memory.
std::string make_tar_gz(const std::vector<ArchiveMember>& members,
                        std::int64_t member_time = default_member_time);

// "tembry-developer/versions/{version}", without a trailing slash.
std::string release_prefix(std::string_view version);

// The members of a release: the three prefix folders, release.json, then every file (path with
// "/" → content) under the prefix.
std::vector<ArchiveMember> release_members(std::string_view version,
                                           const std::map<std::string, std::string>& files,
                                           std::string release_json);

}  // namespace tembry::packing
