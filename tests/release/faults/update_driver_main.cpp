// The launcher's update road without its window: asks the service for the update index and installs
// what it offers, as the worker does once signed in. The fault-injection tests end it anywhere on
// that road.
//   update-driver INSTALL_FOLDER SERVICE_ADDRESS
// Or the self-install's copy of the program, made when the install folder holds no launcher yet:
//   update-driver --self-install PROGRAM INSTALL_FOLDER
// Exit code 0 when the offered release is installed (or already was), 1 on an error.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/start/install.hpp"

namespace {

struct NoProgress : tembry::DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tembry;
    // Operating-system strings, after the program's name: paths as they are, the address (ASCII)
    // as text.
    std::vector<std::filesystem::path> arguments;
    for (const auto& argument : platform::program_arguments(argc, argv)) {
        arguments.emplace_back(argument);
    }
    if (arguments.size() == 3 && arguments[0] == "--self-install") {
        const auto& install = arguments[2];
        const auto installed = install / names::launcher_program;
        if (platform::entry_kind(installed)) {
            return 0;
        }
        auto copied =
            detail::copy_launcher(arguments[1], install, installed, platform::remove_file);
        if (!copied) {
            std::fprintf(stderr, "%s\n", copied.error().to_string().c_str());
            return 1;
        }
        return 0;
    }
    if (arguments.size() != 2) {
        std::fputs("usage: update-driver INSTALL_FOLDER SERVICE_ADDRESS\n", stderr);
        return 2;
    }
    const auto& install = arguments[0];
    const std::string service = path_utf8(arguments[1]).value_or("");
    const SecretString token("token");
    auto answer = fetch_update_index(install, service, token);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().to_string().c_str());
        return 1;
    }
    const auto* index = std::get_if<Index>(&answer->outcome);
    if (index == nullptr) {
        std::fputs("the service offers no release\n", stderr);
        return 1;
    }
    auto installed = update_installation(install, service, token, *index, NoProgress{});
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().to_string().c_str());
        return 1;
    }
    return 0;
}
