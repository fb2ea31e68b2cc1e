#include "tembry/theme/application_icon.hpp"

#include <algorithm>
#include <cmath>

#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

struct Box {
    float left, top, right, bottom, radius;

    // Whether the point lies in the box with rounded corners.
    bool contains(float x, float y) const {
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        const float dx = x - cx;
        const float dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    }
};

// The design on a unit square.
constexpr Box tile{0.03f, 0.03f, 0.97f, 0.97f, 0.22f};
constexpr Box bar{0.22f, 0.24f, 0.78f, 0.40f, 0.04f};
constexpr Box stem{0.42f, 0.24f, 0.58f, 0.78f, 0.04f};

}  // namespace

IconImage application_icon(int size) {
    IconImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    // Each pixel is the average of 4 x 4 samples, which smooths the edges at every size.
    constexpr int samples = 4;
    const Colour fill = colour::primary_button_fill;
    const Colour mark = colour::accent;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float covered = 0, marked = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const float x = (px + (sx + 0.5f) / samples) / size;
                    const float y = (py + (sy + 0.5f) / samples) / size;
                    if (tile.contains(x, y)) {
                        covered += 1;
                        if (bar.contains(x, y) || stem.contains(x, y)) {
                            marked += 1;
                        }
                    }
                }
            }
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            if (covered == 0) {
                continue;  // transparent
            }
            const float t = marked / covered;
            const auto mix = [t](std::uint8_t a, std::uint8_t b) {
                return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
            };
            out[0] = mix(fill.r, mark.r);
            out[1] = mix(fill.g, mark.g);
            out[2] = mix(fill.b, mark.b);
            out[3] = static_cast<std::uint8_t>(std::lround(255.0f * covered / (samples * samples)));
        }
    }
    return image;
}

}  // namespace tembry::theme
