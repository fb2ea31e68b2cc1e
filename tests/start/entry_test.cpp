// The installed launcher's road, run as the real program in a sandboxed LOCALAPPDATA, its windows
// on a private virtual display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>

#include "tembry/core/text.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/start/entry.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using platform::NativeString;
using std::filesystem::path;

constexpr const char* version = "2025.06.30.142501";

// Arguments given as UTF-8 texts.
platform::NativeArguments arguments(std::initializer_list<std::string_view> texts) {
    platform::NativeArguments out;
    for (const auto text : texts) {
        out.push_back(test::native(text));
    }
    return out;
}

// An argument that is not Unicode text: bytes that are not UTF-8 on POSIX, an unpaired surrogate
// on Windows. It must reach the client unchanged all the same.
#ifdef _WIN32
const NativeString not_unicode = L"\xD800x";
#else
const NativeString not_unicode = "\xFF\xFE";
#endif

// Each argument's code units followed by a NUL unit, as the stand-in client records them.
std::string nul_joined(const platform::NativeArguments& arguments) {
    std::string out;
    for (const auto& a : arguments) {
        out.append(reinterpret_cast<const char*>(a.c_str()), (a.size() + 1) * sizeof(a[0]));
    }
    return out;
}

// The launcher opens its window before it starts the client. Wine without a display cannot open
// it, and with one (Xvfb) Wine's MessageBoxW waits for a click that nobody gives; so on Windows
// only the roads that end before the window are run through the program, and the client's road
// after the window (the command line, the piped error output, the crash text, a missing client) is
// run in process below.
#ifdef _WIN32
#define SKIP_WITHOUT_LAUNCHER_WINDOW() \
    GTEST_SKIP() << "Wine without a display cannot open the launcher window"
#else
#define SKIP_WITHOUT_LAUNCHER_WINDOW() static_cast<void>(0)
#endif

struct Outcome {
    int exit_code;
    std::string error_output;
};

#ifndef _WIN32
// In sanitizer builds, the launcher's leak check at exit would report what Mesa's software OpenGL
// driver keeps in its statics once the window system has unloaded it; the launcher's own code is
// leak-checked by the tests that run it in process.
const std::pair<std::string, std::optional<NativeString>> leak_checker_off{"ASAN_OPTIONS",
                                                                           "detect_leaks=0"};

// Presses Enter in every error box on the display, which closes it.
bool dismiss_error_boxes() {
    return std::system(
               "xdotool search --classname '^tembry-error-box$' key --window %@ Return "
               ">/dev/null 2>&1") == 0;
}

// Dismisses error boxes until stopped, so that a launcher that shows one ends.
class BoxDismisser {
  public:
    BoxDismisser()
        : thread_([this] {
              while (!stop_) {
                  dismiss_error_boxes();
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~BoxDismisser() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};
#endif

class InstalledLauncher : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        display = test::virtual_display();
#endif
        install = scratch / "local" / "Programs" / "tembry-developer";
        std::filesystem::create_directories(install / "versions" / version);
        std::filesystem::copy_file(test::programs_folder() / "tembry-test-launcher.exe",
                                   install / "tembry.exe");
        std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe", client());
        test::write_file(install / "feed", "https://127.0.0.1:47613\n");
        test::write_file(install / "current", std::string(version) + "\n");
    }

    path client() const {
        return install / "versions" / version / "tembry-gui.exe";
    }

    // The environment's changes are UTF-8 texts, or nothing to remove the variable.
    Outcome run(platform::NativeArguments arguments,
                std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
                path program = {}) {
        platform::ProcessSpec spec;
        spec.program = program.empty() ? install / "tembry.exe" : program;
        spec.arguments = std::move(arguments);
        spec.pipe_error_output = true;
        // APPDATA and TEMP too: an uninstall must never reach the real user's folders.
        spec.environment = {{"LOCALAPPDATA", (scratch / "local").native()},
                            {"APPDATA", (scratch / "roaming").native()},
                            {"TEMP", (scratch / "temp").native()}};
#ifndef _WIN32
        spec.environment.emplace_back("DISPLAY", display);
        spec.environment.push_back(leak_checker_off);
        const BoxDismisser dismisser;
#endif
        for (const auto& [name, value] : environment) {
            spec.environment.emplace_back(
                name, value ? std::optional(test::native(*value)) : std::nullopt);
        }
        auto child = platform::start_process(spec);
        EXPECT_TRUE(child) << child.error().to_string();
        auto output = child->read_error_output();
        auto code = child->wait();
        return {*code, *output};
    }

#ifndef _WIN32
    // The launcher started on the test's display, its error output read and its end awaited on a
    // thread of its own, for a test that acts on its windows while it runs.
    struct Running {
        std::atomic<bool> ended = false;
        std::string output;
        int code = -1;
        std::thread waiter;

        ~Running() {
            if (waiter.joinable()) {
                waiter.join();
            }
        }
    };
    std::unique_ptr<Running> start_on_display(
        std::initializer_list<std::pair<std::string, std::optional<NativeString>>> environment) {
        platform::ProcessSpec spec;
        spec.program = install / "tembry.exe";
        spec.pipe_error_output = true;
        spec.environment = {
            {"LOCALAPPDATA", (scratch / "local").native()}, {"DISPLAY", display}, leak_checker_off};
        spec.environment.insert(spec.environment.end(), environment);
        auto child = platform::start_process(spec);
        EXPECT_TRUE(child) << child.error().to_string();
        if (!child) {
            return nullptr;
        }
        auto running = std::make_unique<Running>();
        running->waiter = std::thread([r = running.get(), child = std::move(*child)]() mutable {
            r->output = *child.read_error_output();
            r->code = *child.wait();
            r->ended = true;
        });
        return running;
    }
#endif

    test::ScratchFolder scratch;
    std::string display;
    path install;
};

TEST_F(InstalledLauncher, PassesTheClientsExitCodeOnWithoutAMessage) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    for (int code : {0, 1, 2, 7}) {
        const auto outcome = run({}, {{"TEMBRY_STAND_IN_EXIT_CODE", std::to_string(code)},
                                      {"TEMBRY_STAND_IN_STDERR", "noise\n"}});
        EXPECT_EQ(outcome.exit_code, code);
        EXPECT_EQ(outcome.error_output, "") << code;
    }
}

TEST_F(InstalledLauncher, ShowsTheCrashTextAndStillEndsWithTheClientsCode) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    std::string lines;
    for (int i = 1; i <= 25; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    const auto outcome =
        run({}, {{"TEMBRY_STAND_IN_EXIT_CODE", "101"}, {"TEMBRY_STAND_IN_STDERR", lines}});
    EXPECT_EQ(outcome.exit_code, 101);
    std::string expected =
        "Tembry Developer\n" + client().string() + " stopped with exit code 101:\n\n";
    for (int i = 6; i <= 25; ++i) {
        expected += "line " + std::to_string(i) + (i < 25 ? "\n" : "");
    }
    EXPECT_EQ(outcome.error_output, expected + "\n");
}

TEST_F(InstalledLauncher, ForwardsEveryArgumentInOrderAsRawStrings) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    const path record = scratch / "arguments";
    // Blanks, quotes and backslashes must survive the Windows command line on both hops.
    auto forwarded = arguments({"a b", "--uninstall", "", "--x", "say \"hi\"", "C:\\dir\\",
                                "back\\\\\"slash", "\\\\server\\share", "tab\there"});
    forwarded.insert(forwarded.begin() + 1, not_unicode);
    const auto outcome = run(forwarded, {{"TEMBRY_STAND_IN_RECORD", path_text(record)}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
    auto expected = arguments({"--release", version});
    expected.insert(expected.end(), forwarded.begin(), forwarded.end());
    EXPECT_EQ(test::read_file(record), nul_joined(expected));
}

TEST_F(InstalledLauncher, RecognisesOnlyTheExactUninstallArgument) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    const path record = scratch / "arguments";
    for (const char* other : {"--UNINSTALL", "-uninstall", "--uninstall "}) {
        const auto outcome =
            run(arguments({other}), {{"TEMBRY_STAND_IN_RECORD", path_text(record)}});
        EXPECT_EQ(outcome.exit_code, 0) << other << outcome.error_output;
        EXPECT_EQ(test::read_file(record), nul_joined(arguments({"--release", version, other})))
            << other;
    }
}

// The uninstall entry: on Windows the real registry key, which CTest's tests running side by side
// share, so each test holds it alone until it ends; elsewhere the key store that stands in for the
// registry, under the sandboxed APPDATA.
class UninstallEntry {
  public:
    explicit UninstallEntry(const path& roaming)
        : file_(roaming / "tembry-user-registry" / "HKCU" / "Software" / "Microsoft" / "Windows" /
                "CurrentVersion" / "Uninstall" / "tembry-developer" / "values") {
#ifdef _WIN32
        auto lock = platform::FileLock::open(std::filesystem::temp_directory_path() /
                                             "tembry-test-uninstall-key.lock");
        if (lock && lock->lock()) {
            lock_.emplace(std::move(*lock));
        }
        (void)platform::delete_registry_tree(key);
#endif
    }
    UninstallEntry(const UninstallEntry&) = delete;
    UninstallEntry& operator=(const UninstallEntry&) = delete;
    ~UninstallEntry() {
#ifdef _WIN32
        (void)platform::delete_registry_tree(key);
#endif
    }

    bool held() const {
#ifdef _WIN32
        return lock_.has_value();
#else
        return true;
#endif
    }
    void write() const {
#ifdef _WIN32
        auto entry = platform::RegistryKey::create(key);
        ASSERT_TRUE(entry) << entry.error().to_string();
        ASSERT_TRUE(entry->set_string("DisplayName", "Tembry Developer"));
#else
        test::write_file(file_, "REG_SZ DisplayName=Tembry Developer\n");
#endif
    }
    bool exists() const {
#ifdef _WIN32
        return platform::read_registry_values(key).has_value();
#else
        return std::filesystem::exists(file_.parent_path());
#endif
    }

  private:
    static constexpr const char* key =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tembry-developer";
    path file_;
#ifdef _WIN32
    std::optional<platform::FileLock> lock_;
#endif
};

// The test launcher stands in for the user in the uninstall window: it presses "Uninstall" at once,
// so this road needs no window on any system.
TEST_F(InstalledLauncher, UninstallRemovesTheInstallationAndEndsWithItsCode) {
    const UninstallEntry entry(scratch / "roaming");
    ASSERT_TRUE(entry.held());
    // A feed that names no known service: the stored sign-in is not touched.
    test::write_file(install / "feed", "https://example.invalid\n");
    entry.write();
    std::filesystem::create_directories(scratch / "temp");

    const auto done = run(arguments({"--uninstall"}));
    EXPECT_EQ(done.exit_code, 0) << done.error_output;
    EXPECT_EQ(done.error_output, "");
    EXPECT_FALSE(std::filesystem::exists(install));
    EXPECT_FALSE(entry.exists());
    std::vector<std::string> moved;
    for (const auto& file : std::filesystem::directory_iterator(scratch / "temp")) {
        moved.push_back(file.path().filename().string());
    }
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].starts_with("tembry-uninstall-") && moved[0].ends_with(".exe"))
        << moved[0];

    // Stopped on an error (the entry is gone now): the window showed it, and the code is 1.
    SetUp();
    test::write_file(install / "feed", "https://example.invalid\n");
    const auto stopped = run(arguments({"--uninstall"}));
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(stopped.error_output, "");
    EXPECT_FALSE(std::filesystem::exists(install));
}

// Under Wine without a display this road's error box never returned (the test ran into CTest's
// time limit), so it runs on POSIX only.
#ifndef _WIN32
TEST_F(InstalledLauncher, UninstallWithoutAFeedShowsTheErrorAndChangesNothing) {
    std::filesystem::remove(install / "feed");
    const auto outcome = run(arguments({"--uninstall"}));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.error_output.starts_with("Tembry Developer\nopen release feed address " +
                                                 (install / "feed").string() + ": "))
        << outcome.error_output;
    EXPECT_TRUE(std::filesystem::exists(install / "tembry.exe"));
}
#endif

// The leftovers go before the window opens: on Windows the start then ends on the missing window.
TEST_F(InstalledLauncher, RemovesOldLaunchersAndKeepsEverythingElse) {
    const char* removed = "tembry.exe.2025.01.31.120000.old";
    const char* kept[] = {"tembry.exe.latest.old", "tembry.exe.old",
                          "tembry.exe.2025.1.31.120000.old"};
    test::write_file(install / removed, "old");
    for (const char* name : kept) {
        test::write_file(install / name, "keep");
    }
    // A leftover that cannot be removed (a folder of that name) does not stop the start.
    std::filesystem::create_directories(install / "tembry.exe.2025.02.01.120000.old");

    const auto outcome = run({});
#ifndef _WIN32
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
#endif
    EXPECT_FALSE(std::filesystem::exists(install / removed));
    for (const char* name : kept) {
        EXPECT_TRUE(std::filesystem::exists(install / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(install / "tembry.exe.2025.02.01.120000.old"));
}

TEST_F(InstalledLauncher, MissingClientEndsWithStart) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    std::filesystem::remove(client());
    const auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(
        outcome.error_output.starts_with("Tembry Developer\nstart " + client().string() + ": "))
        << outcome.error_output;
}

TEST_F(InstalledLauncher, UnsetLocalAppDataStopsTheStart) {
    const auto outcome = run(
        {},
        {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\nLOCALAPPDATA is unset\n");
}

TEST_F(InstalledLauncher, BadStateFilesStopTheStartWithTheirContext) {
    test::write_file(install / "feed", "http://plain\n");
    auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\ncheck " + (install / "feed").string() +
                                        ": release address \"http://plain\" is not https://\n");

    SKIP_WITHOUT_LAUNCHER_WINDOW();  // the current release is read after the window
    test::write_file(install / "feed", "https://127.0.0.1:47613\n");
    test::write_file(install / "current", "latest\n");
    outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output,
              "Tembry Developer\nread current release " + (install / "current").string() +
                  ": release version latest does not match %Y.%m.%d.%H%M%S\n");
}

#ifdef _WIN32
// Windows names are case-insensitive: a differently spelled path reaches the same install folder.
// (Wine makes no links, so the linked path below is tested on POSIX.)
TEST_F(InstalledLauncher, ADifferentlySpelledPathToTheInstallFolderCountsAsInstalled) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    const auto outcome = run({}, {{"LOCALAPPDATA", path_text(scratch / "LOCAL")}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
}
#else
TEST_F(InstalledLauncher, ALinkedPathToTheInstallFolderCountsAsInstalled) {
    std::filesystem::create_directory_symlink(scratch / "local", scratch / "linked");
    const auto outcome = run({}, {{"LOCALAPPDATA", path_text(scratch / "linked")}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
}

// The error box is a window of the launcher's toolkit on POSIX; on Windows it is MessageBoxW.
TEST_F(InstalledLauncher, TheCrashTextWaitsInAWindowUntilDismissed) {
    const path record = scratch / "arguments";
    const auto launcher = start_on_display({{"TEMBRY_STAND_IN_EXIT_CODE", "3"},
                                            {"TEMBRY_STAND_IN_STDERR", "gone\n"},
                                            {"TEMBRY_STAND_IN_RECORD", record.native()}});
    ASSERT_TRUE(launcher);
    ASSERT_EQ(std::system("xdotool search --sync --classname '^tembry-error-box$' >/dev/null 2>&1"),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(std::filesystem::exists(record));  // the client ran before the box showed
    EXPECT_FALSE(launcher->ended);
    while (!launcher->ended) {
        dismiss_error_boxes();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    launcher->waiter.join();
    EXPECT_EQ(launcher->code, 3);
    EXPECT_EQ(launcher->output,
              "Tembry Developer\n" + client().string() + " stopped with exit code 3:\n\ngone\n");
}

// Asks the launcher window to close as a window manager would for its close button: the
// WM_DELETE_WINDOW message of the X11 protocol (no window manager runs on the private display).
bool close_launcher_window() {
    return std::system(
               "w=$(xdotool search --classname '^tembry-launcher$' | head -n1) && [ -n \"$w\" ] && "
               "python3 - \"$w\" <<'EOF'\n"
               "import ctypes, sys\n"
               "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
               "x.XOpenDisplay.restype = ctypes.c_void_p\n"
               "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
               "x.XInternAtom.restype = ctypes.c_ulong\n"
               "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]\n"
               "x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, "
               "ctypes.c_long, ctypes.c_void_p]\n"
               "x.XFlush.argtypes = [ctypes.c_void_p]\n"
               "x.XCloseDisplay.argtypes = [ctypes.c_void_p]\n"
               "class Message(ctypes.Structure):\n"
               "    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),\n"
               "                ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),\n"
               "                ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),\n"
               "                ('format', ctypes.c_int), ('data', ctypes.c_long * 5),\n"
               "                ('pad', ctypes.c_long * 16)]\n"
               "d = x.XOpenDisplay(None)\n"
               "w = int(sys.argv[1])\n"
               "m = Message(type=33, window=w, format=32,\n"
               "            message_type=x.XInternAtom(d, b'WM_PROTOCOLS', 0))\n"
               "m.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)\n"
               "x.XSendEvent(d, w, 0, 0, ctypes.byref(m))\n"
               "x.XFlush(d)\n"
               "x.XCloseDisplay(d)\n"
               "EOF") == 0;
}

// The test launcher's busy worker (TEMBRY_TEST_BUSY_WORKER) registers an exit handler and holds
// an uninterrupted step (as the launcher's replacement does) until told to finish. Closing the
// window meanwhile ends the launcher with 0 only once the step is over, runs no exit handler (the
// worker could be inside a TLS transfer) and starts no client.
TEST_F(InstalledLauncher, ClosingTheWindowEndsAtOnceButNotInsideTheLaunchersReplacement) {
    const std::string marker = (scratch / "worker").native();
    const path record = scratch / "arguments";
    const auto launcher = start_on_display(
        {{"TEMBRY_TEST_BUSY_WORKER", marker}, {"TEMBRY_STAND_IN_RECORD", record.native()}});
    ASSERT_TRUE(launcher);
    for (int i = 0; i < 400 && !std::filesystem::exists(marker + ".step-begun"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(marker + ".step-begun"));
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        closed = close_launcher_window();
        if (!closed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(closed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(launcher->ended) << "the launcher ended inside the step";
    test::write_file(marker + ".finish", "");
    launcher->waiter.join();
    EXPECT_EQ(launcher->code, 0) << launcher->output;
    EXPECT_EQ(launcher->output, "");
    EXPECT_TRUE(std::filesystem::exists(marker + ".step-finished"));
    EXPECT_FALSE(std::filesystem::exists(marker + ".exit-handler-ran"));
    EXPECT_FALSE(std::filesystem::exists(record)) << "no client started";
}

TEST_F(InstalledLauncher, WithoutADisplayTheWindowCannotRun) {
    const auto outcome = run({}, {{"DISPLAY", ""}});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output,
              "Tembry Developer\nrun the launcher window: X11: Failed to open display\n");
}

#endif

TEST_F(InstalledLauncher, AnInvalidChoiceFileStopsTheStart) {
    SKIP_WITHOUT_LAUNCHER_WINDOW();
    test::write_file(install / "crash-reports", "yes\n");
    const auto outcome = run({});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_output, "Tembry Developer\ncrash report choice " +
                                        (install / "crash-reports").string() +
                                        " holds yes, not on or off\n");
}

// The client's road after the window, in process: a real command line, a real pipe for the error
// output and the crash text made from what came through it. The stand-in client inherits this
// process's environment, which says what it does.
class ClientRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        install = scratch / test::native("Zoë 測試") / "tembry-developer";
        std::filesystem::create_directories(client().parent_path());
        std::filesystem::copy_file(test::programs_folder() / "tembry-gui.exe", client());
    }
    path client() const { return install / "versions" / version / "tembry-gui.exe"; }

    test::ScratchFolder scratch;
    path install;
};

TEST_F(ClientRoad, ForwardsBlanksQuotesBackslashesNonAsciiAndEmptyArgumentsUnchanged) {
    const path record = scratch / "arguments";
    const test::EnvironmentVariable recording("TEMBRY_STAND_IN_RECORD", path_text(record));
    auto forwarded =
        arguments({"a b", "", "say \"hi\"", "C:\\dir\\", "ends with \\", "back\\\\\"slash",
                   "\\\\server\\share", "tab\there", "Zoë 測試", "\"", "--uninstall", ""});
    forwarded.push_back(not_unicode);
    auto run = run_client(install, version, forwarded);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->exit_code, 0) << run->error_output;
    EXPECT_EQ(run->error_output, "");
    auto expected = arguments({"--release", version});
    expected.insert(expected.end(), forwarded.begin(), forwarded.end());
    EXPECT_EQ(test::read_file(record), nul_joined(expected));
}

TEST_F(ClientRoad, TheCrashTextIsMadeFromTheEndOfTheWholeErrorOutput) {
    // More than a pipe holds at once: the output is read while the client still writes, and only
    // its end is kept.
    std::string lines;
    for (int i = 1; i <= 5000; ++i) {
        lines += "line " + std::to_string(i) + " of the client's error output\r\n";
    }
    ASSERT_GT(lines.size(), 150000u);
    test::write_file(scratch / "stderr", lines);
    const test::EnvironmentVariable output("TEMBRY_STAND_IN_STDERR_FILE",
                                           path_text(scratch / "stderr"));
    const test::EnvironmentVariable code("TEMBRY_STAND_IN_EXIT_CODE", "101");

    auto run = run_client(install, version, {});
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->exit_code, 101);
    ASSERT_LE(run->error_output.size(), 64u * 1024);
    ASSERT_GT(run->error_output.size(), 4096u);
    EXPECT_TRUE(lines.ends_with(run->error_output));
    EXPECT_TRUE(is_crash_exit_code(run->exit_code));
    std::string last;
    for (int i = 4981; i <= 5000; ++i) {
        last +=
            "line " + std::to_string(i) + " of the client's error output" + (i < 5000 ? "\n" : "");
    }
    EXPECT_EQ(crash_text(client(), run->exit_code, run->error_output),
              path_text(client()) + " stopped with exit code 101:\n\n" + last);
}

TEST_F(ClientRoad, AMissingClientIsAnErrorNamingIt) {
    std::filesystem::remove(client());
    auto run = run_client(install, version, {});
    ASSERT_FALSE(run);
    EXPECT_TRUE(is_not_found(run.error())) << run.error().to_string();
    EXPECT_TRUE(run.error().to_string().starts_with("start " + path_text(client()) + ": "))
        << run.error().to_string();
}

// A set-aside launcher that another launcher still runs from cannot be removed on Windows; that
// refusal is the answer, so it is not waited for: the file stays for a later start.
TEST(LeftoverLaunchers, OneStillOpenStaysAtOnceAndGoesOnALaterStart) {
    test::ScratchFolder scratch;
    const path open = scratch / "tembry.exe.2025.01.31.120000.old";
    const path closed = scratch / "tembry.exe.2025.02.28.120000.old";
    test::write_file(open, "running");
    test::write_file(closed, "old");
    std::ifstream held(open);  // no delete sharing, as a running program's file
    ASSERT_TRUE(held);
    // Let go well within the time a busy file is waited for elsewhere.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.close();
    });
    const Status first = remove_leftover_launchers(scratch.path());
    const bool stayed = std::filesystem::exists(open);
    releaser.join();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(closed));
#ifdef _WIN32
    EXPECT_TRUE(stayed);
#else
    EXPECT_FALSE(stayed);  // POSIX removes an open file
#endif
    ASSERT_TRUE(remove_leftover_launchers(scratch.path()));
    EXPECT_FALSE(std::filesystem::exists(open));
}

}  // namespace
}  // namespace tembry
