/*
 * Draws a page with Dear ImGui, anew in each frame. draw_page walks the elements once, and
 * std::visit picks the Drawer's call operator for each; it draws the element and records its box,
 * its accessible nodes, any click and the glyphs the font lacks. The records are read from the
 * toolkit's last item, so they must be taken before the next item is drawn. Some state passes from
 * one element to the next, such as the control count and the note that explains an error. Call
 * draw_page between begin_panel and end_panel.
 */
#include "page_drawing.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tembry::page {
namespace {

namespace colour = theme::colour;
namespace size = theme::size;

// Lives for one draw_page call, which fills the first four fields by position, so their order
// matters.
struct Drawer {
    float scale;
    // The caller's own flag; the check box writes straight to it.
    bool* send_reports;
    // An index into controls(page), or empty when no control has the focus.
    std::optional<std::size_t> focus;
    DrawnPage out;
    std::size_t control = 0;      // of the page's controls, the next to be drawn
    bool explains_error = false;  // the next note says why the error title above it is shown
    // Height kept free below the element being drawn, for the button rows that follow it.
    float reserved_below = 0;
    DrawnBox box{};
    std::size_t index = 0;  // of the element being drawn

    float px(float points) const { return points * scale; }

    // Space between two elements. The toolkit already leaves its item spacing below every item,
    // so only the rest is added: the gap comes out as given.
    void space(float points) const {
        // With a scale of 1.5, 12 points and an item spacing of 8 pixels, the cursor moves 18 - 8
        // = 10, which with the 8 already there makes 18. A gap smaller than the item spacing moves
        // the cursor back up.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points) - ImGui::GetStyle().ItemSpacing.y);
    }

    // Widens the box of the element being drawn by the item just drawn.
    void seen_item() {
        const float top = ImGui::GetItemRectMin().y;
        const float bottom = ImGui::GetItemRectMax().y;
        // A bottom above the top marks a box that is still empty, so the first item replaces it
        // and later ones extend it: items at 10 to 30 and 25 to 40 give 10 to 40.
        if (box.bottom < box.top) {
            box = {top, bottom};
        } else {
            box = {std::min(box.top, top), std::max(box.bottom, bottom)};
        }
    }

    // Leaves the box and the node to the caller, because a scrolling note must take them from its
    // area and not from the text inside.
    void wrapped_text(std::string_view text, theme::Colour colour) {
        add_missing_glyphs(text, out.missing_glyphs);
        ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
        ImGui::PushTextWrapPos(0.0f);
        // Passing both ends means the text needs no terminating zero, and a percent sign in it is
        // not read as a format.
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    void wrapped_item(std::string_view text, theme::Colour colour, bool live = false) {
        wrapped_text(text, colour);
        seen_item();
        text_node(text, colour, live);
    }

    void text_node(std::string_view text, theme::Colour colour, bool live = false) {
        AccessibleNode node = last_item_node(Role::text, std::string(text));
        node.alert = colour == colour::error;
        node.live = live;
        out.nodes.push_back(std::move(node));
    }

    // A control's node; the control with the keyboard focus gets its ring.
    AccessibleNode& control_node(Role role, std::string_view name) {
        // The reference points into the vector, so it holds only until the next node is added.
        AccessibleNode& node = out.nodes.emplace_back(last_item_node(role, std::string(name)));
        // An empty focus equals no number, so no ring is drawn then. The count must follow the
        // order of controls(page), or the ring lands on the wrong control.
        if (focus == control) {
            node.focused = true;
            const float gap = px(size::focus_ring_gap);
            // The corner radius grows by the gap too, which keeps the ring parallel to the
            // control's rounded corners.
            ImGui::GetWindowDrawList()->AddRect(
                ImVec2(node.left - gap, node.top - gap),
                ImVec2(node.right + gap, node.bottom + gap), colour::accent.packed(),
                ImGui::GetStyle().FrameRounding + gap, 0, px(size::focus_ring_width));
        }
        ++control;
        return node;
    }

    void record(std::string_view label, std::vector<DrawnButton>& into) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        into.push_back({std::string(label), min.x, min.y, max.x, max.y});
    }
    void record(std::string_view label) { record(label, out.buttons); }

    bool button(const Button& b, ImVec2 size_px, bool is_default = false) {
        // The label is also the toolkit's ID for the button, so two buttons on one page need
        // different labels.
        const bool clicked = ImGui::Button(b.label.c_str(), size_px);
        seen_item();
        record(b.label);
        AccessibleNode& node = control_node(Role::button, b.label);
        node.is_default = is_default;
        node.command = static_cast<int>(b.action);
        // Written only on a click, so buttons drawn later do not erase it.
        if (clicked) {
            out.clicked = b.action;
        }
        return clicked;
    }

    void spinner(std::string_view name) {
        const float height = ImGui::GetTextLineHeight();
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        // The stroke is 2 points wide and centred on the path, so 1 point lies outside the radius.
        // For a line height of 20 at scale 1 the radius is 8.5 and the outer edge 9.5, inside the
        // half height of 10.
        const float radius = height * 0.5f - px(1.5f);
        const ImVec2 centre(pos.x + height * 0.5f, pos.y + height * 0.5f);
        // One full turn each second; the arc below covers three quarters of the circle.
        const float start = static_cast<float>(ImGui::GetTime()) * 2.0f * std::numbers::pi_v<float>;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
        draw->PathStroke(colour::accent.packed(), 0, px(2.0f));
        // The path takes no room in the layout, so this reserves its square. It also becomes the
        // last item, from which the box and the node are read.
        ImGui::Dummy(ImVec2(height, height));
        seen_item();
        out.nodes.push_back(last_item_node(Role::busy, std::string(name)));
        ImGui::SameLine();
    }

    void operator()(const Title& e) {
        if (!e.spinner.empty()) {
            spinner(e.spinner);
        }
        // A page's title says what the page is about; an error title's note says why.
        wrapped_item(e.text, e.colour, true);
        explains_error = e.colour == colour::error;
    }

    // A note taller than the room left above the button rows scrolls in an area of that height,
    // so that long details never push the buttons out of the window.
    void operator()(const Note& e) {
        space(size::note_space);
        const float width = ImGui::GetContentRegionAvail().x;
        // With 300 pixels left and 40 reserved, the room is 260: a note 200 high is drawn plainly,
        // and one 500 high scrolls in an area of 260.
        const float room = ImGui::GetContentRegionAvail().y - reserved_below;
        const float height =
            ImGui::CalcTextSize(e.text.data(), e.text.data() + e.text.size(), false, width).y;
        // Taken and cleared in one step, so only the first note after an error title is announced.
        const bool live = std::exchange(explains_error, false);
        // With no button row below there is nothing to push out, so the note is drawn in full
        // whatever its height.
        if (reserved_below <= 0 || height <= room) {
            wrapped_item(e.text, colour::secondary_text, live);
            return;
        }
        // Each scrolling note is an area of its own, named by the element's place on the page.
        ImGui::PushID(static_cast<int>(index));
        // At least one line high, because the toolkit reads a height of zero or less as a size
        // relative to the space left.
        ImGui::BeginChild("note", ImVec2(width, std::max(room, ImGui::GetTextLineHeight())));
        wrapped_text(e.text, colour::secondary_text);
        ImGui::EndChild();
        ImGui::PopID();
        // After EndChild the last item is the area itself, so the box and the node cover what is
        // visible, not the full length of the text.
        seen_item();
        text_node(e.text, colour::secondary_text, live);  // the whole text, scrolled or not
    }

    void operator()(const Space& e) {
        const float top = ImGui::GetCursorScreenPos().y;
        space(e.points);
        // Top and bottom are equal, so the box has no height but is not the empty marker.
        box = {top, top};
    }

    void operator()(const Checkbox& e) {
        ImGui::Checkbox(e.label.c_str(), send_reports);
        seen_item();
        record(e.label, out.checkboxes);
        // Read after the check box is drawn, so a click in this frame already shows in the node.
        control_node(Role::checkbox, e.label).checked = *send_reports;
    }

    // The height that a button row takes below the element before it.
    float row_height(const ButtonRow& e) const {
        float height = 0;
        for (const auto& b : e.secondary) {
            height = std::max(height, button_size(b).y);
        }
        if (e.primary) {
            height = std::max(height, button_size(*e.primary).y);
        }
        return height + ImGui::GetStyle().ItemSpacing.y;
    }

    void operator()(const ProgressBar& e) {
        const float width = ImGui::GetContentRegionAvail().x;
        const float height = px(size::progress_bar_height);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + width, min.y + height);
        ImGui::Dummy(ImVec2(width, height));
        seen_item();
        AccessibleNode& node = out.nodes.emplace_back(last_item_node(Role::progress_bar, e.name));
        // A sweeping bar stands for progress of unknown extent, so its node gets no value.
        if (!e.animated) {
            node.value = std::clamp(e.fraction, 0.0f, 1.0f);
        }
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float rounding = height * 0.5f;
        draw->AddRectFilled(min, max, colour::primary_button_fill.packed(), rounding);
        const float fraction = std::clamp(e.fraction, 0.0f, 1.0f);
        if (fraction > 0) {
            draw->AddRectFilled(min, ImVec2(min.x + width * fraction, max.y),
                                colour::accent.packed(), rounding);
        }
        if (e.animated) {
            // A short piece of bar sweeping from left to right, once every 1.4 seconds.
            const float period = 1.4f;
            // Runs from 0 up to 1 within each period, then starts again.
            const float t = std::fmod(static_cast<float>(ImGui::GetTime()), period) / period;
            const float piece = width * 0.3f;
            // For a bar 400 wide the piece is 120: it starts at -120, is at 140 halfway and ends
            // at 400. It lies wholly outside the bar at both ends, so the jump back is not seen.
            const float left = min.x - piece + (width + piece) * t;
            // Cuts off the parts of the piece that stick out past the bar.
            draw->PushClipRect(min, max, true);
            draw->AddRectFilled(ImVec2(left, min.y), ImVec2(left + piece, max.y),
                                colour::accent.packed(), rounding);
            draw->PopClipRect();
        }
    }

    void operator()(const UrlRow& e) {
        button(Button{std::string(copy_url_label), Action::copy_url}, ImVec2(0, 0));
        // The last node is still the button's; the address drawn below adds its own.
        out.nodes.back().help = copy_url_help;
        ImGui::SameLine();
        wrapped_item(e.url, colour::secondary_text);
    }

    ImVec2 button_size(const Button& b) const {
        const ImGuiStyle& style = ImGui::GetStyle();
        // The last argument leaves out any part of the label after "##", as the toolkit's button
        // does. A label of 80 by 16 with padding of 10 and 6 gives 100 by 28, or taller if the
        // minimum height asks for it.
        const ImVec2 label = ImGui::CalcTextSize(b.label.c_str(), nullptr, true);
        return ImVec2(label.x + style.FramePadding.x * 2,
                      std::max(px(size::button_min_height), label.y + style.FramePadding.y * 2));
    }

    void operator()(const ButtonRow& e) {
        // The toolkit lays out from left to right only, so the row starts where its width ends
        // at the panel's right edge.
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // Secondary buttons of 80 and 100, a primary of 120 and a spacing of 8 give 88 + 108 + 120
        // = 316. Without the primary, the spacing after the last button is taken off again: 196 -
        // 8 = 188.
        float width = 0;
        for (const auto& b : e.secondary) {
            width += button_size(b).x + spacing;
        }
        if (e.primary) {
            width += button_size(*e.primary).x;
        } else if (!e.secondary.empty()) {
            width -= spacing;
        }
        const float right = ImGui::GetWindowContentRegionMax().x;
        // With the right edge at 500 and a width of 316 the row starts at 184. A row wider than
        // the panel starts at the cursor and runs over on the right, which keeps its first button
        // in view.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
        bool first = true;
        for (const auto& b : e.secondary) {
            if (!first) {
                ImGui::SameLine();
            }
            first = false;
            button(b, button_size(b));
        }
        if (e.primary) {
            if (!first) {
                ImGui::SameLine();
            }
            primary_button(*e.primary, e.primary_is_default);
        }
    }

    void primary_button(const Button& b, bool is_default) {
        // Limited to 255 because a byte would wrap round: 250 + 14 = 264 would become 8, a dark
        // shade.
        const auto lighter = [](theme::Colour c, int by) {
            return theme::Colour{static_cast<std::uint8_t>(std::min(255, c.r + by)),
                                 static_cast<std::uint8_t>(std::min(255, c.g + by)),
                                 static_cast<std::uint8_t>(std::min(255, c.b + by))};
        };
        ImGui::PushStyleColor(ImGuiCol_Button, colour::primary_button_fill.vec4());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              lighter(colour::primary_button_fill, 14).vec4());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                              lighter(colour::primary_button_fill, 26).vec4());
        ImGui::PushStyleColor(ImGuiCol_Text, colour::primary_button_text.vec4());
        ImGui::PushStyleColor(ImGuiCol_Border, colour::accent.vec4());
        ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(size::primary_outline));
        button(b, button_size(b), is_default);
        ImGui::PopStyleVar();
        // Must equal the number of colours pushed above, or they leak into later items or pop
        // someone else's.
        ImGui::PopStyleColor(6);
    }
};

}  // namespace

void add_missing_glyphs(std::string_view text, std::u32string& into) {
    ImFont* font = ImGui::GetFont();
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, at, end);
        // Moves on by at least one byte, so the loop ends whatever the decoder returns.
        at += length > 0 ? length : 1;
        // Control characters such as line breaks need no glyph, and code points above 0xFFFF may
        // not fit an ImWchar, so both are passed over.
        if (c < 0x20 || c > 0xFFFF || font->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
            continue;
        }
        if (into.find(static_cast<char32_t>(c)) == std::u32string::npos) {
            into.push_back(static_cast<char32_t>(c));
        }
    }
}

AccessibleNode last_item_node(Role role, std::string name) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    AccessibleNode node;
    node.role = role;
    node.name = std::move(name);
    node.left = min.x;
    node.top = min.y;
    node.right = max.x;
    node.bottom = max.y;
    return node;
}

void begin_panel(float scale) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::background.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(size::panel_margin * scale, size::panel_margin * scale));
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already used both styles; popping them now keeps them from whatever is drawn
    // inside the panel.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void end_panel() {
    // The toolkit wants End after each Begin, whatever Begin returned.
    ImGui::End();
}

DrawnPage draw_page(const Page& page, bool& send_reports, float scale, bool with_heading,
                    std::optional<std::size_t> focus) {
    Drawer drawer{scale, &send_reports, focus, {}};
    // A box with its bottom above its top is empty until the first item widens it.
    constexpr DrawnBox empty{0, -1};
    if (with_heading) {
        drawer.box = empty;
        drawer.wrapped_item(heading, colour::text);
        drawer.out.heading = drawer.box;
        drawer.space(size::heading_space);
    }
    for (std::size_t i = 0; i < page.elements.size(); ++i) {
        // Adds up all button rows further down, not just the next one. Other elements in between
        // are not counted. One row of 32 with a spacing of 8 reserves 40.
        drawer.reserved_below = 0;
        for (std::size_t j = i + 1; j < page.elements.size(); ++j) {
            if (const auto* row = std::get_if<ButtonRow>(&page.elements[j])) {
                drawer.reserved_below += drawer.row_height(*row);
            }
        }
        drawer.box = empty;
        drawer.index = i;
        // Passed as an lvalue, so each operator changes this same Drawer and its state carries
        // over.
        std::visit(drawer, page.elements[i]);
        // One box for each element, so indexes match page.elements; the heading's box is kept
        // apart.
        drawer.out.boxes.push_back(drawer.box);
    }
    // A member is not moved out on return by itself, so without std::move the whole result would
    // be copied.
    return std::move(drawer.out);
}

}  // namespace tembry::page
