// Persian shaping checked on code points: contextual forms, lam-alef, the zero-width
// non-joiner, mixed Latin and numbers, brackets and braces, lines, malformed input.
#include "i18n/shaping.h"
#include "i18n/tr.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "test_text.h"

namespace ostrel {
namespace {

using test::cps;
using test::hex;

struct ShapeCase {
    const char* name;
    std::u32string input;     // reading order
    std::u32string expected;  // drawing order (left to right)
};

void expect_shapes(const std::vector<ShapeCase>& cases) {
    for (const auto& c : cases) {
        const std::u32string got = cps(shape_persian(test::utf8(c.input)));
        EXPECT_EQ(got, c.expected) << c.name << "\n  got      " << hex(got) << "\n  expected " << hex(c.expected);
    }
}

TEST(ShapePersian, ContextualForms) {
    expect_shapes({
        {"beh alone is isolated", U"\u0628", U"\uFE8F"},
        {"two behs: initial then final", U"\u0628\u0628", U"\uFE90\uFE91"},
        {"three behs: initial, medial, final", U"\u0628\u0628\u0628", U"\uFE90\uFE92\uFE91"},
        {"beh then alef", U"\u0628\u0627", U"\uFE8E\uFE91"},
        {"dal never joins forward", U"\u062F\u0628", U"\uFE8F\uFEA9"},
        {"beh joins a following dal", U"\u0628\u062F", U"\uFEAA\uFE91"},
        {"medial beh before reh", U"\u0628\u0628\u0631", U"\uFEAE\uFE92\uFE91"},
        {"hamza joins on neither side", U"\u0628\u0621\u0628", U"\uFE8F\uFE80\uFE8F"},
        {"yeh with hamza is dual-joining", U"\u062C\u0626\u06CC", U"\uFBFD\uFE8C\uFE9F"},
        {"peh and keheh (forms A)", U"\u067E\u06A9", U"\uFB8F\uFB58"},
        {"gaf, tcheh, farsi yeh", U"\u06AF\u0686\u06CC", U"\uFBFD\uFB7D\uFB94"},
        {"jeh is right-joining", U"\u0698", U"\uFB8A"},
        {"heh final after meem", U"\u0645\u0647", U"\uFEEA\uFEE3"},
        {"space breaks the join", U"\u0628 \u0628", U"\uFE8F \uFE8F"},
        {"letter outside the table breaks the join", U"\u0628\u0649\u0628", U"\uFE8F\u0649\uFE8F"},
        {"\u0645\u06CC\u200C\u0634\u0648\u062F (mi-shavad)", U"\u0645\u06CC\u200C\u0634\u0648\u062F",
         U"\uFEA9\uFEEE\uFEB7\uFBFD\uFEE3"},
    });
}

TEST(ShapePersian, LamAlef) {
    expect_shapes({
        {"lam-alef at the start of a word", U"\u0644\u0627", U"\uFEFB"},
        {"lam-alef after a joining letter", U"\u0628\u0644\u0627", U"\uFEFC\uFE91"},
        {"lam-alef after a non-joining letter", U"\u062F\u0644\u0627", U"\uFEFB\uFEA9"},
        {"letter after lam-alef starts afresh", U"\u0644\u0627\u0628", U"\uFE8F\uFEFB"},
        {"only plain alef forms the ligature", U"\u0644\u0623", U"\uFE84\uFEDF"},
        {"lam at the end stays a letter", U"\u0628\u0644", U"\uFEDE\uFE91"},
    });
}

TEST(ShapePersian, ZeroWidthNonJoiner) {
    expect_shapes({
        {"between two letters: both isolated", U"\u0628\u200C\u0628", U"\uFE8F\uFE8F"},
        {"final then initial", U"\u0628\u0628\u200C\u0628\u0628", U"\uFE90\uFE91\uFE90\uFE91"},
        {"at the start and end", U"\u200C\u0628\u200C", U"\uFE8F"},
        {"before lam-alef", U"\u0628\u200C\u0644\u0627", U"\uFEFB\uFE8F"},
    });
}

TEST(ShapePersian, LatinWordsAndNumbersInsidePersian) {
    expect_shapes({
        // "az PAC be": the Latin word keeps its order and stands left of "az" before it.
        {"Latin word between Persian words", U"\u0627\u0632 PAC \u0628\u0647", U"\uFEEA\uFE91 PAC \uFEAF\uFE8D"},
        {"two Latin words keep their space", U"\u0627\u0632 Load unpacked", U"Load unpacked \uFEAF\uFE8D"},
        {"(PAC) at the end goes to the left end", U"\u0627\u0632 (PAC)", U"(PAC) \uFEAF\uFE8D"},
        // The version number reads 0.1, not 1.0: digits keep their order.
        {"Persian decimal number", U"\u0646\u0633\u062E\u0647 \u06F0\u066B\u06F1",
         U"\u06F0\u066B\u06F1 \uFEEA\uFEA8\uFEB4\uFEE7"},
        {"Persian two-digit number", U"\u06F3\u06F0 \u0628", U"\uFE8F \u06F3\u06F0"},
        {"Persian thousands", U"\u0628 \u06F1\u066C\u06F0\u06F0\u06F0", U"\u06F1\u066C\u06F0\u06F0\u06F0 \uFE8F"},
        {"Persian time", U"\u0628 \u06F1\u06F2:\u06F3\u06F0", U"\u06F1\u06F2:\u06F3\u06F0 \uFE8F"},
        {"Arabic-Indic digits", U"\u0628 \u0661\u0662", U"\u0661\u0662 \uFE8F"},
        {"ASCII number", U"\u0628 0.1", U"0.1 \uFE8F"},
        {"full stop after a number stays at the end", U"\u0628 \u06F5.", U".\u06F5 \uFE8F"},
    });
}

TEST(ShapePersian, BracketsAndBracesAreMirrored) {
    expect_shapes({
        {"parentheses around Persian", U"(\u0628)", U"(\uFE8F)"},
        {"square and angle brackets", U"[\u0628] <\u0628>", U"<\uFE8F> [\uFE8F]"},
        {"braces", U"{\u0628}", U"{\uFE8F}"},
        {"Persian quotes", U"\u00AB\u0628\u00BB", U"\u00AB\uFE8F\u00BB"},
        {"closing chevrons after Persian", U"\u0628 >>", U"<< \uFE8F"},
        // "barnameh ({path} = file):" reads right to left with {path} intact.
        {"placeholder inside brackets", U"\u0628 ({path} = \u062F):", U":(\uFEA9 = {path}) \uFE8F"},
    });
}

TEST(ShapePersian, EmptyPlainAndMultiLineTexts) {
    EXPECT_EQ(shape_persian(""), "");
    EXPECT_EQ(shape_persian("Hello world"), "Hello world");
    expect_shapes({
        {"each line is laid out alone", U"\u0628\u0628\n\u062F \u0628", U"\uFE90\uFE91\n\uFE8F \uFEA9"},
        {"empty lines survive", U"\n\u0628\n", U"\n\uFE8F\n"},
    });
}

TEST(ShapePersian, MalformedUtf8BecomesReplacementCharacters) {
    const std::u32string got = cps(shape_persian("\xD8\xA8\xFF\xD8"));
    // beh, then two bad bytes as U+FFFD; all right-to-left or neutral, so drawn reversed.
    EXPECT_EQ(got, U"\uFFFD\uFFFD\uFE8F") << hex(got);
}

TEST(LetterForms, TableHasTheKnownLettersWithConsistentForms) {
    const auto table = letter_form_table();
    ASSERT_EQ(table.size(), 41u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const LetterForms& f = table[i];
        if (i > 0) {
            EXPECT_LT(table[i - 1].letter, f.letter);
        }
        EXPECT_EQ(find_letter_forms(f.letter), &f);
        EXPECT_NE(f.isolated, 0u);
        // A letter with an initial form has all four; one without has no medial form either.
        EXPECT_EQ(f.initial != 0, f.medial != 0) << hex(std::u32string(1, f.letter));
        if (f.initial != 0) {
            EXPECT_NE(f.final_form, 0u);
        }
        for (const char32_t form : {f.isolated, f.final_form, f.initial, f.medial}) {
            if (form == 0) continue;
            EXPECT_TRUE((form >= 0xFB56 && form <= 0xFBFF) || (form >= 0xFE80 && form <= 0xFEFC))
                << hex(std::u32string(1, form));
        }
    }
    EXPECT_EQ(find_letter_forms(U'a'), nullptr);
    EXPECT_EQ(find_letter_forms(0x0649), nullptr);
    EXPECT_EQ(find_letter_forms(0x06F1), nullptr);
}

// Names, queue names, addresses and descriptions as drawn (left to right on the screen), laid
// out by the bidirectional algorithm: each reads in the direction of its first strong letter,
// a bracketed number stays inside its brackets next to its extension, and a text with nothing
// to reorder is drawn exactly as stored.
TEST(DrawnText, NamesAsTheyAreDrawn) {
    const std::u32string film = U"\u0641\u06CC\u0644\u0645";        // reading order
    const std::u32string film_drawn = U"\uFEE2\uFEE0\uFBFF\uFED3";  // joined, right to left
    const std::u32string fresh = U"\u062A\u0627\u0632\u0647";
    const std::u32string fresh_drawn = U"\uFEE9\uFEAF\uFE8E\uFE97";
    const std::u32string year = U"\u06F1\u06F4\u06F0\u06F2";  // 1402 in Persian digits, kept in order
    struct Case {
        const char* name;
        bool persian_ui;
        std::u32string input;
        std::u32string expected;
    };
    const Case cases[] = {
        {"Persian with a bracketed number and an extension", false, film + U" " + fresh + U" " + year + U" (2).mp4",
         U"mp4.(2) " + year + U" " + fresh_drawn + U" " + film_drawn},
        {"the same in the Persian interface", true, film + U" " + fresh + U" " + year + U" (2).mp4",
         U"mp4.(2) " + year + U" " + fresh_drawn + U" " + film_drawn},
        {"Persian, a bracketed number, no digits before it", false, film + U" (1).pdf", U"pdf.(1) " + film_drawn},
        {"Persian only", false, film, film_drawn},
        {"Persian with two words", false, film + U" " + fresh, fresh_drawn + U" " + film_drawn},
        {"Persian with ASCII digits", false, film + U" 12", U"12 " + film_drawn},
        {"Persian with Persian digits", false, film + U" \u06F1\u06F2", U"\u06F1\u06F2 " + film_drawn},
        {"Persian with a Latin extension", false, film + U".mp4", U"mp4." + film_drawn},
        {"Persian then Latin", false, film + U" report.pdf", U"report.pdf " + film_drawn},
        {"Persian with a number and an extension", false, film + U" 2024.mkv", U"mkv.2024 " + film_drawn},
        {"Latin then Persian", false, U"report " + film + U".pdf", U"report " + film_drawn + U".pdf"},
        {"Latin then Persian in the Persian interface", true, U"report " + film + U".pdf",
         U"report " + film_drawn + U".pdf"},
        {"Latin first, two Persian words", false, U"a " + film + U" " + fresh + U" b",
         U"a " + fresh_drawn + U" " + film_drawn + U" b"},
        {"an address holding Persian", true, U"https://example.com/" + film + U"/" + fresh + U".mp4",
         U"https://example.com/" + fresh_drawn + U"/" + film_drawn + U".mp4"},
        {"an address with a Persian name and a number", false, U"http://host/" + film + U" 2.mp4",
         U"http://host/2 " + film_drawn + U".mp4"},
        {"plain Latin", false, U"movie (2).mp4", U"movie (2).mp4"},
        {"plain Latin in the Persian interface", true, U"movie (2).mp4", U"movie (2).mp4"},
        {"Latin with a bracket first", false, U"(draft) notes.txt", U"(draft) notes.txt"},
        {"Cyrillic and Greek", false, U"\u0424\u0438\u043B\u044C\u043C \u03A9\u03BC\u03AD\u03B3\u03B1.mp4",
         U"\u0424\u0438\u043B\u044C\u043C \u03A9\u03BC\u03AD\u03B3\u03B1.mp4"},
        {"Persian digits before a Latin extension", false, U"\u06F1\u06F2(3).txt", U"\u06F1\u06F2(3).txt"},
        {"no strong letter: the English interface's direction", false, U"12 - 3", U"12 - 3"},
        {"no strong letter: the Persian interface's direction", true, U"12 - 3", U"3 - 12"},
        {"each line takes its own direction", false, film + U" 1\nmovie 2", U"1 " + film_drawn + U"\nmovie 2"},
    };
    for (const Case& c : cases) {
        set_persian_ui(c.persian_ui);
        const std::string stored = test::utf8(c.input);
        const std::u32string got = cps(drawn_text(stored));
        EXPECT_EQ(got, c.expected) << c.name << "\n  got      " << hex(got) << "\n  expected " << hex(c.expected);
    }
    set_persian_ui(false);
}

// Wrapped values: cut in reading order, then each line laid out, so a Persian text reads on from
// the first line to the next; a word longer than a line is cut between characters.
TEST(DrawnText, LinesAreCutBeforeTheyAreLaidOut) {
    const auto chars = [](std::string_view line) { return static_cast<float>(cps(line).size()); };
    struct Case {
        const char* name;
        std::u32string text;
        float width;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {"fits whole", U"short name.txt", 20, {U"short name.txt"}},
        {"breaks after blanks", U"a long description of it", 10, {U"a long", U"descriptio", U"n of it"}},
        {"a long address is cut between characters",
         U"https://example.com/a/b",
         8,
         {U"https://", U"example.", U"com/a/b"}},
        {"the text's own lines are kept", U"one\ntwo", 20, {U"one", U"two"}},
        {"Persian: the first words on the first line",
         U"\u0628\u0628 \u062F\u062F \u0628",
         5,
         {U"\uFEA9\uFEA9 \uFE90\uFE91", U"\uFE8F"}},
        {"Persian with an extension on the last line",
         U"\u0628\u0628 \u0628\u0628.pdf",
         6,
         {U"\uFE90\uFE91", U"pdf.\uFE90\uFE91"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u32string> got;
        for (const std::string& line : drawn_lines(test::utf8(c.text), c.width, chars)) got.push_back(cps(line));
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.lines[i])
                << c.name << " line " << i << "\n  got      " << hex(got[i]) << "\n  expected " << hex(c.lines[i]);
    }
}

// Wrapped and cut texts: the levels are resolved once for the whole text, the text is cut in
// reading order and each piece is then reordered with the text's direction, so no line changes
// direction and a bracket pair split over two lines still reads as one; a cut text keeps its
// beginning, with the ellipsis at the end its reader reaches (the left end of a right-to-left
// line). Widths count characters.
TEST(DrawnText, WrappedAndClippedTextsKeepTheirBeginning) {
    const auto chars = [](std::string_view line) { return static_cast<float>(cps(line).size()); };
    const std::u32string bb = U"\u0628\u0628", bb_drawn = U"\uFE90\uFE91";
    const std::u32string dd = U"\u062F\u062F", dd_drawn = U"\uFEA9\uFEA9";
    struct Case {
        const char* name;
        std::u32string text;
        LineBase base;
        float width;
        std::vector<std::u32string> expected;  // one entry: the clipped line; more: wrapped lines
        bool clipped;
    };
    const Case cases[] = {
        {"wrapped Persian: the first words on the first line",
         bb + U" " + dd + U" " + bb + U" " + dd,
         LineBase::rtl,
         5,
         {dd_drawn + U" " + bb_drawn, dd_drawn + U" " + bb_drawn},
         false},
        {"wrapped: a line opening with Latin keeps the text's direction",
         bb + U" cc dd " + bb,
         LineBase::from_text,
         5,
         {U"cc " + bb_drawn, bb_drawn + U" dd"},
         false},
        {"wrapped: a bracket pair over two lines",
         bb + U" (cc dd)",
         LineBase::from_text,
         6,
         {U"cc) " + bb_drawn, U"(dd"},
         false},
        {"wrapped Latin interface text", U"one two three", LineBase::ltr, 7, {U"one two", U"three"}, false},
        {"clipped Persian keeps its beginning, the ellipsis on the left",
         bb + U" " + dd + U" " + bb,
         LineBase::rtl,
         6,
         {U"\u2026" + dd_drawn + U" " + bb_drawn},
         true},
        {"clipped Persian name with a Latin word",
         bb + U" report.pdf",
         LineBase::from_text,
         8,
         {U"\u2026repo " + bb_drawn},
         true},
        {"clipped Latin keeps its beginning, the ellipsis on the right",
         U"abcdefgh",
         LineBase::from_text,
         5,
         {U"abcd\u2026"},
         true},
        {"clipped Latin with a Persian word",
         U"ab " + bb + U" cd",
         LineBase::from_text,
         6,
         {U"ab " + bb_drawn + U"\u2026"},
         true},
        {"a Persian text that fits is whole", bb + U" " + dd, LineBase::rtl, 5, {dd_drawn + U" " + bb_drawn}, true},
        {"no room: the ellipsis alone", bb + U" " + dd, LineBase::rtl, 1, {U"\u2026"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::u32string> got;
        if (c.clipped) {
            got.push_back(cps(drawn_clipped(test::utf8(c.text), c.width, chars, c.base)));
        } else {
            for (const std::string& line : drawn_lines(test::utf8(c.text), c.width, chars, c.base))
                got.push_back(cps(line));
        }
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i])
                << c.name << " line " << i << "\n  got      " << hex(got[i]) << "\n  expected " << hex(c.expected[i]);
    }
}

}  // namespace
}  // namespace ostrel
