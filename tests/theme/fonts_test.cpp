#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "tembry/theme/theme.hpp"

using namespace tembry;
using theme::FontFamily;

namespace {

class FontsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        theme::install_fonts(*context_);
        build();
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    void build() {
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    }
    static bool draws(FontFamily family, char32_t c) {
        return theme::font(family)->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    }

    ImGuiContext* context_ = nullptr;
};

// The fonts start with few characters; the others come from the family's own fonts when asked
// for, so that no system font is needed for them (Wine has none of these).
TEST_F(FontsTest, CharactersBeyondTheFirstOnesComeFromTheFamilysOwnFonts) {
    // Latin-1 and common punctuation are there from the start in every text family.
    for (const FontFamily family :
         {FontFamily::proportional, FontFamily::semibold, FontFamily::monospace}) {
        for (const char32_t c : U"Aé…’") {
            if (c != 0) {
                EXPECT_TRUE(draws(family, c))
                    << static_cast<int>(family) << " U+" << std::hex << static_cast<unsigned>(c);
            }
        }
    }
    struct Case {
        FontFamily family;
        std::u32string characters;
    };
    const Case cases[] = {
        {FontFamily::proportional, U"ŁŻΩЖạ"},  // Latin Extended, Greek, Cyrillic, Vietnamese
        {FontFamily::semibold, U"Жω"},
        {FontFamily::monospace, U"Ж\uF002"},  // JetBrains Mono, then the icon font
        {FontFamily::icons, U"\uF002\uF003"},
    };
    for (const auto& [family, characters] : cases) {
        for (const char32_t c : characters) {
            EXPECT_FALSE(draws(family, c))
                << static_cast<int>(family) << " U+" << std::hex << static_cast<unsigned>(c);
        }
        EXPECT_TRUE(theme::add_glyphs(*context_, family, characters)) << static_cast<int>(family);
        build();
        for (const char32_t c : characters) {
            EXPECT_TRUE(draws(family, c))
                << static_cast<int>(family) << " U+" << std::hex << static_cast<unsigned>(c);
        }
        // Asked again, nothing changes.
        EXPECT_FALSE(theme::add_glyphs(*context_, family, characters));
    }
    // The earlier families keep what they were given when the atlas is built again.
    EXPECT_TRUE(draws(FontFamily::proportional, U'Ж'));
    // The icon family takes nothing from other fonts.
    EXPECT_FALSE(theme::add_glyphs(*context_, FontFamily::icons, U"Ж"));
}

}  // namespace
