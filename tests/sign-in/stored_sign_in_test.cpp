/*
 * Tests the stored sign-in at three levels: names and limits that are checked without a store,
 * entries in the real credential store, and the lock that keeps two processes from refreshing at
 * once. Store tests take their entries from a fixture that remembers each base URL it hands out
 * and removes those entries at the end. Where a fresh or second process matters, the tests start
 * the probe program and compare the lines it writes to its error output. Platform credential calls
 * are used beside StoredSignIn to see or plant the raw bytes that its own read and write would
 * convert.
 */
#include "tembry/sign-in/stored_sign_in.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/test/secret_service.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::string_literals;

// Keeps zero bytes, which the raw UTF-16 comparisons below depend on.
std::string text(const SecretString& secret) {
    return std::string(secret.reveal());
}

// Two draws joined as decimal digits, so the result fits into a host name as it is.
std::string unique_suffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

std::filesystem::path probe_program() {
#ifdef _WIN32
    return test::programs_folder() / "stored-sign-in-probe.exe";
#else
    return test::programs_folder() / "stored-sign-in-probe";
#endif
}

// The values set here are what a test sees when the process did not start: no lines, and an exit
// code that no test expects.
struct ProbeRun {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// Takes the spec by value because it switches on the error pipe itself. Failures are noted with
// EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a function
// that returns one.
[[maybe_unused]] ProbeRun run_probe(platform::ProcessSpec spec) {
    spec.pipe_error_output = true;
    auto child = platform::start_process(spec);
    EXPECT_TRUE(child) << child.error().to_string();
    ProbeRun run;
    if (!child) {
        return run;
    }
    // Read before waiting: a child that has filled the pipe cannot end until somebody empties it.
    auto output = child->read_error_output();
    EXPECT_TRUE(output) << output.error().to_string();
    std::istringstream in(output ? *output : "");
    // getline gives no extra empty line after the last line break, so "a\nb\n" counts as two
    // lines.
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();  // the Windows C runtime writes text with CR LF
        }
        run.lines.push_back(line);
    }
    run.exit_code = child->wait().value_or(-1);
    return run;
}

// The entry's name and its limits need no store: they are checked before the store is asked.
TEST(StoredSignInEntry, ComposesTheNamesFromTheBaseUrl) {
    // The target is the user name, a dot and the service name. The "1" given beside the base URL
    // appears in none of the three.
    auto name = StoredSignIn(SignInService{"https://tembry.example", "1"}).open();
    ASSERT_TRUE(name) << name.error().to_string();
    EXPECT_EQ(name->service, "sign-in/tembry-developer");
    EXPECT_EQ(name->user, "https://tembry.example");
    EXPECT_EQ(name->target, "https://tembry.example.sign-in/tembry-developer");
}

TEST(StoredSignInEntry, NamesOutsideTheStoreLimitsAreRefusedBeforeTheStoreIsAsked) {
    const std::string prefix = "https://";
    struct Case {
        const char* what;
        std::string base_url;
        bool accepted;
    };
    const std::array cases = {
        Case{"513-character user name", prefix + std::string(505, 'a'), true},
        Case{"514-character user name", prefix + std::string(506, 'a'), false},
        // Counted in UTF-16 code units, as the store counts them, not in UTF-8 bytes.
        Case{"513 characters in 1018 bytes",
             prefix +
                 [] {
                     std::string s;
                     // A loop, because the repeating constructor of std::string takes a single
                     // char and this letter is two bytes.
                     for (int i = 0; i < 505; ++i)
                         s += "\xC3\xA9";
                     return s;
                 }(),
             true},
        Case{"base URL that is not UTF-8", prefix + "\xFF.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StoredSignIn entry(SignInService{c.base_url, "1"});
        EXPECT_EQ(entry.open().has_value(), c.accepted);
        // An accepted name would go on to the real store, which this test must not need.
        if (c.accepted) {
            continue;
        }
        const auto read = entry.read();
        const auto written = entry.write(SecretString("token"));
        const auto removed = entry.remove();
        ASSERT_FALSE(read);
        ASSERT_FALSE(written);
        ASSERT_FALSE(removed);
        // All three operations give the message of open() instead of their own, which shows that
        // they stopped at the name.
        for (const Error* e : {&read.error(), &written.error(), &removed.error()}) {
            EXPECT_EQ(e->message(), "open the stored sign-in");
            EXPECT_EQ(e->kind(), ErrorKind::invalid_data);
        }
    }
}

// Each test works on entries of its own made-up base URLs, so that parallel tests and the user's
// own entries are never touched; the entries are removed afterwards.
class StoredSignInStore : public ::testing::Test {
  protected:
    // Removing an entry that was never written shows whether the store answers: "not found" is an
    // answer, any other error means that the store cannot be used here.
    void SetUp() override {
        auto reachable = platform::remove_credential(*entry("probe").open());
        if (!reachable && !is_not_found(reachable.error())) {
            test::fail_or_skip_without_store(reachable.error().to_string());
        }
    }

    // gtest also runs this after a failed assertion. Results are dropped because many entries are
    // already gone or were never written.
    void TearDown() override {
        for (const auto& service : services_) {
            (void)StoredSignIn(service).remove();
        }
    }

    // The base URL is recorded before anyone can write under it, so a test that stops halfway is
    // still cleaned up. Case labels with spaces are passed as names too, so the result need not be
    // a valid URL.
    SignInService service(const std::string& name) {
        SignInService s{"https://" + name + "-" + suffix_ + ".tembry.test", "1"};
        services_.push_back(s);
        return s;
    }
    StoredSignIn entry(const std::string& name) { return StoredSignIn(service(name)); }

  private:
    // gtest builds a new fixture for each test, so the suffix differs between tests, while the
    // same name within one test leads to the same entry.
    std::string suffix_ = unique_suffix();
    std::vector<SignInService> services_;
};

TEST_F(StoredSignInStore, AbsentEntryReadsAsNone) {
    auto token = entry("absent").read();
    ASSERT_TRUE(token) << token.error().to_string();
    // Absence is a successful read with an empty optional; an error is kept for a store that could
    // not answer.
    EXPECT_FALSE(token->has_value());
}

TEST_F(StoredSignInStore, TokensRoundTripUpToTheLimit) {
    std::string acute_1280;
    for (int i = 0; i < 1280; ++i)
        acute_1280 += "\xC3\xA9";
    struct Case {
        const char* what;
        std::string token;
        bool accepted;
    };
    // The limit is 1280 UTF-16 code units. The emoji is one character, 4 bytes in UTF-8 and 2 code
    // units: 1278 + 2 = 1280 passes and 1279 + 2 = 1281 does not, though the latter is only 1280
    // characters. The accented letters make 2560 bytes but 1280 units, so counting bytes would
    // fail as well.
    const std::array cases = {
        Case{"ASCII", "v1.refresh-token_ABC", true},
        Case{"non-ASCII with a surrogate pair",
             "r\xC3\xA9"
             "fresh-\xE6\xBC\xA2-\xF0\x9F\x98\x80",
             true},
        Case{"1280 code units", std::string(1278, 'x') + "\xF0\x9F\x98\x80", true},
        Case{"1280 code units in 2560 UTF-8 bytes", acute_1280, true},
        Case{"1281 code units", std::string(1281, 'x'), false},
        Case{"1281 code units, the last two a surrogate pair",
             std::string(1279, 'x') + "\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One entry per case, so that a refused write cannot find the token of an earlier case.
        const auto stored = entry(c.what);
        auto written = stored.write(SecretString(c.token));
        auto token = stored.read();
        ASSERT_TRUE(token) << token.error().to_string();
        if (c.accepted) {
            ASSERT_TRUE(written) << written.error().to_string();
            ASSERT_TRUE(token->has_value());
            EXPECT_EQ(text(**token), c.token);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().to_string(),
                      "write the stored sign-in: the refresh token is longer than 1280 UTF-16 code "
                      "units");
            // A refused write must leave nothing behind, not even a shortened token.
            EXPECT_FALSE(token->has_value());
        }
    }
}

TEST_F(StoredSignInStore, SecretIsTheTokenInUtf16LittleEndianWithoutTerminator) {
    const auto stored = entry("encoding");
    ASSERT_TRUE(stored.write(SecretString("a\xC3\xA9\xF0\x9F\x98\x80")));
    // Read past StoredSignIn, whose read would decode the bytes under test.
    auto secret = platform::read_credential(*stored.open());
    ASSERT_TRUE(secret) << secret.error().to_string();
    // Two bytes per unit, low byte first: 0061 is 61 00, 00E9 is E9 00, and the emoji's pair D83D
    // DE00 is 3D D8 00 DE. That makes 8 bytes, and the s suffix keeps the zeros among them.
    EXPECT_EQ(text(*secret), "a\0\xE9\0\x3D\xD8\x00\xDE"s);
}

TEST_F(StoredSignInStore, SecretThatIsNotUtf16FailsTheReadAndStays) {
    struct Case {
        const char* what;
        std::string secret;
    };
    // The units are D800 for the high surrogate and DC00 for the low one, low byte first. The
    // third literal is split because the "a" would otherwise be read as one more hex digit of
    // \xD8.
    const std::array cases = {
        Case{"odd number of bytes", "a\0b"s},
        Case{"lone high surrogate at the end", "a\0\x00\xD8"s},
        Case{"high surrogate before a plain unit",
             "\x00\xD8"
             "a\0"s},
        Case{"lone low surrogate", "\x00\xDC"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored = entry(c.what);
        const auto name = *stored.open();
        // Written past StoredSignIn, which takes a token as text and encodes it itself.
        ASSERT_TRUE(platform::write_credential(name, c.secret));
        auto token = stored.read();
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), "read the stored sign-in");
        EXPECT_EQ(token.error().kind(), ErrorKind::invalid_data);
        // A failed read must not clean up: the entry keeps exactly the bytes it had.
        auto still = platform::read_credential(name);
        ASSERT_TRUE(still) << still.error().to_string();
        EXPECT_EQ(text(*still), c.secret);
    }
}

TEST_F(StoredSignInStore, WriteReplacesAndRemoveTwiceSucceedsTwice) {
    const auto stored = entry("replace");
    ASSERT_TRUE(stored.write(SecretString("first")));
    ASSERT_TRUE(stored.write(SecretString("second")));
    auto token = stored.read();
    ASSERT_TRUE(token && token->has_value());
    EXPECT_EQ(text(**token), "second");

    auto removed = stored.remove();
    EXPECT_TRUE(removed) << removed.error().to_string();
    auto gone = stored.read();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    // Removing an absent entry counts as success, which callers can rely on when they clean up
    // twice.
    auto again = stored.remove();
    EXPECT_TRUE(again) << again.error().to_string();
}

// The store's preparing runs in the background of a fresh process while its first calls are made:
// they must find the store as it is, whichever comes first.
TEST_F(StoredSignInStore, CallsRightAfterThePreparingWork) {
    platform::ProcessSpec spec;
    spec.program = probe_program();
    // The URL comes from the fixture, so the entry is removed even if the probe ends between its
    // write and its remove.
    spec.arguments = {test::native("prepared"), test::native(service("prepared").base_url)};
    const auto run = run_probe(spec);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"read: none", "write: ok", "remove: ok"}));
}

// Both entries share one service name; only the base URL, in the user and target names, keeps them
// apart.
TEST_F(StoredSignInStore, ProductionAndStagingEntriesCoexist) {
    const StoredSignIn production(service("production"));
    const StoredSignIn staging(service("staging"));
    ASSERT_TRUE(production.write(SecretString("production-token")));
    ASSERT_TRUE(staging.write(SecretString("staging-token")));
    EXPECT_EQ(text(**production.read()), "production-token");
    EXPECT_EQ(text(**staging.read()), "staging-token");

    ASSERT_TRUE(production.remove());
    EXPECT_FALSE(production.read()->has_value());
    auto kept = staging.read();
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ(text(**kept), "staging-token");
}

// The Secret Service's own failures; Windows' Credential Manager has no service to be unreachable
// and no collection to be locked.
#ifndef _WIN32
// libsecret's connection is made once per process, so a store that cannot be reached is seen
// from a process of its own; a preparing that failed in the background changes none of it.
TEST(StoredSignInUnavailable, EveryOperationFailsUnderItsOwnMessage) {
    for (const std::string mode : {"store", "prepared"}) {
        SCOPED_TRACE(mode);
        test::ScratchFolder scratch;
        platform::ProcessSpec spec;
        spec.program = probe_program();
        spec.arguments = {mode, "https://unreachable.tembry.test"};
        // The socket path lies in a new scratch folder where nothing was created, so the
        // connection fails at once instead of reaching the user's own bus.
        spec.environment = {
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string()}};
        const auto run = run_probe(spec);
        // The probe ends with 0 even when operations fail, since it reports each failure as a
        // line.
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_EQ(run.lines.size(), 3u) << ::testing::PrintToString(run.lines);
        // Only the start is compared, as the cause after it comes from the system's libraries.
        EXPECT_TRUE(run.lines[0].starts_with("read: error: read the stored sign-in: "))
            << run.lines[0];
        EXPECT_TRUE(run.lines[1].starts_with("write: error: write the stored sign-in: "))
            << run.lines[1];
        EXPECT_TRUE(run.lines[2].starts_with("remove: error: delete the stored sign-in: "))
            << run.lines[2];
    }
}

// A locked collection hides its items without an error; that must not read as "no stored
// sign-in", or the launcher would ask for a new sign-in and overwrite the entry. Locking cannot
// be undone without a prompt, so this runs against a Secret Service of its own.
TEST(StoredSignInUnavailable, LockedCollectionIsAFailureNotAnAbsentEntry) {
    test::ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "runtime");
    // Replaces the permissions, leaving access to the owner alone, as a runtime folder requires.
    std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
    platform::ProcessSpec spec;
    spec.program = "/bin/bash";
    // The probe's path follows the script as $0 and is handed on to the inner bash the same way,
    // which avoids quoting it inside the script. "2>&1 >/dev/null" must stay in this order: the
    // error output goes into the pipe first, then the normal output is dropped. grep writes back
    // to the error output, the one that run_probe reads.
    spec.arguments = {
        "-c",
        "command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null "
        "|| exit 77\n"
        // Only the probe's lines are passed on; the bus and the keyring talk on the same output.
        "dbus-run-session -- bash -c 'printf %s pw | gnome-keyring-daemon --unlock "
        "--components=secrets --daemonize >/dev/null && exec \"$0\" locked "
        "https://locked.tembry.test' \"$0\" 2>&1 >/dev/null "
        "| grep -oE '(write|read|remove|lock collection): .*' >&2",
        probe_program().string()};
    // The home, data and runtime folders are all in the scratch folder, so the keyring started
    // here does not use the user's files.
    spec.environment = {{"HOME", (scratch / "home").string()},
                        {"XDG_DATA_HOME", (scratch / "home" / "data").string()},
                        {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
                        {"DISPLAY", std::nullopt}};
    const auto run = run_probe(spec);
    // 77 comes from the script's check for the two programs. It is a failure only where a Secret
    // Service is required.
    if (run.exit_code == 77) {
        if (test::secret_service_required()) {
            FAIL() << "dbus-run-session or gnome-keyring-daemon is missing";
        }
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";
    }
    // The exit code here is grep's, not the probe's, so the lines decide. If locking the
    // collection failed, there would be two lines, "write: ok" and the reason, and this check
    // prints them.
    ASSERT_EQ(run.lines.size(), 3u) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(run.lines[0], "write: ok");
    EXPECT_EQ(run.lines[1],
              "read: error: read the stored sign-in: the default collection of the Secret Service "
              "is locked");
    EXPECT_EQ(run.lines[2],
              "remove: error: delete the stored sign-in: the default collection of the Secret "
              "Service is locked");
}

#endif

TEST(SignInRefreshLock, SecondProcessWaitsUntilTheFirstClosesIt) {
    test::ScratchFolder scratch;
    // Neither folder exists yet: taking the lock has to create the whole path.
    const auto data = scratch / "missing" / "data";
    platform::ProcessSpec spec;
    spec.program = probe_program();
    spec.arguments = {test::native("lock"), data.native(), (scratch / "ready").native(),
                      (scratch / "released").native(), test::native("300")};
    auto holder = platform::start_process(spec);
    ASSERT_TRUE(holder) << holder.error().to_string();
    // Bounded, so that a probe that fails before creating the file ends the test instead of
    // hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(scratch / "ready") &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(scratch / "ready"));

    // The probe creates "ready" only once it holds the lock, so this call meets a lock that is
    // already taken and has to wait for it.
    auto lock = lock_sign_in_refresh(data);
    ASSERT_TRUE(lock) << lock.error().to_string();
    // The probe creates this file just before it lets go, so getting the lock without waiting
    // would find it missing. No time has to be measured.
    EXPECT_TRUE(std::filesystem::exists(scratch / "released"));
    EXPECT_EQ(*holder->wait(), 0);
    // The lock file stays after use and carries no content.
    EXPECT_EQ(test::read_file(data / "locks" / "sign-in-refresh.lock"), "");
}

TEST(SignInRefreshLock, FailuresNameThePath) {
    test::ScratchFolder scratch;
    test::write_file(scratch / "file", "");
    std::filesystem::create_directories(scratch / "data" / "locks" / "sign-in-refresh.lock");
    struct Case {
        std::filesystem::path data_folder;
        std::string message;
    };
    // A plain file where the data folder should be makes creating "locks" fail; a folder in the
    // place of the lock file lets that step pass and makes the opening fail.
    const std::array cases = {
        Case{scratch / "file", "create " + (scratch / "file" / "locks").string()},
        Case{scratch / "data",
             "open lock " + (scratch / "data" / "locks" / "sign-in-refresh.lock").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto lock = lock_sign_in_refresh(c.data_folder);
        ASSERT_FALSE(lock);
        // message() leaves out the system's cause, which to_string() would append and which
        // differs between platforms.
        EXPECT_EQ(lock.error().message(), c.message);
    }
}

}  // namespace
}  // namespace tembry
