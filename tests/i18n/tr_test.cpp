// tr and the translation table: the language flag, exact-key lookup, and a check of every
// entry (translated, placeholders and padding kept, Persian spelling the shaper can draw).
#include "i18n/tr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "i18n/shaping.h"
#include "i18n/translation_table.h"
#include "test_text.h"

namespace ostrel {
namespace {

using test::cps;
using test::hex;

// Fixture for tests that change the language: the Persian flag is shared state that later tests
// read, so TearDown always sets it back to English, even when a test fails partway through.
class TrTest : public ::testing::Test {
protected:
    void TearDown() override { set_persian_ui(false); }
};

// In English mode tr is a pass-through. A text that is not a key, and the empty string, come back
// unchanged just like the keys do.
TEST_F(TrTest, EnglishInterfaceReturnsEveryTextUnchanged) {
    set_persian_ui(false);
    EXPECT_FALSE(is_persian_ui());
    for (const char* text : {"Cancel", "    OK    ", "Version 0.1", "not a key", ""}) {
        EXPECT_EQ(tr(text), text);
    }
}

// In Persian mode tr looks up the key and returns the shaped Persian row. The result must
// therefore equal shape_persian applied to the row's own Persian text.
TEST_F(TrTest, PersianInterfaceTranslatesKeysAndShapesThem) {
    set_persian_ui(true);
    EXPECT_TRUE(persian_ui.load());
    EXPECT_EQ(tr("Cancel"), shape_persian("\u0644\u063A\u0648"));
    // Padding is kept on both sides; the word between is shaped and reversed.
    EXPECT_EQ(cps(tr("    OK    ")), U"    \uFEAA\uFBFF\uFBFE\uFE84\uFE97    ") << hex(cps(tr("    OK    ")));
    // The row reads as the word and then the number. The drawn result puts the Persian digits and
    // decimal separator first, in their own order, followed by the word's presentation forms from
    // last letter to first.
    EXPECT_EQ(cps(tr("Version 0.1")), U"\u06F0\u066B\u06F1 \uFEEA\uFEA8\uFEB4\uFEE7");
    // Turning the flag off takes effect on the very next call, so tr keeps no Persian result from
    // the earlier calls.
    set_persian_ui(false);
    EXPECT_EQ(tr("Cancel"), "Cancel");
}

// Lookup is exact. A key that differs only in case ("cancel") or in trailing spaces ("Cancel ",
// "OK  ") is not a key, so it is returned untouched rather than shaped.
TEST_F(TrTest, PersianInterfaceLeavesOtherTextsAsTheyAre) {
    set_persian_ui(true);
    // Not keys: neither translated nor reordered (shaping would move the "!" and brackets).
    for (const char* text : {"\u2713", "...", "https://", "HTTP", "SOCKS5", "host", "8080", "Hello!", "(x)", "cancel",
                             "Cancel ", "OK  ", ""}) {
        EXPECT_EQ(tr(text), text);
    }
}

// Four threads call tr 200 times each at the same moment. Whatever tr sets up on first use, every
// call from every thread must still see the same shaped text.
TEST_F(TrTest, ConcurrentFirstUseGivesTheSameResults) {
    set_persian_ui(true);
    const std::string expected = shape_persian("\u0644\u063A\u0648");
    std::vector<std::thread> threads;
    // There is one counter per thread, and each thread writes only its own slot, so the counting
    // itself needs no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (tr("Cancel") != expected) ++mismatches[t];
            }
        });
    }
    // All threads are joined before the counters are read.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Collects each span from a '{' to the next '}' into a multiset, so two texts compare equal when
// they hold the same placeholders the same number of times, in any order. "{path} = x" gives
// {"{path}"}. For "{a{b}" the result is "{a{b}" and "{b}", because the scan restarts one character
// after each '{'. An unclosed '{' ends the scan.
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> out;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        out.emplace(text.substr(open, close - open + 1));
    }
    return out;
}

std::size_t leading_spaces(std::string_view s) {
    const auto n = s.find_first_not_of(' ');
    return n == std::string_view::npos ? s.size() : n;
}

// For "    OK    ", the last non-space is at index 5 and the size is 10, so the result is 10 - 1 -
// 5 = 4. An all-space or empty text counts its whole length on both sides.
std::size_t trailing_spaces(std::string_view s) {
    const auto n = s.find_last_not_of(' ');
    return n == std::string_view::npos ? s.size() : s.size() - 1 - n;
}

// Accepts letters the shaper has forms for, Persian digits, the listed punctuation, the zero-width
// non-joiner and guillemets. It also accepts any ASCII, so rows can keep Latin names such as
// "Firefox" or "(PAC)" and their placeholders. ASCII digits pass here but are rejected separately
// by the caller.
bool is_known_persian_code_point(char32_t cp) {
    if (find_letter_forms(cp) != nullptr) return true;
    if (cp >= 0x06F0 && cp <= 0x06F9) return true;  // Persian digits
    switch (cp) {
        case 0x060C:  // Arabic comma
        case 0x061B:  // Arabic semicolon
        case 0x061F:  // Arabic question mark
        case 0x066B:  // decimal separator
        case 0x066C:  // thousands separator
        case 0x200C:  // zero-width non-joiner
        case 0x00AB:  // guillemets
        case 0x00BB: return true;
        default: return cp < 0x80;
    }
}

TEST(TranslationTable, EveryEntryIsTranslatedWithItsPlaceholdersAndPadding) {
    const auto table = translation_table();
    // The row count is pinned, so adding or removing a row means updating this number as well.
    EXPECT_EQ(table.size(), 283u);
    std::set<std::string_view> keys;
    for (const Translation& t : table) {
        SCOPED_TRACE(std::string(t.english));
        // A repeated English key makes insert return false.
        EXPECT_TRUE(keys.insert(t.english).second) << "repeated key";
        const std::u32string persian = cps(t.persian);
        // A row counts as untranslated when none of its code points is a letter the shaper has
        // forms for.
        const bool has_persian_letter =
            std::any_of(persian.begin(), persian.end(), [](char32_t c) { return find_letter_forms(c) != nullptr; });
        EXPECT_TRUE(has_persian_letter) << "left untranslated";
        EXPECT_EQ(placeholders(t.english), placeholders(t.persian));
        EXPECT_EQ(leading_spaces(t.english), leading_spaces(t.persian));
        EXPECT_EQ(trailing_spaces(t.english), trailing_spaces(t.persian));
        for (const char32_t cp : persian) {
            EXPECT_TRUE(is_known_persian_code_point(cp)) << "unexpected " << hex({&cp, 1});
            // Persian spelling: Persian yeh and kaf, Persian digits.
            EXPECT_NE(cp, 0x064Au) << "Arabic yeh";
            EXPECT_NE(cp, 0x0643u) << "Arabic kaf";
            // ASCII digits are ASCII, so is_known_persian_code_point lets them through. They are
            // refused here, which means numbers must be written with Persian digits.
            EXPECT_FALSE(cp >= U'0' && cp <= U'9') << "ASCII digit";
        }
        // A zero-width non-joiner only between two letters, never doubled or at an edge.
        for (std::size_t i = 0; i < persian.size(); ++i) {
            if (persian[i] != 0x200C) continue;
            // The bounds are checked before indexing the neighbours, so a non-joiner at either end
            // fails the check instead of reading outside the string.
            EXPECT_TRUE(i > 0 && i + 1 < persian.size() && find_letter_forms(persian[i - 1]) &&
                        find_letter_forms(persian[i + 1]))
                << "stray zero-width non-joiner";
        }
        // ASSERT stops this test before the dereference on the next line if the lookup returns
        // null. The round trip shows that each row is found by its own key and gives back its own
        // Persian text.
        ASSERT_NE(find_translation(t.english), nullptr);
        EXPECT_EQ(*find_translation(t.english), t.persian);
    }
}

TEST(TranslationTable, TextsNamingTheSystemUseTheLinuxWording) {
    for (const Translation& t : translation_table()) {
        EXPECT_EQ(t.english.find("Windows"), std::string_view::npos) << t.english;
    }
    for (const char* key :
         {"Use ClamAV", "Get from system", "Use the system proxy settings", "Run Ostrel Download Manager when I log in",
          "Passwords are encrypted with a key kept in your user folder."}) {
        EXPECT_NE(find_translation(key), nullptr) << key;
    }
}

// These rows are pinned word for word, so changing their wording must also change this test.
TEST(TranslationTable, KeepsTheGivenPersianRows) {
    const std::vector<std::pair<std::string_view, std::string_view>> rows{
        {"    OK    ", "    \u062A\u0623\u06CC\u06CC\u062F    "},
        {"Remove", "\u062D\u0630\u0641 \u0627\u0632 \u0644\u06CC\u0633\u062A"},
        {"Properties", "\u0648\u06CC\u0698\u06AF\u06CC\u200C\u0647\u0627"},
        {"Connecting...", "\u062F\u0631 \u062D\u0627\u0644 \u0627\u062A\u0635\u0627\u0644..."},
        {"Show details >>", "\u0646\u0645\u0627\u06CC\u0634 \u062C\u0632\u0626\u06CC\u0627\u062A >>"},
        {"Install Firefox extension", "\u0646\u0635\u0628 \u0627\u0641\u0632\u0648\u0646\u0647\u200C\u06CC Firefox"},
        {"Use an automatic configuration script (PAC)",
         "\u0627\u0633\u062A\u0641\u0627\u062F\u0647 \u0627\u0632 "
         "\u0627\u0633\u06A9\u0631\u06CC\u067E\u062A \u067E\u06CC\u06A9\u0631\u0628\u0646\u062F\u06CC "
         "\u062E\u0648\u062F\u06A9\u0627\u0631 (PAC)"},
        {"Version 0.1", "\u0646\u0633\u062E\u0647 \u06F0\u066B\u06F1"},
        {"Speed limit for all downloads together (0 = no limit)",
         "\u0633\u0642\u0641 \u0633\u0631\u0639\u062A \u06A9\u0644 "
         "\u062F\u0627\u0646\u0644\u0648\u062F\u0647\u0627 (\u06F0 = "
         "\u0628\u062F\u0648\u0646 \u0645\u062D\u062F\u0648\u062F\u06CC\u062A)"},
        {"Program to run ({path} = the finished file):",
         "\u0628\u0631\u0646\u0627\u0645\u0647\u200C\u06CC \u0627\u062C\u0631\u0627\u06CC\u06CC "
         "({path} = \u0641\u0627\u06CC\u0644 \u062A\u0645\u0627\u0645\u200C\u0634\u062F\u0647):"},
    };
    for (const auto& [english, persian] : rows) {
        const std::string_view* got = find_translation(english);
        ASSERT_NE(got, nullptr) << english;
        EXPECT_EQ(*got, persian) << english;
    }
}

// A queue's name: the main queue's starting name is an interface text and is translated; a name
// the user typed is drawn as it is, joined and reordered when it is Persian, in either language.
TEST(TrName, TranslatesKeysAndDrawsTheUsersNames) {
    // The name is stored in reading order. Drawing it must both join the letters and reverse them,
    // which is why the expected value is shape_persian of it in both modes.
    const std::string night_fa = "\u0635\u0641 \u0634\u0628";  // typed in reading order
    struct Case {
        bool persian;
        std::string name;
        std::string shown;
    };
    // Only the main queue's starting name is a key, and only in Persian mode is it translated.
    // "Night" is never translated. The typed Persian name is shaped in both modes.
    const Case cases[] = {
        {false, "Main download queue", "Main download queue"},
        {false, "Night", "Night"},
        {false, night_fa, shape_persian(night_fa)},
        {true, "Main download queue", shape_persian(std::string(*find_translation("Main download queue")))},
        {true, "Night", "Night"},
        {true, night_fa, shape_persian(night_fa)},
    };
    for (const Case& c : cases) {
        set_persian_ui(c.persian);
        EXPECT_EQ(tr_name(c.name), c.shown) << c.persian << " " << c.name;
    }
    // This is a plain TEST with no TearDown, so the flag has to be reset by hand here.
    set_persian_ui(false);
    // This proves that shaping really changes the typed name; otherwise the Persian-name cases
    // would pass even if tr_name returned its input unchanged.
    EXPECT_NE(shape_persian(night_fa), night_fa);
}

}  // namespace
}  // namespace ostrel
