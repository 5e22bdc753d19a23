// UTF-8 decoding, validation and repair, and Unicode white space (util/utf8.h).
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrel {
namespace {

// R is three bytes long, so R + R in the table is six bytes.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each case is checked for validity, decoding, both repair modes, that the repaired text is valid,
// and that encoding the decoded code points again gives the repaired text.
TEST(Utf8, DecodeValidateAndRepairTable) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
        std::u32string decoded;  // one U+FFFD per maximal ill-formed subpart
        std::string repaired;    // the same, in UTF-8
        std::string each_byte;   // one U+FFFD per broken byte
    };
    // The two repair modes differ only where a sequence is cut short: "\xE2\x82" before "a" is one
    // maximal ill-formed subpart, giving one R, but two broken bytes, giving R + R; the three
    // bytes cut at the end after "x" give one R against three.
    const Case cases[] = {
        {"ASCII", "abc", true, U"abc", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, U"\u00E9\u20AC\U0001F600",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"the last code points before the surrogates and after", "\xED\x9F\xBF\xEE\x80\x80", true, U"\uD7FF\uE000",
         "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        {"overlong slash in two bytes", "\xC0\xAF", false, U"\uFFFD\uFFFD", R + R, R + R},
        {"overlong in three bytes", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD", R + R + R, R + R + R},
        {"overlong in four bytes", "\xF0\x8F\xBF\xBF", false, U"\uFFFD\uFFFD\uFFFD\uFFFD", R + R + R + R,
         R + R + R + R},
        {"a surrogate", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD", R + R + R, R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD", R + R + R + R, R + R + R + R},
        {"a lead byte that never starts anything", "\xF5\x80", false, U"\uFFFD\uFFFD", R + R, R + R},
        {"a sequence cut by a letter",
         "\xE2\x82"
         "a",
         false,
         U"\uFFFD"
         "a",
         R + "a", R + R + "a"},
        {"a sequence cut at the end", "x\xF0\x9F\x98", false, U"x\uFFFD", "x" + R, "x" + R + R + R},
        {"a stray continuation byte",
         "a\x80"
         "b",
         false,
         U"a\uFFFD"
         "b",
         "a" + R + "b", "a" + R + "b"},
        {"the standard's example of maximal subparts",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         false,
         U"a\uFFFD\uFFFD\uFFFD"
         "b\uFFFD"
         "c\uFFFD\uFFFD"
         "d",
         "a" + R + R + R + "b" + R + "c" + R + R + "d", "a" + R + R + R + R + R + R + "b" + R + "c" + R + R + "d"},
        {"long ASCII before a broken byte", std::string(20, 'a') + "\xFF", false, std::u32string(20, U'a') + U"\uFFFD",
         std::string(20, 'a') + R, std::string(20, 'a') + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(decode_utf8(c.bytes), c.decoded);
        EXPECT_EQ(repair_utf8(c.bytes), c.repaired);
        EXPECT_EQ(repair_utf8(c.bytes, Utf8Repair::EachByte), c.each_byte);
        EXPECT_TRUE(is_valid_utf8(c.repaired));
        std::string encoded;
        // append_utf8 writes each code point onto the end of encoded.
        for (char32_t cp : c.decoded) append_utf8(encoded, cp);
        EXPECT_EQ(encoded, c.repaired) << "decoding and encoding again gives the repaired text";
    }
}

TEST(Utf8, EncodingNeverWritesWhatCannotBeDecoded) {
    // The first and last surrogates and the first value past U+10FFFF each come out as R.
    for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        append_utf8(out, cp);
        EXPECT_EQ(out, R) << static_cast<unsigned long>(cp);
    }
}

TEST(Utf8, WhiteSpaceTable) {
    struct Case {
        const char* what;
        std::string text;
        std::string trimmed;
    };
    // Only leading and trailing white space is removed; malformed or cut sequences made of the
    // same bytes as a space are never counted as white space.
    const Case cases[] = {
        {"ASCII white space", " \t\r\n\v\fa b\t", "a b"},
        {"next line and no-break space", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
        {"ogham space, en quad to hair space", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"narrow no-break, medium mathematical and ideographic spaces", "\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},
        {"inner white space stays",
         "\xE3\x80\x80"
         "a\xE3\x80\x80"
         "b\xE3\x80\x80",
         "a\xE3\x80\x80"
         "b"},
        {"only white space", " \xC2\xA0\xE3\x80\x80 ", ""},
        {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"an overlong space is not white space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"a cut ideographic space is not white space", "x\xE3\x80", "x\xE3\x80"},
        {"a continuation byte after a letter is not the end of a space", "x\xA0", "x\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trim_unicode(c.text), c.trimmed);
    }
    // white_space_at gives the byte length of the white space that starts at a position: at 1 the
    // ideographic space is 3 bytes; at 0 the 'a' gives 0.
    EXPECT_EQ(white_space_at("a\xE3\x80\x80", 1), 3u);
    EXPECT_EQ(white_space_at("a\xE3\x80\x80", 0), 0u);
    EXPECT_EQ(white_space_at("a", 1), 0u) << "the end is no white space";
    // white_space_before gives the length of the white space that ends at a position: the no-break
    // space ending at 3 is 2 bytes long.
    EXPECT_EQ(white_space_before("a\xC2\xA0", 3), 2u);
    // A lone continuation byte is not a space, so nothing is found before it.
    EXPECT_EQ(white_space_before("\xA0", 1), 0u);
    for (char32_t cp : {U'\u00A0', U'\u2007', U'\u3000', U'\t'}) EXPECT_TRUE(is_unicode_white_space(cp));
    // Zero-width space, the byte order mark and U+180E are not white space.
    for (char32_t cp : {U'\u200B', U'\uFEFF', U'x', U'\u180E'}) EXPECT_FALSE(is_unicode_white_space(cp));
}

}  // namespace
}  // namespace ostrel
