// Writes the application icon's images for the Windows icon resource: for each size of
// application_icon_sizes, its size as 4 bytes little-endian, then its RGBA pixels row by row.
// cmake/windows/make_icon.py packs them into the .ico that the programs carry. Built and run on the
// build machine, also when the programs are cross-built.
#include <cstdio>
#include <fstream>

#include "tembry/theme/application_icon.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon-images OUTPUT\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (const int size : tembry::theme::application_icon_sizes) {
        const tembry::theme::IconImage image = tembry::theme::application_icon(size);
        const auto n = static_cast<unsigned>(image.size);
        const char header[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                                static_cast<char>((n >> 16) & 0xff),
                                static_cast<char>((n >> 24) & 0xff)};
        out.write(header, sizeof header);
        out.write(reinterpret_cast<const char*>(image.rgba.data()),
                  static_cast<std::streamsize>(image.rgba.size()));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "icon-images: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
