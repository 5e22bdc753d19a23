// The grabber's page scan: link extraction rules, address resolution and the page request.
#include <gtest/gtest.h>

#include <thread>

#include "net/page_scan.h"
#include "net/url.h"
#include "support/test_server.h"

namespace ostrel {
namespace {

using Links = std::vector<std::string>;

TEST(ResolveLink, Table) {
    const char* base = "http://h.example:8080/a/b.html?x=/y#z";
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {base, "c.zip", "http://h.example:8080/a/c.zip"},
        {base, "/c.zip", "http://h.example:8080/c.zip"},
        {base, "//cdn.example/c.zip", "http://cdn.example/c.zip"},
        {base, "../c.zip", "http://h.example:8080/a/../c.zip"},
        {base, "?page=2", "http://h.example:8080/a/?page=2"},
        {base, "https://o.example/f", "https://o.example/f"},
        {base, "HTTP://o.example/f", "http://h.example:8080/a/HTTP://o.example/f"},
        {base, "ftp://o.example/f", "http://h.example:8080/a/ftp://o.example/f"},
        {"https://h.example", "c.zip", "https://h.example/c.zip"},
        {"https://h.example?q=1", "c.zip", "https://h.example?q=1/c.zip"},
        {"https://u:p@h.example/", "/c", "https://u:p@h.example/c"},
        {"h.example/a/b", "c", "https://h.example/a/c"},
        {"https://h.example/a%20b/", "c d", "https://h.example/a%20b/c d"},
    };
    for (const auto& [b, link, want] : cases) {
        SCOPED_TRACE(std::string(b) + " + " + link);
        EXPECT_EQ(resolve_link(b, link), want);
    }
}

// Attribute names match in any case, and the value must follow "=" with no space on either side.
// An unquoted value ends at whitespace, a newline or the two-byte character after x.zip, and an
// unclosed quote runs to the end of the page. Empty, "#", lowercase javascript: and mailto: links
// are dropped, while "JavaScript:" is kept. "&amp;" is decoded once and other entities stay. src,
// data-href and data-src count too, and a link seen again from any attribute is listed once, in
// first-seen order.
TEST(ExtractPageLinks, Table) {
    const std::string base = "https://s.example/dir/page.html?q=1";
    const std::pair<std::string, Links> cases[] = {
        {R"(<A HREF="File.ZIP">x</A>)", {"https://s.example/dir/File.ZIP"}},
        {"<a href=a.zip>x</a><a href=b.zip\nclass=x>", {"https://s.example/dir/a.zip", "https://s.example/dir/b.zip"}},
        {"<a href= a.zip>", {}},
        {"<a href =a.zip>", {}},
        {"<a href=\"tail.zip>never closed", {"https://s.example/dir/tail.zip>never closed"}},
        {"<a href='q.zip'><a href=\"\"><a href=#top><a href='javascript:go()'><a href=mailto:a@b>",
         {"https://s.example/dir/q.zip"}},
        {"<a href=\"JavaScript:go()\">", {"https://s.example/dir/JavaScript:go()"}},
        {"<a href=\"get?a=1&amp;b=2&amp;amp;c\">", {"https://s.example/dir/get?a=1&b=2&amp;c"}},
        {"<a href=\"&lt;x\">", {"https://s.example/dir/&lt;x"}},
        {"<img src=/i.png><a href=/i.png><a href=/z.zip>", {"https://s.example/i.png", "https://s.example/z.zip"}},
        {"<div data-href=d.zip data-src=e.png>", {"https://s.example/dir/d.zip", "https://s.example/dir/e.png"}},
        {"<a href=x.zip\xC2\xA0more>", {"https://s.example/dir/x.zip"}},
        {"<a href=\xE2\x80\x83y.zip>", {}},
        {"no links here", {}},
        {"<a href=", {}},
        {"<a href=a.zip><a href=a.zip><img src='a.zip'>", {"https://s.example/dir/a.zip"}},
    };
    for (const auto& [page, want] : cases) {
        SCOPED_TRACE(page);
        EXPECT_EQ(extract_page_links(page, base), want);
    }
}

// Each test gets a fresh server, so files and redirects added in one test stay out of the others.
class PageScan : public ::testing::Test {
protected:
    test::TestServer server;
};

// Links resolve against the page's address after the redirect, /new/dir/, not /start, and the
// second file.zip is dropped as a repeat.
TEST_F(PageScan, RelativeLinksFollowTheRedirect) {
    server.add_file("/new/dir/index.html",
                    "<html><a href=\"file.zip\">f</a> <img SRC='/img/logo.png'> <a href=\"file.zip\">again</a></html>");
    server.add_redirect("/start", "/new/dir/index.html");
    auto r = scan_page_links(server.url("/start"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (Links{server.url("/new/dir/file.zip"), server.url("/img/logo.png")}));
}

TEST_F(PageScan, PageLimitAndEncoding) {
    // Links past the first 8 MiB are not read; the cut is no error.
    std::string big = "<a href=first.zip>";
    // The first tag is 18 bytes, so the spaces bring the page to kPageScanLimit - 5 bytes, and the
    // 17-byte late tag straddles the limit.
    big += std::string(kPageScanLimit - big.size() - 5, ' ');
    big += "<a href=late.zip>";
    server.add_file("/big.html", big);
    // A two-byte character cut by the limit makes the page invalid UTF-8.
    std::string cut = "<a href=x.zip>" + std::string(kPageScanLimit - 15, ' ') + "\xC3\xA9";
    server.add_file("/cut.html", cut);
    // The byte \xE9 stands alone, which is not valid UTF-8, so the whole scan fails rather than
    // skipping the one link.
    server.add_file("/latin1.html", "<a href=caf\xE9.zip>");
    // An empty page is a successful scan with no links, not an error.
    server.add_file("/empty.html", "");

    auto r = scan_page_links(server.url("/big.html"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (Links{server.url("/first.zip")}));
    for (const char* path : {"/cut.html", "/latin1.html"}) {
        SCOPED_TRACE(path);
        auto bad = scan_page_links(server.url(path));
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
    }
    auto empty = scan_page_links(server.url("/empty.html"));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(PageScan, RequestErrorsAndTheThread) {
    // A page the server lacks fails, with the status in the error text.
    auto missing = scan_page_links(server.url("/missing.html"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Server answered 404");

    server.add_file("/p.html", "<a href=one.bin>");
    // The sender moves into the thread and the receiver stays here, so after join try_recv reads
    // the result without waiting. The result is optional around an expected, hence the two checks
    // and the double dereference.
    auto [tx, rx] = make_channel<LinkScanResult>();
    std::thread thread(grabber_thread, std::move(tx), server.url("/p.html"));
    thread.join();  // the thread ends with its test, its one result sent
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value()) << got->error();
    EXPECT_EQ(**got, (Links{server.url("/one.bin")}));
}

}  // namespace
}  // namespace ostrel
