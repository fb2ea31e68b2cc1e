// Self-install, run as the real program from a "Downloads" folder with sandboxed user folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/settings.hpp"
#include "tembry/start/install.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using platform::NativeString;
using std::filesystem::path;

constexpr const char* version = "2025.06.30.142501";
constexpr const char* uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tembry-developer";

// Windows lists a key's values in the order they were set, Wine by name: on Windows the lines are
// compared sorted, so the test holds on both.
std::string listed(const std::string& lines) {
#ifdef _WIN32
    std::vector<std::string> sorted;
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        sorted.push_back(lines.substr(start, end - start));
        start = end == std::string::npos ? lines.size() : end + 1;
    }
    std::ranges::sort(sorted);
    std::string out;
    for (const auto& line : sorted) {
        out += line + "\n";
    }
    return out;
#else
    return lines;
#endif
}

std::string with_doubled_backslashes(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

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
#ifdef _WIN32
        // The registry is the user's own (under Wine, the prefix's), not a sandboxed folder, and
        // CTest runs these tests side by side: each holds the key alone until it ends.
        auto lock = platform::FileLock::open(std::filesystem::temp_directory_path() /
                                             "tembry-test-uninstall-key.lock");
        ASSERT_TRUE(lock) << lock.error().to_string();
        ASSERT_TRUE(lock->lock());
        registry_lock.emplace(std::move(*lock));
        (void)platform::delete_registry_tree(uninstall_key);
#endif
    }

#ifdef _WIN32
    void TearDown() override {
        (void)platform::delete_registry_tree(uninstall_key);
        registry_lock.reset();
    }
    std::optional<platform::FileLock> registry_lock;
#endif

    // Runs the downloaded copy; gives its exit code, and its error output where asked for. The
    // output is piped only then: the installed launcher it starts shares it, and so may a process
    // that Wine starts on their behalf and keeps (its services), so that the pipe would never end.
    // Arguments and the environment's changes are UTF-8 texts, or nothing to remove a variable.
    int run(std::initializer_list<std::string_view> arguments,
            std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
            std::string* error_output = nullptr) {
        platform::ProcessSpec spec;
        spec.program = downloads;
        for (const auto argument : arguments) {
            spec.arguments.push_back(test::native(argument));
        }
        spec.pipe_error_output = error_output != nullptr;
        spec.environment = {{"LOCALAPPDATA", local.native()},
                            {"APPDATA", roaming.native()},
                            {"TEMBRY_STAND_IN_RECORD", (scratch / "record").native()},
                            // The installed launcher shares the error output; without a display it
                            // ends at once instead of waiting in a window.
                            {"DISPLAY", NativeString()}};
        for (const auto& [name, value] : environment) {
            spec.environment.emplace_back(
                name, value ? std::optional(test::native(*value)) : std::nullopt);
        }
        auto child = platform::start_process(spec);
        EXPECT_TRUE(child) << child.error().to_string();
        if (error_output != nullptr) {
            *error_output = child->read_error_output().value_or("");
        }
        return *child->wait();
    }

    // The values one a line, as the key store writes them out; a backslash in a value is doubled.
    std::string registry_values() const {
#ifdef _WIN32
        return listed(platform::read_registry_values(uninstall_key).value_or(""));
#else
        return test::read_file(roaming / "tembry-user-registry" / "HKCU" / "Software" /
                               "Microsoft" / "Windows" / "CurrentVersion" / "Uninstall" /
                               "tembry-developer" / "values");
#endif
    }
#ifdef _WIN32
    path shortcut() const {
        return roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
               "Tembry Developer.lnk";
    }
#else
    path shortcut() const {
        return local / "applications" / "Tembry Developer.desktop";
    }
#endif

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
    EXPECT_EQ(registry_values(), listed("REG_SZ DisplayName=Tembry Developer\n"
                                        "REG_SZ DisplayIcon=" +
                                        with_doubled_backslashes(exe) +
                                        "\n"
                                        "REG_SZ InstallLocation=" +
                                        with_doubled_backslashes(install.string()) +
                                        "\n"
                                        "REG_SZ UninstallString=\"" +
                                        with_doubled_backslashes(exe) +
                                        "\" --uninstall\n"
                                        "REG_DWORD NoModify=1\n"
                                        "REG_DWORD NoRepair=1\n"));
#ifdef _WIN32
    // A Shell Link: its header size (0x4C) and class id, then the target.
    const std::string link = test::read_file(shortcut());
    EXPECT_TRUE(link.starts_with(std::string("\x4C\0\0\0\x01\x14\x02\0", 8))) << link.size();
    EXPECT_NE(link.find(install.filename().string()), std::string::npos);
#else
    EXPECT_EQ(test::read_file(shortcut()),
              "[Desktop Entry]\nType=Application\nName=Tembry Developer\n"
              "Exec=\"" +
                  exe + "\"\nTerminal=false\n");
#endif
    EXPECT_FALSE(std::filesystem::exists(install / "current"));
    EXPECT_FALSE(std::filesystem::exists(install / "versions"));
}

TEST_F(SelfInstall, KeepsAnInstalledLauncherRepairsTheEntryAndStartsTheInstalledCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine without a display cannot open the installed launcher's window";
#endif
    ASSERT_EQ(run({}), 0);
    // The installed copy has a release to start; the downloaded copy is "newer".
    std::filesystem::create_directories(install / "versions" / version);
    std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe",
                               install / "versions" / version / "tembry-gui.exe");
    test::write_file(install / "current", std::string(version) + "\n");
    test::write_file(install / "feed", "https://feed.example\n");
    test::write_file(downloads, test::read_file(downloads) + "newer");
    std::filesystem::remove(shortcut());
#ifndef _WIN32
    std::filesystem::remove_all(roaming / "tembry-user-registry");
#endif

    EXPECT_EQ(run({"a b", "--uninstall", "c"}, {{"DISPLAY", test::virtual_display()}}), 0);
    const auto arguments = recorded_arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, std::string("--release\0", 10) + version +
                              std::string("\0a b\0--uninstall\0c\0", 19));
    EXPECT_NE(test::read_file(install / "tembry.exe"), test::read_file(downloads));
    EXPECT_EQ(test::read_file(install / "feed"), "https://feed.example\n");
    EXPECT_TRUE(std::filesystem::exists(shortcut()));
    EXPECT_NE(registry_values().find("UninstallString"), std::string::npos);
}

TEST_F(SelfInstall, UnsetUserFoldersStopIt) {
    std::string output;
    EXPECT_EQ(run({},
                  {{"LOCALAPPDATA", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"HOME", std::nullopt}},
                  &output),
              1);
    EXPECT_EQ(output, "Tembry Developer\nLOCALAPPDATA is unset\n");

    // Without APPDATA there is no Start menu for the shortcut (and on POSIX no key store for the
    // uninstall entry either); the launcher copy stays.
    EXPECT_EQ(
        run({},
            {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
            &output),
        1);
#ifdef _WIN32
    EXPECT_EQ(output, "Tembry Developer\nAPPDATA is unset\n");
#else
    EXPECT_EQ(
        output,
        "Tembry Developer\ncreate HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "tembry-developer: APPDATA is unset\n");
#endif
    EXPECT_TRUE(std::filesystem::exists(install / "tembry.exe"));
}

// A copy that cannot be moved into place (a folder holds the name) and whose temporary file cannot
// be removed either reports both.
TEST(CopyLauncher, AFailedRemovalOfTheTemporaryFileJoinsTheError) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "tembry.exe", "program");
    const path install = scratch / "install";
    test::write_file(install / "tembry.exe" / "in-the-way", "x");
    std::vector<path> removed;
    auto copied = detail::copy_launcher(scratch / "tembry.exe", install, install / "tembry.exe",
                                        [&](const path& file) -> Status {
                                            removed.push_back(file);
                                            return fail(Error::message("still open"));
                                        });
    ASSERT_FALSE(copied);
    const std::string message = copied.error().to_string();
    EXPECT_TRUE(message.starts_with("move the new tembry.exe to " +
                                    path_text(install / "tembry.exe") + ": "))
        << message;
    EXPECT_TRUE(message.ends_with("; cleanup: still open")) << message;
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].parent_path(), install);
}

}  // namespace
}  // namespace tembry
