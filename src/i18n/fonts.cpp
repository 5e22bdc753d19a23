// Font set-up: DejaVu Sans for Latin text and the check mark, Noto Sans Arabic merged into each
// face for Persian. Noto Sans Arabic reserves more height for stacked marks than DejaVu Sans,
// and ImGui sizes a font by that height, so the merged face is scaled to the same em size
// (and a little larger, as Arabic script reads small next to Latin at equal em).
#include "i18n/fonts.h"

#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ostrel {

namespace embedded {
extern const std::size_t dejavu_sans_size;
extern const char dejavu_sans[];
extern const std::size_t dejavu_sans_bold_size;
extern const char dejavu_sans_bold[];
extern const std::size_t noto_sans_arabic_size;
extern const char noto_sans_arabic[];
extern const std::size_t noto_sans_arabic_bold_size;
extern const char noto_sans_arabic_bold[];
}  // namespace embedded

namespace {

static_assert(sizeof(ImWchar) == sizeof(unsigned short));

// Ranges must outlive the atlas build: static storage.
constexpr ImWchar kLatinRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (« » included)
    0x0100, 0x017F,  // Latin Extended-A (names of files and sites)
    0x2000, 0x206F,  // General Punctuation (dashes, quotes, ellipsis)
    0x2713, 0x2713,  // check mark
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

constexpr ImWchar kPersianRanges[] = {
    0x0600, 0x06FF,  // Arabic (Persian letters and digits)
    0xFB50, 0xFBFF,  // Arabic Presentation Forms-A: the letter forms (Persian letters)
                     // (its ligature part, U+FC00 to U+FDFF, is never produced by the shaper
                     // and would double the atlas)
    0xFE70, 0xFEFF,  // Arabic Presentation Forms-B
    0,
};

// Arabic glyphs drawn this much larger than Latin ones at the same em size.
constexpr float kPersianEmBoost = 1.1f;

std::uint16_t read_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

const unsigned char* find_table(std::span<const unsigned char> font, const char tag[4],
                                std::size_t min_len) {
    if (font.size() < 12) return nullptr;
    const std::size_t count = read_u16(font.data() + 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t rec = 12 + 16 * i;
        if (rec + 16 > font.size()) return nullptr;
        if (std::memcmp(font.data() + rec, tag, 4) != 0) continue;
        const std::size_t off = read_u32(font.data() + rec + 8);
        const std::size_t len = read_u32(font.data() + rec + 12);
        if (len < min_len || off > font.size() || font.size() - off < min_len) return nullptr;
        return font.data() + off;
    }
    return nullptr;
}

// Height that ImGui maps to the requested pixel size (ascent minus descent), in ems.
float line_height_in_ems(std::span<const unsigned char> font) {
    const unsigned char* head = find_table(font, "head", 54);
    const unsigned char* hhea = find_table(font, "hhea", 36);
    if (head == nullptr || hhea == nullptr) return 1.0f;
    const float units_per_em = read_u16(head + 18);
    const auto ascent = static_cast<std::int16_t>(read_u16(hhea + 4));
    const auto descent = static_cast<std::int16_t>(read_u16(hhea + 6));
    if (units_per_em <= 0 || ascent - descent <= 0) return 1.0f;
    return static_cast<float>(ascent - descent) / units_per_em;
}

ImFont* add_face(ImFontAtlas& atlas, EmbeddedFont latin, EmbeddedFont persian, float pixels,
                 const char* name) {
    const auto latin_data = embedded_font(latin);
    const auto persian_data = embedded_font(persian);

    ImFontConfig latin_cfg;
    latin_cfg.FontDataOwnedByAtlas = false;
    latin_cfg.OversampleH = 2;
    latin_cfg.OversampleV = 1;
    std::snprintf(latin_cfg.Name, sizeof latin_cfg.Name, "DejaVu Sans %s, %.0fpx", name, pixels);
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(latin_data.data()),
                                              static_cast<int>(latin_data.size()), pixels,
                                              &latin_cfg, kLatinRanges);
    if (font == nullptr) return nullptr;

    const float scale =
        line_height_in_ems(persian_data) / line_height_in_ems(latin_data) * kPersianEmBoost;
    ImFontConfig persian_cfg;
    persian_cfg.FontDataOwnedByAtlas = false;
    persian_cfg.MergeMode = true;
    persian_cfg.OversampleH = 2;
    persian_cfg.OversampleV = 1;
    std::snprintf(persian_cfg.Name, sizeof persian_cfg.Name, "Noto Sans Arabic %s, %.0fpx", name,
                  pixels);
    if (atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(persian_data.data()),
                                   static_cast<int>(persian_data.size()), pixels * scale,
                                   &persian_cfg, kPersianRanges) == nullptr) {
        return nullptr;
    }
    return font;
}

std::span<const unsigned char> as_bytes(const char* data, std::size_t size) {
    return {reinterpret_cast<const unsigned char*>(data), size};
}

}  // namespace

std::span<const unsigned char> embedded_font(EmbeddedFont which) {
    switch (which) {
        case EmbeddedFont::latin:
            return as_bytes(embedded::dejavu_sans, embedded::dejavu_sans_size);
        case EmbeddedFont::latin_bold:
            return as_bytes(embedded::dejavu_sans_bold, embedded::dejavu_sans_bold_size);
        case EmbeddedFont::persian:
            return as_bytes(embedded::noto_sans_arabic, embedded::noto_sans_arabic_size);
        case EmbeddedFont::persian_bold:
            return as_bytes(embedded::noto_sans_arabic_bold, embedded::noto_sans_arabic_bold_size);
    }
    return {};
}

const unsigned short* latin_glyph_ranges() { return kLatinRanges; }
const unsigned short* persian_glyph_ranges() { return kPersianRanges; }

std::expected<UiFonts, std::string> register_persian_font(ImFontAtlas& atlas, FontSizes sizes) {
    const std::string error = "The interface fonts could not be loaded.";
    atlas.Clear();
    UiFonts fonts;
    fonts.regular = add_face(atlas, EmbeddedFont::latin, EmbeddedFont::persian, sizes.regular,
                             "Regular");
    fonts.bold = add_face(atlas, EmbeddedFont::latin_bold, EmbeddedFont::persian_bold,
                          sizes.regular, "Bold");
    fonts.small = add_face(atlas, EmbeddedFont::latin, EmbeddedFont::persian, sizes.small,
                           "Small");
    if (fonts.regular == nullptr || fonts.bold == nullptr || fonts.small == nullptr ||
        !atlas.Build()) {
        atlas.Clear();
        return std::unexpected(error);
    }
    return fonts;
}

}  // namespace ostrel
