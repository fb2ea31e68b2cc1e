// The window-system shell shared by the launcher window and the error box: a GLFW window with an
// OpenGL context and a Dear ImGui context carrying the theme's fonts and style, and the frame loop.
// The loop sleeps in the window system's event wait and draws only when woken: by input, by
// `wake` from another thread, or while the page animates.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tembry/core/error.hpp"
#include "tembry/platform/screen_reader.hpp"
#include "tembry/start/window/frame_pixels.hpp"

struct GLFWwindow;
struct ImGuiContext;

namespace tembry {

class GuiWindow {
  public:
    // Opens a hidden window of the given inner size in logical points; it shows with its first
    // frame. The title is also the application's name for the window system; `role` names the
    // kind of window where the window system keeps such a name (the X11 instance name), so that
    // scripts can tell the launcher window from an error box. When given, `measure_height` picks
    // the height instead, with the toolkit's context and fonts ready but before the window exists
    // (a window resized before its first frame may draw that frame at the old size). An error
    // carries the window system's own description.
    static Result<GuiWindow> open(const std::string& title, const std::string& role, float width,
                                  float height,
                                  const std::function<float(float scale)>& measure_height = {});

    GuiWindow(GuiWindow&& other) noexcept;
    GuiWindow& operator=(GuiWindow&&) = delete;
    GuiWindow(const GuiWindow&) = delete;
    ~GuiWindow();

    // Logical points to pixels: the scale of the monitor the window is on, which changes when the
    // window moves to a monitor of another scale.
    float scale() const { return scale_; }

    struct FrameResult {
        bool close = false;
        bool animating = false;
        // The user's request to close the window (its close button) is dropped while set: the
        // page shows work that cannot be cancelled and must not be cut off by the process ending.
        bool keep_open = false;
        // Characters that the frame's font could not draw: the window looks them up among the
        // system's fonts and, when found, draws the frame again with them.
        std::u32string missing_glyphs;
        // What the frame drew, for the system's screen readers.
        platform::AccessibleTree accessible;
    };
    // Runs frames until the window closes: by the user, or when a frame or the hook asks for it.
    // `frame` draws between the toolkit's NewFrame and Render. `after_frame`, if given, sees every
    // frame once drawn and may close the window by returning true.
    void run(const std::function<FrameResult()>& frame,
             const std::function<bool(const ReadPixels&)>& after_frame = {});

    // Wakes the event wait of the window on the main thread; callable from any thread while the
    // window exists.
    static void wake();

    // What a screen reader asked of the nodes of the last frame since the last call.
    std::vector<platform::ScreenReaderRequest> take_screen_reader_requests() {
        return reader_->take_requests();
    }

  private:
    struct KeyEvent {
        int key, scancode, action, mods;
    };

    GuiWindow(GLFWwindow* window, ImGuiContext* context, float scale, float width, float height,
              std::unique_ptr<platform::ScreenReaderBridge> reader)
        : window_(window),
          context_(context),
          scale_(scale),
          width_(width),
          height_(height),
          reader_(std::move(reader)) {}
    static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void on_content_scale(GLFWwindow* window, float x, float y);
    void apply_scale();
    bool apply_key_events();
    bool add_glyphs(std::u32string_view missing);
    FramePixels read_pixels() const;

    GLFWwindow* window_;
    ImGuiContext* context_;
    float scale_;
    float width_, height_;  // the inner size in logical points
    // A scale the window system reported since the last frame, applied before the next one.
    std::optional<float> new_scale_;
    std::unique_ptr<platform::ScreenReaderBridge> reader_;
    // Key presses and releases wait here so that the toolkit sees at most one change of each key
    // per frame: a press and its release in one batch of events would otherwise cancel out.
    std::deque<KeyEvent> keys_;
    // Characters already looked up among the fonts, found or not: each is sought once.
    std::set<char32_t> sought_;
};

}  // namespace tembry
