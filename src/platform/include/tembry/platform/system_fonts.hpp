// The system's own fonts, for characters that the program's fonts do not draw (a Chinese, Japanese
// or Korean user name in a path, say).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tembry::platform {

struct FontFile {
    std::filesystem::path path;
    int index = 0;  // the face within a font collection (.ttc); 0 for a single font
};

// Font files of the system that may draw some of `characters`, the best first: on Windows its
// interface fonts of the scripts concerned, elsewhere what fontconfig finds for them. Which glyphs
// each really has is for the caller to find out. Empty when the system has none to offer.
std::vector<FontFile> fonts_for_characters(std::u32string_view characters);

}  // namespace tembry::platform
