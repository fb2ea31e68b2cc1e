/*
 * Exercises the swap of an installed launcher for the one in a release folder, on real files in a
 * scratch folder. A fixture lays out an old launcher and a release holding a new one. The tests
 * then run the replacement either as it is or through a rename function that refuses chosen calls,
 * and judge it by the contents, the folder's names and the error text. Renames are counted across
 * a whole test, so the numbers to refuse depend on the renames made before. A separate test covers
 * the hint added to errors of a blocked start, and the last one covers the repair of a launcher
 * that is missing or differs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "seams.hpp"
#include "tembry/core/uninterrupted_steps.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/release/launcher_replacement.hpp"
#include "tembry/release/smart_app_control.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

// Names both the release folder under versions and the suffix of the program set aside, so the
// replacement must be called with this same value for the paths below to match.
constexpr const char* version = "2025.03.01.120000";

class LauncherReplacement : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_file(installed(), "old launcher");
        test::write_file(scratch / "versions" / version / "tembry.exe", "new launcher");
    }
    std::filesystem::path installed() const { return scratch / "tembry.exe"; }
    // For the version above this is tembry.exe.2025.03.01.120000.old, next to the installed
    // program.
    std::filesystem::path set_aside() const {
        return scratch / (std::string("tembry.exe.") + version + ".old");
    }
    // The names in the install folder, so that a staged file left behind shows.
    std::set<std::string> names() const {
        // A set compares equal whatever order the directory iterator yields. Only the top level is
        // listed, so the whole release tree counts as the one name "versions".
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
    // Renames for real, except the calls (counted from 1) that are made to fail.
    detail::RenameReplacing failing(std::set<int> failing_calls) {
        // The set is copied into the function but the counters are reached through the fixture, so
        // functions made by separate calls in one test go on with the same count.
        return [this, failing_calls](const std::filesystem::path& from,
                                     const std::filesystem::path& to) -> Status {
            // Looked at before the refusal below, so that a rename made to fail is checked as
            // well.
            if (!uninterrupted_steps().busy()) {
                ++renames_open_to_the_end;
            }
            // A refused call uses up a number too: with {2}, the undo that follows is call 3 and
            // goes through.
            if (failing_calls.contains(++renames)) {
                return fail(Error::system(ErrorKind::in_use, 32,
                                          "rename " + std::to_string(renames) + " refused"));
            }
            return platform::rename_replacing(from, to);
        };
    }

    test::ScratchFolder scratch;
    // GoogleTest builds a new fixture for each test, so the count starts at 0 in each.
    int renames = 0;
    int renames_open_to_the_end = 0;  // made while the process could have ended between them
};

TEST_F(LauncherReplacement, NoEndOfTheProcessComesBetweenTheRenames) {
    ASSERT_TRUE(detail::replace_launcher(scratch.path(), version, failing({})));
    EXPECT_EQ(renames, 2);
    // Again, with the second move refused (the calls count on) and the first one undone.
    const auto refused = detail::replace_launcher(scratch.path(), version, failing({4}));
    // Calls 1 and 2 were the first replacement. Here call 3 moves the launcher aside, 4 is refused
    // and 5 moves it back, which makes the 5 expected below.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_in_use(refused.error())) << refused.error().to_string();
    EXPECT_EQ(renames, 5);
    EXPECT_EQ(renames_open_to_the_end, 0);
    EXPECT_FALSE(uninterrupted_steps().busy()) << "the step ends with the replacement";
}

// The hint goes only with a program that an application control policy refused; every other
// kind of error passes unchanged, and the hinted one keeps its kind and code.
TEST(SmartAppControlHint, IsAddedOnlyToAStartBlockedByPolicy) {
    const std::string sentence =
        "; Smart App Control blocks unsigned programs, turn it off in Windows Security under App & "
        "browser control";
    const ErrorKind kinds[] = {
        ErrorKind::other,
        ErrorKind::not_found,
        ErrorKind::access_denied,
        ErrorKind::in_use,
        ErrorKind::already_exists,
        ErrorKind::would_block,
        ErrorKind::blocked_by_policy,
        ErrorKind::timed_out,
        ErrorKind::invalid_data,
        ErrorKind::unsupported,
    };
    for (const ErrorKind kind : kinds) {
        const int code = kind == ErrorKind::blocked_by_policy ? 4551 : 2;
        Error error = Error::system(kind, code, "refused");
        error.context("open the program");
        // Taken after the context is added and before the hint, so the comparison shows that the
        // hint comes at the very end of the whole message.
        const std::string text = error.to_string();
        const Error hinted = with_smart_app_control_hint(error);
        const std::string expected = kind == ErrorKind::blocked_by_policy ? text + sentence : text;
        EXPECT_EQ(hinted.to_string(), expected) << static_cast<int>(kind);
        EXPECT_EQ(hinted.kind(), kind);
        EXPECT_EQ(hinted.system_code(), code);
    }
}

TEST_F(LauncherReplacement, MovesTheRunningProgramAsideAndTheNewOneIntoItsPlace) {
    // A program set aside by an earlier replacement for the same version gives way.
    test::write_file(set_aside(), "set aside before");
    auto replaced = replace_launcher(scratch.path(), version);
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(test::read_file(installed()), "new launcher");
    EXPECT_EQ(test::read_file(set_aside()), "old launcher");
    EXPECT_EQ(names(),
              (std::set<std::string>{"tembry.exe", set_aside().filename().string(), "versions"}));
    const auto permissions = std::filesystem::status(installed()).permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none)
        << "the new program can be started";
}

TEST_F(LauncherReplacement, ChangesNothingWithoutTheNewProgram) {
    std::filesystem::remove(scratch / "versions" / version / "tembry.exe");
    auto refused = replace_launcher(scratch.path(), version);
    ASSERT_FALSE(refused);
    // The system's own text differs between systems; the kind is what callers decide on.
    EXPECT_TRUE(is_not_found(refused.error())) << refused.error().to_string();
    // Failing at the read, before any rename, is what leaves the old launcher where it was.
    EXPECT_TRUE(refused.error().to_string().starts_with(
        "read " + (scratch / "versions" / version / "tembry.exe").string() + ": "))
        << refused.error().to_string();
    EXPECT_EQ(test::read_file(installed()), "old launcher");
    EXPECT_EQ(names(), (std::set<std::string>{"tembry.exe", "versions"}));
}

TEST_F(LauncherReplacement, LeavesTheInstalledProgramWhenItCannotBeMovedAside) {
    // Writing a file below the set-aside path turns that path into a folder with content, which a
    // rename of a file cannot replace.
    test::write_file(set_aside() / "in the way", "");
    auto refused = replace_launcher(scratch.path(), version);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("move " + installed().string() + " to " +
                                                        set_aside().string() + ": "))
        << refused.error().to_string();
    EXPECT_EQ(test::read_file(installed()), "old launcher");
    EXPECT_EQ(names(),
              (std::set<std::string>{"tembry.exe", set_aside().filename().string(), "versions"}));
}

TEST_F(LauncherReplacement, UndoesTheFirstMoveWhenTheSecondFails) {
    // Call 1 moves the old launcher aside, call 2 is refused and call 3 brings the old one back,
    // so neither the set-aside name nor a staged file remains.
    auto refused = detail::replace_launcher(scratch.path(), version, failing({2}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "move the new tembry.exe to " + installed().string() +
                                               ": rename 2 refused (os error 32)");
    EXPECT_EQ(test::read_file(installed()), "old launcher");
    EXPECT_EQ(names(), (std::set<std::string>{"tembry.exe", "versions"}));
}

TEST_F(LauncherReplacement, TellsBothFailuresWhenTheUndoFailsToo) {
    // Call 3 is the undo. With it refused too, no tembry.exe is left, and the old launcher
    // survives only under its set-aside name, which is why the message has to give both paths.
    auto refused = detail::replace_launcher(scratch.path(), version, failing({2, 3}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "move the new tembry.exe to " + installed().string() +
                  ": rename 2 refused (os error 32); restore: move " + set_aside().string() +
                  " back to " + installed().string() + ": rename 3 refused (os error 32)");
    EXPECT_EQ(test::read_file(set_aside()), "old launcher");
    EXPECT_EQ(names(), (std::set<std::string>{set_aside().filename().string(), "versions"}));
}

// The next run after one that made its release current without putting its launcher in place.
TEST_F(LauncherReplacement, RepairPutsTheCurrentReleasesLauncherInPlaceOnlyWhenItIsNotThere) {
    struct Case {
        const char* name;
        std::optional<std::string> installed;  // the installed launcher, if any
        std::optional<std::string> set_aside;  // what is set aside afterwards, if anything
    };
    // Nothing is set aside in two cases for different reasons: a launcher with the release's
    // contents is not replaced at all, and a missing one leaves nothing to move.
    const Case cases[] = {
        {"the release's own", "new launcher", std::nullopt},
        {"another launcher", "old launcher", "old launcher"},
        {"no launcher", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so what the previous one left goes first; removing a file
        // that is not there is no error. Otherwise the program set aside by the second case would
        // fail the third.
        std::filesystem::remove(installed());
        std::filesystem::remove(set_aside());
        if (c.installed) {
            test::write_file(installed(), *c.installed);
        }
        auto repaired = repair_launcher(scratch.path(), version);
        ASSERT_TRUE(repaired) << repaired.error().to_string();
        EXPECT_EQ(test::read_file(installed()), "new launcher");
        if (c.set_aside) {
            EXPECT_EQ(test::read_file(set_aside()), *c.set_aside);
        } else {
            EXPECT_FALSE(std::filesystem::exists(set_aside()));
        }
        // The launcher and the versions folder make 2, a program set aside makes 3.
        EXPECT_EQ(names().size(), c.set_aside ? 3u : 2u) << "no staged file stays";
    }
}

}  // namespace
}  // namespace tembry
