// The forgetting file system's model, on small cases: what a power cut keeps and what it may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

// Emptying a file is a change of its contents like a write: a cut may keep or forget it, and the
// writes after it, whether it came from opening the file with O_TRUNC or from ftruncate. A file
// rewritten in place can thus be found empty or half written.
TEST_F(ForgettingFsModel, ATruncationNotFlushedMayBeForgotten) {
    struct Case {
        const char* name;
        bool open_truncating;
    };
    for (const Case c : {Case{"O_TRUNC", true}, Case{"ftruncate", false}}) {
        SCOPED_TRACE(c.name);
        const auto seen = outcomes(
            [&](const fs::path& root) {
                fs::create_directory(root);
                flush_folder(root.parent_path());
                write_chunks(root / "file", {"the old contents"}, true);
                flush_folder(root);
                const int fd =
                    ::open((root / "file").c_str(), O_WRONLY | (c.open_truncating ? O_TRUNC : 0));
                ASSERT_GE(fd, 0);
                if (!c.open_truncating) {
                    ASSERT_EQ(::ftruncate(fd, 0), 0);
                }
                ASSERT_EQ(::write(fd, "new", 3), 3);
                ::close(fd);
            },
            [](const fs::path& root) { return content_of(root / "file").value_or("(absent)"); });
        EXPECT_EQ(seen, (std::set<std::string>{"the old contents", "", "new"}));
    }
}

// A rename from one folder into another, with one or both folders flushed after it: under the
// rule "either" one flush makes it durable, under "both" it stays open until the two are flushed,
// even when a later change of the flushed folder is durable.
TEST_F(ForgettingFsModel, ARenameBetweenFoldersIsDurableUnderEitherRule) {
    using Rule = test::ForgettingFs::RenameRule;
    struct Case {
        const char* name;
        Rule rule;
        bool flush_source;
        bool flush_target;
        std::set<std::string> expected;
    };
    const std::set<std::string> open = {"moved", "not moved"};
    const std::set<std::string> moved = {"moved"};
    const Case cases[] = {
        {"either: source flushed", Rule::either_folder, true, false, moved},
        {"either: target flushed", Rule::either_folder, false, true, moved},
        {"both: source flushed", Rule::both_folders, true, false, open},
        {"both: target flushed", Rule::both_folders, false, true, open},
        {"both: both flushed", Rule::both_folders, true, true, moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mount_->set_rename_rule(c.rule);
        const auto seen = outcomes(
            [&](const fs::path& root) {
                fs::create_directories(root / "source" / "release");
                fs::create_directories(root / "target");
                write_chunks(root / "source" / "release" / "file", {"contents"}, true);
                flush_folder(root / "source" / "release");
                flush_folder(root / "source");
                flush_folder(root / "target");
                flush_folder(root);
                flush_folder(root.parent_path());
                fs::rename(root / "source" / "release", root / "target" / "release");
                // A later change of each folder, made durable with it.
                write_chunks(root / "source" / "later", {"x"}, true);
                write_chunks(root / "target" / "later", {"x"}, true);
                if (c.flush_source) {
                    flush_folder(root / "source");
                }
                if (c.flush_target) {
                    flush_folder(root / "target");
                }
            },
            [](const fs::path& root) {
                const bool there = fs::exists(root / "target" / "release" / "file");
                const bool left = fs::exists(root / "source" / "release" / "file");
                return there != left ? (there ? "moved" : "not moved") : "lost or doubled";
            });
        EXPECT_EQ(seen, c.expected);
    }
    mount_->set_rename_rule(Rule::either_folder);
}

// A run killed on the way: the process making the first change once a name exists is killed and
// that change fails; the power stays on, so a later change goes through and nothing is forgotten.
TEST_F(ForgettingFsModel, AKilledRunStopsAtTheFirstChangeOnceANameExists) {
    const auto root = mount_->root();
    mount_->kill_when_exists("/first");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const char* name : {"first", "second"}) {
            const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fs::exists(root / "first"));
    EXPECT_FALSE(fs::exists(root / "second"));
    write_chunks(root / "third", {"after"}, true);
    EXPECT_EQ(test::read_file(root / "third"), "after");
    EXPECT_EQ(mount_->status().log, "ccwf");  // the second file was never made
    fs::remove(root / "first");
    fs::remove(root / "third");
    mount_->sync();
}

// A folder flush told to fail reports EIO and makes nothing durable; the flush before it works.
TEST_F(ForgettingFsModel, AFolderFlushCanFailWithEio) {
    std::set<std::vector<int>> errors;
    const auto flush_reporting = [&](const fs::path& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        const int error = fd >= 0 && ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        return error;
    };
    const auto seen = outcomes(
        [&](const fs::path& root) {
            fs::create_directory(root);
            flush_folder(root.parent_path());
            write_chunks(root / "file", {"contents"}, true);
            mount_->fail_folder_flush(1);
            const int first = flush_reporting(root);
            fs::rename(root / "file", root / "renamed");
            errors.insert({first, flush_reporting(root)});
        },
        [](const fs::path& root) {
            return content_of(root / "file").value_or("-") + "/" +
                   content_of(root / "renamed").value_or("-");
        });
    EXPECT_EQ(errors, (std::set<std::vector<int>>{{0, EIO}}));
    EXPECT_EQ(seen, (std::set<std::string>{"contents/-", "-/contents"}));
}

}  // namespace
}  // namespace tembry
