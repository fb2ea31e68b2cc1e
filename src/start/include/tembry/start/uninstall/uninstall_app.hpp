// The uninstall window's pages and its per-frame work: copy the state, draw its page, turn clicks
// and Escape into the session's start or the window's closing. It draws with the toolkit's current
// context and knows nothing of the window system, so tests drive it without a display.
#pragma once

#include <memory>
#include <vector>

#include "tembry/start/uninstall/uninstall_state.hpp"
#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/keyboard_focus.hpp"
#include "tembry/start/window/launcher_pages.hpp"

namespace tembry {

// What a state shows, from top to bottom. `Done` has nothing.
page::Page uninstall_page(const UninstallState& state);

class UninstallApp {
  public:
    explicit UninstallApp(std::shared_ptr<UninstallSession> session, float scale = 1.0f);

    struct Frame {
        bool close = false;      // the window should close now
        bool animating = false;  // the spinner turns: draw the next frame soon
        bool keep_open = false;  // the work runs: the window's close button does nothing
        UninstallState drawn;    // the state this frame showed
        std::vector<page::DrawnButton> buttons;
        std::vector<page::DrawnButton> checkboxes;
        std::u32string missing_glyphs;    // characters that the font could not draw
        page::AccessibleTree accessible;  // what a screen reader reads of this frame
    };

    // One frame, between the toolkit's NewFrame and Render, on the main thread.
    Frame update();

    // The check box "Also delete my game accounts, scripts and settings on this PC".
    bool delete_data() const { return delete_data_; }

    // A screen reader's request for a node of the last frame: the next frame acts on it as on a
    // click, or moves the keyboard focus to it as Tab does.
    void act_on(const platform::ScreenReaderRequest& request) { focus_.request(request); }

    // The display's scale, when the window moved to a monitor of another scale.
    void set_scale(float scale) { scale_ = scale; }

  private:
    std::shared_ptr<UninstallSession> session_;
    float scale_;
    bool delete_data_ = false;
    page::KeyboardFocus focus_;
    UninstallState shown_;  // the state of the last frame, whose focus a new state forgets
};

}  // namespace tembry
