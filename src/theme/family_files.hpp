// Which of the theme's font files make up each family, shared by the fonts' installation and by
// the glyphs added later.
#pragma once

#include <span>

#include "embedded_files.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry::theme {

// The theme's own files of a family in order of preference. The toolkit's default font, which a
// text family takes after its theme font, draws nothing beyond Latin-1 and is not listed.
inline std::span<const embedded::EmbeddedGroup* const> family_files(FontFamily family) {
    static const embedded::EmbeddedGroup* const proportional[] = {&embedded::inter_450};
    static const embedded::EmbeddedGroup* const semibold[] = {&embedded::inter_600};
    static const embedded::EmbeddedGroup* const monospace[] = {&embedded::jetbrains_mono_450,
                                                               &embedded::icons};
    static const embedded::EmbeddedGroup* const icons[] = {&embedded::icons};
    switch (family) {
        case FontFamily::proportional:
            return proportional;
        case FontFamily::semibold:
            return semibold;
        case FontFamily::monospace:
            return monospace;
        case FontFamily::icons:
            break;
    }
    return icons;
}

// Whether a family may take glyphs from the system's fonts: the text families may, the icons not.
inline bool takes_system_glyphs(FontFamily family) {
    return family != FontFamily::icons;
}

}  // namespace tembry::theme
