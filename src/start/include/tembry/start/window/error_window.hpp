// The error box as a small window of the launcher's toolkit, for systems without a message box of
// their own: the caption as its title, the text, and an OK button.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/frame_pixels.hpp"
#include "tembry/start/window/keyboard_focus.hpp"

namespace tembry {

// The box's name for the kind of window (X11 instance name), which tells it from the launcher
// window: both carry the caption "Tembry Developer".
inline constexpr std::string_view error_box_role = "tembry-error-box";

// Returns when the user dismissed the box (OK, Enter, Escape or closing it), or at once when no
// window can be opened (no display).
void show_error_window(std::string_view caption, std::string_view text);

// The same with a hook that sees every frame once drawn and may close the box by returning true.
void show_error_window(std::string_view caption, std::string_view text,
                       const std::function<bool(const ReadPixels&)>& after_frame);

// The box's content and keys, drawn with the toolkit's current context.
class ErrorBoxApp {
  public:
    ErrorBoxApp(std::string caption, std::string text, float scale = 1.0f)
        : text_(std::move(text)), scale_(scale), accessible_{std::move(caption), {}} {}

    // One frame; true once the user dismissed the box.
    bool update();

    // The height in points that shows the whole text above the button, for a box of the given
    // width; needs the fonts installed.
    float content_height(float width) const;

    // Characters of the text that the font could not draw in the last frame.
    const std::u32string& missing_glyphs() const { return missing_glyphs_; }

    // What a screen reader reads of the last frame: the caption, the whole text and the button.
    const page::AccessibleTree& accessible() const { return accessible_; }

    // A screen reader's request for a node of the last frame: invoking OK dismisses the box in the
    // next frame; a focus request rings OK as Tab does.
    void act_on(const platform::ScreenReaderRequest& request) { focus_.request(request); }

    void set_scale(float scale) { scale_ = scale; }

  private:
    std::string text_;
    float scale_;
    std::u32string missing_glyphs_;
    page::AccessibleTree accessible_;
    page::KeyboardFocus focus_;
};

}  // namespace tembry
