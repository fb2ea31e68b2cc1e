/*
 * Runs `update_installation` on a scratch folder with releases served by a local HTTPS server, and
 * checks the folder afterwards. The fixture publishes a release and its index, can lay out the
 * state earlier runs would have left (`versions`, `current`, `feed` and the launcher), and then
 * updates. The tests cover first installs, updates, runs that have nothing to install, and the
 * recovery from runs killed halfway. They read the outcome from three places: the returned flag,
 * the files in the folder, and the number of archive requests the server saw. Real processes,
 * threads and lock handles stand in for clients and launchers running at the same time.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "seams.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/test/connect_proxy.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

// Ascending, one month apart, in the form `%Y.%m.%d.%H%M%S` that the update parses; the tests
// depend on this order to tell newer from older.
constexpr const char* v1 = "2025.01.01.000000";
constexpr const char* v2 = "2025.02.01.000000";
constexpr const char* v3 = "2025.03.01.000000";
constexpr const char* v4 = "2025.04.01.000000";

struct NoProgress : DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

// Used both for releases that are published and for folders written straight to disk, so a folder
// for a version matches the release published for it unless a test alters one of them.
test::ReleaseSpec spec_of(const char* version) {
    return {.version = version, .files = test::release_files(version)};
}

class UpdateInstallation : public ::testing::Test {
  protected:
    // Publishes the release of the version and gives the index that names it.
    Index publish(const char* version) {
        // Builds the archive, derives the index from it and serves both, so the index's hash and
        // size belong to the bytes the server will give out.
        const auto release = test::build_release(spec_of(version));
        const Index index = test::index_for(release);
        test::serve_release(server, release, index);
        return index;
    }
    Result<bool> update(const Index& index) {
        return update_installation(install(), server.url(""), SecretString("token"), index,
                                   progress);
    }
    // An installation of the versions, the last one current, as earlier runs leave it.
    void install_releases(std::initializer_list<const char*> versions) {
        // `current` is rewritten for each version and the last one wins: `{v1, v2}` ends with both
        // folders and `current` naming v2.
        for (const char* version : versions) {
            test::write_release_folder(release(version), spec_of(version));
            test::write_file(install() / "current", std::string(version) + "\n");
        }
        // This text differs from the `launcher <version>` that releases carry, so a test can tell
        // whether the launcher was replaced.
        test::write_file(install() / "tembry.exe", "running launcher");
        test::write_file(install() / "feed", server.url("") + "\n");
    }
    // Counts over the server's whole life, not since the last update, so a test with two updates
    // sees their sum.
    std::size_t archive_requests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            // The comparison adds 1 for an archive and 0 for other requests, such as those for the
            // index.
            count += request.path.starts_with("/v1/files/");
        }
        return count;
    }
    // Tries the lock through a handle of its own. The handle is a local, so the probe gives the
    // lock up again on return.
    bool lock_is_free() const {
        auto lock = platform::FileLock::open(install() / "installation.lock");
        return lock && lock->try_lock();
    }
    std::filesystem::path install() const { return scratch / "Programs" / "tembry-developer"; }
    std::filesystem::path release(const char* version) const {
        return install() / "versions" / version;
    }
    std::string current() const { return test::read_file(install() / "current"); }

    test::ScratchFolder scratch;
    test::HttpsTestServer server;
    NoProgress progress;
};

TEST_F(UpdateInstallation, FirstInstallFillsAnEmptyFolder) {
    const Index index = publish(v2);
    // A release folder without a `current` file does not count as an installation. The run must
    // replace this folder as a whole; unpacking into it would leave `stale` behind.
    test::write_file(release(v2) / "stale", "left by a failed run");
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    // The flag tells whether the run made a release current that was not so before.
    EXPECT_TRUE(*installed);
    EXPECT_EQ(current(), std::string(v2) + "\n");
    EXPECT_EQ(test::read_file(install() / "feed"), server.url("") + "\n");
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v2);
    EXPECT_NE(std::filesystem::status(install() / "tembry.exe").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_EQ(test::read_file(release(v2) / "tembry-gui.exe"), test::stand_in_client_bytes());
    EXPECT_FALSE(std::filesystem::exists(release(v2) / "stale"));
    // The archive and the folder it is unpacked into are working files inside the installation and
    // must be gone after a successful run.
    EXPECT_FALSE(std::filesystem::exists(install() / "download"));
    EXPECT_FALSE(std::filesystem::exists(install() / "download.tar.gz"));
    EXPECT_TRUE(lock_is_free());
}

// The service is named by a host that does not resolve, which only the proxy reaches: a loopback
// address would be reached directly, whatever the environment says.
TEST_F(UpdateInstallation, IndexAndArchiveComeThroughTheProxyTheEnvironmentNames) {
    // A second server with a certificate for the host name is needed, because the fixture's own
    // server is reached by a loopback address, which would bypass the proxy.
    test::HttpsTestServer named(
        test::write_development_identity(scratch.path(), "tembry-peer.test"));
    const auto release = test::build_release(spec_of(v2));
    const Index published = test::index_for(release);
    test::serve_release(named, release, published);
    const std::string service = "https://tembry-peer.test:" + std::to_string(named.port());
    test::ConnectProxy proxy({.fallback_port = named.port()});
    const test::EnvironmentVariable environment("https_proxy", "http://" + proxy.address());
    // The fetch records its sequence and notes in the installation folder, and no earlier step of
    // this test has made it.
    std::filesystem::create_directories(install());

    auto fetched = fetch_update_index(install(), service, SecretString("token"));
    ASSERT_TRUE(fetched) << fetched.error().to_string();
    // The index that was fetched, rather than the one built above, goes into the update, so the
    // test follows the whole path from fetch to install.
    const auto* index = std::get_if<Index>(&fetched->outcome);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->sha256, published.sha256);
    auto installed =
        update_installation(install(), service, SecretString("token"), *index, progress);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(current(), std::string(v2) + "\n");

    // Both requests went through a tunnel to the service, and nothing else reached it.
    const auto tunnels = proxy.requests();
    // One tunnel for the index and one for the archive. Equal counts at the proxy and at the
    // server show that no request took another way.
    ASSERT_EQ(tunnels.size(), 2u);
    for (const auto& tunnel : tunnels) {
        EXPECT_EQ(tunnel.target, "tembry-peer.test:" + std::to_string(named.port()));
    }
    EXPECT_EQ(named.requests().size(), 2u);
}

TEST_F(UpdateInstallation, FirstInstallReplacesALauncherAlreadyThere) {
    const Index index = publish(v2);
    // With no `current` beside it, a lone launcher still makes this a first install.
    test::write_file(install() / "tembry.exe", "running launcher");
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v2);
    // The old launcher is renamed, not deleted, and the name carries the version being installed:
    // updating to v2 leaves `tembry.exe.2025.02.01.000000.old`, whatever version the old file had.
    EXPECT_EQ(test::read_file(install() / (std::string("tembry.exe.") + v2 + ".old")),
              "running launcher");
}

TEST_F(UpdateInstallation, UpdateInstallsBesideTheOthersAndRemovesOldReleases) {
    // After the update to v3, the new release and the newest one below it remain: v3 and v2 stay,
    // v1 goes.
    install_releases({v1, v2});
    const Index index = publish(v3);
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_TRUE(*installed);
    EXPECT_EQ(current(), std::string(v3) + "\n");
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v3);
    EXPECT_EQ(test::read_file(install() / (std::string("tembry.exe.") + v3 + ".old")),
              "running launcher");
    EXPECT_FALSE(std::filesystem::exists(release(v1)));
    EXPECT_TRUE(std::filesystem::exists(release(v2)));  // the newest older release stays
    EXPECT_TRUE(std::filesystem::exists(release(v3) / "tembry-gui.exe"));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(UpdateInstallation, UpdateSkipsAReleaseAClientStillRuns) {
    // Going to v4, the rule of keeping one older release would retain v3 and drop v1 and v2. The
    // client running from v1 makes the difference between those two visible.
    install_releases({v1, v2, v3});
    const Index index = publish(v4);
    // The stand-in client of the oldest release holds its release.lock while it runs.
    const auto ready = scratch / "client-ready";
    const auto release_client = scratch / "client-may-end";
    platform::ProcessSpec spec;
    spec.program = release(v1) / "tembry-gui.exe";
    spec.arguments = {"--release", v1};
    spec.environment = {{"TEMBRY_STAND_IN_HOLD_UNTIL", release_client.native()},
                        {"TEMBRY_STAND_IN_READY", ready.native()}};
    // The `add` option sets the owner's execute bit and keeps the other permissions; without the
    // bit the program could not be started.
    std::filesystem::permissions(spec.program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    auto client = platform::start_process(spec);
    ASSERT_TRUE(client) << client.error().to_string();
    // The update must not begin before the client holds its lock, or v1 would be removed like v2.
    // The loop has no time limit, so a client that does not report ready hangs the test here.
    while (!std::filesystem::exists(ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_TRUE(std::filesystem::exists(release(v1))) << "in use";
    // The release in use does not stop the cleanup: v2, which nobody runs, is removed in the same
    // run.
    EXPECT_FALSE(std::filesystem::exists(release(v2)));
    EXPECT_TRUE(std::filesystem::exists(release(v3)));
    EXPECT_TRUE(std::filesystem::exists(release(v4)));
    // Creating this file lets the client end, so it comes after the checks that need the lock
    // held. Waiting for the client then shows that it was not disturbed.
    test::write_file(release_client, "");
    EXPECT_EQ(client->wait(), 0);
}

TEST_F(UpdateInstallation, SameVersionInstallsNothingButStillCleansUp) {
    install_releases({v1, v2, v3});
    // Leftovers of a killed run go first, under the lock.
    test::write_file(install() / "download" / "half", "x");
    test::write_file(install() / "download.tar.gz", "x");
    // A temporary file of a killed write is a leftover once it is some minutes old; a young one
    // may be another launcher's write in progress.
    test::write_file(install() / ".tembry-new-old123", "x");
    // Six minutes back puts this file past the age limit, while the one written next has the
    // present time and must survive.
    std::filesystem::last_write_time(
        install() / ".tembry-new-old123",
        std::filesystem::file_time_type::clock::now() - std::chrono::minutes(6));
    test::write_file(install() / ".tembry-new-young1", "x");
    // Gives the installation the launcher that belongs to v3. With the text from
    // `install_releases` the run would replace it and set the old one aside, and the check for no
    // `.old` file would fail.
    test::write_file(install() / "tembry.exe", std::string("launcher ") + v3);
    const Index index = publish(v3);
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_FALSE(*installed);
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_EQ(current(), std::string(v3) + "\n");
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v3);
    EXPECT_FALSE(std::filesystem::exists(install() / (std::string("tembry.exe.") + v3 + ".old")));
    // Old releases are removed even though nothing was installed: v3 is current, v2 is the newest
    // below it, and v1 goes.
    EXPECT_FALSE(std::filesystem::exists(release(v1)));
    EXPECT_TRUE(std::filesystem::exists(release(v2)));
    EXPECT_FALSE(std::filesystem::exists(install() / "download"));
    EXPECT_FALSE(std::filesystem::exists(install() / "download.tar.gz"));
    EXPECT_FALSE(std::filesystem::exists(install() / ".tembry-new-old123"));
    EXPECT_TRUE(std::filesystem::exists(install() / ".tembry-new-young1"));

    // An older index changes nothing either.
    auto older = update(publish(v2));
    ASSERT_TRUE(older) << older.error().to_string();
    EXPECT_FALSE(*older);
    EXPECT_EQ(current(), std::string(v3) + "\n");
    // Still zero after both runs, as the count is not reset between them.
    EXPECT_EQ(archive_requests(), 0u);
}

// A run that made its release current and then failed or was stopped before its launcher was in
// place: the next run with nothing newer puts the release's launcher there.
TEST_F(UpdateInstallation, ALauncherOtherThanTheCurrentReleasesIsReplacedOnTheNextRun) {
    for (const bool launcher_gone : {false, true}) {
        SCOPED_TRACE(launcher_gone ? "no launcher at all" : "the old launcher");
        // Starts the second round from nothing, since the first leaves a correct launcher and a
        // set-aside one behind.
        std::filesystem::remove_all(install());
        install_releases({v1, v2});
        if (launcher_gone) {
            std::filesystem::remove(install() / "tembry.exe");
        }
        // Publishes the version that is already current, so the launcher is the one thing left to
        // put right.
        auto installed = update(publish(v2));
        ASSERT_TRUE(installed) << installed.error().to_string();
        // The flag stays false although the launcher was replaced, because no release became
        // current. The new launcher comes from the release folder on disk, as no archive is
        // requested.
        EXPECT_FALSE(*installed);
        EXPECT_EQ(archive_requests(), 0u);
        EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v2);
        const auto set_aside = install() / (std::string("tembry.exe.") + v2 + ".old");
        if (launcher_gone) {
            // Without a launcher there is nothing to rename, so no `.old` file may appear.
            EXPECT_FALSE(std::filesystem::exists(set_aside));
        } else {
            EXPECT_EQ(test::read_file(set_aside), "running launcher");
        }
    }
}

TEST_F(UpdateInstallation, CompletesAnUpdateKilledBeforeItsReleaseBecameCurrent) {
    install_releases({v1});
    // A run that was killed after moving the release into place, before pointing current at it.
    test::write_release_folder(release(v2), spec_of(v2));
    const Index index = publish(v2);
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    // True without a download: what counts is that v2 became current in this run.
    EXPECT_TRUE(*installed);
    EXPECT_EQ(archive_requests(), 0u) << "the release in place was proven, not downloaded again";
    EXPECT_EQ(current(), std::string(v2) + "\n");
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), std::string("launcher ") + v2);
}

// Every file and folder of a release reaches the disk before `current` names it, whether the
// release was downloaded or found in place after a killed run.
TEST_F(UpdateInstallation, FlushesTheWholeReleaseBeforeItBecomesCurrent) {
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "found in place" : "downloaded");
        // Without this the second round would find v2 current already and would have nothing to
        // install or flush.
        std::filesystem::remove_all(install());
        install_releases({v1});
        if (in_place) {
            test::write_release_folder(release(v2), spec_of(v2));
        }
        const Index index = publish(v2);
        // Each flushed path as it is named once the release is in place, and whether `current`
        // named the release already when it was flushed.
        std::set<std::string> flushed;
        bool flushed_late = false;
        const auto record = [&](const std::filesystem::path& path) -> Status {
            // Reads `current` at the moment of each flush. Once it names v2 while something is
            // still being flushed, the flag stays set. `install_releases` has written the file, so
            // there is one to read from the start.
            flushed_late |= current() == std::string(v2) + "\n";
            auto relative = path.lexically_relative(install() / "download");
            // Paths flushed inside `download` are recorded under the name they get after the move.
            // `download/data/settings.json` becomes `versions/<v2>/data/settings.json`, and
            // `download` itself, whose relative path is `.`, becomes the release folder. A path
            // outside, such as `versions`, has a relative path starting with `..` and is kept as
            // it is.
            flushed.insert((relative.empty() || *relative.begin() == ".."
                                ? path
                                : (relative == "." ? release(v2) : release(v2) / relative))
                               .lexically_normal()
                               .generic_string());
            return {};
        };
        // File flushes are recorded and then really carried out; folder flushes are recorded and
        // reported as done.
        const detail::Flushes recording{
            .file = [&](const std::filesystem::path& path) -> Status {
                (void)record(path);
                return platform::flush_file(path);
            },
            .folder = record,
        };
        // The form in `detail` takes the flush functions as an argument, which is how the test
        // gets to see them.
        auto installed = detail::update_installation(
            install(), server.url(""), SecretString("token"), index, progress, recording);
        ASSERT_TRUE(installed) << installed.error().to_string();
        EXPECT_EQ(current(), std::string(v2) + "\n");
        EXPECT_FALSE(flushed_late);

        // The `versions` folder is listed as well, because the entry for the new release lives in
        // it: flushing the release alone would not make its name durable.
        std::set<std::string> expected{
            release(v2).lexically_normal().generic_string(),
            (install() / "versions").lexically_normal().generic_string()};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(release(v2))) {
            expected.insert(entry.path().lexically_normal().generic_string());
        }
        // Checks in one direction, so flushing further paths, such as the archive, is allowed.
        for (const auto& path : expected) {
            EXPECT_TRUE(flushed.contains(path)) << path << " was not flushed";
        }
    }
}

TEST_F(UpdateInstallation, ReplacesAReleaseInPlaceThatDoesNotProveComplete) {
    install_releases({v1});
    test::write_release_folder(release(v2), spec_of(v2));
    // One missing file is enough: the folder no longer proves complete, so it must be replaced
    // from a fresh download instead of becoming current.
    std::filesystem::remove(release(v2) / "data" / "settings.json");
    const Index index = publish(v2);
    auto installed = update(index);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_TRUE(*installed);
    // Compare with zero requests when the folder in place is whole.
    EXPECT_EQ(archive_requests(), 1u);
    EXPECT_EQ(current(), std::string(v2) + "\n");
    EXPECT_TRUE(std::filesystem::exists(release(v2) / "data" / "settings.json"));
}

TEST_F(UpdateInstallation, AFailedRunLeavesTheInstalledStateAndTheLock) {
    // First install: the archive is not published.
    Index missing = publish(v2);
    // The archive's address is built from this hash, so changing it makes the update ask for a
    // path the server has no answer for.
    missing.sha256 = std::string(64, '0');
    auto first = update(missing);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(),
              server.url("/v1/files/" + missing.sha256) + " answered 404");
    // Neither file may exist after a failed first install, or the next run would take the folder
    // for an installation.
    EXPECT_FALSE(std::filesystem::exists(install() / "current"));
    EXPECT_FALSE(std::filesystem::exists(install() / "feed"));
    EXPECT_TRUE(lock_is_free());

    // Update: a release whose manifest names another version.
    install_releases({v1});
    auto spec = spec_of(v2);
    // The index says v2 while the manifest inside the archive says v3. The mismatch can be seen
    // only after the download, so this failure comes later than the 404 above.
    spec.edit_manifest = [](Manifest& m) { m.version = v3; };
    const auto release_v2 = test::build_release(spec);
    const Index index = test::index_for(release_v2);
    test::serve_release(server, release_v2, index);
    auto updated = update(index);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().to_string(),
              std::string("release manifest names version ") + v3 + ", not " + v2);
    EXPECT_EQ(current(), std::string(v1) + "\n");
    // The release did not reach `versions`, so a later run does not find it in place.
    EXPECT_FALSE(std::filesystem::exists(release(v2)));
    EXPECT_EQ(test::read_file(install() / "tembry.exe"), "running launcher");
    EXPECT_TRUE(lock_is_free());

    // Versions that do not parse are reported as they are.
    Index unparsable = index;
    // Changes the version in the index alone; the installation of v1 is still there, so this goes
    // through the path of an update.
    unparsable.version = "latest";
    auto refused = update(unparsable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "release version latest does not match %Y.%m.%d.%H%M%S");
    EXPECT_TRUE(lock_is_free());
}

TEST_F(UpdateInstallation, TheSecondOfTwoFirstInstallsWaitsAndFindsTheFirstDone) {
    const auto release_v2 = test::build_release(spec_of(v2));
    const Index index = test::index_for(release_v2);
    // The first launcher's download is held back until the second one is waiting for the lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    bool go_on = false;
    // Takes the place of a plain scripted answer so that the server can hold the archive back for
    // as long as the test needs.
    server.handle("GET", "/v1/files/" + release_v2.sha256, [&](const test::RecordedRequest&) {
        std::unique_lock lock(mutex);
        requested = true;
        changed.notify_all();
        // Waiting gives up the mutex, which the test thread needs to set `go_on`. The predicate
        // also covers a notification that comes before the wait begins.
        changed.wait(lock, [&] { return go_on; });
        test::ScriptedAnswer answer;
        answer.body = release_v2.archive;
        return answer;
    });
    // Each launcher runs on its own thread and opens its own lock handle, as two processes do.
    Result<bool> first = fail("not run");
    std::thread first_launcher([&] { first = update(index); });
    {
        std::unique_lock lock(mutex);
        // Once the archive is requested, the first launcher is in the middle of its install and
        // `current` does not exist yet, so the second one also starts as a first install.
        changed.wait(lock, [&] { return requested; });
    }
    Result<bool> second = fail("not run");
    std::thread second_launcher([&] { second = update(index); });
    // Time for the second launcher to find no installation and reach the lock; had it been
    // slower, it would have found the first one's installation and installed nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard lock(mutex);
        go_on = true;
    }
    changed.notify_all();
    // Both threads are joined before `first` and `second` are read, since the threads write them
    // without a lock.
    first_launcher.join();
    second_launcher.join();

    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(*first);
    ASSERT_FALSE(second);
    // The second launcher looks again once it has the lock. It set out to do a first install and
    // now finds one done, so it reports an error instead of installing over it, and the archive is
    // requested once.
    EXPECT_EQ(second.error().to_string(), install().string() + " already holds an installation");
    EXPECT_EQ(archive_requests(), 1u);
    EXPECT_EQ(current(), std::string(v2) + "\n");
}

}  // namespace
}  // namespace tembry
