// Address rules.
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

// A URL passes only with a lowercase http, https or ftp scheme, more than 10 bytes once trimmed,
// and no blank inside, a no-break space included.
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

// The last path part is taken without its query and fragment, then decoded with + as a space. An
// empty part, or an address with no path after the host, gives index.html. A byte that is not
// valid UTF-8 becomes U+FFFD.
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

// A broken or cut-off escape stays as written, a + becomes a space, and %2B yields a real +.
TEST(PercentDecode, Cases) {
    EXPECT_EQ(percent_decode("%41"), "A");
    EXPECT_EQ(percent_decode("%zz1"), "%zz1");
    EXPECT_EQ(percent_decode("ab%4"), "ab%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("a+b%2B"), "a b+");
    EXPECT_EQ(percent_decode(""), "");
}

}  // namespace
}  // namespace ostrel
