#include "tembry/start/window/keyboard_focus.hpp"

#include <imgui.h>

#include <algorithm>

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
    while (!requested_.empty()) {
        const Control control = requested_.front();
        requested_.erase(requested_.begin());
        if (std::find(controls_.begin(), controls_.end(), control) != controls_.end()) {
            return control;
        }
    }
    return std::nullopt;
}

void KeyboardFocus::drawn(const std::vector<AccessibleNode>& nodes) {
    drawn_.clear();
    for (const auto& node : nodes) {
        if (node.role == Role::checkbox) {
            drawn_.push_back(Control{node.name, std::nullopt});
        } else if (node.role == Role::button && node.command >= 0) {
            drawn_.push_back(Control{node.name, static_cast<Action>(node.command)});
        } else {
            drawn_.push_back(std::nullopt);
        }
    }
}

void KeyboardFocus::request(std::size_t node) {
    if (node < drawn_.size() && drawn_[node]) {
        requested_.push_back(*drawn_[node]);
    }
}

}  // namespace tembry::page
