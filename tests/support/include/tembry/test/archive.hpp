// Release archives made in the tests: gzip + tar bytes with members of any path and kind, so a
// reader sees exactly what an archive holds.
#pragma once

#include <string>
#include <vector>

namespace tembry::test {

struct ArchiveMember {
    enum class Kind { file, folder, symlink, hardlink, device, fifo };
    std::string path{};
    std::string content{};  // a file's bytes
    Kind kind = Kind::file;
    std::string link_target{};  // symlink and hardlink only
};

std::string make_tar_gz(const std::vector<ArchiveMember>& members);

}  // namespace tembry::test
