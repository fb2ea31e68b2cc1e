// The installed launcher's road, run as the real program in a sandboxed LOCALAPPDATA.
#include <gtest/gtest.h>

#include "tembry/core/text.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using std::filesystem::path;
using platform::NativeString;

constexpr const char* version = "2025.06.30.142501";

// Arguments given as UTF-8 texts.
platform::NativeArguments arguments(std::initializer_list<std::string_view> texts) {
    platform::NativeArguments out;
    for (const auto text : texts) {
        out.push_back(test::native(text));
    }
    return out;
}

// An argument that is not Unicode text: bytes that are not UTF-8 on POSIX, an unpaired surrogate
// on Windows. It must reach the client unchanged all the same.
#ifdef _WIN32
const NativeString not_unicode = L"\xD800x";
#else
const NativeString not_unicode = "\xFF\xFE";
#endif

// Each argument's code units followed by a NUL unit, as the stand-in client records them.
std::string nul_joined(const platform::NativeArguments& arguments) {
    std::string out;
    for (const auto& a : arguments) {
        out.append(reinterpret_cast<const char*>(a.c_str()), (a.size() + 1) * sizeof(a[0]));
    }
    return out;
}

struct Outcome {
    int exit_code;
    std::string error_output;
};

class InstalledLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        install = scratch / "local" / "Programs" / "tembry-developer";
        std::filesystem::create_directories(install / "versions" / version);
        std::filesystem::copy_file(test::programs_folder() / "tembry.exe", install / "tembry.exe");
        std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe", client());
        test::write_file(install / "feed", "https://127.0.0.1:47613\n");
        test::write_file(install / "current", std::string(version) + "\n");
    }

    path client() const { return install / "versions" / version / "tembry-gui.exe"; }

    // The environment's changes are UTF-8 texts, or nothing to remove the variable.
    Outcome run(platform::NativeArguments arguments,
                std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
                path program = {}) {
        platform::ProcessSpec spec;
        spec.program = program.empty() ? install / "tembry.exe" : program;
        spec.arguments = std::move(arguments);
        spec.pipe_error_output = true;
        spec.environment = {{"LOCALAPPDATA", (scratch / "local").native()}};
        for (const auto& [name, value] : environment) {
            spec.environment.emplace_back(
                name, value ? std::optional(test::native(*value)) : std::nullopt);
        }
        auto child = platform::start_process(spec);
        EXPECT_TRUE(child) << child.error().to_string();
        auto output = child->read_error_output();
        auto code = child->wait();
        return {*code, *output};
    }

    test::ScratchFolder scratch;
    path install;
};

TEST_F(InstalledLauncher, PassesTheClientsExitCodeOnWithoutAMessage) {
    for (int code : {0, 1, 2, 7}) {
        const auto outcome = run({}, {{"TEMBRY_STAND_IN_EXIT_CODE", std::to_string(code)},
                                      {"TEMBRY_STAND_IN_STDERR", "noise\n"}});
        EXPECT_EQ(outcome.exit_code, code);
        EXPECT_EQ(outcome.error_output, "") << code;
    }
}

TEST_F(InstalledLauncher, ShowsTheCrashTextAndStillEndsWithTheClientsCode) {
    std::string lines;
    for (int i = 1; i <= 25; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    const auto outcome = run({}, {{"TEMBRY_STAND_IN_EXIT_CODE", "101"}, {"TEMBRY_STAND_IN_STDERR", lines}});
    EXPECT_EQ(outcome.exit_code, 101);
    std::string expected = "Tembry Developer\n" + client().string() + " stopped with exit code 101:\n\n";
    for (int i = 6; i <= 25; ++i) {
        expected += "line " + std::to_string(i) + (i < 25 ? "\n" : "");
    }
    EXPECT_EQ(outcome.error_output, expected + "\n");
}

TEST_F(InstalledLauncher, ForwardsEveryArgumentInOrderAsRawStrings) {
    const path record = scratch / "arguments";
    // Blanks, quotes and backslashes must survive the Windows command line on both hops.
    auto forwarded = arguments({"a b", "--uninstall", "", "--x", "say \"hi\"", "C:\\dir\\",
                                "back\\\\\"slash", "\\\\server\\share", "tab\there"});
    forwarded.insert(forwarded.begin() + 1, not_unicode);
    const auto outcome = run(forwarded, {{"TEMBRY_STAND_IN_RECORD", path_text(record)}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
    auto expected = arguments({"--release", version});
    expected.insert(expected.end(), forwarded.begin(), forwarded.end());
    EXPECT_EQ(test::read_file(record), nul_joined(expected));
}

TEST_F(InstalledLauncher, RecognisesOnlyTheExactUninstallArgument) {
    const auto uninstall = run(arguments({"--uninstall"}));
    EXPECT_EQ(uninstall.exit_code, 1);
    EXPECT_EQ(uninstall.error_output, "Tembry Developer\nthe uninstall is not available in this build\n");

    const path record = scratch / "arguments";
    for (const char* other : {"--UNINSTALL", "-uninstall", "--uninstall "}) {
        const auto outcome =
            run(arguments({other}), {{"TEMBRY_STAND_IN_RECORD", path_text(record)}});
        EXPECT_EQ(outcome.exit_code, 0) << other;
        EXPECT_EQ(test::read_file(record), nul_joined(arguments({"--release", version, other})))
            << other;
    }
}

TEST_F(InstalledLauncher, RemovesOldLaunchersAndKeepsEverythingElse) {
    const char* removed = "tembry.exe.2025.01.31.120000.old";
    const char* kept[] = {"tembry.exe.latest.old", "tembry.exe.old", "tembry.exe.2025.1.31.120000.old"};
    test::write_file(install / removed, "old");
    for (const char* name : kept) {
        test::write_file(install / name, "keep");
    }
    // A leftover that cannot be removed (a folder of that name) does not stop the start.
    std::filesystem::create_directories(install / "tembry.exe.2025.02.01.120000.old");
#ifndef _WIN32
    // Nor does a name that is not Unicode text, which is no launcher name. (Wine keeps Windows
    // names on a Linux file system and cannot hold an unpaired surrogate; the conversion that
    // must not throw on one is tested with the text helpers.)
    test::write_file(install / path(not_unicode), "keep");
#endif

    const auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
    EXPECT_FALSE(std::filesystem::exists(install / removed));
    for (const char* name : kept) {
        EXPECT_TRUE(std::filesystem::exists(install / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(install / "tembry.exe.2025.02.01.120000.old"));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::exists(install / path(not_unicode)));
#endif
}

TEST_F(InstalledLauncher, MissingClientEndsWithStart) {
    std::filesystem::remove(client());
    const auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.error_output.starts_with("Tembry Developer\nstart " + client().string() + ": "))
        << outcome.error_output;
}

TEST_F(InstalledLauncher, UnsetLocalAppDataStopsTheStart) {
    const auto outcome = run({}, {{"LOCALAPPDATA", std::nullopt},
                                  {"XDG_DATA_HOME", std::nullopt},
                                  {"HOME", std::nullopt}});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\nLOCALAPPDATA is unset\n");
}

TEST_F(InstalledLauncher, BadStateFilesStopTheStartWithTheirContext) {
    test::write_file(install / "feed", "http://plain\n");
    auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\ncheck " + (install / "feed").string() +
                                        ": release address \"http://plain\" is not https://\n");

    test::write_file(install / "feed", "https://127.0.0.1:47613\n");
    test::write_file(install / "current", "latest\n");
    outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\nread current release " +
                                        (install / "current").string() +
                                        ": release version latest does not match %Y.%m.%d.%H%M%S\n");
}

#ifdef _WIN32
// Windows names are case-insensitive: a differently spelled path reaches the same install folder.
// (The C++ library makes no links on Windows, so the linked path below is tested on POSIX.)
TEST_F(InstalledLauncher, ADifferentlySpelledPathToTheInstallFolderCountsAsInstalled) {
    const auto outcome = run({}, {{"LOCALAPPDATA", path_text(scratch / "LOCAL")}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
}
#else
TEST_F(InstalledLauncher, ALinkedPathToTheInstallFolderCountsAsInstalled) {
    std::filesystem::create_directory_symlink(scratch / "local", scratch / "linked");
    const auto outcome = run({}, {{"LOCALAPPDATA", path_text(scratch / "linked")}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
}
#endif

TEST_F(InstalledLauncher, ACopyElsewhereIsNotTheInstalledCopy) {
    std::filesystem::create_directories(scratch / "Downloads");
    std::filesystem::copy_file(install / "tembry.exe", scratch / "Downloads" / "tembry.exe");
    const auto outcome = run({}, {}, scratch / "Downloads" / "tembry.exe");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\ninstalling on this PC is not available in this build\n");
}

}  // namespace
}  // namespace tembry
