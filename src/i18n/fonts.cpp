// Font set-up: DejaVu Sans for Latin, Greek and Cyrillic text and symbols, Noto Sans Arabic merged into each
// face for Persian. Noto Sans Arabic reserves more height for stacked marks than DejaVu Sans,
// and ImGui sizes a font by that height, so the merged face is scaled to the same em size
// (and a little larger, as Arabic script reads small next to Latin at equal em).
#include "i18n/fonts.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "i18n/letter_forms.h"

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

// Ranges must outlive the atlas build: static storage. Every face holds what a desktop
// toolkit's default fonts hold, so that names of files, sites, folders and queues draw alike in
// every panel and window: Latin with its extensions, Greek, Cyrillic, general punctuation and
// the common symbols. Only code points that DejaVu Sans has become glyphs.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0300, 0x036F,  // combining diacritical marks (names written decomposed)
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // general punctuation
    0x2070, 0x209F,  // superscripts and subscripts
    0x20A0, 0x20CF,  // currency symbols
    0x2100, 0x218F,  // letterlike symbols, number forms
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators
    0x25A0, 0x25FF,  // geometric shapes
    0x2713, 0x2713,  // check mark
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// Persian as the shaper draws it: the contextual forms of the letters it knows (Presentation
// Forms-B, and Forms-A for the letters Persian adds), the lam-alef ligatures, and from the Arabic
// block the letters, marks, digits and punctuation that pass through unshaped. Built once from
// the shaper's table, so the two never disagree.
const ImWchar* persian_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        std::vector<char32_t> cps;
        for (const LetterForms& f : letter_form_table())
            for (const char32_t form : {f.letter, f.isolated, f.final_form, f.initial, f.medial})
                if (form != 0) cps.push_back(form);
        for (const char32_t cp :
             {kLamAlefIsolated, kLamAlefFinal, char32_t{0xFEF5}, char32_t{0xFEF6}, char32_t{0xFEF7}, char32_t{0xFEF8},
              char32_t{0xFEF9}, char32_t{0xFEFA}, char32_t{0x060C}, char32_t{0x061B}, char32_t{0x061F}})
            cps.push_back(cp);
        for (char32_t cp = 0x0621; cp <= 0x0655; ++cp) cps.push_back(cp);  // letters, tatweel, marks
        for (char32_t cp = 0x0660; cp <= 0x066C; ++cp) cps.push_back(cp);  // digits, separators
        for (char32_t cp = 0x06F0; cp <= 0x06F9; ++cp) cps.push_back(cp);  // Persian digits
        std::sort(cps.begin(), cps.end());
        cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
        std::vector<ImWchar> out;
        for (std::size_t i = 0; i < cps.size();) {
            std::size_t j = i;
            while (j + 1 < cps.size() && cps[j + 1] == cps[j] + 1) ++j;
            out.push_back(static_cast<ImWchar>(cps[i]));
            out.push_back(static_cast<ImWchar>(cps[j]));
            i = j + 1;
        }
        out.push_back(0);
        return out;
    }();
    return ranges.data();
}

// Arabic glyphs drawn this much larger than Latin ones at the same em size.
constexpr float kPersianEmBoost = 1.1f;

std::uint16_t read_u16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t read_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

const unsigned char* find_table(std::span<const unsigned char> font, const char tag[4], std::size_t min_len) {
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

ImFont* add_face(ImFontAtlas& atlas, EmbeddedFont latin, EmbeddedFont persian, float pixels, const char* name) {
    const auto latin_data = embedded_font(latin);
    const auto persian_data = embedded_font(persian);

    ImFontConfig latin_cfg;
    latin_cfg.FontDataOwnedByAtlas = false;
    latin_cfg.OversampleH = 2;
    latin_cfg.OversampleV = 1;
    std::snprintf(latin_cfg.Name, sizeof latin_cfg.Name, "DejaVu Sans %s, %.0fpx", name, pixels);
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(latin_data.data()),
                                              static_cast<int>(latin_data.size()), pixels, &latin_cfg, kTextRanges);
    if (font == nullptr) return nullptr;

    const float scale = line_height_in_ems(persian_data) / line_height_in_ems(latin_data) * kPersianEmBoost;
    ImFontConfig persian_cfg;
    persian_cfg.FontDataOwnedByAtlas = false;
    persian_cfg.MergeMode = true;
    persian_cfg.OversampleH = 2;
    persian_cfg.OversampleV = 1;
    std::snprintf(persian_cfg.Name, sizeof persian_cfg.Name, "Noto Sans Arabic %s, %.0fpx", name, pixels);
    if (atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(persian_data.data()),
                                   static_cast<int>(persian_data.size()), pixels * scale, &persian_cfg,
                                   persian_ranges()) == nullptr) {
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
        case EmbeddedFont::latin: return as_bytes(embedded::dejavu_sans, embedded::dejavu_sans_size);
        case EmbeddedFont::latin_bold: return as_bytes(embedded::dejavu_sans_bold, embedded::dejavu_sans_bold_size);
        case EmbeddedFont::persian: return as_bytes(embedded::noto_sans_arabic, embedded::noto_sans_arabic_size);
        case EmbeddedFont::persian_bold:
            return as_bytes(embedded::noto_sans_arabic_bold, embedded::noto_sans_arabic_bold_size);
    }
    return {};
}

std::expected<UiFonts, std::string> register_persian_font(ImFontAtlas& atlas, FontSizes sizes) {
    const std::string error = "The interface fonts could not be loaded.";
    atlas.Clear();
    // The texture is as high as its glyphs need, not the next power of two.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    UiFonts fonts;
    // Persian first: the ranges are built once, before any face needs them.
    persian_ranges();
    fonts.regular = add_face(atlas, EmbeddedFont::latin, EmbeddedFont::persian, sizes.regular, "Regular");
    fonts.bold = add_face(atlas, EmbeddedFont::latin_bold, EmbeddedFont::persian_bold, sizes.regular, "Bold");
    fonts.small = add_face(atlas, EmbeddedFont::latin, EmbeddedFont::persian, sizes.small, "Small");
    if (fonts.regular == nullptr || fonts.bold == nullptr || fonts.small == nullptr || !atlas.Build()) {
        atlas.Clear();
        return std::unexpected(error);
    }
    return fonts;
}

}  // namespace ostrel
