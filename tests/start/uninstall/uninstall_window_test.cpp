// The uninstall window in a real window on a private virtual display: every state drawn once and
// kept as a PNG under the build tree (scripts/screenshots), the session moved on from frame to
// frame as the thread would move it.
#include <gtest/gtest.h>

#include "tembry/start/uninstall/uninstall_window.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

namespace state = uninstall_state;

int count_near(const FramePixels& pixels, theme::Colour c, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < pixels.rgba.size(); i += 4) {
        n += std::abs(pixels.rgba[i] - c.r) <= tolerance &&
                     std::abs(pixels.rgba[i + 1] - c.g) <= tolerance &&
                     std::abs(pixels.rgba[i + 2] - c.b) <= tolerance
                 ? 1
                 : 0;
    }
    return n;
}

TEST(UninstallWindow, DrawsEveryStateAndEndsStoppedWithOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine without a display cannot open the uninstall window";
#endif
    test::virtual_display();
    // The thread's body is kept and run by the frame hook, on the window's own thread.
    std::move_only_function<void()> held;
    UninstallOutcome next = state::SignOutFailed{"refresh: connect: Connection refused"};
    auto session = std::make_shared<UninstallSession>(
        [&](UninstallChoice) { return next; },
        [&](std::string, std::move_only_function<void()> body) -> Status {
            held = std::move(body);
            return {};
        });

    std::vector<std::pair<std::string, FramePixels>> shots;
    const UninstallFrameHook hook = [&](const UninstallState& drawn, const ReadPixels& read) {
        const char* names[] = {"confirm", "working", "sign-out-failed", "stopped"};
        // Confirm, Working, SignOutFailed and Stopped, in the order of their alternatives.
        if (shots.size() >= 4 || drawn.index() != shots.size()) {
            return false;
        }
        shots.emplace_back(names[shots.size()], read());
        if (std::holds_alternative<state::Confirm>(drawn)) {
            session->start({});
        } else if (std::holds_alternative<state::Working>(drawn)) {
            std::exchange(held, nullptr)();
        } else if (std::holds_alternative<state::SignOutFailed>(drawn)) {
            next = state::Stopped{
                "remove HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                "Uninstall\\tembry-developer: No such file or directory"};
            session->start({.sign_out = false});
            std::exchange(held, nullptr)();
        }
        return std::holds_alternative<state::Stopped>(drawn);
    };
    ASSERT_TRUE(run_uninstall_window(session, hook));
    EXPECT_EQ(session->exit_code(), 1);

    ASSERT_EQ(shots.size(), 4u);
    for (const auto& [name, shot] : shots) {
        test::write_png(test::screenshots_folder() / ("uninstall-" + name + ".png"), shot.width,
                        shot.height, shot.rgba);
        EXPECT_EQ(shot.width, 480) << name;
        EXPECT_EQ(shot.height, 300) << name;
        EXPECT_GT(count_near(shot, theme::colour::text, 40), 20) << name;
    }
    EXPECT_GT(count_near(shots[2].second, theme::colour::error, 8), 2);
    EXPECT_GT(count_near(shots[3].second, theme::colour::error, 8), 2);
}

}  // namespace
}  // namespace tembry
