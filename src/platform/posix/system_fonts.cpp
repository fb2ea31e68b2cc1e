#include <fontconfig/fontconfig.h>

#include <memory>

#include "tembry/platform/system_fonts.hpp"

namespace tembry::platform {
namespace {

struct ConfigDestroy {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDestroy {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetDestroy {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetDestroy {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// No more files than this: each one is read whole by the caller.
constexpr std::size_t most_files = 4;

}  // namespace

std::vector<FontFile> fonts_for_characters(std::u32string_view characters) {
    std::vector<FontFile> out;
    if (characters.empty()) {
        return out;
    }
    // A configuration of its own, dropped when done, rather than fontconfig's process-wide one.
    const std::unique_ptr<FcConfig, ConfigDestroy> config(FcInitLoadConfigAndFonts());
    const std::unique_ptr<FcPattern, PatternDestroy> pattern(FcPatternCreate());
    const std::unique_ptr<FcCharSet, CharSetDestroy> wanted(FcCharSetCreate());
    if (!config || !pattern || !wanted) {
        return out;
    }
    for (const char32_t c : characters) {
        FcCharSetAddChar(wanted.get(), c);
    }
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcFontSet, FontSetDestroy> sorted(
        FcFontSort(config.get(), pattern.get(), FcTrue, nullptr, &result));
    if (!sorted) {
        return out;
    }
    // Each file taken gives at least one character that none before it gave.
    std::u32string left(characters);
    for (int i = 0; i < sorted->nfont && !left.empty() && out.size() < most_files; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) {
            continue;
        }
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        std::u32string still_left;
        for (const char32_t c : left) {
            if (FcCharSetHasChar(has, c) == FcFalse) {
                still_left.push_back(c);
            }
        }
        if (still_left.size() == left.size()) {
            continue;
        }
        left = std::move(still_left);
        // fontconfig's file names are the file system's own bytes.
        out.push_back({std::filesystem::path(reinterpret_cast<const char*>(file)), index});
    }
    return out;
}

}  // namespace tembry::platform
