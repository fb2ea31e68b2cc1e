// The application icon, drawn by code at each size the window systems ask for, so that small
// sizes stay sharp instead of being scaled down from one large image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tembry::theme {

inline constexpr std::array<int, 5> application_icon_sizes{16, 24, 32, 48, 256};

struct IconImage {
    int size;                        // pixels, square
    std::vector<std::uint8_t> rgba;  // size * size pixels, 8 bits per channel, rows top to bottom
};

// A rounded tile in the theme's button colour carrying a "T" in the accent colour.
IconImage application_icon(int size);

}  // namespace tembry::theme
