/*
 * Tracks which control of a page has the keyboard focus and tells which one was activated by key
 * or screen reader. A frame calls update with the page's controls before drawing and drawn with
 * the resulting nodes after it. Requests that arrive later are matched to those nodes and wait for
 * the next update.
 */
#include "tembry/start/window/keyboard_focus.hpp"

#include <imgui.h>

#include <algorithm>

namespace tembry::page {
namespace {

bool pressed(ImGuiKey key, bool repeat = false) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

}  // namespace

// Only Tab repeats while held, so holding Enter or Space activates a control once.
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
    // Dropping the focus when the controls change keeps index_ within controls_.
    if (controls != controls_) {
        controls_ = controls;
        index_.reset();
    }
    const std::size_t count = controls_.size();
    if (keys.tab && count > 0) {
        if (!keys.shift) {
            index_ = index_ ? (*index_ + 1) % count : 0;
        } else {
            // Adding count first keeps the unsigned sum from wrapping: with 3 controls, index 0
            // goes to (0 + 3 - 1) % 3 = 2.
            index_ = index_ ? (*index_ + count - 1) % count : count - 1;
        }
    }
    if (index_ && (keys.space || keys.enter)) {
        return controls_[*index_];
    }
    // Focus requests are worked through in order, but an activation returns at once and leaves the
    // rest for the next call. Requests for controls no longer on the page are dropped.
    while (!requested_.empty()) {
        const Requested next = requested_.front();
        requested_.erase(requested_.begin());
        const auto at = std::find(controls_.begin(), controls_.end(), next.control);
        if (at == controls_.end()) {
            continue;
        }
        if (!next.focus) {
            return next.control;
        }
        index_ = static_cast<std::size_t>(at - controls_.begin());
    }
    return std::nullopt;
}

// Keeps one entry per node, empty for those that are not controls, so that a request's node number
// can index drawn_. A check box is a control without an action.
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

void KeyboardFocus::request(const platform::ScreenReaderRequest& request) {
    if (request.node < drawn_.size() && drawn_[request.node]) {
        requested_.push_back(
            {*drawn_[request.node], request.kind == platform::ScreenReaderRequest::Kind::focus});
    }
}

}  // namespace tembry::page
