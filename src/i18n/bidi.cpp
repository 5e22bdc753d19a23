// The embedding levels and line reordering come from FriBidi; the contextual forms from the
// project's own letter-form table, applied before the levels are resolved.
#include "i18n/bidi.h"

#include <fribidi.h>

#include <algorithm>

#include "i18n/letter_forms.h"
#include "i18n/tr.h"
#include "util/utf8.h"

namespace ostrel {

// These sizes let the u32string and the type and level vectors be passed to FriBidi through
// reinterpret_cast.
static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
static_assert(sizeof(FriBidiCharType) == sizeof(std::uint32_t));
static_assert(sizeof(FriBidiLevel) == sizeof(std::int8_t));

// Covers zero-width space through the right-to-left mark, the embeddings and overrides, the
// isolates, the byte-order mark and the Arabic letter mark.
bool is_format_char(char32_t cp) {
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0xFEFF || cp == 0x061C;
}

bool starts_with_scheme(std::string_view text) {
    std::size_t i = 0;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !alpha(text[0])) return false;
    while (i < text.size() &&
           (alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return text.substr(i, 3) == "://";
}

BidiLine resolve_line(std::u32string_view line, LineBase base) {
    BidiLine out;
    out.text = apply_contextual_forms(line);
    const auto n = static_cast<FriBidiStrIndex>(out.text.size());
    out.types.resize(out.text.size());
    out.levels.resize(out.text.size());
    FriBidiParType dir = FRIBIDI_PAR_LTR;
    switch (base) {
        case LineBase::ltr: dir = FRIBIDI_PAR_LTR; break;
        case LineBase::rtl: dir = FRIBIDI_PAR_RTL; break;
        // The weak directions let the first strong letter decide, and fall back to the interface's
        // direction when the line has none.
        case LineBase::from_text: dir = is_persian_ui() ? FRIBIDI_PAR_WRTL : FRIBIDI_PAR_WLTR; break;
    }
    // An empty line takes its direction from the base alone, and FriBidi is not called.
    if (n == 0) {
        out.rtl = dir == FRIBIDI_PAR_RTL || dir == FRIBIDI_PAR_WRTL;
        return out;
    }
    const auto* str = reinterpret_cast<const FriBidiChar*>(out.text.data());
    auto* types = reinterpret_cast<FriBidiCharType*>(out.types.data());
    auto* levels = reinterpret_cast<FriBidiLevel*>(out.levels.data());
    std::vector<FriBidiBracketType> brackets(out.text.size());
    fribidi_get_bidi_types(str, n, types);
    fribidi_get_bracket_types(str, n, types, brackets.data());
    // On success dir holds the resolved paragraph direction, which sets rtl below.
    if (fribidi_get_par_embedding_levels_ex(types, brackets.data(), n, &dir, levels) == 0) {
        // Out of memory inside FriBidi: the line as it reads, left to right.
        std::fill(out.levels.begin(), out.levels.end(), 0);
        dir = FRIBIDI_PAR_LTR;
    }
    out.rtl = FRIBIDI_IS_RTL(dir);
    return out;
}

std::string visual_slice(const BidiLine& line, std::size_t begin, std::size_t end) {
    end = std::min(end, line.text.size());
    std::string out;
    if (begin >= end) return out;
    const auto n = static_cast<FriBidiStrIndex>(end - begin);
    // The slice is copied because mirroring and reordering work in place, which leaves the
    // resolved line unchanged for other slices.
    std::u32string str(line.text.substr(begin, end - begin));
    std::vector<std::int8_t> levels(line.levels.begin() + static_cast<std::ptrdiff_t>(begin),
                                    line.levels.begin() + static_cast<std::ptrdiff_t>(end));
    auto* s = reinterpret_cast<FriBidiChar*>(str.data());
    auto* lv = reinterpret_cast<FriBidiLevel*>(levels.data());
    fribidi_shape_mirroring(lv, n, s);
    // Types and levels come from the whole-line resolution, so a piece keeps the levels its
    // context gave it.
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, reinterpret_cast<const FriBidiCharType*>(line.types.data() + begin),
                             n, 0, line.rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR, lv, s, nullptr) == 0)
        str = line.text.substr(begin, end - begin);  // out of memory inside FriBidi: as it reads
    out.reserve(str.size() * 3);
    // Format characters are dropped only after reordering, so they still took part in resolving
    // the levels.
    for (const char32_t cp : str)
        if (!is_format_char(cp)) append_utf8(out, cp);
    return out;
}

std::string measured_slice(const BidiLine& line, std::size_t begin, std::size_t end) {
    end = std::min(end, line.text.size());
    std::string out;
    // No reordering or mirroring happens here, and a begin at or past end gives an empty string.
    for (std::size_t i = begin; i < end; ++i)
        if (!is_format_char(line.text[i])) append_utf8(out, line.text[i]);
    return out;
}

}  // namespace ostrel
