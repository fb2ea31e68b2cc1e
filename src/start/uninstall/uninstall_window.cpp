/*
 * Shows an uninstall session in a window and returns when that window closes. The session's redraw
 * handle wakes the frame loop, and each frame passes on the scale and the screen reader requests
 * before UninstallApp draws. The optional hook then gets the pixels together with the state they
 * show.
 */
#include "tembry/start/uninstall/uninstall_window.hpp"

#include "../window/gui_window.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/start/uninstall/uninstall_app.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {

Status run_uninstall_window(const std::shared_ptr<UninstallSession>& session) {
    return run_uninstall_window(session, {});
}

Status run_uninstall_window(const std::shared_ptr<UninstallSession>& session,
                            const UninstallFrameHook& hook) {
    auto window = GuiWindow::open(std::string(edition.display_name), "tembry-uninstall",
                                  theme::size::window_width, theme::size::window_height);
    if (!window) {
        return fail(std::move(window.error()));
    }
    RedrawHandle redraw([] { GuiWindow::wake(); });
    session->attach_redraw(redraw);
    UninstallApp app(session, window->scale());
    // Outlives the single frame because the hook runs after it. Asking the session instead could
    // give a state newer than the pixels.
    UninstallState drawn;
    window->run(
        [&] {
            app.set_scale(window->scale());
            for (const auto& request : window->take_screen_reader_requests()) {
                app.act_on(request);
            }
            UninstallApp::Frame frame = app.update();
            drawn = std::move(frame.drawn);
            return GuiWindow::FrameResult{frame.close, frame.animating, frame.keep_open,
                                          std::move(frame.missing_glyphs),
                                          std::move(frame.accessible)};
        },
        hook ? std::function<bool(const ReadPixels&)>(
                   [&](const ReadPixels& pixels) { return hook(drawn, pixels); })
             : std::function<bool(const ReadPixels&)>());
    // A thread still at work may outlive the window; its redraw requests go nowhere from here.
    redraw.detach();
    // Success here means only that the window opened and ran; how the uninstall went is in the
    // session's exit_code.
    return {};
}

}  // namespace tembry
