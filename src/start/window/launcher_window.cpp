/*
 * Opens the launcher window and runs it on the calling thread, while a detached worker does its
 * part on another. The two meet only in what create_app makes: the shared state, which holds the
 * phase, and the command channel, whose sender goes to the app and whose receiver goes to the
 * worker. Each frame feeds the scale and screen-reader requests to the app, then hands its result
 * to the window. When the window closes, the launch flag gives the return value.
 */
#include "tembry/start/window/launcher_window.hpp"

#include <imgui.h>

#include "gui_window.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/platform/thread.hpp"
#include "tembry/start/reports/crash_report_choice.hpp"
#include "tembry/start/window/launcher_app.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

constexpr const char* window_failed = "run the launcher window";

// The shared state, the command channel and the worker thread, made once the window exists.
Result<LauncherApp> create_app(LauncherConfig config, const WorkerBody& worker, bool send_reports,
                               std::shared_ptr<LaunchFlag> launch, const RedrawHandle& redraw,
                               float scale) {
    // Shared ownership, because the detached thread and the app may end in either order.
    auto state = std::make_shared<SharedState>(redraw, phase::Checking{});
    auto channel = command_channel();
    // Copied before the lambda below moves the config away.
    std::filesystem::path install_folder = config.install_folder;
    // Mutable because the body moves its captures into the worker, which works for one run only.
    auto started = platform::start_detached_thread(
        "launcher", [worker, config = std::move(config), state,
                     commands = std::move(channel.receiver)]() mutable {
            worker(std::move(config), std::move(state), std::move(commands));
        });
    if (!started) {
        return fail(std::move(started.error()).context("start the launcher thread"));
    }
    return LauncherApp(std::move(channel.sender), std::move(install_folder), std::move(state),
                       send_reports, std::move(launch), scale);
}

}  // namespace

Result<bool> run_window(LauncherConfig config, WorkerBody worker, LauncherFrameHook hook) {
    // Read before the window opens, so a failure here shows no window, and before the config is
    // moved into create_app.
    auto send_reports = read_crash_report_choice(config.install_folder);
    if (!send_reports) {
        return fail(std::move(send_reports.error()));
    }
    auto launch = std::make_shared<LaunchFlag>();
    auto window = GuiWindow::open(std::string(edition.display_name), "tembry-launcher",
                                  theme::size::window_width, theme::size::window_height);
    if (!window) {
        return fail(std::move(window.error()).context(window_failed));
    }
    RedrawHandle redraw([] { GuiWindow::wake(); });
    auto app =
        create_app(std::move(config), worker, *send_reports, launch, redraw, window->scale());
    if (!app) {
        return fail(std::move(app.error()).context(window_failed));
    }
    // Both outlive the loop's callbacks, which share them by reference: the first fills them each
    // frame and the second passes them to the hook.
    LauncherPhase drawn;
    page::AccessibleTree accessible;
    window->run(
        [&] {
            app->set_scale(window->scale());
            for (const auto& request : window->take_screen_reader_requests()) {
                app->act_on(request);
            }
            LauncherApp::Frame frame = app->update();
            drawn = std::move(frame.drawn);
            // Copied, because the frame's own tree is moved into the result below.
            accessible = frame.accessible;
            return GuiWindow::FrameResult{frame.close, frame.animating, false,
                                          std::move(frame.missing_glyphs),
                                          std::move(frame.accessible)};
        },
        hook ? std::function<bool(const ReadPixels&)>(
                   [&](const ReadPixels& pixels) { return hook(drawn, accessible, pixels); })
             : std::function<bool(const ReadPixels&)>());
    // The worker may outlive the window; from here on its redraw requests go nowhere.
    redraw.detach();
    return launch->get();
}

}  // namespace tembry
