// What assistive technology reads of a window: its name and, in reading order, every text, button,
// check box, progress bar and spinner that its last frame drew, with their states and places. The
// drawing records it as it draws (page_drawing.hpp), so it never says anything the window does not
// show, and it follows a new page in the very frame that draws it. The window hands it to the
// system's screen readers (tembry/platform/screen_reader.hpp).
#pragma once

#include "tembry/platform/screen_reader.hpp"

namespace tembry::page {

using Role = platform::AccessibleRole;
using AccessibleNode = platform::AccessibleNode;
using AccessibleTree = platform::AccessibleTree;

}  // namespace tembry::page
