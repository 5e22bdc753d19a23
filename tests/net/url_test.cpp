// Address and file-name rules.
#include <gtest/gtest.h>

#include "net/url.h"

namespace ostrel {
namespace {

TEST(ResolveLink, Cases) {
    struct Case {
        const char* base;
        const char* link;
        const char* want;
    } cases[] = {
        {"http://h.com/a/b.html", "https://x.org/y", "https://x.org/y"},
        {"https://h.com/a/b.html", "//cdn.com/f.ts", "https://cdn.com/f.ts"},
        {"http://u:p@h.com:81/a/b?q=1", "/root.m3u8", "http://u:p@h.com:81/root.m3u8"},
        {"http://h.com/a/b.m3u8?x=/y#z", "seg1.ts", "http://h.com/a/seg1.ts"},
        {"http://h.com", "seg.ts", "http://h.com/seg.ts"},
        {"http://h.com?q=1/2", "seg.ts", "http://h.com?q=1/seg.ts"},  // host part runs to the first "/"
        {"h.com/dir/list.m3u8", "a.ts", "https://h.com/dir/a.ts"},
        {"http://h.com/a/", "../b/./c.ts", "http://h.com/a/../b/./c.ts"},
        {"http://h.com/a/b", "?page=2", "http://h.com/a/?page=2"},
        {"http://h.com/a/b", "HTTP://X.COM/", "http://h.com/a/HTTP://X.COM/"},
        {"http://h.com/a/b", "ftp://x/y", "http://h.com/a/ftp://x/y"},
    };
    for (auto& c : cases) EXPECT_EQ(resolve_link(c.base, c.link), c.want) << c.base << " + " << c.link;
}

TEST(LooksLikeUrl, Cases) {
    EXPECT_TRUE(looks_like_url("  http://a.bc/d  "));
    EXPECT_TRUE(looks_like_url("ftp://a.b/cd"));  // 11 bytes
    EXPECT_FALSE(looks_like_url("http://a.b"));   // exactly 10 bytes
    EXPECT_FALSE(looks_like_url("HTTP://example.com/"));
    EXPECT_FALSE(looks_like_url("http://exa mple.com/"));
    EXPECT_FALSE(looks_like_url("http://example.com/\xC2\xA0x"));  // no-break space inside
    EXPECT_FALSE(looks_like_url("mailto:someone@example.com"));
}

TEST(IsFtpUrl, Cases) {
    EXPECT_TRUE(is_ftp_url("  FTP://host/file"));
    EXPECT_TRUE(is_ftp_url("ftp://host/list.m3u8"));
    EXPECT_FALSE(is_ftp_url("ftps://host/file"));
    EXPECT_FALSE(is_ftp_url("http://ftp://"));
}

TEST(FileNameFromUrl, Cases) {
    struct Case {
        const char* url;
        const char* want;
    } cases[] = {
        {"http://h.com", "index.html"},
        {"http://h.com/", "index.html"},
        {"http://h.com/dir/", "index.html"},
        {"http://h.com/dir/a%20b+c.zip?x=1#frag", "a b c.zip"},
        {"h.com/dir/file.bin", "file.bin"},
        {"file.bin", "index.html"},
        {"http://h.com/%E2%82%AC.txt", "\xE2\x82\xAC.txt"},
        {"http://h.com/%FF.txt", "\xEF\xBF\xBD.txt"},
    };
    for (auto& c : cases) EXPECT_EQ(file_name_from_url(c.url), c.want) << c.url;
}

TEST(PercentDecode, Cases) {
    EXPECT_EQ(percent_decode("%41"), "A");
    EXPECT_EQ(percent_decode("%zz1"), "%zz1");
    EXPECT_EQ(percent_decode("ab%4"), "ab%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("a+b%2B"), "a b+");
    EXPECT_EQ(percent_decode(""), "");
}

TEST(SanitizeFileName, Cases) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"..name.txt..", "name.txt"},
        {"a:b*c?.txt", "a_b_c_.txt"},
        {"...", "download"},
        {"   ", "download"},
        {"", "download"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"tab\there", "tab_here"},
        {" . x . ", " x "},
        {"a\\b/c|d\"e<f>g", "a_b_c_d_e_f_g"},
        // Bidirectional controls, isolates, marks and other invisible format characters go;
        // Persian's zero-width non-joiner stays.
        {"invoice\u202Etxt.exe", "invoicetxt.exe"},
        {"\u2067a\u2069\u200Fb\u200E\u061Cc\u202A\u202B\u202C\u202Dd.pdf", "abcd.pdf"},
        {"\uFEFFzero\u200Bwidth\u2060\u00AD.txt", "zerowidth.txt"},
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt"},
        {"\u202E", "download"},
        {" \u202E.exe", "exe"},
    };
    for (auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.want) << c.in;
}

TEST(SanitizeFileName, LongNameKeepsItsExtensionAndFits) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xD8\xA7";  // 400 bytes of two-byte letters
    std::string out = sanitize_file_name(stem + ".tar.gz");
    EXPECT_LE(out.size(), kMaxFileNameBytes);
    EXPECT_TRUE(out.ends_with(".gz"));
    // Cut on a character boundary: the stem is still whole two-byte letters.
    EXPECT_EQ((out.size() - 3) % 2, 0u);
    EXPECT_EQ(sanitize_file_name("short.txt"), "short.txt");
    EXPECT_EQ(shorten_file_name(std::string(300, 'a')), std::string(255, 'a'));
}

}  // namespace
}  // namespace ostrel
