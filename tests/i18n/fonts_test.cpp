// The interface fonts without a display: the embedded data is the committed files, the atlas
// builds with three faces, and every glyph the Persian texts need is present and sized to sit
// with the Latin text.
#include "i18n/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "i18n/shaping.h"
#include "i18n/translation_table.h"
#include "test_text.h"

namespace ostrel {
namespace {

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FontAtlasTest : public ::testing::Test {
protected:
    void SetUp() override { context_ = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(context_); }
    ImGuiContext* context_ = nullptr;
};

TEST(EmbeddedFonts, AreTheCommittedFiles) {
    const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/assets/fonts/";
    const std::vector<std::pair<EmbeddedFont, const char*>> fonts{
        {EmbeddedFont::latin, "DejaVuSans.ttf"},
        {EmbeddedFont::latin_bold, "DejaVuSans-Bold.ttf"},
        {EmbeddedFont::persian, "NotoSansArabic-Regular.ttf"},
        {EmbeddedFont::persian_bold, "NotoSansArabic-Bold.ttf"},
    };
    for (const auto& [which, file] : fonts) {
        const auto expected = read_file(dir + file);
        ASSERT_GT(expected.size(), 1000u) << file;
        const auto embedded = embedded_font(which);
        ASSERT_EQ(embedded.size(), expected.size()) << file;
        EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), expected.begin())) << file;
    }
}

// Every code point that drawing the Persian interface can produce.
std::set<char32_t> persian_interface_code_points() {
    std::set<char32_t> out;
    for (const Translation& t : translation_table()) {
        for (const char32_t cp : test::cps(shape_persian(t.persian))) out.insert(cp);
        for (const char32_t cp : test::cps(t.english)) out.insert(cp);
    }
    for (const LetterForms& f : letter_form_table()) {
        for (const char32_t form : {f.isolated, f.final_form, f.initial, f.medial}) {
            if (form != 0) out.insert(form);
        }
    }
    for (char32_t d = 0x06F0; d <= 0x06F9; ++d) out.insert(d);
    for (const char32_t cp : {kLamAlefIsolated, kLamAlefFinal, char32_t{0x066B}, char32_t{0x066C}, char32_t{0x060C},
                              char32_t{0x061B}, char32_t{0x061F}, char32_t{0x2713}, char32_t{0xAB}, char32_t{0xBB}}) {
        out.insert(cp);
    }
    return out;
}

TEST_F(FontAtlasTest, BuildsThreeFacesWithEveryGlyphThePersianInterfaceNeeds) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const auto fonts = register_persian_font(atlas, FontSizes{16.0f, 13.0f});
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    ASSERT_EQ(atlas.Fonts.Size, 3);
    EXPECT_EQ(fonts->regular, atlas.Fonts[0]);
    EXPECT_EQ(fonts->regular->FontSize, 16.0f);
    EXPECT_EQ(fonts->bold->FontSize, 16.0f);
    EXPECT_EQ(fonts->small->FontSize, 13.0f);
    ASSERT_TRUE(atlas.IsBuilt());
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
    // Small enough for any GL implementation, and for the program's memory (the program keeps
    // the atlas as a one-byte texture); as high as its glyphs need, not the next power of two;
    // report the size when it grows.
    EXPECT_LE(atlas.TexWidth, 4096) << atlas.TexWidth << "x" << atlas.TexHeight;
    EXPECT_LE(atlas.TexHeight, 4096) << atlas.TexWidth << "x" << atlas.TexHeight;
    EXPECT_LE(atlas.TexWidth * atlas.TexHeight, 1024 * 1536) << atlas.TexWidth << "x" << atlas.TexHeight;

    const auto needed = persian_interface_code_points();
    for (ImFont* font : {fonts->regular, fonts->bold, fonts->small}) {
        for (const char32_t cp : needed) {
            if (cp == U' ') continue;
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            ASSERT_NE(glyph, nullptr) << test::hex({&cp, 1});
            EXPECT_TRUE(glyph->Visible) << test::hex({&cp, 1});
        }
    }
}

// Names of files, sites, folders and queues are drawn in every face (the tree's rows and the
// toolbar's captions in the small one, strong labels in the bold one): each carries Latin with
// its extensions, Greek, Cyrillic, the common punctuation and symbols, and the replacement
// character for repaired text.
TEST_F(FontAtlasTest, EveryFaceDrawsNamesInLatinGreekAndCyrillic) {
    const auto fonts = register_persian_font(*ImGui::GetIO().Fonts);
    ASSERT_TRUE(fonts.has_value());
    const std::u32string names[] = {
        U"éØÿŁőžƀǎșț",                           // Latin-1, Extended-A and -B
        U"ạệộư",                                 // Vietnamese
        U"Ωμέγαςΐ",                              // Greek
        U"ФильмёЇґӘԁ",                           // Cyrillic
        U"–—“”’…•‰‹›",                           // punctuation
        U"€₽™№→−≤▶½⅓✓�",  // symbols
    };
    for (ImFont* font : {fonts->regular, fonts->bold, fonts->small}) {
        for (const std::u32string& name : names) {
            for (const char32_t cp : name) {
                const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
                ASSERT_NE(glyph, nullptr) << test::hex({&cp, 1}) << " in " << font->GetDebugName();
                EXPECT_TRUE(glyph->Visible) << test::hex({&cp, 1}) << " in " << font->GetDebugName();
            }
        }
    }
}

TEST_F(FontAtlasTest, PersianGlyphsSitWithLatinOnesAndBoldIsBolder) {
    const auto fonts = register_persian_font(*ImGui::GetIO().Fonts);
    ASSERT_TRUE(fonts.has_value());
    for (ImFont* font : {fonts->regular, fonts->bold, fonts->small}) {
        const ImFontGlyph* latin_l = font->FindGlyphNoFallback('l');
        const ImFontGlyph* alef = font->FindGlyphNoFallback(0xFE8D);
        ASSERT_NE(latin_l, nullptr);
        ASSERT_NE(alef, nullptr);
        const float ratio = (alef->Y1 - alef->Y0) / (latin_l->Y1 - latin_l->Y0);
        EXPECT_GT(ratio, 0.75f);
        EXPECT_LT(ratio, 1.4f);
        // Same baseline: both letters end on it, within a pixel.
        EXPECT_NEAR(alef->Y1, latin_l->Y1, 1.5f);
    }
    EXPECT_GT(fonts->bold->FindGlyph('W')->AdvanceX, fonts->regular->FindGlyph('W')->AdvanceX);
}

TEST_F(FontAtlasTest, RegisteringAgainReplacesTheFonts) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(register_persian_font(atlas).has_value());
    const auto again = register_persian_font(atlas, FontSizes{20.0f, 14.0f});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(atlas.Fonts.Size, 3);
    EXPECT_EQ(atlas.Fonts[0]->FontSize, 20.0f);
}

}  // namespace
}  // namespace ostrel
