/*
 * Checks that overwrite_file creates a file, replaces its content, and reports a missing folder or
 * a folder in the file's place.
 */
#include <gtest/gtest.h>

#include "tembry/platform/overwrite_file.hpp"
#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

TEST(OverwriteFile, CreatesAndReplacesTheWholeContent) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(overwrite_file(scratch / "f", "longer text"));
    EXPECT_EQ(test::read_file(scratch / "f"), "longer text");
    // Shorter than the first text on purpose: without truncation the file would now read "onnger
    // text".
    ASSERT_TRUE(overwrite_file(scratch / "f", "on"));
    EXPECT_EQ(test::read_file(scratch / "f"), "on");

    auto missing_folder = overwrite_file(scratch / "none" / "f", "on");
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(is_not_found(missing_folder.error()));
    auto folder = overwrite_file(scratch.path(), "on");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().system_code(), 0);
}

}  // namespace
}  // namespace tembry::platform
