// The look of the launcher's windows: colours and sizes by role, the fonts, and the toolkit style
// built from them. Both the launcher window and the uninstall window use it.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tembry::theme {

struct Colour {
    std::uint8_t r, g, b;  // fully opaque

    ImVec4 vec4() const { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }
    ImU32 packed() const { return IM_COL32(r, g, b, 255); }
    bool operator==(const Colour&) const = default;
};

namespace colour {
inline constexpr Colour background{11, 12, 15};
inline constexpr Colour text{220, 224, 229};
inline constexpr Colour secondary_text{139, 147, 163};
inline constexpr Colour accent{116, 173, 232};
inline constexpr Colour error{224, 133, 127};
inline constexpr Colour primary_button_fill{38, 42, 51};
inline constexpr Colour primary_button_text{241, 243, 246};
}  // namespace colour

// Sizes in logical points; the windows multiply them by the display's scale.
namespace size {
inline constexpr float window_width = 480;
inline constexpr float window_height = 300;
inline constexpr float panel_margin = 24;
inline constexpr float title_text = 13;
inline constexpr float heading_space = 24;  // after the heading line, before the sign-in checkbox
inline constexpr float note_space = 8;      // before each note and before the URL row
inline constexpr float button_min_height = 28;
inline constexpr float primary_outline = 1;
inline constexpr float progress_bar_height = 4;
// The ring around the control that has the keyboard focus, in the accent colour, drawn this far
// outside the control.
inline constexpr float focus_ring_width = 2;
inline constexpr float focus_ring_gap = 2;
// The toolkit's own body text size, which all other text uses.
inline constexpr float body_text = 13;
}  // namespace size

// The font families. The toolkit has no families of its own: each is one font whose glyphs come
// from its members in order of preference, the first member that has a glyph giving it.
//   proportional  "inter" (Inter, weight 450), then the toolkit's default font
//   semibold      "inter-semibold" (Inter, weight 600), then the toolkit's default font
//   monospace     "jetbrains-mono" (JetBrains Mono, weight 450), the default font, the icon font
//   icons         the icon font (Material Design Icons, line icons) only
// Proportional is the context's default font.
enum class FontFamily { proportional, semibold, monospace, icons };

// Replaces the context's fonts with the theme's, rasterised for text of the theme's sizes at the
// given display scale. Never fails: the fonts are built into the program.
void install_fonts(ImGuiContext& context, float scale = 1.0f);

// The family's font in the current context (after `install_fonts`).
ImFont* font(FontFamily family);

// Adds to the family the glyphs of `characters` that it lacks, at its size: first from the
// family's own fonts (the atlas starts with only the characters that most texts need), then, for
// the text families, from fonts of the system (a Chinese, Japanese or Korean name, say). True when
// the atlas changed: it is built again on its next use, and a renderer must then make its texture
// again. Characters that no font draws stay replacement marks. Not between a frame's start and
// its end.
bool add_glyphs(ImGuiContext& context, FontFamily family, std::u32string_view characters);

// The toolkit style of the theme: the colours above for text, frames, check boxes and buttons,
// and spacing scaled for the display.
void apply_style(ImGuiStyle& style, float scale = 1.0f);

}  // namespace tembry::theme
