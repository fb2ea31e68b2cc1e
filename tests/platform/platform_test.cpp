#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/name_case.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

TEST(Files, CanonicalPathTellsMissingApart) {
    test::ScratchFolder scratch;
    auto missing = canonical_path(scratch / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_not_found(missing.error()));
    std::filesystem::create_directories(scratch / "a" / "b");
    // The ".." is folded away, so a/../a/b gives a/b. The comparison also relies on the scratch
    // folder's own path being canonical already, since a symbolic link in it would be resolved
    // too.
    auto resolved = canonical_path(scratch / "a" / ".." / "a" / "b");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, scratch / "a" / "b");
}

TEST(Files, RemoveAndListReportKinds) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "f", "x");
    auto names = list_folder(scratch.path());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    // Entries are bare names relative to the listed folder, not full paths.
    EXPECT_EQ(std::filesystem::path(names->front()), "f");
    EXPECT_TRUE(remove_file(scratch / "f"));
    auto again = remove_file(scratch / "f");
    ASSERT_FALSE(again);
    EXPECT_TRUE(is_not_found(again.error()));
    EXPECT_TRUE(is_not_found(list_folder(scratch / "none").error()));
}

TEST(Files, ReadUpToStopsAtTheLimit) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "f", "abcdef");
    auto file = File::open_for_reading(scratch / "f");
    ASSERT_TRUE(file);
    // The two reads share one position: the first takes four of the six bytes, and the second goes
    // on from there with the remaining two.
    EXPECT_EQ(*file->read_up_to(4), "abcd");
    EXPECT_EQ(*file->read_to_end(), "ef");
}

TEST(FileLock, SecondHandleCannotTakeAHeldLock) {
    test::ScratchFolder scratch;
    auto first = FileLock::open(scratch / "l.lock");
    auto second = FileLock::open(scratch / "l.lock");
    ASSERT_TRUE(first && second);
    // Both handles are in the same process, so the lock has to belong to the handle. One owned by
    // the process, as POSIX fcntl record locks are, would let the second handle in.
    ASSERT_TRUE(first->lock());
    auto refused = second->try_lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::would_block);
    { FileLock released = std::move(*first); }
    // The block above moves the held lock into a local, whose destruction at the closing brace
    // releases it. Only then can the second handle succeed.
    EXPECT_TRUE(second->try_lock());
    // Taking the lock leaves no content in the file.
    EXPECT_EQ(test::read_file(scratch / "l.lock"), "");
}

TEST(FileLock, OpenExistingCreatesNothingAndStillSeesAHeldLock) {
    test::ScratchFolder scratch;
    auto missing = FileLock::open_existing(scratch / "l.lock");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_not_found(missing.error()));
    // A caller that only wants to know whether a lock is held must not leave a lock file behind by
    // asking.
    EXPECT_FALSE(std::filesystem::exists(scratch / "l.lock"));

    auto holder = FileLock::open(scratch / "l.lock");
    ASSERT_TRUE(holder && holder->lock());
    auto tester = FileLock::open_existing(scratch / "l.lock");
    ASSERT_TRUE(tester);
    auto refused = tester->try_lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::would_block);
    { FileLock released = std::move(*holder); }
    EXPECT_TRUE(tester->try_lock());
}

// Systems word this refusal differently, Linux's unlink for one with EISDIR, yet callers are to
// see a single kind.
TEST(Files, RemoveFileRefusesAFolderAsAccessDenied) {
    test::ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "folder");
    auto refused = remove_file(scratch / "folder");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_access_denied(refused.error())) << refused.error().to_string();
}

#ifdef _WIN32
// Windows refuses to delete a file that another handle holds open without delete sharing (error
// 32); POSIX has no such refusal. Told not to wait for the file, the removal says so at once.
TEST(Files, RemoveFileOfAFileOpenElsewhereIsInUse) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "open", "x");
    std::ifstream held(scratch / "open");
    ASSERT_TRUE(held);
    auto refused = remove_file_without_waiting(scratch / "open");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_in_use(refused.error())) << refused.error().to_string();
    held.close();
    // With the handle closed the same file can be removed, so the refusal came from the open
    // handle alone.
    EXPECT_TRUE(remove_file(scratch / "open"));
}
#endif

// The stand-in client holds release.lock of its folder while it runs: another process can neither
// take the lock without waiting nor before the client has let it go.
TEST(FileLock, IsExclusiveBetweenProcessesAndWaitedFor) {
    test::ScratchFolder scratch;
    // The client locks the file in the folder it runs from, so a copy in the scratch folder puts
    // that lock where this test can reach it and apart from other runs.
    std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe",
                               scratch / "tembry-gui.exe");
    ProcessSpec spec;
    spec.program = scratch / "tembry-gui.exe";
    spec.environment = {{"TEMBRY_STAND_IN_READY", (scratch / "ready").native()},
                        {"TEMBRY_STAND_IN_SLEEP_MS", test::native("1000")}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    // Waits up to 2000 times 10 ms, about 20 seconds. Trying the lock before the ready file exists
    // could win it ahead of the client.
    for (int i = 0; i < 2000 && !std::filesystem::exists(scratch / "ready"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(scratch / "ready"));

    auto lock = FileLock::open(scratch / "release.lock");
    ASSERT_TRUE(lock) << lock.error().to_string();
    // This has to happen within the second that the client sleeps, otherwise the lock would
    // already be free.
    auto refused = lock->try_lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::would_block);
    // Blocks until the client lets go, instead of failing as try_lock did.
    auto waited = lock->lock();
    EXPECT_TRUE(waited) << waited.error().to_string();
    EXPECT_EQ(*child->wait(), 0);
}

TEST(Process, PipesTheErrorOutputAndGivesTheExitCode) {
    ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-gui.exe";
    spec.pipe_error_output = true;
    spec.environment = {{"TEMBRY_STAND_IN_STDERR", test::native("to stderr\n")},
                        {"TEMBRY_STAND_IN_EXIT_CODE", test::native("42")}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    // The pipe is read before waiting for the exit. The other way round, a child that fills the
    // pipe would block on its write while the parent waits for it to end.
    EXPECT_EQ(*child->read_error_output(), "to stderr\n");
    EXPECT_EQ(*child->wait(), 42);
}

TEST(Process, CanPipeTheOutputWithTheErrorOutput) {
    ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-gui.exe";
    spec.arguments = {test::native("--release"), test::native("1.2")};
    spec.pipe_error_output = true;
    spec.output_into_error_pipe = true;
    spec.environment = {{"TEMBRY_STAND_IN_STDERR", test::native("to stderr\n")}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    auto both = child->read_error_output();
    ASSERT_TRUE(both) << both.error().to_string();
    // Windows writes CR LF where the program writes a line feed to a pipe in text mode.
    std::erase(*both, '\r');
    // One string for both streams also checks their order: the output line comes first, then the
    // error text.
    EXPECT_EQ(*both, "Tembry Developer stand-in client, release 1.2\nto stderr\n");
    EXPECT_EQ(*child->wait(), 0);
}

TEST(Process, KeepsOnlyTheTailOfALongErrorOutput) {
    test::ScratchFolder scratch;
    std::string output;
    // Three MiB is far more than a pipe holds by default, so the child can finish only if the
    // reader keeps draining it. Numbered lines make a tail taken from the wrong place differ from
    // the expected one.
    for (int i = 0; output.size() < 3 * 1024 * 1024; ++i) {
        output += "line " + std::to_string(i) + "\n";
    }
    test::write_file(scratch / "stderr", output);
    ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-gui.exe";
    spec.pipe_error_output = true;
    spec.environment = {{"TEMBRY_STAND_IN_STDERR_FILE", (scratch / "stderr").native()}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    // Limits what is kept, not what is read: the result is the last 1000 bytes, even if that
    // starts in the middle of a line.
    auto tail = child->read_error_output(1000);
    ASSERT_TRUE(tail) << tail.error().to_string();
    EXPECT_EQ(*tail, output.substr(output.size() - 1000));
    EXPECT_EQ(*child->wait(), 0);
}

// The helper writes into a buffered error output, then ends through `end_process` with an exit
// handler and a static destructor pending: the output is flushed, neither of them runs.
TEST(Process, EndsAtOnceWithTheCodeAndTheOutputFlushed) {
    ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-end-process-helper.exe";
    spec.arguments = {test::native("7")};
    spec.pipe_error_output = true;
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    EXPECT_EQ(*child->read_error_output(), "before the end");
    // The helper turns its argument "7" into the exit code. Without an argument it would end with
    // 0, so a lost argument shows here as well.
    EXPECT_EQ(*child->wait(), 7);
}

// Two names Windows takes for one must give the same text, whatever the user's language.
TEST(NameCase, UpperCasesNamesAsWindowsComparesThem) {
    struct Case {
        const char* name;
        std::string given;
        std::string upper;
    };
    const std::array cases = {
        Case{"ASCII", "Data/tembry-gui.exe", "DATA/TEMBRY-GUI.EXE"},
        Case{"Latin letters with marks", "\u00e9t\u00e9", "\u00c9T\u00c9"},
        Case{"Greek and Cyrillic", "\u03c3\u0436", "\u03a3\u0416"},
        Case{"characters outside the basic plane stay", "\U0001F600.bin", "\U0001F600.BIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto upper = upper_case_name(c.given);
        ASSERT_TRUE(upper) << upper.error().to_string();
        EXPECT_EQ(*upper, c.upper);
    }
    // The byte 0xFF never occurs in valid UTF-8, so the name is refused rather than passed on or
    // altered.
    const auto invalid = upper_case_name("\xff");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::invalid_data);
}

TEST(Process, MissingProgramIsNotFound) {
    test::ScratchFolder scratch;
    ProcessSpec spec;
    spec.program = scratch / "absent.exe";
    auto child = start_process(spec);
    // The failure comes from start_process itself, not later as the exit code of a child.
    ASSERT_FALSE(child);
    EXPECT_TRUE(is_not_found(child.error()));
}

}  // namespace
}  // namespace tembry::platform
