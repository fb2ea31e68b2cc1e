// The launcher's update road without its window: asks the service for the update index and installs
// what it offers, as the worker does once signed in. The fault-injection test kills it anywhere on
// that road.
//   update-driver INSTALL_FOLDER SERVICE_ADDRESS
// Exit code 0 when the offered release is installed (or already was), 1 on an error.
#include <cstdio>
#include <filesystem>

#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"

namespace {

struct NoProgress : tembry::DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tembry;
    if (argc != 3) {
        std::fputs("usage: update-driver INSTALL_FOLDER SERVICE_ADDRESS\n", stderr);
        return 2;
    }
    const std::filesystem::path install = argv[1];
    const SecretString token("token");
    auto answer = fetch_update_index(install, argv[2], token);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().to_string().c_str());
        return 1;
    }
    const auto* index = std::get_if<Index>(&answer->outcome);
    if (index == nullptr) {
        std::fputs("the service offers no release\n", stderr);
        return 1;
    }
    auto installed = update_installation(install, argv[2], token, *index, NoProgress{});
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().to_string().c_str());
        return 1;
    }
    return 0;
}
