/*
 * Builds the toolkit style from the theme's colours and sizes. It resets the style, sets the
 * measures in logical points, scales them once, and then overrides part of the toolkit's dark
 * palette; entries not named here keep their dark defaults.
 */
#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

// Shades between the panel's background and the primary button's fill, for the widgets whose
// colours the theme does not name: secondary buttons, the check box's frame, their hover states.
constexpr Colour frame{30, 33, 40};
constexpr Colour frame_hovered{46, 51, 62};
constexpr Colour frame_active{56, 62, 75};
constexpr Colour border{52, 57, 69};

}  // namespace

void apply_style(ImGuiStyle& style, float scale) {
    // The reset makes repeated calls give the same result. ScaleAllSizes multiplies the values it
    // finds, so without it a measure left from an earlier call would be scaled twice.
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(size::panel_margin, size::panel_margin);
    style.WindowBorderSize = 0;
    style.WindowRounding = 0;
    style.FramePadding = ImVec2(12, 4);
    style.FrameRounding = 4;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 4);
    style.ItemInnerSpacing = ImVec2(8, 4);
    style.GrabRounding = 4;
    // Has to follow the measures above: at scale 1.5 the frame padding of 12 by 4 becomes 18 by 6.
    // A size assigned after this line would stay unscaled.
    style.ScaleAllSizes(scale);

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = colour::text.vec4();
    c[ImGuiCol_TextDisabled] = colour::secondary_text.vec4();
    c[ImGuiCol_WindowBg] = colour::background.vec4();
    c[ImGuiCol_ChildBg] = colour::background.vec4();
    c[ImGuiCol_PopupBg] = colour::background.vec4();
    c[ImGuiCol_Border] = border.vec4();
    c[ImGuiCol_FrameBg] = colour::primary_button_fill.vec4();
    c[ImGuiCol_FrameBgHovered] = frame_hovered.vec4();
    c[ImGuiCol_FrameBgActive] = frame_active.vec4();
    c[ImGuiCol_CheckMark] = colour::accent.vec4();
    c[ImGuiCol_Button] = frame.vec4();
    c[ImGuiCol_ButtonHovered] = frame_hovered.vec4();
    c[ImGuiCol_ButtonActive] = frame_active.vec4();
    c[ImGuiCol_NavHighlight] = colour::accent.vec4();
    c[ImGuiCol_ScrollbarBg] = colour::background.vec4();
    c[ImGuiCol_ScrollbarGrab] = frame_hovered.vec4();
    c[ImGuiCol_ScrollbarGrabHovered] = frame_active.vec4();
    c[ImGuiCol_ScrollbarGrabActive] = frame_active.vec4();
    // Spelled out because vec4() always gives an alpha of 1, and the selection is translucent.
    c[ImGuiCol_TextSelectedBg] = ImVec4(colour::accent.r / 255.0f, colour::accent.g / 255.0f,
                                        colour::accent.b / 255.0f, 0.35f);
}

}  // namespace tembry::theme
