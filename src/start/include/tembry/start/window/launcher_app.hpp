// The launcher window's own record and its per-frame work: copy the phase, draw its page, turn
// clicks and keys into commands for the worker, save the crash-report choice, and close on `Done`.
// It draws with the toolkit's current context and knows nothing of the window system, so tests
// drive it without a display.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/keyboard_focus.hpp"
#include "tembry/start/window/launcher_pages.hpp"
#include "tembry/start/worker/command_channel.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {

// Whether the client may be started once the window has closed: set only when the worker reached
// `Done`. Shared between the window's record and `run_window`.
struct LaunchFlag {
    std::mutex mutex;
    bool launch = false;

    bool get() {
        std::lock_guard lock(mutex);
        return launch;
    }
};

class LauncherApp {
  public:
    LauncherApp(CommandSender sender, std::filesystem::path install_folder,
                std::shared_ptr<SharedState> state, bool send_reports,
                std::shared_ptr<LaunchFlag> launch, float scale = 1.0f);

    struct Frame {
        bool close = false;      // the window should close now
        bool animating = false;  // something moves on the page: draw the next frame soon
        LauncherPhase drawn;     // the phase this frame showed
        std::vector<page::DrawnButton> buttons;
        // Where the heading line and then each element of the page went, for tests of the layout.
        std::vector<page::DrawnBox> layout;
        // Characters of the page that the font could not draw, for the window to look up.
        std::u32string missing_glyphs;
        // What a screen reader reads of this frame.
        page::AccessibleTree accessible;
    };

    // One frame, between the toolkit's NewFrame and Render, on the main thread.
    Frame update(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    bool send_reports() const { return send_reports_; }

    // A screen reader's request for a node of the last frame: the next frame acts on it as on a
    // click, or moves the keyboard focus to it as Tab does.
    void act_on(const platform::ScreenReaderRequest& request) { focus_.request(request); }

    // The display's scale, when the window moved to a monitor of another scale.
    void set_scale(float scale) { scale_ = scale; }

  private:
    void start_sign_in(const phase::SignIn& page, WindowCommand command);
    void try_again();
    void send(WindowCommand command);
    void show_failure(std::string details);

    // A sign-in whose crash-report choice could not be saved. The worker is still waiting on its
    // sign-in page and would drop a `TryAgain`, so the failure page that the window put up is the
    // window's own: its "Try again" saves again and, once that works, puts the sign-in page back
    // and sends the sign-in as the user asked for it.
    struct UnsavedSignIn {
        phase::SignIn page;
        WindowCommand command;
        phase::Failed shown;
    };

    CommandSender sender_;
    std::filesystem::path install_folder_;
    std::shared_ptr<SharedState> state_;
    bool send_reports_;
    std::shared_ptr<LaunchFlag> launch_;
    float scale_;
    std::optional<UnsavedSignIn> unsaved_;
    page::KeyboardFocus focus_;
    LauncherPhase shown_;  // the page of the last frame, whose focus a new page forgets
};

}  // namespace tembry
