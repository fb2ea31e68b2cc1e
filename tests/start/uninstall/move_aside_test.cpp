// The steps of the uninstall that free the install folder, on every platform.
#include <gtest/gtest.h>

#include <string>

#include "tembry/platform/program.hpp"
#include "tembry/start/uninstall/uninstall.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using std::filesystem::path;

// Runs two steps of the uninstall on real files in a scratch folder: moving the program into a
// temp folder, and moving the process's working folder out of the install folder. All paths are
// handed in as arguments. The second test changes the current path of the whole process, so it
// must put the old one back before it ends.
TEST(MoveProgramAside, ReplacesWhatAnEarlierProcessOfTheSameIdLeft) {
    test::ScratchFolder scratch;
    const path temp = scratch / "temp";
    const path program = scratch / "install" / "tembry.exe";
    // The name holds the process id, so process 4242 gets tembry-uninstall-4242.exe. Systems reuse
    // ids, which is how such a file can already be there.
    const path target =
        temp / ("tembry-uninstall-" + std::to_string(platform::current_process_id()) + ".exe");
    test::write_file(program, "launcher");
    test::write_file(target, "left by an earlier uninstall");
    auto moved = detail::move_program_aside(program, temp);
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(test::read_file(target), "launcher");
    EXPECT_FALSE(std::filesystem::exists(program));
}

TEST(LeaveFolder, MovesTheWorkingFolderOutOfTheFolderOnly) {
    test::ScratchFolder scratch;
    const path install = scratch / "install";
    const path elsewhere = scratch / "temp";
    std::filesystem::create_directories(install / "versions");
    std::filesystem::create_directories(elsewhere);
    const path before = std::filesystem::current_path();

    std::filesystem::current_path(scratch.path());
    ASSERT_TRUE(detail::leave_folder(install, elsewhere));
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch.path()))
        << "a working folder outside stays";

    std::filesystem::current_path(install / "versions");
    auto left = detail::leave_folder(install, elsewhere);
    // The result is kept and the old working folder restored before the ASSERT, which would
    // otherwise leave the test with the process still in a scratch folder.
    const path after = std::filesystem::current_path();
    std::filesystem::current_path(before);
    ASSERT_TRUE(left) << left.error().to_string();
    EXPECT_TRUE(std::filesystem::equivalent(after, elsewhere));
    std::filesystem::remove_all(install);
    EXPECT_FALSE(std::filesystem::exists(install));
}

}  // namespace
}  // namespace tembry
