#include <gtest/gtest.h>

#include "tembry/core/encoding.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

TEST(FileWrite, CreatesOnlyNewFilesAndRenamesOverTheTarget) {
    test::ScratchFolder scratch;
    auto file = NewFile::create(scratch / "new");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(as_bytes("new content")));
    ASSERT_TRUE(file->flush());
    ASSERT_TRUE(file->close());
    EXPECT_EQ(test::read_file(scratch / "new"), "new content");

    auto again = NewFile::create(scratch / "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::already_exists);
    EXPECT_EQ(test::read_file(scratch / "new"), "new content");

    test::write_file(scratch / "target", "old content that is longer");
    ASSERT_TRUE(rename_replacing(scratch / "new", scratch / "target"));
    EXPECT_EQ(test::read_file(scratch / "target"), "new content");
    EXPECT_FALSE(std::filesystem::exists(scratch / "new"));
    EXPECT_TRUE(is_not_found(rename_replacing(scratch / "new", scratch / "target").error()));
}

TEST(FileWrite, FlushesExistingFoldersOnly) {
    test::ScratchFolder scratch;
    EXPECT_TRUE(flush_folder(scratch.path()));
    EXPECT_TRUE(is_not_found(flush_folder(scratch / "missing").error()));
    EXPECT_TRUE(is_not_found(NewFile::create(scratch / "missing" / "f").error()));
}

TEST(FileWrite, FlushesExistingFilesWithoutChangingThem) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "release-file", "content");
    EXPECT_TRUE(flush_file(scratch / "release-file"));
    EXPECT_EQ(test::read_file(scratch / "release-file"), "content");
    EXPECT_TRUE(is_not_found(flush_file(scratch / "missing").error()));
}

}  // namespace
}  // namespace tembry::platform
