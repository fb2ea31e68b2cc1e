#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "tembry/core/encoding.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/large_buffer.hpp"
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
    start_writing_back(scratch / "release-file");
    EXPECT_EQ(test::read_file(scratch / "release-file"), "content");
    EXPECT_TRUE(flush_file(scratch / "release-file"));
    EXPECT_EQ(test::read_file(scratch / "release-file"), "content");
    EXPECT_TRUE(is_not_found(flush_file(scratch / "missing").error()));
    // Only a hint: a path that names nothing or a folder is let go without a word.
    start_writing_back(scratch / "missing");
    start_writing_back(scratch.path());
}

// Backing a buffer's pages ahead of the thread that fills it keeps every byte already written,
// also while that thread goes on writing.
TEST(LargeBufferTest, PopulatingKeepsWhatIsWrittenMeanwhile) {
    constexpr std::size_t size = (8u << 20) + 12345;  // not a whole number of pages
    auto buffer = LargeBuffer::allocate(size);
    ASSERT_TRUE(buffer) << buffer.error().to_string();
    const auto bytes = buffer->bytes();
    const auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + i / 4096); };
    std::thread writer([&] {
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = pattern(i);
        }
    });
    // Ahead of, over and behind the writer, with unaligned starts and a length past the end.
    for (std::size_t offset = 1; offset < size; offset += (1u << 20) + 3) {
        (void)buffer->populate(offset, 3u << 20);
    }
    writer.join();
    const bool supported = buffer->populate(0, size);
    for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(bytes[i], pattern(i)) << "at " << i;
    }
    EXPECT_TRUE(buffer->populate(size + 1, 10) || !supported);  // past the end: nothing to do
}

}  // namespace
}  // namespace tembry::platform
