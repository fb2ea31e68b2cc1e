// The launcher window and the error box in a real window on a private virtual display: every page
// drawn once and kept as a PNG under the build tree (scripts/screenshots), and the window's road
// from opening to closing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "tembry/platform/system_fonts.hpp"
#include "tembry/start/window/error_window.hpp"
#include "tembry/start/window/launcher_window.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"
#include "tembry/theme/application_icon.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

struct NamedPhase {
    std::string name;
    LauncherPhase phase;
};

std::vector<NamedPhase> every_page() {
    const auto now = std::chrono::steady_clock::now();
    return {
        {"checking", phase::Checking{}},
        {"sign-in", phase::SignIn{}},
        {"sign-in-message",
         phase::SignIn{"Tembry Developer needs the Scripter role; someone does not have it."}},
        {"waiting",
         phase::WaitingForBrowser{
             "https://discord.com/oauth2/authorize?response_type=code&client_id=1000000000000000001"
             "&scope=identify&state=Yw3Q8iVx0o5y6Mj3r7kqZ2yK8bX1oQ9sV4tNcLpEaHu&redirect_uri=http%"
             "3A%2F%2F127.0.0.1%3A53682%2Fcallback&code_challenge="
             "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
             "&code_challenge_method=S256",
             std::nullopt}},
        {"waiting-browser-error",
         phase::WaitingForBrowser{"https://discord.com/oauth2/authorize?client_id=1",
                                  "open the browser: xdg-open: not found"}},
        {"downloading", phase::Downloading{"2025.07.01.090000", now - 4s, 12'345'678, 85'000'000}},
        {"installing", phase::Installing{"2025.07.01.090000"}},
        // A user name beyond the theme's fonts, drawn from the system's, and the same path with
        // replacement marks in its place, which it must not look like.
        {"failed-han-name",
         phase::Failed{
             "remove C:\\Users\\王小明\\AppData\\Local\\Programs\\tembry-developer: in use"}},
        {"failed-replacement-marks",
         phase::Failed{
             "remove C:\\Users\\\uFFFD\uFFFD\uFFFD\\AppData\\Local\\Programs\\tembry-developer: in "
             "use"}},
        {"failed",
         phase::Failed{"read update index https://127.0.0.1:47613/v1/developer/manifest: connect: "
                       "Connection refused (os error 111)"}},
    };
}

bool near(const std::uint8_t* p, theme::Colour c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
           std::abs(p[2] - c.b) <= tolerance;
}

int count_near(const FramePixels& pixels, theme::Colour c, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < pixels.rgba.size(); i += 4) {
        n += near(&pixels.rgba[i], c, tolerance) ? 1 : 0;
    }
    return n;
}

// Shared between the test, its worker thread and the window's frame hook; the worker may still be
// returning when the test ends.
struct PageTour {
    std::mutex mutex;
    std::condition_variable captured;
    std::vector<NamedPhase> pages = every_page();
    std::size_t next = 0;
    std::vector<FramePixels> shots;
};

class LauncherWindow : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        // Under Wine a display would also make every message box wait for a click, so only the
        // window smoke run of scripts/build-windows --test gives one.
        if (std::getenv("TEMBRY_TEST_WINDOW_DISPLAY") == nullptr) {
            GTEST_SKIP() << "Wine without a display cannot open the launcher window";
        }
#else
        test::virtual_display();
#endif
    }

    LauncherConfig config() const {
        return LauncherConfig{scratch.path(), scratch / "data", "https://127.0.0.1:47613",
                              std::nullopt};
    }

    test::ScratchFolder scratch;
};

TEST_F(LauncherWindow, DrawsEveryPageAndLaunchesOnDone) {
    auto tour = std::make_shared<PageTour>();
    const WorkerBody worker = [tour](LauncherConfig, std::shared_ptr<SharedState> state,
                                     CommandReceiver) {
        for (std::size_t i = 0; i < tour->pages.size(); ++i) {
            set_phase(*state, tour->pages[i].phase);
            std::unique_lock lock(tour->mutex);
            if (!tour->captured.wait_for(lock, 20s, [&] { return tour->next > i; })) {
                break;
            }
        }
        set_phase(*state, phase::Done{});
    };
    const LauncherFrameHook hook = [tour](const LauncherPhase& drawn, const ReadPixels& read) {
        std::lock_guard lock(tour->mutex);
        if (tour->next < tour->pages.size() && drawn == tour->pages[tour->next].phase) {
            tour->shots.push_back(read());
            ++tour->next;
            tour->captured.notify_all();
        }
        return false;
    };

    auto launched = run_window(config(), worker, hook);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_TRUE(*launched);

    std::lock_guard lock(tour->mutex);
    ASSERT_EQ(tour->shots.size(), tour->pages.size());
    for (std::size_t i = 0; i < tour->shots.size(); ++i) {
        const FramePixels& shot = tour->shots[i];
        const std::string& name = tour->pages[i].name;
        test::write_png(test::screenshots_folder() / ("launcher-" + name + ".png"), shot.width,
                        shot.height, shot.rgba);
        EXPECT_EQ(shot.width, 480) << name;
        EXPECT_EQ(shot.height, 300) << name;
        // The panel fills the window in the background colour, and the page is drawn on it.
        EXPECT_TRUE(near(shot.rgba.data(), theme::colour::background, 0)) << name;
        EXPECT_GT(count_near(shot, theme::colour::text, 40), 50) << name;
    }
    // The primary button's accent outline, and the error colour of "Stopped".
    EXPECT_GT(count_near(tour->shots[1], theme::colour::accent, 8), 100);
    EXPECT_GT(count_near(tour->shots.back(), theme::colour::error, 8), 5);
    const auto shot_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < tour->pages.size(); ++i) {
            if (tour->pages[i].name == name) {
                return tour->shots[i].rgba;
            }
        }
        return std::vector<std::uint8_t>{};
    };
    // Wine has none of the Windows fonts for Han characters; the Linux test machine has one.
    if (!platform::fonts_for_characters(U"王小明").empty()) {
        EXPECT_NE(shot_of("failed-han-name"), shot_of("failed-replacement-marks"));
    }
}

TEST_F(LauncherWindow, ClosedByTheUserDuringADownloadLaunchesNothing) {
    const WorkerBody worker = [](LauncherConfig, std::shared_ptr<SharedState> state,
                                 CommandReceiver commands) {
        set_phase(*state, phase::Downloading{"v", std::chrono::steady_clock::now(), 1, 10});
        commands.receive();  // until the window is gone
    };
    int frames = 0;
    const LauncherFrameHook close_on_download = [&](const LauncherPhase& drawn, const ReadPixels&) {
        ++frames;
        return std::holds_alternative<phase::Downloading>(drawn);
    };
    auto launched = run_window(config(), worker, close_on_download);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_FALSE(*launched);
    EXPECT_GE(frames, 1);
}

TEST_F(LauncherWindow, AnInvalidChoiceFileStopsBeforeTheWindowOpens) {
    test::write_file(scratch / "crash-reports", "On");
    bool drawn = false;
    auto launched = run_window(
        config(), [](LauncherConfig, std::shared_ptr<SharedState>, CommandReceiver) {},
        [&](const LauncherPhase&, const ReadPixels&) { return drawn = true; });
    ASSERT_FALSE(launched);
    EXPECT_EQ(
        launched.error().to_string(),
        "crash report choice " + (scratch / "crash-reports").string() + " holds On, not on or off");
    EXPECT_FALSE(drawn);
}

// The X display is a POSIX matter: on Windows the window system is always there.
#ifndef _WIN32
TEST_F(LauncherWindow, NoDisplayIsAWindowSystemError) {
    const std::string display = test::virtual_display();
    ::setenv("DISPLAY", "", 1);
    auto launched =
        run_window(config(), [](LauncherConfig, std::shared_ptr<SharedState>, CommandReceiver) {});
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().to_string().starts_with("run the launcher window: "))
        << launched.error().to_string();

    // The error box falls back to standard error alone and returns at once.
    ::setenv("DISPLAY", "", 1);
    show_error_window("Tembry Developer", "text");
    ::setenv("DISPLAY", display.c_str(), 1);
}

#endif

TEST(ErrorWindow, ShowsTheTextWithAnOkButtonUntilDismissed) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine without a display cannot open the error window";
#endif
    test::virtual_display();
    std::vector<FramePixels> shots;
    show_error_window("Tembry Developer",
                      "/home/someone/.local/share/Programs/tembry-developer/versions/"
                      "2025.06.30.142501/tembry-gui.exe stopped with exit code 101:\n\nthread "
                      "'main' panicked at src/main.rs:2:5:\nsomething went wrong",
                      [&](const ReadPixels& read) {
                          shots.push_back(read());
                          return true;
                      });
    ASSERT_EQ(shots.size(), 1u);
    test::write_png(test::screenshots_folder() / "error-box.png", shots[0].width, shots[0].height,
                    shots[0].rgba);
    EXPECT_EQ(shots[0].width, 480);
    EXPECT_GT(count_near(shots[0], theme::colour::accent, 8), 50);
}

TEST(ApplicationIcon, IsATileWithTheMarkAtEverySize) {
    for (const int size : theme::application_icon_sizes) {
        const theme::IconImage icon = theme::application_icon(size);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size * size * 4));
#ifndef _WIN32
        test::write_png(test::screenshots_folder() / ("icon-" + std::to_string(size) + ".png"),
                        size, size, icon.rgba);
#endif
        const auto pixel = [&](float x, float y) {
            return &icon.rgba[(static_cast<std::size_t>(y * size) * size +
                               static_cast<std::size_t>(x * size)) *
                              4];
        };
        EXPECT_EQ(pixel(0, 0)[3], 0) << size;  // the corner outside the rounded tile
        EXPECT_TRUE(near(pixel(0.5f, 0.6f), theme::colour::accent, 2)) << size;
        EXPECT_TRUE(near(pixel(0.25f, 0.7f), theme::colour::primary_button_fill, 2)) << size;
        EXPECT_EQ(pixel(0.25f, 0.7f)[3], 255) << size;
    }
}

}  // namespace
}  // namespace tembry
