// What assistive technology reads of a window: its name and, in reading order, every text, button,
// check box, progress bar and spinner that its last frame drew, with their states and places. The
// drawing records it as it draws (page_drawing.hpp), so it never says anything the window does not
// show, and it follows a new page in the very frame that draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tembry/start/window/launcher_pages.hpp"

namespace tembry::page {

enum class Role {
    text,
    button,
    checkbox,
    progress_bar,
    busy,  // a spinner: work goes on whose amount is not known
};

struct AccessibleNode {
    Role role = Role::text;
    // The text as a whole, also where the window scrolls it; a button's or check box's label; a
    // progress bar's or spinner's name.
    std::string name;
    bool enabled = true;
    // The button that Enter presses while no control has the keyboard focus.
    bool is_default = false;
    bool focused = false;
    // A text drawn in the error colour, which a screen reader should announce as an alert.
    bool alert = false;
    std::optional<bool> checked;  // check boxes only
    // How far a progress bar has come, 0 to 1; absent while the amount of work is not known.
    std::optional<float> value;
    // What a button does when invoked; absent for the check box, which toggles its value.
    std::optional<Action> action;
    // Where the frame drew it, in the window's pixels.
    float left = 0, top = 0, right = 0, bottom = 0;

    bool operator==(const AccessibleNode&) const = default;
};

struct AccessibleTree {
    std::string window_name;
    std::vector<AccessibleNode> nodes;

    bool operator==(const AccessibleTree&) const = default;
};

}  // namespace tembry::page
