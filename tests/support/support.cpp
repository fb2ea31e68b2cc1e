#include "tembry/test/support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tembry::test {

ScratchFolder::ScratchFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tembry-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // Folders the tests made read-only must become writable again to go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

bool make_directory_symlink(const std::filesystem::path& target,
                            const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

std::filesystem::path non_unicode_name(std::string_view ascii_prefix) {
    using Unit = std::filesystem::path::value_type;
    std::filesystem::path::string_type name(ascii_prefix.begin(), ascii_prefix.end());
    name += static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800);
    return std::filesystem::path(std::move(name));
}

std::filesystem::path::string_type native(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

std::filesystem::path programs_folder() {
    return TEMBRY_TEST_PROGRAMS_FOLDER;
}

std::filesystem::path vectors_folder() {
    return TEMBRY_TEST_VECTORS_FOLDER;
}

}  // namespace tembry::test
