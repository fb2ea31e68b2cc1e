// Self-install, run as the real program from a "Downloads" folder with sandboxed user folders.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tembry/platform/process.hpp"
#include "tembry/settings.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using std::filesystem::path;
using platform::NativeString;

constexpr const char* version = "2025.06.30.142501";

class SelfInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Blanks in the path: the uninstall command must keep it in quotes.
        local = scratch / "Local App Data";
        roaming = scratch / "Roaming";
        install = local / "Programs" / "tembry-developer";
        downloads = scratch / "Downloads" / "tembry.exe";
        std::filesystem::create_directories(downloads.parent_path());
        std::filesystem::copy_file(test::programs_folder() / "tembry-test-launcher.exe", downloads);
    }

    // Runs the downloaded copy; gives its exit code. The installed launcher it starts shares the
    // error output, so the output is not looked at here.
    int run(platform::NativeArguments arguments,
            std::vector<std::pair<std::string, std::optional<NativeString>>> environment = {},
            std::string* error_output = nullptr) {
        platform::ProcessSpec spec;
        spec.program = downloads;
        spec.arguments = std::move(arguments);
        spec.pipe_error_output = true;
        spec.environment = {{"LOCALAPPDATA", local.native()},
                            {"APPDATA", roaming.native()},
                            {"TEMBRY_STAND_IN_RECORD", (scratch / "record").native()},
                            // The installed launcher shares the error output; without a display it
                            // ends at once instead of waiting in a window.
                            {"DISPLAY", ""}};
        spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
        auto child = platform::start_process(spec);
        EXPECT_TRUE(child) << child.error().to_string();
        auto output = child->read_error_output();
        if (error_output != nullptr) {
            *error_output = *output;
        }
        return *child->wait();
    }

    std::string registry_values() const {
        return test::read_file(roaming / "tembry-user-registry" / "HKCU" / "Software" / "Microsoft" /
                               "Windows" / "CurrentVersion" / "Uninstall" / "tembry-developer" / "values");
    }
    path shortcut() const { return local / "applications" / "Tembry Developer.desktop"; }

    // Waits for the installed launcher's client to record its arguments.
    std::optional<std::string> recorded_arguments() const {
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(scratch / "record")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return test::read_file(scratch / "record");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    test::ScratchFolder scratch;
    path local, roaming, install, downloads;
};

TEST_F(SelfInstall, InstallsRegistersAndAddsTheShortcut) {
    EXPECT_EQ(run({"--x"}), 0);
    EXPECT_EQ(test::read_file(install / "tembry.exe"), test::read_file(downloads));
    EXPECT_EQ(test::read_file(install / "feed"), std::string(settings::production_base_url) + "\n");
    const std::string exe = (install / "tembry.exe").string();
    EXPECT_EQ(registry_values(), "REG_SZ DisplayName=Tembry Developer\n"
                                 "REG_SZ DisplayIcon=" + exe + "\n"
                                 "REG_SZ InstallLocation=" + install.string() + "\n"
                                 "REG_SZ UninstallString=\"" + exe + "\" --uninstall\n"
                                 "REG_DWORD NoModify=1\n"
                                 "REG_DWORD NoRepair=1\n");
    EXPECT_EQ(test::read_file(shortcut()), "[Desktop Entry]\nType=Application\nName=Tembry Developer\n"
                                           "Exec=\"" + exe + "\"\nTerminal=false\n");
    EXPECT_FALSE(std::filesystem::exists(install / "current"));
    EXPECT_FALSE(std::filesystem::exists(install / "versions"));
}

TEST_F(SelfInstall, KeepsAnInstalledLauncherRepairsTheEntryAndStartsTheInstalledCopy) {
    ASSERT_EQ(run({}), 0);
    // The installed copy has a release to start; the downloaded copy is "newer".
    std::filesystem::create_directories(install / "versions" / version);
    std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe",
                               install / "versions" / version / "tembry-gui.exe");
    test::write_file(install / "current", std::string(version) + "\n");
    test::write_file(install / "feed", "https://feed.example\n");
    test::write_file(downloads, test::read_file(downloads) + "newer");
    std::filesystem::remove(shortcut());
    std::filesystem::remove_all(roaming / "tembry-user-registry");

    EXPECT_EQ(run({"a b", "--uninstall", "c"}, {{"DISPLAY", test::virtual_display()}}), 0);
    const auto arguments = recorded_arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, std::string("--release\0", 10) + version + std::string("\0a b\0--uninstall\0c\0", 19));
    EXPECT_NE(test::read_file(install / "tembry.exe"), test::read_file(downloads));
    EXPECT_EQ(test::read_file(install / "feed"), "https://feed.example\n");
    EXPECT_TRUE(std::filesystem::exists(shortcut()));
    EXPECT_NE(registry_values().find("UninstallString"), std::string::npos);
}

TEST_F(SelfInstall, UnsetUserFoldersStopIt) {
    std::string output;
    EXPECT_EQ(run({}, {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
                  &output),
              1);
    EXPECT_EQ(output, "Tembry Developer\nLOCALAPPDATA is unset\n");

    // Without the APPDATA mapping the uninstall entry cannot be kept; the launcher copy stays.
    EXPECT_EQ(run({}, {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
                  &output),
              1);
    EXPECT_EQ(output, "Tembry Developer\ncreate HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                      "tembry-developer: APPDATA is unset\n");
    EXPECT_TRUE(std::filesystem::exists(install / "tembry.exe"));
}

}  // namespace
}  // namespace tembry
