// The system's fonts for characters that the program's own fonts lack. The Linux test machine has
// a Han font (scripts/install-deps); a Windows system has its interface fonts, which Wine lacks.
#include <gtest/gtest.h>

#include <filesystem>

#include "tembry/platform/system_fonts.hpp"

namespace tembry::platform {
namespace {

TEST(SystemFonts, OffersExistingFontFilesForTheCharacters) {
    const auto fonts = fonts_for_characters(U"王小明");
#ifndef _WIN32
    EXPECT_FALSE(fonts.empty());
#endif
    for (const auto& font : fonts) {
        EXPECT_TRUE(std::filesystem::is_regular_file(font.path)) << font.path;
        EXPECT_GE(font.index, 0);
    }
    EXPECT_TRUE(fonts_for_characters(U"").empty());
}

}  // namespace
}  // namespace tembry::platform
