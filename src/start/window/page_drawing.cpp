#include "page_drawing.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tembry::page {
namespace {

namespace colour = theme::colour;
namespace size = theme::size;

struct Drawer {
    float scale;
    bool* send_reports;
    DrawnPage out;

    float px(float points) const { return points * scale; }

    // Space between two elements on top of the toolkit's own item spacing.
    void space(float points) const { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

    void wrapped_text(std::string_view text, theme::Colour colour) const {
        ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }

    void record(std::string_view label, std::vector<DrawnButton>& into) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        into.push_back({std::string(label), min.x, min.y, max.x, max.y});
    }
    void record(std::string_view label) { record(label, out.buttons); }

    bool button(const Button& b, ImVec2 size_px) {
        const bool clicked = ImGui::Button(b.label.c_str(), size_px);
        record(b.label);
        if (clicked) {
            out.clicked = b.action;
        }
        return clicked;
    }

    void spinner() const {
        const float height = ImGui::GetTextLineHeight();
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const float radius = height * 0.5f - px(1.5f);
        const ImVec2 centre(pos.x + height * 0.5f, pos.y + height * 0.5f);
        const float start = static_cast<float>(ImGui::GetTime()) * 2.0f * std::numbers::pi_v<float>;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
        draw->PathStroke(colour::accent.packed(), 0, px(2.0f));
        ImGui::Dummy(ImVec2(height, height));
        ImGui::SameLine();
    }

    void operator()(const Title& e) {
        if (e.spinner) {
            spinner();
        }
        wrapped_text(e.text, e.colour);
    }

    void operator()(const Note& e) {
        space(size::note_space);
        wrapped_text(e.text, colour::secondary_text);
    }

    void operator()(const Space& e) { space(e.points); }

    void operator()(const Checkbox& e) {
        ImGui::Checkbox(e.label.c_str(), send_reports);
        record(e.label, out.checkboxes);
    }

    void operator()(const ProgressBar& e) {
        const float width = ImGui::GetContentRegionAvail().x;
        const float height = px(size::progress_bar_height);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + width, min.y + height);
        ImGui::Dummy(ImVec2(width, height));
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
            const float t = std::fmod(static_cast<float>(ImGui::GetTime()), period) / period;
            const float piece = width * 0.3f;
            const float left = min.x - piece + (width + piece) * t;
            draw->PushClipRect(min, max, true);
            draw->AddRectFilled(ImVec2(left, min.y), ImVec2(left + piece, max.y),
                                colour::accent.packed(), rounding);
            draw->PopClipRect();
        }
    }

    void operator()(const UrlRow& e) {
        button(Button{"Copy", Action::copy_url}, ImVec2(0, 0));
        ImGui::SameLine();
        wrapped_text(e.url, colour::secondary_text);
    }

    ImVec2 button_size(const Button& b) const {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 label = ImGui::CalcTextSize(b.label.c_str(), nullptr, true);
        return ImVec2(label.x + style.FramePadding.x * 2,
                      std::max(px(size::button_min_height), label.y + style.FramePadding.y * 2));
    }

    void operator()(const ButtonRow& e) {
        // The toolkit lays out from left to right only, so the row starts where its width ends
        // at the panel's right edge.
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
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
            primary_button(*e.primary);
        }
    }

    void primary_button(const Button& b) {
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
        button(b, button_size(b));
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(6);
    }
};

}  // namespace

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
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void end_panel() {
    ImGui::End();
}

DrawnPage draw_page(const Page& page, bool& send_reports, float scale, bool with_heading) {
    Drawer drawer{scale, &send_reports, {}};
    if (with_heading) {
        drawer.wrapped_text(heading, colour::text);
        drawer.space(size::heading_space);
    }
    for (const auto& element : page.elements) {
        std::visit(drawer, element);
    }
    return std::move(drawer.out);
}

}  // namespace tembry::page
