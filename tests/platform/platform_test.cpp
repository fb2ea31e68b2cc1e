#include <gtest/gtest.h>

#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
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
    EXPECT_EQ(*file->read_up_to(4), "abcd");
    EXPECT_EQ(*file->read_to_end(), "ef");
}

TEST(FileLock, SecondHandleCannotTakeAHeldLock) {
    test::ScratchFolder scratch;
    auto first = FileLock::open(scratch / "l.lock");
    auto second = FileLock::open(scratch / "l.lock");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->lock());
    auto refused = second->try_lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::would_block);
    { FileLock released = std::move(*first); }
    EXPECT_TRUE(second->try_lock());
    EXPECT_EQ(test::read_file(scratch / "l.lock"), "");
}

TEST(Process, PipesTheErrorOutputAndGivesTheExitCode) {
    ProcessSpec spec;
    spec.program = test::programs_folder() / "tembry-gui.exe";
    spec.pipe_error_output = true;
    spec.environment = {{"TEMBRY_STAND_IN_STDERR", NativeString("to stderr\n")},
                        {"TEMBRY_STAND_IN_EXIT_CODE", NativeString("42")}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    EXPECT_EQ(*child->read_error_output(), "to stderr\n");
    EXPECT_EQ(*child->wait(), 42);
}

TEST(Process, MissingProgramIsNotFound) {
    test::ScratchFolder scratch;
    ProcessSpec spec;
    spec.program = scratch / "absent.exe";
    auto child = start_process(spec);
    ASSERT_FALSE(child);
    EXPECT_TRUE(is_not_found(child.error()));
}

}  // namespace
}  // namespace tembry::platform
