/*
 * Shows a message with an OK button in a window sized to its text. The height is measured while
 * the window is being opened, then the frame loop calls update until a key, a click or a screen
 * reader dismisses the box. A failure to open the window ends the call quietly.
 */
#include "tembry/start/window/error_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>

#include "gui_window.hpp"
#include "page_drawing.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

namespace size = theme::size;

constexpr float box_width = 480;
constexpr float min_height = 140;
constexpr float max_height = 560;

}  // namespace

// Takes and returns logical points but measures in pixels. At scale 2 the wrap width is doubled
// for the font, and the measured height is halved again on return.
float ErrorBoxApp::content_height(float width) const {
    // Measured with the font itself: the toolkit's own measure needs a frame in progress.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Glyph widths are known only once the atlas is built.
    if (!atlas.IsBuilt()) {
        atlas.Build();
    }
    const ImFont* font = theme::font(theme::FontFamily::proportional);
    const float text_width = (width - 2 * size::panel_margin) * scale_;
    const char* begin = text_.c_str();
    const float text =
        font->CalcTextSizeA(font->FontSize, FLT_MAX, text_width, begin, begin + text_.size()).y /
        scale_;
    // Has to match the layout in update: two margins, the text, the gap, one item spacing and the
    // button. ItemSpacing is in pixels, hence the division.
    return 2 * size::panel_margin + text + size::heading_space + style.ItemSpacing.y / scale_ +
           size::button_min_height;
}

bool ErrorBoxApp::update() {
    const page::Keys keys = page::Keys::read();
    const page::Page buttons{{page::ButtonRow{{}, page::Button{"OK", page::Action::ok}}}};
    // Enter and Escape dismiss the box wherever the focus is; the only control is OK.
    const bool dismissed_by_key =
        keys.enter || keys.escape || focus_.update(page::controls(buttons), keys).has_value();
    page::begin_panel(scale_);
    // The text scrolls when it is taller than the box; the button stays in view below it.
    const float row = (size::button_min_height + size::heading_space) * scale_;
    const float text_height = std::max(0.0f, ImGui::GetContentRegionAvail().y - row);
    ImGui::BeginChild("text", ImVec2(0, text_height));
    ImGui::PushTextWrapPos(0.0f);
    missing_glyphs_.clear();
    page::add_missing_glyphs(text_, missing_glyphs_);
    ImGui::TextUnformatted(text_.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // The text is node 0 and the button's nodes follow. Screen reader requests name nodes by
    // position, so focus_.drawn below must get this same list in the same order.
    accessible_.nodes = {page::last_item_node(page::Role::text, text_)};
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + size::heading_space * scale_);
    // draw_page wants a value for a check box, and this page has none.
    bool unused = false;
    page::DrawnPage drawn = page::draw_page(buttons, unused, scale_, false, focus_.index());
    page::end_panel();
    for (auto& node : drawn.nodes) {
        accessible_.nodes.push_back(std::move(node));
    }
    focus_.drawn(accessible_.nodes);
    return dismissed_by_key || drawn.clicked == page::Action::ok;
}

void show_error_window(std::string_view caption, std::string_view text) {
    show_error_window(caption, text, {});
}

void show_error_window(std::string_view caption, std::string_view text,
                       const std::function<bool(const ReadPixels&)>& after_frame) {
    // Built inside the measuring callback, where the scale is first known and the fonts are ready.
    // A window that opened has run that callback, so app holds a value past the check below.
    std::optional<ErrorBoxApp> app;
    auto window = GuiWindow::open(
        std::string(caption), std::string(error_box_role), box_width, min_height, [&](float scale) {
            app.emplace(std::string(caption), std::string(text), scale);
            // Content of 100 points gives a box of 140; content of 900 gives 560, and the text
            // scrolls.
            return std::clamp(app->content_height(box_width), min_height, max_height);
        });
    if (!window) {
        return;  // no display: standard error has the text already
    }
    window->run(
        [&] {
            app->set_scale(window->scale());
            for (const auto& request : window->take_screen_reader_requests()) {
                app->act_on(request);
            }
            const bool close = app->update();
            return GuiWindow::FrameResult{close, false, false, app->missing_glyphs(),
                                          app->accessible()};
        },
        after_frame);
}

}  // namespace tembry
