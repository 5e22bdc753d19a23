// The letter-form table (Arabic Presentation Forms-B, and Forms-A for the letters that Persian
// adds to Arabic) and the walk that picks each letter's contextual form.
#include "i18n/letter_forms.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// letter, isolated, final, initial, medial
constexpr std::array<LetterForms, 41> kForms{{
    {0x0621, 0xFE80, 0, 0, 0},                 // hamza
    {0x0622, 0xFE81, 0xFE82, 0, 0},            // alef with madda
    {0x0623, 0xFE83, 0xFE84, 0, 0},            // alef with hamza above
    {0x0624, 0xFE85, 0xFE86, 0, 0},            // waw with hamza
    {0x0625, 0xFE87, 0xFE88, 0, 0},            // alef with hamza below
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},  // yeh with hamza
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},            // alef
    {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},  // beh
    {0x0629, 0xFE93, 0xFE94, 0, 0},            // teh marbuta
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},  // teh
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},  // theh
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},  // jeem
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},  // hah
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},  // khah
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},            // dal
    {0x0630, 0xFEAB, 0xFEAC, 0, 0},            // thal
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},            // reh
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},            // zain
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},  // seen
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},  // sheen
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},  // sad
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},  // dad
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},  // tah
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},  // zah
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},  // ain
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},  // ghain
    {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},  // feh
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8},  // qaf
    {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},  // kaf
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},  // lam
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},  // meem
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8},  // noon
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},  // heh
    {0x0648, 0xFEED, 0xFEEE, 0, 0},            // waw
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},  // yeh
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59},  // peh
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},  // tcheh
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},            // jeh
    {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91},  // keheh
    {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},  // gaf
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},  // farsi yeh
}};

constexpr char32_t kLam = 0x0644;
constexpr char32_t kAlef = 0x0627;

}  // namespace

std::span<const LetterForms> letter_form_table() { return kForms; }

const LetterForms* find_letter_forms(char32_t cp) {
    const auto it = std::lower_bound(kForms.begin(), kForms.end(), cp,
                                     [](const LetterForms& f, char32_t c) { return f.letter < c; });
    return it != kForms.end() && it->letter == cp ? &*it : nullptr;
}

std::u32string apply_contextual_forms(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool joined_from_before = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        if (cp == kZeroWidthNonJoiner) {
            joined_from_before = false;
            continue;
        }
        const LetterForms* forms = find_letter_forms(cp);
        if (forms == nullptr) {
            out.push_back(cp);
            joined_from_before = false;
            continue;
        }
        if (cp == kLam && i + 1 < text.size() && text[i + 1] == kAlef) {
            out.push_back(joined_from_before ? kLamAlefFinal : kLamAlefIsolated);
            ++i;
            joined_from_before = false;
            continue;
        }
        const LetterForms* next = i + 1 < text.size() ? find_letter_forms(text[i + 1]) : nullptr;
        const bool joins_next = forms->initial != 0 && next != nullptr && next->final_form != 0;
        if (joined_from_before && forms->final_form != 0) {
            out.push_back(joins_next ? forms->medial : forms->final_form);
            joined_from_before = joins_next;
        } else if (joined_from_before) {
            out.push_back(forms->isolated);
            joined_from_before = false;
        } else {
            out.push_back(joins_next ? forms->initial : forms->isolated);
            joined_from_before = joins_next;
        }
    }
    return out;
}

}  // namespace ostrel
