// Cuts the power at every step of an update on a file system that forgets whatever was not made
// durable (tests/support/forgetting_fs), and checks after each cut what the launcher promises:
// `current` is absent or names a release folder that proves complete against its signed manifest,
// and is not lost once there; `sequence`, `release-notes.json` and `feed` are absent or whole (as
// before the run or as the run wrote them); the installed launcher, or its set-aside copy, is
// whole; a run that had finished keeps all it did, its removals included; and the next start
// completes the work and leaves no temporary files. Every case runs under both of the model's
// rules for a rename between two folders (durable once either folder is flushed, or only once
// both are).
//
// Each case counts the changing operations of one whole run, then reruns it from the same start
// with the power cut after operation k: every k when a run has few, else every k around a flush,
// a rename, a creation or a removal, and an even sample of the writes between them. The cut after
// the last operation (a run that finished) is tried with 8 seeds at least under each rule, and the
// two rules take different seeds, so that a case tries 16 there in all.
//   TEMBRY_POWER_CUT_SEEDS=n   tries each cut point with n seeds of the model's open choices (1)
//   TEMBRY_POWER_CUT_EVERY=1   tries every k, however many
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "driver.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/test/forgetting_fs.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

namespace fs = std::filesystem;
using test::current_of;
using test::temporary_files;

constexpr const char* v0 = "2024.12.01.000000";
constexpr const char* v1 = "2025.01.01.000000";
constexpr const char* v2 = "2025.02.01.000000";
constexpr const char* installed_launcher = "the launcher as installed before the run";
constexpr const char* downloaded_launcher = "the launcher as downloaded";

// Up to this many operations every cut point is tried.
constexpr std::size_t every_point_up_to = 400;
// Beyond it, this many cut points are sampled evenly besides those around the steps that matter.
constexpr std::size_t even_sample = 120;

test::ReleaseSpec spec_of(const char* version) {
    return {.version = version, .files = test::release_files(version)};
}

std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

// The files whose every state must be whole.
const std::vector<std::string> state_files = {
    std::string(names::current), std::string(names::sequence), std::string(names::release_notes),
    std::string(names::feed), std::string(names::launcher_program)};

using Snapshot = std::map<std::string, std::optional<std::string>>;

// The entries that a run creates or removes for good: the release folders and what lies in the
// install folder, locks aside (their files stay where they are made, and losing one loses nothing).
constexpr const char* entries_key = "(entries)";

std::string entries_of(const fs::path& install) {
    std::set<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(install, error)) {
        const auto name = entry.path().filename().string();
        if (!name.ends_with(".lock") && name != names::locks_folder) {
            entries.insert(name);
        }
    }
    for (const auto& entry : fs::directory_iterator(install / names::versions, error)) {
        entries.insert(std::string(names::versions) + "/" + entry.path().filename().string());
    }
    std::string text;
    for (const auto& name : entries) {
        text += name + " ";
    }
    return text;
}

Snapshot snapshot(const fs::path& install) {
    Snapshot files;
    for (const auto& name : state_files) {
        files[name] = fs::is_regular_file(install / name)
                          ? std::optional(test::read_file(install / name))
                          : std::nullopt;
    }
    files[entries_key] = entries_of(install);
    return files;
}

// The cut points to try for a run whose operations the log names, one letter each.
std::vector<std::size_t> cut_points(const std::string& log, bool every) {
    const std::size_t count = log.size();
    std::set<std::size_t> points;
    if (every || count <= every_point_up_to) {
        for (std::size_t k = 0; k <= count; ++k) {
            points.insert(k);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (std::string_view("cmrudfF").find(log[i]) != std::string_view::npos) {
                for (std::size_t k = i == 0 ? 0 : i - 1; k <= std::min(i + 2, count); ++k) {
                    points.insert(k);
                }
            }
        }
        for (std::size_t j = 0; j <= even_sample; ++j) {
            points.insert(count * j / even_sample);
        }
    }
    return {points.begin(), points.end()};
}

// A run too long to cut everywhere: every step that makes something durable or changes a name is
// cut just before and after, the ends are always cut, and the writes between are only sampled.
TEST(PowerCutPoints, ALongRunIsCutAroundEveryStepAndSampledBetween) {
    std::string log(1000, 'w');
    log[0] = 'c';
    log[500] = 'f';
    log[700] = 'r';
    log[999] = 'F';
    const auto points = cut_points(log, false);
    const std::set<std::size_t> tried(points.begin(), points.end());
    for (const std::size_t k : {0, 1, 2, 499, 500, 501, 502, 699, 700, 701, 702, 998, 999, 1000}) {
        EXPECT_TRUE(tried.contains(k)) << "no cut after operation " << k;
    }
    EXPECT_LT(points.size(), 150U);
    EXPECT_EQ(cut_points(log, true).size(), 1001U);
    EXPECT_EQ(cut_points(std::string(400, 'w'), false).size(), 401U);
}

struct Case {
    const char* name;
    // Writes the installation as an earlier run left it.
    std::function<void(const fs::path& install)> prepare;
    // When set, a run is killed once this entry of the install folder exists, with nothing made
    // durable after it, before the run that is cut.
    std::optional<std::string> killed_once_there;
    // The run that is cut, and the next start (arguments of the update driver for each program
    // started, in order).
    std::function<std::vector<std::vector<std::string>>(const fs::path& install)> run;
    std::function<std::vector<std::vector<std::string>>(const fs::path& install)> next_start;
};

using RenameRule = test::ForgettingFs::RenameRule;

class PowerCut : public ::testing::TestWithParam<RenameRule> {
  protected:
    void SetUp() override {
        if (!test::ForgettingFs::available()) {
            GTEST_SKIP() << "no FUSE on this machine";
        }
        const auto release = test::build_release(spec_of(v2));
        test::serve_release(server_, release, test::index_for(release));
        test::write_file(scratch_ / "downloads" / names::launcher_program, downloaded_launcher);
        mount_.emplace(scratch_.path() / "mount");
        mount_->set_rename_rule(GetParam());
    }

    std::vector<std::vector<std::string>> update_of(const fs::path& install) const {
        return {{install.string(), server_.url("")}};
    }
    std::vector<std::vector<std::string>> self_install_of(const fs::path& install) const {
        return {{"--self-install", (scratch_ / "downloads" / names::launcher_program).string(),
                 install.string()}};
    }

    // Runs the programs one after the other; the exit code of the first that fails, else 0.
    static int run_all(const std::vector<std::vector<std::string>>& programs) {
        for (const auto& arguments : programs) {
            if (const int code = test::Driver(arguments).wait(); code != 0) {
                return code;
            }
        }
        return 0;
    }

    // A fresh copy of the case's starting state on the mount, all of it durable.
    fs::path fresh_copy(const Case& c) {
        const auto install = mount_->root() / "install";
        fs::remove_all(install);
        mount_->sync();
        const auto prepared = scratch_ / (std::string(c.name) + "-template");
        if (!fs::exists(prepared)) {
            fs::create_directories(prepared);
            c.prepare(prepared / "install");
        }
        if (fs::exists(prepared / "install")) {
            fs::copy(prepared / "install", install, fs::copy_options::recursive);
        }
        mount_->sync();
        if (c.killed_once_there) {
            mount_->kill_when_exists("/install/" + *c.killed_once_there);
            EXPECT_NE(run_all(c.run(install)), 0) << "the run to kill was not killed";
            EXPECT_TRUE(fs::exists(install / *c.killed_once_there));
        }
        return install;
    }

    void cut_at_every_step(const Case& c) {
        // One whole run, uninterrupted: how many operations it makes, and what the run and the
        // next start leave.
        auto install = fresh_copy(c);
        const Snapshot before = snapshot(install);
        const auto earlier_operations = mount_->status().log.size();
        ASSERT_EQ(run_all(c.run(install)), 0) << "the run does not complete without a cut";
        auto whole_run = mount_->status();
        whole_run.log.erase(0, earlier_operations);
        whole_run.operations = whole_run.log.size();
        const Snapshot after_run = snapshot(install);
        ASSERT_EQ(run_all(c.next_start(install)), 0);
        const Snapshot finished = snapshot(install);
        ASSERT_EQ(finished.at(std::string(names::current)), std::string(v2) + "\n");

        const auto seeds = environment_number("TEMBRY_POWER_CUT_SEEDS", 1);
        const auto points =
            cut_points(whole_run.log, environment_number("TEMBRY_POWER_CUT_EVERY", 0) != 0);
        std::size_t tried = 0;
        // Said on failure too, so that a sweep counts the cuts a failing case made.
        const auto report = [&](const char* how) {
            std::printf(
                "%s (%s renames): %zu cuts tried at %zu cut points%s (%zu operations in a "
                "whole run: %s)\n",
                c.name, GetParam() == RenameRule::both_folders ? "both-folder" : "either-folder",
                tried, points.size(), how, static_cast<std::size_t>(whole_run.operations),
                whole_run.log.c_str());
        };
        for (const auto k : points) {
            // A cut after the whole run must find all of it durable, whatever the model chooses
            // for what is left open: that point is tried with more seeds.
            const auto seeds_here =
                k == whole_run.log.size() ? std::max<std::uint64_t>(seeds, 8) : seeds;
            // The second rule goes on where the first stopped.
            const std::uint64_t first_seed =
                GetParam() == RenameRule::both_folders ? seeds_here : 0;
            for (std::uint64_t s = first_seed; s < first_seed + seeds_here; ++s) {
                const std::uint64_t seed = k * 7919 + s;
                const std::string where =
                    "cut after operation " + std::to_string(k) + " of " +
                    std::to_string(whole_run.operations) + " (" +
                    (k < whole_run.log.size() ? whole_run.log.substr(k, 1) : std::string("end")) +
                    " next), seed " + std::to_string(seed);
                SCOPED_TRACE(where);
                install = fresh_copy(c);
                mount_->stop_after(k);
                const int code = run_all(c.run(install));
                mount_->cut(seed);
                ++tried;
                check_after_cut(install, before, after_run, code == 0);
                if (!HasFailure()) {
                    test::age_temporary_files(install);
                    EXPECT_EQ(run_all(c.next_start(install)), 0)
                        << "the next start does not complete the work";
                }
                if (!HasFailure()) {
                    check_finished(install, finished);
                }
                if (HasFailure()) {
                    report(", the last of them failing");
                    return;
                }
            }
        }
        report("");
        RecordProperty("cuts", static_cast<int>(tried));
    }

    void check_after_cut(const fs::path& install, const Snapshot& before, const Snapshot& after,
                         bool run_finished) {
        if (!fs::exists(install)) {
            EXPECT_FALSE(run_finished) << "a finished run lost the install folder";
            return;
        }
        const Snapshot now = snapshot(install);
        if (run_finished) {
            EXPECT_EQ(now.at(entries_key), after.at(entries_key))
                << "what a finished run made or removed was not durable";
        }
        for (const auto& name : state_files) {
            const auto& file = now.at(name);
            if (run_finished) {
                EXPECT_EQ(file, after.at(name)) << name << " of a finished run was not durable";
            } else if (file) {
                EXPECT_TRUE(file == before.at(name) || file == after.at(name))
                    << name << " is not whole: \"" << *file << "\"";
            } else if (name != names::launcher_program) {
                // Every state file is replaced in one rename, never removed first.
                EXPECT_FALSE(before.at(name)) << name << " was there before the run and is lost";
            }
        }
        if (now.at(std::string(names::current))) {
            const auto version = current_of(install);
            ASSERT_TRUE(version) << "current is unreadable";
            const auto checked = check_release(install / names::versions / *version, *version);
            EXPECT_TRUE(checked) << "current names an incomplete release: "
                                 << checked.error().to_string();
        }
        // A launcher was installed before: it, or its set-aside copy, is still there and whole.
        if (before.at(std::string(names::launcher_program)) &&
            !now.at(std::string(names::launcher_program))) {
            const auto set_aside = install / old_launcher_name(v2);
            ASSERT_TRUE(fs::exists(set_aside)) << "no launcher left";
            EXPECT_EQ(test::read_file(set_aside), before.at(std::string(names::launcher_program)));
        }
    }

    void check_finished(const fs::path& install, const Snapshot& finished) {
        EXPECT_EQ(snapshot(install), finished);
        const auto checked = check_release(install / names::versions / v2, v2);
        EXPECT_TRUE(checked) << checked.error().to_string();
        EXPECT_EQ(test::read_file(install / names::launcher_program),
                  test::read_file(install / names::versions / v2 / names::launcher_program));
        EXPECT_EQ(temporary_files(install), std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(install / names::download_folder));
        EXPECT_FALSE(fs::exists(install / names::download_archive));
    }

    Case update_case(const char* name, std::function<void(const fs::path&)> prepare,
                     std::optional<std::string> killed_once_there = std::nullopt) {
        return {name, std::move(prepare), std::move(killed_once_there),
                [this](const fs::path& install) { return update_of(install); },
                [this](const fs::path& install) { return update_of(install); }};
    }

    Case self_install_case() {
        return {"self-install", [](const fs::path&) {}, std::nullopt,
                [this](const fs::path& install) { return self_install_of(install); },
                [this](const fs::path& install) {
                    auto programs = self_install_of(install);
                    programs.push_back(update_of(install).front());
                    return programs;
                }};
    }

    test::ScratchFolder scratch_;
    test::HttpsTestServer server_;
    std::optional<test::ForgettingFs> mount_;
};

// The installation as the self-install leaves it.
void self_installed(const fs::path& install) {
    test::write_file(install / names::launcher_program, installed_launcher);
    test::write_file(install / names::feed, "https://feed.invalid\n");
}

// An installation of `version`, with `others` beside it.
void installed(const fs::path& install, const char* version, std::vector<const char*> others) {
    self_installed(install);
    test::write_file(install / names::current, std::string(version) + "\n");
    others.push_back(version);
    for (const char* other : others) {
        test::write_release_folder(install / names::versions / other, spec_of(other));
    }
}

TEST_P(PowerCut, FirstInstall) {
    cut_at_every_step(update_case("first-install", self_installed));
}

// The launcher is replaced, and of the two older releases the older is removed (the newer one
// stays for a client still running from it).
TEST_P(PowerCut, UpdateReplacingTheLauncherAndCleaningUp) {
    cut_at_every_step(
        update_case("update", [](const fs::path& install) { installed(install, v1, {v0}); }));
}

// An earlier run had moved the release into place but not made it current.
TEST_P(PowerCut, UpdateWithTheReleaseAlreadyInPlace) {
    cut_at_every_step(update_case("release-in-place", [](const fs::path& install) {
        installed(install, v1, {});
        test::write_release_folder(install / names::versions / v2, spec_of(v2));
    }));
}

// The same, where that run was killed just after the move: nothing of the move is durable yet
// when the next run finds the release in place.
TEST_P(PowerCut, UpdateAfterARunKilledOnceTheReleaseWasInPlace) {
    cut_at_every_step(update_case(
        "killed-release-in-place", [](const fs::path& install) { installed(install, v1, {}); },
        std::string(names::versions) + "/" + v2));
}

// Nothing to install: the older releases are removed, and the launcher, which has gone missing,
// is copied back from the current release.
TEST_P(PowerCut, CleanupOfOldReleases) {
    cut_at_every_step(update_case("cleanup", [](const fs::path& install) {
        installed(install, v2, {v0, v1});
        fs::remove(install / names::launcher_program);
    }));
}

// The program copies itself into a folder that does not exist yet and writes `feed`; the
// installed launcher then makes the first install.
TEST_P(PowerCut, SelfInstall) {
    cut_at_every_step(self_install_case());
}

// A folder flush that fails for a reason other than the file system's having no such flush (EIO:
// the disk could not write) fails the run, since what it made may not survive a power cut; the
// state is as promised all the same, and the next start completes the work. Each folder flush of
// a whole run fails in turn.
class FailedFolderFlush : public PowerCut {
  protected:
    void fail_each_folder_flush(const Case& c) {
        auto install = fresh_copy(c);
        const Snapshot before = snapshot(install);
        ASSERT_EQ(run_all(c.run(install)), 0);
        const auto log = mount_->status().log;
        const Snapshot after_run = snapshot(install);
        ASSERT_EQ(run_all(c.next_start(install)), 0);
        const Snapshot finished = snapshot(install);
        const auto flushes = static_cast<std::size_t>(std::count(log.begin(), log.end(), 'F'));
        ASSERT_GT(flushes, 0U);
        for (std::size_t i = 0; i < flushes; ++i) {
            SCOPED_TRACE(std::string(c.name) + ": folder flush " + std::to_string(i + 1) + " of " +
                         std::to_string(flushes) + " fails (" + log + ")");
            install = fresh_copy(c);
            mount_->fail_folder_flush(i);
            EXPECT_NE(run_all(c.run(install)), 0) << "the run reported success";
            check_after_cut(install, before, after_run, false);
            test::age_temporary_files(install);
            EXPECT_EQ(run_all(c.next_start(install)), 0);
            check_finished(install, finished);
            if (HasFailure()) {
                return;
            }
        }
    }
};

TEST_P(FailedFolderFlush, FailsTheRun) {
    fail_each_folder_flush(
        update_case("update", [](const fs::path& install) { installed(install, v1, {v0}); }));
    fail_each_folder_flush(self_install_case());
}

std::string rule_name(const ::testing::TestParamInfo<RenameRule>& rule) {
    return rule.param == RenameRule::both_folders ? "DurableThroughBoth" : "DurableThroughEither";
}

INSTANTIATE_TEST_SUITE_P(Renames, PowerCut,
                         ::testing::Values(RenameRule::either_folder, RenameRule::both_folders),
                         rule_name);
INSTANTIATE_TEST_SUITE_P(Renames, FailedFolderFlush, ::testing::Values(RenameRule::either_folder),
                         rule_name);

}  // namespace
}  // namespace tembry
