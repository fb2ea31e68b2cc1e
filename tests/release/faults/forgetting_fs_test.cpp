// The forgetting file system's model, on small cases: what a power cut keeps and what it may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "tembry/test/forgetting_fs.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

namespace fs = std::filesystem;

void flush(const fs::path& path, int flags = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | flags);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::fsync(fd), 0) << path;
    ::close(fd);
}

void flush_folder(const fs::path& path) {
    flush(path, O_DIRECTORY);
}

void write_chunks(const fs::path& path, const std::vector<std::string>& chunks, bool flushed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << path;
    for (const auto& chunk : chunks) {
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    if (flushed) {
        EXPECT_EQ(::fsync(fd), 0);
    }
    ::close(fd);
}

std::optional<std::string> content_of(const fs::path& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return test::read_file(path);
}

class ForgettingFsModel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::ForgettingFs::available()) {
            GTEST_SKIP() << "no FUSE on this machine";
        }
        mount_.emplace(scratch_.path() / "mount");
    }
    // Runs `prepare` on an empty tree, cuts the power with each seed, and returns what `look`
    // saw after each cut.
    std::set<std::string> outcomes(const std::function<void(const fs::path&)>& prepare,
                                   const std::function<std::string(const fs::path&)>& look) {
        std::set<std::string> seen;
        for (std::uint64_t seed = 0; seed < 24; ++seed) {
            const auto root = mount_->root() / "case";
            prepare(root);
            mount_->cut(seed);
            seen.insert(look(root));
            fs::remove_all(root);
            mount_->sync();
        }
        return seen;
    }

    test::ScratchFolder scratch_;
    std::optional<test::ForgettingFs> mount_;
};

TEST_F(ForgettingFsModel, AFileKeepsItsFlushedContentsAndAnyFirstPartOfItsLaterWrites) {
    const auto seen = outcomes(
        [](const fs::path& root) {
            fs::create_directory(root);
            flush_folder(root.parent_path());
            write_chunks(root / "file", {"flushed"}, true);
            flush_folder(root);
            write_chunks(root / "file", {" one", " two", " three"}, false);
        },
        [](const fs::path& root) { return content_of(root / "file").value_or("(absent)"); });
    EXPECT_EQ(seen, (std::set<std::string>{"flushed", "flushed one", "flushed one two",
                                           "flushed one two three"}));
}

TEST_F(ForgettingFsModel, ARenameNotFlushedHasHappenedOrNot) {
    const auto seen = outcomes(
        [](const fs::path& root) {
            fs::create_directory(root);
            flush_folder(root.parent_path());
            write_chunks(root / "old", {"whole"}, true);
            write_chunks(root / "new", {"replaced"}, true);
            flush_folder(root);
            fs::rename(root / "old", root / "new");
        },
        [](const fs::path& root) {
            return content_of(root / "old").value_or("-") + "/" +
                   content_of(root / "new").value_or("-");
        });
    EXPECT_EQ(seen, (std::set<std::string>{"whole/replaced", "-/whole"}));
}

TEST_F(ForgettingFsModel, NamesLastOnlyOnceTheirFolderIsFlushed) {
    struct Case {
        const char* name;
        bool flush_file;
        bool flush_folder;
        bool flush_parent;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"all flushed", true, true, true, {"contents"}},
        {"folder not flushed", true, false, true, {"(absent)", "contents"}},
        // The file's name is durable, but not the folder that holds it.
        {"parent not flushed", true, true, false, {"(no folder)", "contents"}},
        {"file not flushed", false, true, true, {"", "contents"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = outcomes(
            [&](const fs::path& root) {
                fs::create_directory(root);
                if (c.flush_parent) {
                    flush_folder(root.parent_path());
                }
                write_chunks(root / "file", {"contents"}, c.flush_file);
                if (c.flush_folder) {
                    flush_folder(root);
                }
            },
            [](const fs::path& root) {
                if (!fs::exists(root)) {
                    return std::string("(no folder)");
                }
                return content_of(root / "file").value_or("(absent)");
            });
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
}  // namespace tembry
