#include "tembry/theme/application_icon.hpp"

#include <algorithm>
#include <cmath>

#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

struct Box {
    float left, top, right, bottom, radius;

    // Signed distance from the point to the box with rounded corners: negative inside.
    float distance(float x, float y) const {
        const float half_w = (right - left) / 2 - radius;
        const float half_h = (bottom - top) / 2 - radius;
        const float dx = std::abs(x - (left + right) / 2) - half_w;
        const float dy = std::abs(y - (top + bottom) / 2) - half_h;
        const float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
        return outside + std::min(std::max(dx, dy), 0.0f) - radius;
    }
};

// The design on a unit square.
constexpr Box tile{0.03f, 0.03f, 0.97f, 0.97f, 0.22f};
constexpr Box bar{0.22f, 0.24f, 0.78f, 0.40f, 0.04f};
constexpr Box stem{0.42f, 0.24f, 0.58f, 0.78f, 0.04f};

// How much of a pixel a shape covers, from the distance to its edge at the pixel's centre: a
// one-pixel ramp across the edge smooths it at every size.
float coverage(float distance_in_pixels) {
    return std::clamp(0.5f - distance_in_pixels, 0.0f, 1.0f);
}

}  // namespace

IconImage application_icon(int size) {
    IconImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const Colour fill = colour::primary_button_fill;
    const Colour mark = colour::accent;
    const float scale = static_cast<float>(size);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            const float x = (px + 0.5f) / scale;
            const float y = (py + 0.5f) / scale;
            const float covered = coverage(tile.distance(x, y) * scale);
            const float marked =
                coverage(std::min(bar.distance(x, y), stem.distance(x, y)) * scale);
            const auto mix = [marked](std::uint8_t a, std::uint8_t b) {
                return static_cast<std::uint8_t>(std::lround(a + (b - a) * marked));
            };
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            out[0] = mix(fill.r, mark.r);
            out[1] = mix(fill.g, mark.g);
            out[2] = mix(fill.b, mark.b);
            out[3] = static_cast<std::uint8_t>(std::lround(255.0f * covered));
        }
    }
    return image;
}

}  // namespace tembry::theme
