// Helpers for tests that open real windows: a private virtual display, the toolkit without a
// display, and PNG files of drawn frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace tembry::test {

// The name (":N") of an X server (Xvfb) private to this test process, started on first use and
// stopped when the process ends; DISPLAY is set to it for the process and its children. Private,
// so that windows never land on a person's screen and parallel tests never see each other's
// windows. Throws when Xvfb cannot start.
const std::string& virtual_display();

// Writes 8-bit RGBA pixels (rows top to bottom) as a PNG file, creating its folder.
void write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba);

// The folder under the build tree where GUI tests leave their screenshots for a person to look at.
std::filesystem::path screenshots_folder();

// A toolkit context without a renderer or a display, with the theme's fonts and style and a
// 480 x 300 display, for drawing pages and feeding keys and clicks through its input state.
class HeadlessGui {
  public:
    HeadlessGui();
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // Starts a frame with the given key held (an ImGuiKey_ value, -1 for none) and the pointer at
    // (x, y) with the left button down or up. Pair with `end_frame`.
    void begin_frame(int key = -1, float x = -1, float y = -1, bool button_down = false);
    void end_frame();

    // Holds Shift down (or lets it go) in the frames that follow.
    void hold_shift(bool down) { shift_ = down; }

    // As the window does after a frame that could not draw some characters: looks them up in the
    // theme's and then the system's fonts and builds the font atlas again. True when glyphs were
    // added.
    bool add_glyphs(std::u32string_view characters);

  private:
    ImGuiContext* context_;
    bool shift_ = false;
};

}  // namespace tembry::test
