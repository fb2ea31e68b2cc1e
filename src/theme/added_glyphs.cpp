#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>

#include "family_files.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/system_fonts.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

struct LibraryDone {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The characters of `wanted` that the font file draws.
std::u32string drawn_by(FT_Library library, std::string_view data, int index,
                        std::u32string_view wanted) {
    FT_Face raw = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                           static_cast<FT_Long>(data.size()), index, &raw) != 0) {
        return {};
    }
    const std::unique_ptr<FT_FaceRec_, FaceDone> face(raw);
    std::u32string out;
    for (const char32_t c : wanted) {
        if (FT_Get_Char_Index(face.get(), c) != 0) {
            out.push_back(c);
        }
    }
    return out;
}

// Merges the font file into `into` for exactly `characters`. The atlas keeps the font data and
// the glyph ranges until it is cleared, and frees the data then; the ranges ride at the end of the
// same allocation so that they go with it.
void merge_font(ImFontAtlas& atlas, ImFont* into, std::string_view data, int index,
                std::u32string_view characters) {
    const std::size_t ranges_at =
        (data.size() + alignof(ImWchar) - 1) / alignof(ImWchar) * alignof(ImWchar);
    const std::size_t ranges_count = characters.size() * 2 + 1;
    auto* bytes = static_cast<char*>(IM_ALLOC(ranges_at + ranges_count * sizeof(ImWchar)));
    std::memcpy(bytes, data.data(), data.size());
    auto* ranges = reinterpret_cast<ImWchar*>(bytes + ranges_at);
    std::size_t at = 0;
    for (const char32_t c : characters) {
        ranges[at++] = static_cast<ImWchar>(c);
        ranges[at++] = static_cast<ImWchar>(c);
    }
    ranges[at] = 0;

    ImFontConfig config;
    config.FontData = bytes;
    config.FontDataSize = static_cast<int>(data.size());
    config.FontDataOwnedByAtlas = true;
    config.FontNo = index;
    config.SizePixels = into->FontSize;
    config.MergeMode = true;
    config.DstFont = into;
    config.GlyphRanges = ranges;
    atlas.AddFont(&config);
}

// `wanted` without the characters of `drawn`.
std::u32string without(std::u32string_view wanted, std::u32string_view drawn) {
    std::u32string left;
    for (const char32_t c : wanted) {
        if (drawn.find(c) == std::u32string_view::npos) {
            left.push_back(c);
        }
    }
    return left;
}

}  // namespace

bool add_glyphs(ImGuiContext& context, FontFamily family, std::u32string_view characters) {
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(&context);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImFont* const into = font(family);
    // The toolkit's characters are 16-bit; what the family's font already draws needs nothing.
    std::u32string wanted;
    for (const char32_t c : characters) {
        if (c >= 0x20 && c <= 0xFFFF && wanted.find(c) == std::u32string::npos &&
            into->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
            wanted.push_back(c);
        }
    }
    bool added = false;
    FT_Library raw = nullptr;
    if (!wanted.empty() && FT_Init_FreeType(&raw) == 0) {
        const std::unique_ptr<FT_LibraryRec_, LibraryDone> library(raw);
        const auto merge = [&](std::string_view data, int index) {
            const std::u32string drawn = drawn_by(library.get(), data, index, wanted);
            if (!drawn.empty()) {
                merge_font(atlas, into, data, index, drawn);
                added = true;
                wanted = without(wanted, drawn);
            }
        };
        // The family's own fonts first, in its order: the atlas starts with only a part of their
        // characters.
        for (const embedded::EmbeddedGroup* group : family_files(family)) {
            for (const auto& file : *group) {
                if (!wanted.empty()) {
                    merge({file.data, file.size}, 0);
                }
            }
        }
        if (!wanted.empty() && takes_system_glyphs(family)) {
            for (const auto& file : platform::fonts_for_characters(wanted)) {
                auto data = platform::read_file(file.path);
                if (!data) {
                    continue;  // one font fewer; the characters stay replacement marks
                }
                merge(*data, file.index);
                if (wanted.empty()) {
                    break;
                }
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return added;
}

}  // namespace tembry::theme
