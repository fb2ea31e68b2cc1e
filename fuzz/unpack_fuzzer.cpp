// Release archive unpack from any tar bytes (gzip-compressed here, so that the fuzzer works on the
// members rather than on the compressed stream). The first byte chooses whether links to a folder
// and a file outside are planted in the target first, as a hostile earlier run might leave them.
// Whatever the archive holds, nothing outside the target may change, and the target may hold only
// folders and regular files with one name each.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "tembry/release/unpack.hpp"

using namespace tembry;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view version = "2025.01.31.120000";
constexpr std::string_view sentinel_content = "outside the target";

std::string gzip(std::string_view raw) {
    z_stream stream{};
    FUZZ_CHECK(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
               Z_OK);
    std::string out(deflateBound(&stream, raw.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scene {
    fs::path root;
    fs::path outside;   // a folder the unpack must never reach
    fs::path sentinel;  // a file in it
    fs::path archive;
    fs::path target;

    Scene() {
        std::random_device random;
        root = fs::temp_directory_path() / ("tembry-unpack-fuzz-" + std::to_string(random()));
        outside = root / "outside";
        sentinel = outside / "sentinel";
        archive = root / "download.tar.gz";
        target = root / "download";
        fs::create_directories(outside);
        std::ofstream(sentinel, std::ios::binary) << sentinel_content;
    }
    ~Scene() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// Everything below the root but the target is as it was set up.
void check_outside_untouched(const Scene& s) {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(s.root)) {
        const auto& p = entry.path();
        FUZZ_CHECK(p == s.outside || p == s.archive || p == s.target);
        ++entries;
    }
    FUZZ_CHECK(entries <= 3);
    std::size_t inside_outside = 0;
    for (const auto& entry : fs::directory_iterator(s.outside)) {
        FUZZ_CHECK(entry.path() == s.sentinel);
        ++inside_outside;
    }
    FUZZ_CHECK(inside_outside == 1);
    FUZZ_CHECK(fs::symlink_status(s.sentinel).type() == fs::file_type::regular);
    FUZZ_CHECK(read_all(s.sentinel) == sentinel_content);
    FUZZ_CHECK(fs::hard_link_count(s.sentinel) == 1);
}

// The target holds only folders and regular files, none of them with a second name, apart from
// the links planted before the unpack.
void check_target(const Scene& s, bool planted) {
    if (!fs::exists(fs::symlink_status(s.target))) {
        return;
    }
    for (auto it = fs::recursive_directory_iterator(s.target); it != fs::end(it); ++it) {
        const auto status = fs::symlink_status(it->path());
        if (status.type() == fs::file_type::symlink) {
            FUZZ_CHECK(planted &&
                       (it->path() == s.target / "data" || it->path() == s.target / "tembry.exe"));
            continue;
        }
        FUZZ_CHECK(status.type() == fs::file_type::directory ||
                   status.type() == fs::file_type::regular);
        if (status.type() == fs::file_type::regular) {
            FUZZ_CHECK(fs::hard_link_count(it->path()) == 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Scene& s = scene();
    const bool plant = (data[0] & 1) != 0;
    std::error_code ignored;
    fs::remove_all(s.target, ignored);
    fs::create_directory(s.target);
    if (plant) {
        fs::create_directory_symlink(s.outside, s.target / "data");
        fs::create_symlink(s.sentinel, s.target / "tembry.exe");
    }
    std::ofstream(s.archive, std::ios::binary | std::ios::trunc)
        << gzip(fuzz::text(data + 1, size - 1));

    auto unpacked = unpack_release_archive(s.archive, s.target, version);
    if (!unpacked) {
        FUZZ_CHECK(!unpacked.error().to_string().empty());
    }
    check_outside_untouched(s);
    check_target(s, plant);
    return 0;
}
