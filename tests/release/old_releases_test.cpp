#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "seams.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/release/installation_lock.hpp"
#include "tembry/release/old_releases.hpp"
#include "tembry/release/release_files.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

const char* const v1 = "2025.01.01.000000";
const char* const v2 = "2025.02.01.000000";
const char* const v3 = "2025.03.01.000000";
const char* const v4 = "2025.04.01.000000";

class OldReleases : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {v1, v2, v3, v4}) {
            test::write_file(versions() / v / "tembry-gui.exe", v);
        }
    }
    std::filesystem::path versions() const { return scratch / "versions"; }
    bool present(const char* v) const { return std::filesystem::exists(versions() / v); }
    test::ScratchFolder scratch;
};

TEST_F(OldReleases, RemovesOnlyOlderReleasesButTheNewestOlderOne) {
    ASSERT_TRUE(move_old_releases_aside(versions(), v3));
    EXPECT_FALSE(present(v1));
    EXPECT_TRUE(present(v2) && present(v3) && present(v4));
    EXPECT_FALSE(std::filesystem::exists(versions() / (std::string(v1) + ".trash")));
}

TEST_F(OldReleases, SkipsAReleaseAClientHolds) {
    auto held = platform::FileLock::open(versions() / v1 / "release.lock");
    ASSERT_TRUE(held && held->lock());
    ASSERT_TRUE(move_old_releases_aside(versions(), v4));
    EXPECT_TRUE(present(v1));   // in use
    EXPECT_FALSE(present(v2));  // free and older than the newest older one
    EXPECT_TRUE(present(v3) && present(v4));
}

// A client that starts between the lock test and the rename: elsewhere its lock moves with the
// folder, on Windows the rename is refused. Either way its release stays whole; any other failed
// rename is an error.
TEST_F(OldReleases, KeepsAReleaseWhoseClientStartsDuringTheRemoval) {
    struct Case {
        const char* name;
        bool client_starts;
        bool rename_refused;
    };
    for (const Case& c : {Case{"lock moves with the folder", true, false},
                          Case{"rename refused while in use", true, true},
                          Case{"rename fails, no client", false, true}}) {
        SCOPED_TRACE(c.name);
        test::write_file(versions() / v1 / "tembry-gui.exe", v1);
        std::optional<platform::FileLock> client;
        const auto start_client_then_move = [&](const std::filesystem::path& from,
                                                const std::filesystem::path& to) -> Status {
            if (c.client_starts) {
                client.emplace(platform::FileLock::open(from / "release.lock").value());
                if (auto locked = client->lock(); !locked) {
                    return locked;
                }
            }
            if (c.rename_refused) {
                return fail("refused", ErrorKind::access_denied);
            }
            return platform::move_path(from, to);
        };
        auto result = detail::move_old_releases_aside(versions(), v3, start_client_then_move);
        if (c.client_starts) {
            ASSERT_TRUE(result) << result.error().to_string();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(),
                      "move unused release " + (versions() / v1).string() + " aside: refused");
        }
        EXPECT_EQ(test::read_file(versions() / v1 / "tembry-gui.exe"), v1);
        EXPECT_FALSE(std::filesystem::exists(versions() / (std::string(v1) + ".trash")));
        client.reset();
        // Once the client has ended, the next run removes the release.
        ASSERT_TRUE(move_old_releases_aside(versions(), v3));
        EXPECT_FALSE(present(v1));
    }
}

// Windows refuses to rename a release folder that a program runs from. That refusal is the answer,
// so it is not waited for even when the folder comes free soon after: the release stays for a
// later run.
TEST_F(OldReleases, ARenameRefusedForAFolderInUseIsNotWaitedFor) {
    test::HeldFolder held(versions() / v1);
#ifdef _WIN32
    ASSERT_TRUE(held.holds());
#endif
    // Let go well within the time a busy file is waited for elsewhere.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.let_go();
    });
    const Status first = move_old_releases_aside(versions(), v3);
    const bool stayed = present(v1);
    releaser.join();
#ifdef _WIN32
    ASSERT_FALSE(first);
    EXPECT_TRUE(is_in_use(first.error()) || is_access_denied(first.error()))
        << first.error().to_string();
    EXPECT_TRUE(stayed);
#else
    ASSERT_TRUE(first) << first.error().to_string();  // POSIX renames a folder in use
    EXPECT_FALSE(stayed);
#endif
    ASSERT_TRUE(move_old_releases_aside(versions(), v3));
    EXPECT_FALSE(present(v1));
}

TEST_F(OldReleases, FinishesTheRemovalOfAReleaseLeftInTheTrash) {
    test::write_file(versions() / (std::string(v1) + ".trash") / "tembry-gui.exe", "half removed");
    ASSERT_TRUE(move_old_releases_aside(versions(), v2));
    EXPECT_FALSE(std::filesystem::exists(versions() / (std::string(v1) + ".trash")));
    EXPECT_TRUE(present(v1) && present(v2));  // v1 is the newest older release

    // A client still runs from a release whose move back failed: it stays until the client ends.
    const auto trash = versions() / (std::string(v1) + ".trash");
    test::write_file(trash / "tembry-gui.exe", "running");
    auto held = platform::FileLock::open(trash / "release.lock");
    ASSERT_TRUE(held && held->lock());
    ASSERT_TRUE(move_old_releases_aside(versions(), v2));
    EXPECT_TRUE(std::filesystem::exists(trash / "tembry-gui.exe"));
}

TEST_F(OldReleases, RefusesEntriesThatAreNotVersions) {
    test::write_file(versions() / "notes.txt", "");
    auto result = move_old_releases_aside(versions(), v3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "read release folder " + (versions() / "notes.txt").string() +
                  ": release version notes.txt does not match %Y.%m.%d.%H%M%S");
    auto bad_current = move_old_releases_aside(versions(), "latest");
    ASSERT_FALSE(bad_current);
    EXPECT_EQ(bad_current.error().to_string(),
              "release version latest does not match %Y.%m.%d.%H%M%S");
}

// A name that is not Unicode (an unpaired surrogate on Windows, where converting it would throw) is
// an error value, never an exception.
TEST_F(OldReleases, RefusesAFolderNameThatIsNotUnicode) {
    const auto folder = versions() / test::non_unicode_name("2025.");
    std::error_code error;
    if (!std::filesystem::create_directory(folder, error)) {
        GTEST_SKIP() << "this system cannot hold a name that is not Unicode: " << error.message();
    }
    auto result = move_old_releases_aside(versions(), v3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "release folder " + path_text(folder) + " is not UTF-8");
    EXPECT_TRUE(present(v1));
}

// A link or junction to a folder (a moved profile, a redirected folder, or one planted there) at
// `download`, among old releases or at a release's place goes itself; what it points to stays.
TEST(FolderLinks, AtDownloadAmongOldReleasesAndAtAReleasesPlaceAreRemovedThemselves) {
    test::ScratchFolder scratch;
    const auto outside = scratch / "outside";
    test::write_file(outside / "kept.txt", "kept");
    const auto install = scratch / "install";
    const auto versions = install / "versions";
    test::write_file(versions / v2 / "tembry-gui.exe", v2);
    test::write_file(versions / v3 / "tembry-gui.exe", v3);
    if (!test::make_junction(outside, install / "download")) {
        GTEST_SKIP() << test::no_junctions;
    }
    ASSERT_TRUE(test::make_junction(outside, versions / v1));
    ASSERT_TRUE(test::make_junction(outside, versions / v4));

    auto lock = lock_installation(install);
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_TRUE(is_not_found(platform::entry_kind(install / "download").error()));
    auto cleaned = move_old_releases_aside(versions, v3);
    ASSERT_TRUE(cleaned) << cleaned.error().to_string();
    EXPECT_TRUE(is_not_found(platform::entry_kind(versions / v1).error()));
    auto removed = remove_path(versions / v4);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_TRUE(is_not_found(platform::entry_kind(versions / v4).error()));
    EXPECT_EQ(test::read_file(outside / "kept.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(versions / v2) && std::filesystem::exists(versions / v3));
}

TEST(InstallationLock, ClearsLeftoversOfAKilledRunAndHoldsTheLock) {
    test::ScratchFolder scratch;
    const auto install = scratch / "Programs" / "tembry-developer";
    test::write_file(install / "download" / "partial", "x");
    test::write_file(install / "download.tar.gz", "x");
    auto lock = lock_installation(install);
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(install / "download"));
    EXPECT_FALSE(std::filesystem::exists(install / "download.tar.gz"));
    auto other = platform::FileLock::open(install / "installation.lock");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->try_lock().error().kind(), ErrorKind::would_block);
}

}  // namespace
}  // namespace tembry
