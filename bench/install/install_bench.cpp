// The program behind bench/install/run: makes a synthetic release of about 256 MiB, serves it from
// the HTTPS test server on the loopback address, and installs it with update_installation, each in
// a process of its own so that the install's peak memory is measured alone.
//
//   install_bench make <folder>                  release.tar.gz, index.json, sha256, files.sha256
//   install_bench serve <folder>                 prints the service address, serves until stdin
//   ends install_bench install <install folder> <service address> <index.json>
//                                                a first install; prints update_installation's time
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace {

using namespace tembry;

// Splits the benchmark into three commands that share only the files in a folder and a service
// address. The make command builds a release from seeded generators and writes its archive, digest
// and signed index. The serve command loads these files into memory and answers requests for them
// from there. The install command checks the same index, then times one update_installation
// against the address it is given. So make has to run first, and serve must still be running while
// install works.
constexpr const char* version = "2025.06.30.142501";
constexpr int files_of_each_kind = 32;
// This is 6,422,528 bytes. Two kinds of 32 files come to 392 MiB unpacked: the 196 MiB of random
// bytes hardly shrink under gzip and the 196 MiB of text shrink to about 65 MiB, which puts the
// archive near 260 MiB.
constexpr std::size_t file_size = 6 * 1024 * 1024 + 128 * 1024;

// splitmix64: fast, and the same bytes on every run.
struct Random {
    // Moves on by a fixed step at each call and wraps modulo 2^64. Pass a Random by reference,
    // because a copy would hand out the same values again.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

std::string random_file(Random& random) {
    std::string out(file_size, '\0');
    // Fills whole 8-byte words only: 802,816 of them cover file_size exactly. With a size that is
    // not a multiple of 8, the last bytes would stay zero.
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
        const std::uint64_t value = random.next();
        // The value is copied in the machine's own byte order, so a big-endian machine makes
        // different files from the same seed.
        std::memcpy(out.data() + i, &value, 8);
    }
    return out;
}

// Lines of words from a small vocabulary: text that gzip shrinks about threefold.
std::string text_file(Random& random) {
    // Built once, on the first call, from a generator of its own, so the words do not depend on
    // what the caller has drawn and the caller's sequence is left alone. Words have 3 to 10
    // letters.
    static const std::vector<std::string> vocabulary = [] {
        Random words{7};
        std::vector<std::string> out;
        for (int i = 0; i < 512; ++i) {
            std::string word;
            const auto length = 3 + words.next() % 8;
            for (std::uint64_t j = 0; j < length; ++j) {
                word += static_cast<char>('a' + words.next() % 26);
            }
            out.push_back(word);
        }
        return out;
    }();
    std::string out;
    out.reserve(file_size + 128);
    while (out.size() < file_size) {
        for (int i = 0; i < 12; ++i) {
            out += vocabulary[random.next() % vocabulary.size()];
            out += i == 11 ? '\n' : ' ';
        }
    }
    // The loop stops only after a whole line, so the text is cut back to the exact size, even in
    // the middle of a word.
    out.resize(file_size);
    return out;
}

int make(const std::filesystem::path& folder) {
    test::ReleaseSpec spec{.version = version, .files = test::release_files(version)};
    // One generator feeds all the files in turn, so swapping the two calls in the loop changes the
    // files' contents and with them the archive's digest.
    Random random{1};
    for (int i = 0; i < files_of_each_kind; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "data/random-%02d.bin", i);
        spec.files[name] = random_file(random);
        std::snprintf(name, sizeof name, "data/text-%02d.txt", i);
        spec.files[name] = text_file(random);
    }
    const auto release = test::build_release(spec);
    const Index index = test::index_for(release);
    std::string sums;
    for (const auto& [path, content] : spec.files) {
        // Digest, two spaces, path: the line format that sha256sum --check reads.
        sums += hex_encode(sha256(content)) + "  " + path + "\n";
    }
    test::write_file(folder / "release.tar.gz", release.archive);
    test::write_file(folder / "index.json", test::signed_index(index));
    test::write_file(folder / "sha256", release.sha256 + "\n");
    test::write_file(folder / "version", std::string(version) + "\n");
    test::write_file(folder / "files.sha256", sums);
    std::printf("release %s: %zu files, archive of %zu bytes\n", version, spec.files.size(),
                release.archive.size());
    return 0;
}

int serve(const std::filesystem::path& folder) {
    test::HttpsTestServer server;
    const std::string index = test::read_file(folder / "index.json");
    const auto archive =
        std::make_shared<const std::string>(test::read_file(folder / "release.tar.gz"));
    // make ends the digest with a line feed, which must not become part of the request path below.
    const std::string digest(trim(test::read_file(folder / "sha256")));
    test::ScriptedAnswer archive_answer;
    archive_answer.shared_body = archive;
    server.answer("GET", "/v1/files/" + digest, archive_answer);
    test::ScriptedAnswer index_answer;
    index_answer.body = index;
    server.answer("GET", "/v1/developer/manifest", index_answer);
    std::printf("%s\n", server.url("").c_str());
    // Output to a pipe is buffered, so without the flush a script could wait for the address while
    // this process waits for its input.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Ignores the progress calls, so the measured time holds no cost of showing progress.
struct NoProgress : DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

int install(const std::filesystem::path& install_folder, const std::string& address,
            const std::filesystem::path& index_file) {
    const std::string body = test::read_file(index_file);
    auto index = check_update_index(as_bytes(body), 0);
    if (!index) {
        std::fprintf(stderr, "install_bench: %s\n", index.error().to_string().c_str());
        return 1;
    }
    const NoProgress progress;
    // The clock starts after the index is read and checked, so the figure covers
    // update_installation alone.
    const auto started = std::chrono::steady_clock::now();
    auto installed =
        update_installation(install_folder, address, SecretString("token"), *index, progress);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!installed) {
        std::fprintf(stderr, "install_bench: %s\n", installed.error().to_string().c_str());
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument counts below include the program's name, so install with its three arguments
    // needs 5. A wrong count falls through to the usage text and exit code 2, apart from the 1 of
    // a failed install.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 3) {
        return make(argv[2]);
    }
    if (command == "serve" && argc == 3) {
        return serve(argv[2]);
    }
    if (command == "install" && argc == 5) {
        return install(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr,
                 "usage: install_bench make <folder> | serve <folder> | install <install folder> "
                 "<service address> <index.json>\n");
    return 2;
}
