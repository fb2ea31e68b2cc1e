#include "tembry/start/window/keyboard_focus.hpp"

#include <imgui.h>

namespace tembry::page {
namespace {

bool pressed(ImGuiKey key, bool repeat = false) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

}  // namespace

Keys Keys::read() {
    return Keys{
        .enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter),
        .escape = pressed(ImGuiKey_Escape),
        .space = pressed(ImGuiKey_Space),
        .tab = pressed(ImGuiKey_Tab, true),
        .shift = ImGui::GetIO().KeyShift,
    };
}

std::optional<Control> KeyboardFocus::update(const std::vector<Control>& controls,
                                             const Keys& keys) {
    if (controls != controls_) {
        controls_ = controls;
        index_.reset();
    }
    const std::size_t count = controls_.size();
    if (keys.tab && count > 0) {
        if (!keys.shift) {
            index_ = index_ ? (*index_ + 1) % count : 0;
        } else {
            index_ = index_ ? (*index_ + count - 1) % count : count - 1;
        }
    }
    if (index_ && (keys.space || keys.enter)) {
        return controls_[*index_];
    }
    return std::nullopt;
}

}  // namespace tembry::page
