#include "tembry/release/release_check.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "second_thread.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release/release_files.hpp"
#include "tembry/release/release_manifest.hpp"

namespace tembry {
namespace {

constexpr std::size_t hash_buffer_size = 256 * 1024;

struct FileToHash {
    const std::string* path;  // as the manifest names it
    const Sha256Digest* expected;
};

// The outcome for one file: nothing when its digest matches.
std::optional<Error> hash_and_compare(const std::filesystem::path& folder, const FileToHash& file,
                                      std::span<std::uint8_t> buffer) {
    // Manifest paths are UTF-8 text; the path of the file is made from them as such, not through
    // the system's code page.
    const auto relative = utf8_path(*file.path);
    if (!relative) {
        return Error::message("release path is not UTF-8", ErrorKind::invalid_data);
    }
    const auto full = folder / *relative;
    auto opened = platform::File::open_for_reading(full);
    if (!opened) {
        return std::move(opened.error()).context("open release file " + path_text(full));
    }
    Sha256 hash;
    for (;;) {
        auto read = opened->read_some(buffer);
        if (!read) {
            return std::move(read.error()).context("hash release file " + path_text(full));
        }
        if (*read == 0) {
            break;
        }
        hash.update(buffer.first(*read));
    }
    if (hash.finish() != *file.expected) {
        return Error::message("release file " + *file.path + " digest does not match",
                              ErrorKind::invalid_data);
    }
    return std::nullopt;
}

// Hashes the files on two threads and reports the failure a walk in path order would meet first.
// Files after a known failure are not started; every file before it is still hashed, so the
// result is the same as hashing them one after the other.
Status hash_in_order(const std::filesystem::path& folder, const std::vector<FileToHash>& files) {
    std::vector<std::optional<Error>> outcomes(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{files.size()};
    const auto work = [&] {
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_buffer_size);
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size() || i > first_failure.load()) {
                return;
            }
            outcomes[i] = hash_and_compare(folder, files[i], {buffer.get(), hash_buffer_size});
            if (outcomes[i]) {
                std::size_t seen = first_failure.load();
                while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    // Without a second thread this one hashes every file.
    auto helper = files.size() > 1 ? detail::start_second_thread(work) : std::nullopt;
    work();
    if (helper) {
        helper->join();
    }
    for (auto& outcome : outcomes) {
        if (outcome) {
            return fail(std::move(*outcome));
        }
    }
    return {};
}

}  // namespace

Status check_release(const std::filesystem::path& release_folder,
                     std::string_view expected_version) {
    return check_release(release_folder, expected_version, built_in_release_keys());
}

Status check_release(const std::filesystem::path& release_folder, std::string_view expected_version,
                     const ReleaseKeys& keys) {
    auto manifest = read_release_manifest(release_folder, keys);
    if (!manifest) {
        return fail(std::move(manifest.error()));
    }
    auto listed = list_release_files(release_folder, release_folder);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    const bool same_files = listed->size() == manifest->files.size() &&
                            std::ranges::all_of(*listed, [&](const std::string& path) {
                                return manifest->files.contains(path);
                            });
    if (!same_files) {
        return fail("downloaded release files do not match the signed manifest",
                    ErrorKind::invalid_data);
    }
    std::vector<FileToHash> files;
    files.reserve(manifest->files.size());
    for (const auto& [path, digest] : manifest->files) {
        files.push_back({&path, &digest});
    }
    if (auto hashed = hash_in_order(release_folder, files); !hashed) {
        return hashed;
    }
    if (manifest->version != expected_version) {
        return fail("release manifest names version " + manifest->version + ", not " +
                        std::string(expected_version),
                    ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace tembry
