// Files built into the program (the theme's fonts), generated at build time by embed_files.py.
#pragma once

#include <cstddef>

namespace tembry::theme::embedded {

struct EmbeddedFile {
    const char* data;
    std::size_t size;
};

struct EmbeddedGroup {
    const EmbeddedFile* files;
    std::size_t count;

    const EmbeddedFile* begin() const { return files; }
    const EmbeddedFile* end() const { return files + count; }
};

// Inter cut at weight 450 and 600.
extern const EmbeddedGroup inter_450;
extern const EmbeddedGroup inter_600;
// JetBrains Mono at weight 450, one file per script subset as the font is published.
extern const EmbeddedGroup jetbrains_mono_450;
// The icon font of line icons.
extern const EmbeddedGroup icons;

}  // namespace tembry::theme::embedded
