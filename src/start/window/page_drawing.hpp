// Draws a page (launcher_pages.hpp) with the toolkit into a panel that fills the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/launcher_pages.hpp"

namespace tembry::page {

struct DrawnPage {
    std::optional<Action> clicked;        // the button clicked in this frame
    std::optional<DrawnBox> heading;      // where the heading line went, when drawn
    std::vector<DrawnBox> boxes;          // where each of the page's elements went, in order
    std::u32string missing_glyphs;        // characters of its texts that the font cannot draw
    std::vector<DrawnButton> buttons;     // every button drawn, for tests that click them
    std::vector<DrawnButton> checkboxes;  // every check box drawn, likewise
    std::vector<AccessibleNode> nodes;    // what a screen reader reads of it, in reading order
};

// The node of the item just drawn, placed where the toolkit put it.
AccessibleNode last_item_node(Role role, std::string name);

// Adds the characters of the text that the current font has no glyph for to `into` (once each),
// so that the window can look them up among the system's fonts before its next frame.
void add_missing_glyphs(std::string_view text, std::u32string& into);

// Opens the panel: the whole window, filled with the background colour, with the panel margin on
// every side. Pair with `end_panel`.
void begin_panel(float scale);
void end_panel();

// Draws the page's elements into the panel, the heading line first when asked for, with the focus
// ring around the control (of `controls(page)`) that has the keyboard focus, if any.
DrawnPage draw_page(const Page& page, bool& send_reports, float scale, bool with_heading,
                    std::optional<std::size_t> focus = std::nullopt);

}  // namespace tembry::page
