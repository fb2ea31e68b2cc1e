// The update driver as users' machines have it: a profile folder whose name is not ASCII (and, on
// Linux, reached through a link), releases whose files have names that are not ASCII, nested
// folders and a path of more than 300 characters. It runs on Linux and, under Wine, with the
// Windows backend, where the release is served by the loopback peer that scripts/build-windows
// starts beside the tests.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "release_host.hpp"
#include "tembry/core/text.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

namespace fs = std::filesystem;

constexpr const char* v1 = "2025.01.01.000000";
constexpr const char* v2 = "2025.02.01.000000";
constexpr const char* v3 = "2025.03.01.000000";

const std::string unicode_file = "data/r\u00e9sum\u00e9-\u6e2c\u8a66.txt";
const std::string nested_file = "a/b/c/d/\u00e9t\u00e9/nested.txt";

// A path of 5 folders of 60 characters and a file: 313 characters below the release folder, far
// past the 260 that Windows allows without its long-path form.
std::string long_file() {
    std::string path;
    for (char c = 'a'; c < 'f'; ++c) {
        path += std::string(60, c) + "/";
    }
    return path + "long.txt";
}

std::map<std::string, std::string> files_of(std::string_view version) {
    return {
        {"tembry-gui.exe", test::stand_in_client_bytes()},
        {"tembry.exe", "launcher " + std::string(version)},
        {unicode_file, "r\u00e9sum\u00e9 " + std::string(version)},
        {nested_file, "nested"},
        {long_file(), "long " + std::string(version)},
    };
}

struct NoProgress : DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

TEST(InstallAnywhere, InstallsUpdatesAndCleansUpUnderAProfileOfAnyName) {
    test::ReleaseHost host;
    if (const auto why = host.missing()) {
        GTEST_SKIP() << *why;
    }
    test::ScratchFolder scratch;
    const fs::path profile = scratch / test::native("Zo\u00eb \u6e2c\u8a66");
    fs::create_directories(profile / "AppData" / "Local");
    // LOCALAPPDATA reached through a link, as a moved profile has it (Wine makes no links).
    fs::path local = profile / "AppData" / "Local";
    if (test::make_directory_symlink(profile / "AppData", scratch / "linked-appdata")) {
        local = scratch / "linked-appdata" / "Local";
    }
    const fs::path install = local / "Programs" / "tembry-developer";
    fs::create_directories(install);
    const auto release = [&](const char* version) { return install / "versions" / version; };
    const auto file = [&](const char* version, const std::string& path) {
        return release(version) / test::native(path);
    };

    NoProgress progress;
    for (const char* version : {v1, v2, v3}) {
        SCOPED_TRACE(version);
        const auto built = test::build_release({.version = version, .files = files_of(version)});
        const auto [address, index] = host.serve(built);
        auto installed =
            update_installation(install, address, SecretString("token"), index, progress);
        ASSERT_TRUE(installed) << installed.error().to_string();
        EXPECT_TRUE(*installed);
        EXPECT_EQ(test::read_file(install / "current"), std::string(version) + "\n");
        EXPECT_EQ(test::read_file(file(version, unicode_file)),
                  "r\u00e9sum\u00e9 " + std::string(version));
        EXPECT_EQ(test::read_file(file(version, nested_file)), "nested");
        // The deep file is read back by the launcher's own check, through the backend.
        const auto checked = check_release(release(version), version);
        EXPECT_TRUE(checked) << checked.error().to_string();
    }
    // The oldest release went, long path and all; the newest older one stays.
    EXPECT_FALSE(fs::exists(release(v1)));
    EXPECT_TRUE(fs::exists(release(v2)));
    EXPECT_EQ(test::read_file(install / "tembry.exe"), std::string("launcher ") + v3);
}

}  // namespace
}  // namespace tembry
