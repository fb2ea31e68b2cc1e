#include <imgui_freetype.h>

#include "embedded_files.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

// The scripts the launcher's texts may hold (messages, user names, paths): Latin with its
// extensions and combining marks, Greek, Cyrillic, punctuation, currency, letter-like symbols,
// arrows and the replacement character. Every glyph is rasterised when the window opens, so the
// ranges stay this narrow; the toolkit's characters are 16-bit, so nothing above U+FFFF can be
// shown anyway.
constexpr ImWchar text_ranges[] = {
    0x0020, 0x024F,  // Basic Latin to Latin Extended-B
    0x0300, 0x036F,  // combining marks
    0x0370, 0x04FF,  // Greek, Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20CF,  // currency
    0x2100, 0x214F,  // letter-like symbols
    0x2190, 0x21FF,  // arrows
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
// Material Design Icons 1.6 keeps its icons in the Private Use Area.
constexpr ImWchar icon_ranges[] = {0xF000, 0xF8FF, 0};

void add_group(ImFontAtlas& atlas, const embedded::EmbeddedGroup& group, float pixels,
               const ImWchar* ranges, bool merge) {
    for (const auto& file : group) {
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the bytes are the program's own, never freed
        config.MergeMode = merge;
        // The toolkit takes a mutable pointer but only reads the font data.
        atlas.AddFontFromMemoryTTF(const_cast<char*>(file.data), static_cast<int>(file.size),
                                   pixels, &config, ranges);
        merge = true;
    }
}

void add_default(ImFontAtlas& atlas, float pixels) {
    ImFontConfig config;
    config.MergeMode = true;
    config.SizePixels = pixels;
    atlas.AddFontDefault(&config);
}

}  // namespace

void install_fonts(ImGuiContext& context, float scale) {
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(&context);
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    const float pixels = size::body_text * scale;

    // The order of the fonts in the atlas is the order of FontFamily.
    add_group(atlas, embedded::inter_450, pixels, text_ranges, false);
    add_default(atlas, pixels);

    add_group(atlas, embedded::inter_600, pixels, text_ranges, false);
    add_default(atlas, pixels);

    add_group(atlas, embedded::jetbrains_mono_450, pixels, text_ranges, false);
    add_default(atlas, pixels);
    add_group(atlas, embedded::icons, pixels, icon_ranges, true);

    add_group(atlas, embedded::icons, pixels, icon_ranges, false);

    io.FontDefault = atlas.Fonts[static_cast<int>(FontFamily::proportional)];
    ImGui::SetCurrentContext(previous);
}

ImFont* font(FontFamily family) {
    return ImGui::GetIO().Fonts->Fonts[static_cast<int>(family)];
}

}  // namespace tembry::theme
