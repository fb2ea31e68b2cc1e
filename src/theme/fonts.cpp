#include <imgui_freetype.h>

#include "embedded_files.hpp"
#include "family_files.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry::theme {
namespace {

// The characters a window's fonts start with: those of the launcher's own texts, of most Western
// names and of the punctuation that messages of the system and the service use. Rasterising every
// glyph the fonts have (several thousand, the icons among them) would cost more processor time
// than the rest of opening a window; any other character is added when a text first needs it
// (`add_glyphs`).
constexpr ImWchar first_text_ranges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement
    0x2010, 0x2027,  // dashes, quotation marks, bullet, ellipsis
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
// Nothing the windows draw is an icon yet; one glyph gives the icon family something to fall back
// on. Material Design Icons keeps its icons in the Private Use Area from U+F001.
constexpr ImWchar first_icon_ranges[] = {0xF001, 0xF001, 0};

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

    // The order of the fonts in the atlas is the order of FontFamily. A text family takes the
    // toolkit's default font right after its theme font, before any further files.
    for (const FontFamily family : {FontFamily::proportional, FontFamily::semibold,
                                    FontFamily::monospace, FontFamily::icons}) {
        bool merge = false;
        for (const embedded::EmbeddedGroup* group : family_files(family)) {
            const bool icons = group == &embedded::icons;
            add_group(atlas, *group, pixels, icons ? first_icon_ranges : first_text_ranges, merge);
            if (!merge && !icons) {
                add_default(atlas, pixels);
            }
            merge = true;
        }
    }

    io.FontDefault = atlas.Fonts[static_cast<int>(FontFamily::proportional)];
    ImGui::SetCurrentContext(previous);
}

ImFont* font(FontFamily family) {
    return ImGui::GetIO().Fonts->Fonts[static_cast<int>(family)];
}

}  // namespace tembry::theme
