// ASCII letter case (util/ascii_case.h): only A to Z change, whatever the locale.
#include "util/ascii_case.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ostrel {
namespace {

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
    struct Case {
        std::string text, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Content-Range", "content-range", "CONTENT-RANGE"},
        {"HTTPS://Example.COM/A.M3U8", "https://example.com/a.m3u8", "HTTPS://EXAMPLE.COM/A.M3U8"},
        // The bytes just outside the letters: @ [ ` {
        {"@[`{", "@[`{", "@[`{"},
        // UTF-8 letters and single bytes above 0x7F stay as they are (É, ß, the Kelvin sign).
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
        {"Stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "\xE2\x84\xAA"},
        {"\xC0\xE9\xFF", "\xC0\xE9\xFF", "\xC0\xE9\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_lower_ascii(c.text), c.lower);
        EXPECT_EQ(to_upper_ascii(c.text), c.upper);
        EXPECT_TRUE(equals_ignore_case_ascii(c.text, c.lower));
        EXPECT_TRUE(equals_ignore_case_ascii(c.upper, c.lower));
    }
}

TEST(AsciiCase, ComparisonsIgnoreOnlyAsciiCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"bytes", "BYTES", true},
        {"bytes", "Bytes", true},
        {"bytes", "byte", false},
        {"bytes", "bytes ", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é are not ASCII
        {"[", "{", false},
        {"@", "`", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(equals_ignore_case_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_TRUE(starts_with_ignore_case_ascii("FTP://host/", "ftp://"));
    EXPECT_FALSE(starts_with_ignore_case_ascii("ftp:/", "ftp://"));
    EXPECT_TRUE(ends_with_ignore_case_ascii("/a/List.M3U8", ".m3u8"));
    EXPECT_FALSE(ends_with_ignore_case_ascii("m3u8", ".m3u8"));
}

// A single-byte locale would fold bytes above 0x7F with std::tolower; these helpers never do.
TEST(AsciiCase, TheLocaleChangesNothing) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* name : {"C.UTF-8", "en_US.ISO-8859-1", "de_DE.ISO-8859-1"}) {
        if (!std::setlocale(LC_CTYPE, name)) continue;
        EXPECT_EQ(to_lower_ascii("\xC0\xC9Z"), "\xC0\xC9z") << name;
        EXPECT_FALSE(equals_ignore_case_ascii("\xC0", "\xE0")) << name;
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace ostrel
