// Site logins, browser headers and the requests built from them.
#include <gtest/gtest.h>

#include "net/proxy.h"
#include "net/request.h"

namespace ostrel {
namespace {

Credential cred(std::string pattern, std::string user, std::string password) {
    Credential c;
    c.pattern = std::move(pattern);
    c.user = std::move(user);
    c.password = std::move(password);
    return c;
}

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override { program_settings(); }
    // The logins, the user agent and the shared agent built with it go back to the program's own,
    // and the browser headers remembered here are forgotten.
    void TearDown() override {
        program_settings();
        forget_browser_headers("http://h.test/file.zip");
    }
    static void program_settings() {
        set_credentials({});
        set_user_agent("");
        apply_proxy_config(ProxyConfig{});
    }
};

TEST_F(RequestTest, PatternMatching) {
    struct Case {
        const char* pattern;
        const char* url;
        bool want;
    } cases[] = {
        {"https://example.com/files", "https://example.com/files/a.zip", true},
        {"https://example.com/files", "https://example.com/files?x", true},
        {"https://example.com/files", "https://example.com/files", true},
        {"https://example.com/files/", "https://example.com/files/a.zip", true},
        {"https://example.com/files", "https://example.com/filesystem/a.zip", true},  // same origin still matches
        {"https://example.com", "https://example.com.evil.net/a.zip", false},
        {"https://example.com", "http://example.com/a.zip", false},
        {"https://example.com", "https://example.com:8443/a.zip", false},
        {"https://example.com", "https://EXAMPLE.com:443/a.zip", true},
        {"https://example.com/private", "https://example.com/public/b", true},  // the host test ignores paths
        {"example.com", "http://example.com:8080/x", true},
        {"example.com", "ftp://user@example.com/x", true},
        {"example.com", "http://www.example.com/x", false},
        {"example.com:8080", "http://example.com:8080/x", true},
        {"example.com:8080", "http://example.com/x", false},
        {"*.example.com", "https://a.b.example.com/x", true},
        {"*.example.com", "https://example.com/x", true},
        {"*.example.com", "https://badexample.com/x", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(credential_pattern_matches(c.pattern, c.url), c.want) << c.pattern << " vs " << c.url;
}

TEST_F(RequestTest, FirstUsableLoginWins) {
    set_credentials({
        cred("   ", "blank", "pw"),                // blank pattern never applies
        cred("example.com", "", "pw"),             // no user never applies
        cred(" example.com ", "alice", "secret"),  // trimmed pattern
        cred("example.com", "bob", "other"),
    });
    EXPECT_EQ(authorization_for("http://example.com/f"), "Basic YWxpY2U6c2VjcmV0");
    EXPECT_EQ(authorization_for("http://other.com/f"), "");
    set_credentials({cred("example.com", "u", "")});
    EXPECT_EQ(authorization_for("http://example.com/f"), "Basic dTo=");  // "u:"
}

TEST_F(RequestTest, BuildRequestCarriesLoginAndBrowserHeadersInOrder) {
    set_credentials({cred("http://h.test", "u", "p")});
    remember_browser_headers("  http://h.test/file.zip  ", {"http://ref/", "a=1; b=2", "Browser/9"});
    HttpRequest r = build_request("http://h.test/file.zip");
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].name, "Authorization");
    EXPECT_EQ(r.headers[0].value, "Basic dTpw");
    EXPECT_EQ(r.headers[1].name, "Referer");
    EXPECT_EQ(r.headers[2].name, "Cookie");
    EXPECT_EQ(r.headers[2].value, "a=1; b=2");
    EXPECT_EQ(r.headers[3].name, "User-Agent");
    EXPECT_EQ(r.headers[3].value, "Browser/9");
    ASSERT_TRUE(r.agent);
    EXPECT_EQ(r.agent->user_agent, kDefaultUserAgent);

    // Exact (trimmed) address only.
    EXPECT_EQ(browser_headers_for("http://h.test/FILE.zip").referrer, "");
    EXPECT_EQ(browser_headers_for("http://h.test/file.zip").cookies, "a=1; b=2");
    remember_browser_headers("http://h.test/file.zip", {"", "", ""});
    EXPECT_EQ(build_request("http://h.test/file.zip").headers.size(), 1u);
}

// A local client can hand over as many addresses with as many cookies as it likes: the store
// keeps a bounded amount, the oldest leaving first, and an address remembered again is newest.
TEST_F(RequestTest, BrowserHeaderStoreIsBounded) {
    const auto url = [](std::size_t i) { return "http://bound.test/" + std::to_string(i); };
    // The entries of url(0) .. url(n - 1) still remembered, and the bytes of their cookies.
    const auto kept = [&](std::size_t n) {
        std::size_t entries = 0, bytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const BrowserHeaders h = browser_headers_for(url(i));
            if (h.referrer.empty() && h.cookies.empty()) continue;
            ++entries;
            bytes += h.cookies.size();
        }
        return std::pair{entries, bytes};
    };
    const std::string cookies(60 * 1024, 'c');
    const std::size_t many = kBrowserHeaderBytes / cookies.size() + 50;
    for (std::size_t i = 0; i < many; ++i) {
        remember_browser_headers(url(i), {"", cookies, ""});
        if (i == 10) remember_browser_headers(url(0), {"", cookies, ""});  // renewed: newest now
    }
    EXPECT_EQ(browser_headers_for(url(many - 1)).cookies, cookies);
    EXPECT_EQ(browser_headers_for(url(1)).cookies, "") << "the oldest went first";
    EXPECT_EQ(browser_headers_for(url(0)).cookies, "") << "renewed early, yet old by now";
    const auto [big_entries, big_bytes] = kept(many);
    EXPECT_LE(big_bytes, kBrowserHeaderBytes);
    EXPECT_GT(big_bytes, kBrowserHeaderBytes - 2 * cookies.size()) << "the room is used";
    // What is kept is the newest run of entries, nothing older.
    for (std::size_t i = many - big_entries; i < many; ++i)
        ASSERT_EQ(browser_headers_for(url(i)).cookies, cookies) << i;

    // Many small entries: the count bound holds as well.
    for (std::size_t i = 0; i < kBrowserHeaderEntries + 10; ++i) remember_browser_headers(url(i), {"r", "", ""});
    EXPECT_EQ(kept(kBrowserHeaderEntries + 10).first, kBrowserHeaderEntries);
    EXPECT_EQ(browser_headers_for(url(9)).referrer, "");
    EXPECT_EQ(browser_headers_for(url(10)).referrer, "r");
    EXPECT_EQ(browser_headers_for(url(kBrowserHeaderEntries + 9)).referrer, "r");

    // Forgetting drops the entry and makes room: a trimmed address names it.
    forget_browser_headers(std::string(" ").append(url(kBrowserHeaderEntries + 9)).append(" "));
    EXPECT_EQ(browser_headers_for(url(kBrowserHeaderEntries + 9)).referrer, "");
    remember_browser_headers(url(kBrowserHeaderEntries + 10), {"r", "", ""});
    EXPECT_EQ(browser_headers_for(url(10)).referrer, "r") << "the room it left was used, no entry pushed out";
    for (std::size_t i = 0; i <= kBrowserHeaderEntries + 10; ++i) forget_browser_headers(url(i));
    EXPECT_EQ(kept(kBrowserHeaderEntries + 11).first, 0u) << "every entry left";
}

TEST_F(RequestTest, UserAgentSetting) {
    set_user_agent("   ");
    EXPECT_EQ(build_agent(std::nullopt)->user_agent, kDefaultUserAgent);
    set_user_agent("  Mine/1.0 ");
    EXPECT_EQ(build_agent(std::nullopt)->user_agent, "Mine/1.0");
    // The shared agent is built when the proxy settings are applied.
    apply_proxy_config(ProxyConfig{});
    EXPECT_EQ(build_request("http://x.test/").agent->user_agent, "Mine/1.0");
}

}  // namespace
}  // namespace ostrel
