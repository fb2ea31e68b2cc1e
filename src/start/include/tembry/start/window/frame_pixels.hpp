// A drawn frame's pixels, offered to hooks that take screenshots or measure the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tembry {

struct FramePixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8 bits per channel, rows from top to bottom
};

// Reads the frame just drawn; only valid during the hook call it is handed to.
using ReadPixels = std::function<FramePixels()>;

}  // namespace tembry
