// Kills the update at points spread over its whole road, from the index request to the cleanup of
// old releases (with SIGKILL on Linux, with TerminateProcess on Windows: the program can do nothing
// more either way, but the system still writes out what it wrote), and checks after each kill what
// the launcher promises: `current` is absent or names a release folder that proves complete against
// its signed manifest, and the next run completes the update and leaves no temporary files behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "../release_host.hpp"
#include "driver.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using Clock = std::chrono::steady_clock;
using test::current_of;
using test::Driver;
using test::temporary_files;

constexpr const char* v1 = "2025.01.01.000000";
constexpr const char* v2 = "2025.02.01.000000";

// Runs killed at points in time spread evenly over a whole run.
constexpr int timed_kills = 12;
// Runs killed a moment after the run has reached one of its steps, seen from outside: the moments.
constexpr std::chrono::microseconds after_step[] = {
    std::chrono::microseconds(0), std::chrono::microseconds(300), std::chrono::microseconds(1500)};

test::ReleaseSpec spec_of(const char* version) {
    test::ReleaseSpec spec{.version = version, .files = test::release_files(version)};
    if (std::string_view(version) == v2) {
        // Incompressible bytes, so that downloading, unpacking and hashing take measurable time
        // and the kills land in each of them.
        std::mt19937_64 random(7);
        std::string big(6 << 20, '\0');
        for (auto& byte : big) {
            byte = static_cast<char>(random());
        }
        spec.files["data/big.bin"] = std::move(big);
    }
    return spec;
}

// Where the killed run was, judged from what it left.
std::string stage_of(const std::filesystem::path& install, int exit_code) {
    if (exit_code == 0) {
        return "finished before the kill";
    }
    const auto current = current_of(install);
    if (current == v2) {
        return std::filesystem::exists(install / names::versions / v1) ||
                       std::filesystem::exists(install / names::download_folder)
                   ? "activated, cleaning up"
                   : "activated, old release removed";
    }
    if (std::filesystem::exists(install / names::versions / v2)) {
        return "release moved into versions, not yet current";
    }
    if (std::filesystem::exists(install / names::download_archive)) {
        return "archive written, unpacking";
    }
    if (std::filesystem::exists(install / names::download_folder)) {
        return std::filesystem::is_empty(install / names::download_folder) ? "downloading"
                                                                           : "checking the files";
    }
    return "before the download";
}

class UpdateKilled : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = host_.missing()) {
            GTEST_SKIP() << *why;
        }
        address_ = host_.serve(test::build_release(spec_of(v2))).first;
        // An installation of v1, as an earlier run left it.
        const auto installed = scratch_ / "template-update";
        test::write_release_folder(installed / names::versions / v1, spec_of(v1));
        test::write_file(installed / names::current, std::string(v1) + "\n");
        test::write_file(installed / names::launcher_program, "running launcher");
        test::write_file(installed / names::feed, address_ + "\n");
        // A first install: the folder the launcher copied itself into, nothing else.
        std::filesystem::create_directories(scratch_ / "template-first");
    }

    // What a run does, step by step, as the folder shows it from outside.
    struct Step {
        const char* name;
        std::function<bool(const std::filesystem::path&)> reached;
    };
    static std::vector<Step> steps() {
        const auto exists = [](std::filesystem::path relative) {
            return [relative](const std::filesystem::path& install) {
                return std::filesystem::exists(install / relative);
            };
        };
        return {
            {"index accepted", exists(names::sequence)},
            {"download begun", exists(names::download_folder)},
            {"archive written", exists(names::download_archive)},
            {"release moved into versions", exists(std::filesystem::path(names::versions) / v2)},
            {"release made current",
             [](const std::filesystem::path& install) { return current_of(install) == v2; }},
            {"launcher set aside", exists(old_launcher_name(v2))},
            {"old release removed",
             [](const std::filesystem::path& install) {
                 return current_of(install) == v2 &&
                        !std::filesystem::exists(install / names::versions / v1);
             }},
        };
    }

    // Kills runs on a copy of the template, at points in time spread over a whole run and just
    // after each step, and checks every promise after each kill.
    void kill_along_the_road(const std::string& template_name) {
        const auto template_folder = scratch_ / template_name;
        int runs = 0;
        const auto fresh_copy = [&] {
            const auto install = scratch_ / (template_name + "-" + std::to_string(runs++));
            std::filesystem::copy(template_folder, install,
                                  std::filesystem::copy_options::recursive);
            return install;
        };

        const auto started = Clock::now();
        Driver whole(fresh_copy(), address_);
        ASSERT_EQ(whole.wait(), 0) << "the update does not complete without a kill";
        const auto road = Clock::now() - started;

        std::map<std::string, int> stages;
        const auto check_after_kill = [&](const std::filesystem::path& install, Driver& killed) {
            killed.kill();
            ++stages[stage_of(install, killed.wait())];

            if (const auto current = current_of(install)) {
                const auto checked = check_release(install / names::versions / *current, *current);
                EXPECT_TRUE(checked)
                    << "current names an incomplete release: " << checked.error().to_string();
            } else {
                EXPECT_FALSE(std::filesystem::exists(install / names::current));
            }

            test::age_temporary_files(install);
            Driver next(install, address_);
            ASSERT_EQ(next.wait(), 0) << "the run after the kill does not complete the update";
            EXPECT_EQ(current_of(install), v2);
            EXPECT_EQ(test::read_file(install / names::launcher_program),
                      test::read_file(install / names::versions / v2 / names::launcher_program))
                << "the launcher is not the current release's own";
            const auto checked = check_release(install / names::versions / v2, v2);
            EXPECT_TRUE(checked) << checked.error().to_string();
            EXPECT_EQ(temporary_files(install), std::vector<std::filesystem::path>{});
            EXPECT_FALSE(std::filesystem::exists(install / names::download_folder));
            EXPECT_FALSE(std::filesystem::exists(install / names::download_archive));
            std::filesystem::remove_all(install);
        };

        for (int i = 0; i < timed_kills; ++i) {
            SCOPED_TRACE("killed after " + std::to_string(i) + "/" + std::to_string(timed_kills) +
                         " of a run");
            const auto install = fresh_copy();
            Driver killed(install, address_);
            std::this_thread::sleep_for(road * i / timed_kills);
            check_after_kill(install, killed);
        }
        for (const auto& step : steps()) {
            for (const auto delay : after_step) {
                SCOPED_TRACE(std::string("killed ") + std::to_string(delay.count()) +
                             " µs after: " + step.name);
                const auto install = fresh_copy();
                Driver killed(install, address_);
                while (killed.running() && !step.reached(install)) {
#ifdef _WIN32
                    // Under Wine every look is a call to its server, which the driver needs too.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
                    std::this_thread::yield();
#endif
                }
                std::this_thread::sleep_for(delay);
                check_after_kill(install, killed);
            }
        }

        std::string report =
            template_name + ": " + std::to_string(runs - 1) + " kills, a whole run taking " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(road).count()) +
            " ms; where they landed:";
        for (const auto& [stage, count] : stages) {
            report += " " + stage + " ×" + std::to_string(count) + ";";
        }
        std::printf("%s\n", report.c_str());
        RecordProperty("stages", report);
    }

    test::ScratchFolder scratch_;
    test::ReleaseHost host_;
    std::string address_;
};

TEST_F(UpdateKilled, AnUpdateBesideAnInstalledRelease) {
    kill_along_the_road("template-update");
}

TEST_F(UpdateKilled, AFirstInstall) {
    kill_along_the_road("template-first");
}

// Two launchers started at once on one folder: the installation lock lets one install while the
// other waits. On a first install the one that waited may refuse ("already holds an installation")
// and its Try again then finds the release installed.
TEST_F(UpdateKilled, TwoRunsAtOnceOnOneFolder) {
    for (const char* name : {"template-first", "template-update"}) {
        SCOPED_TRACE(name);
        const auto install = scratch_ / (std::string(name) + "-together");
        std::filesystem::copy(scratch_ / name, install, std::filesystem::copy_options::recursive);
        Driver first(install, address_);
        Driver second(install, address_);
        const int codes[] = {first.wait(), second.wait()};
        EXPECT_TRUE(codes[0] == 0 || codes[1] == 0);
        if (std::string_view(name) == "template-update") {
            EXPECT_EQ(codes[0] + codes[1], 0);
        }
        Driver again(install, address_);
        EXPECT_EQ(again.wait(), 0);
        EXPECT_EQ(current_of(install), v2);
        const auto checked = check_release(install / names::versions / v2, v2);
        EXPECT_TRUE(checked) << checked.error().to_string();
        EXPECT_EQ(temporary_files(install), std::vector<std::filesystem::path>{});
    }
}

}  // namespace
}  // namespace tembry
