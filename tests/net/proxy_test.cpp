// Proxy modes against local test peers: an HTTP proxy, a SOCKS5 proxy and a served PAC script.
#include <gtest/gtest.h>

#include "net/proxy.h"
#include "net/request.h"
#include "platform/system_proxy.h"
#include "support/socks5_server.h"
#include "support/test_server.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using test::TestServer;

// Builds a Manual config with its strings as given, untrimmed, so tests can pass blank or padded
// values and see what apply_proxy_config makes of them.
ProxyConfig manual(ProxyKind kind, std::string host, std::string port, std::string user = {}, std::string pw = {}) {
    ProxyConfig c;
    c.mode = ProxyMode::Manual;
    c.kind = kind;
    c.host = std::move(host);
    c.port = std::move(port);
    c.user = std::move(user);
    c.password = std::move(pw);
    return c;
}

// Builds a Pac config with only the script address set.
ProxyConfig pac(std::string script_url) {
    ProxyConfig c;
    c.mode = ProxyMode::Pac;
    c.pac_url = std::move(script_url);
    return c;
}

// apply_proxy_config changes state that every HttpClient here shares, read through global_agent(),
// so SetUp and TearDown both return it to the defaults. TearDown also resets the hooks, so a
// changed PAC cache time does not outlive its test.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { apply_proxy_config(ProxyConfig{}); }
    void TearDown() override {
        apply_proxy_config(ProxyConfig{});
        hooks.reset();
    }
    TestHooks hooks;
};

// The desktop's proxy as the program reads it: a proxy variable's value split into host and port
// (the port at the last colon, an IPv6 host kept in its brackets, a missing port the scheme's
// default), and GNOME's HTTPS proxy before its HTTP one.
TEST(SystemProxy, HostAndPortOfEachForm) {
    using P = std::optional<std::pair<std::string, std::string>>;
    // Reduces a SystemProxy to its host and port so each row compares with one EXPECT_EQ.
    const auto pair = [](const std::optional<platform::SystemProxy>& p) {
        return p ? P({p->host, p->port}) : std::nullopt;
    };
    // An IPv6 host keeps its brackets, and an unclosed bracket is rejected. An empty port after
    // the colon falls back to 80, and https to 443. The scheme is read in any case, and user info,
    // path and query are dropped. An ftp scheme, a blank value or an empty host gives none.
    const std::pair<const char*, P> variables[] = {
        {"http://[fe80::1]:8080/", P({"[fe80::1]", "8080"})},
        {"[fe80::1]", P({"[fe80::1]", "80"})},
        {"[fe80::1", std::nullopt},
        {"proxy.test:", P({"proxy.test", "80"})},
        {"https://proxy.test", P({"proxy.test", "443"})},
        {"proxy.test:3128", P({"proxy.test", "3128"})},
        {"HTTP://u@proxy.test:1/x?y", P({"proxy.test", "1"})},
        {"ftp://f:1", std::nullopt},
        {"  ", std::nullopt},
        {"http://:8080", std::nullopt},
    };
    for (const auto& [value, want] : variables) EXPECT_EQ(pair(platform::parse_proxy_variable(value)), want) << value;
    // Both the HTTPS and HTTP hosts are set and the HTTPS one wins; the single quotes around
    // gsettings values are stripped.
    EXPECT_EQ(pair(platform::proxy_from_gsettings("'manual'", "'secure.test'", "443", "'web.test'", "8080")),
              P({"secure.test", "443"}));
    // With both hosts empty, manual mode still gives no proxy.
    EXPECT_EQ(pair(platform::proxy_from_gsettings("'manual'", "''", "0", "''", "0")), std::nullopt);
}

TEST_F(ProxyTest, ManualSettingsGiveTheAgentsProxy) {
    // A blank host means no proxy and no error, even with a user and password set.
    apply_proxy_config(manual(ProxyKind::Http, "  ", "1", "u", "p"));
    EXPECT_EQ(global_agent()->proxy, "");
    EXPECT_EQ(global_agent()->proxy_error, "");

    // The host is trimmed, and a blank port falls back to 8080 for an HTTP proxy.
    apply_proxy_config(manual(ProxyKind::Http, " proxy.test ", " "));
    EXPECT_EQ(global_agent()->proxy, "proxy.test:8080");
    EXPECT_EQ(global_agent()->proxy_user, "");

    apply_proxy_config(manual(ProxyKind::Socks5, "s.test", "1080", "user", ""));
    EXPECT_EQ(global_agent()->proxy, "socks5://s.test:1080");  // credentials never inside the address
    EXPECT_EQ(global_agent()->proxy_user, "user");

    // A password with no user is dropped along with the user.
    ProxyConfig pw_only = manual(ProxyKind::Http, "p.test", "1", "", "secret");
    apply_proxy_config(pw_only);
    EXPECT_EQ(global_agent()->proxy_user, "");
    EXPECT_EQ(global_agent()->proxy_password, "");
}

TEST_F(ProxyTest, InvalidManualProxyIsReportedNotBypassed) {
    TestServer origin;
    origin.add_file("/f", "data");
    // The port "80a" is invalid, so the request fails with that text and the origin sees nothing.
    // A bad setting never falls back to going direct.
    apply_proxy_config(manual(ProxyKind::Http, "127.0.0.1", "80a"));
    HttpClient c;
    auto r = c.fetch(build_request(origin.url("/f")));
    ASSERT_FALSE(r);
    EXPECT_EQ(http_error_text(r.error()),
              "Connection failed. The proxy setting is not valid: the port is not a number from 1 to 65535");
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(ProxyTest, HttpProxySeesRequestWithProxyAuthorization) {
    TestServer origin, proxy;
    origin.add_file("/f.bin", "origin copy");
    proxy.add_file("/f.bin", "via proxy");
    // Both servers serve /f.bin with different bodies, so the body tells which one answered.
    apply_proxy_config(manual(ProxyKind::Http, "127.0.0.1", std::to_string(proxy.port()), "pu", "pp"));
    HttpClient c;
    auto r = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->body, "via proxy");
    EXPECT_TRUE(origin.requests().empty());
    auto seen = proxy.requests_for("/f.bin");
    ASSERT_EQ(seen.size(), 1u);
    // The proxy sees the origin's full address as the request target, and the Proxy-Authorization
    // value is the Basic form of the pu and pp credentials.
    EXPECT_EQ(seen[0].target, origin.url("/f.bin"));
    EXPECT_EQ(seen[0].header("Proxy-Authorization").value_or(""), "Basic cHU6cHA=");
}

TEST_F(ProxyTest, Socks5ProxySeesTheHandshake) {
    TestServer origin;
    origin.add_file("/f.bin", "through socks");
    test::Socks5Server socks("su", "sp");
    apply_proxy_config(manual(ProxyKind::Socks5, "127.0.0.1", std::to_string(socks.port()), "su", "sp"));
    HttpClient c;
    auto r = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->body, "through socks");
    // The SOCKS5 server records each handshake: whether it authenticated, the user, and the port
    // it was asked to reach, which must be the origin's.
    auto hs = socks.handshakes();
    ASSERT_FALSE(hs.empty());
    EXPECT_TRUE(hs[0].authenticated);
    EXPECT_EQ(hs[0].user, "su");
    EXPECT_EQ(hs[0].target_port, origin.port());

    // Wrong credentials: the proxy refuses and nothing goes direct.
    apply_proxy_config(manual(ProxyKind::Socks5, "127.0.0.1", std::to_string(socks.port()), "su", "wrong"));
    // Clearing the log first means only the refused request could show up at the origin.
    origin.clear_log();
    auto bad = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(http_error_text(bad.error()).starts_with("Connection failed. "));
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(ProxyTest, PacScriptPicksTheProxyAndAnswersAreCached) {
    TestServer origin, proxy, pac_host;
    origin.add_file("/f.bin", "origin copy");
    origin.add_file("/direct.bin", "direct copy");
    proxy.add_file("/f.bin", "via pac proxy");
    pac_host.add_file("/proxy.pac",
                      "function FindProxyForURL(url, host) {\n"
                      "  if (shExpMatch(url, '*/direct.bin')) return 'DIRECT';\n"
                      "  return 'PROXY 127.0.0.1:" +
                          std::to_string(proxy.port()) + "; DIRECT';\n}\n");
    ProxyConfig cfg;
    cfg.mode = ProxyMode::Pac;
    // The padded script address checks that it is trimmed before use.
    cfg.pac_url = "  " + pac_host.url("/proxy.pac") + " ";
    apply_proxy_config(cfg);

    HttpClient c;
    auto r = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->body, "via pac proxy");
    // The script answers "PROXY ...; DIRECT", and the first entry is the one used.
    EXPECT_EQ(proxy.requests_for("/f.bin").size(), 1u);
    // A second request to the same scheme, host and port uses the cached answer.
    auto again = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(again);
    // The script was fetched once for both requests, so the second used the cached answer.
    EXPECT_EQ(pac_host.requests_for("/proxy.pac").size(), 1u);
    // Expired answers are looked up again.
    hooks.pac_cache_seconds(0);
    ASSERT_TRUE(c.fetch(build_request(origin.url("/f.bin"))));
    EXPECT_EQ(pac_host.requests_for("/proxy.pac").size(), 2u);
    // Applying the settings empties the cache.
    hooks.reset();
    apply_proxy_config(cfg);
    auto direct = c.fetch(build_request(origin.url("/direct.bin")));
    ASSERT_TRUE(direct) << direct.error().description;
    EXPECT_EQ(direct->body, "direct copy");
    EXPECT_EQ(pac_host.requests_for("/proxy.pac").size(), 3u);
}

TEST_F(ProxyTest, FailingPacScriptIsReportedNeverDirect) {
    TestServer origin, pac_host;
    origin.add_file("/f.bin", "origin copy");
    // undefinedThing is not defined, so the script throws when it runs.
    pac_host.add_file("/broken.pac", "function FindProxyForURL(url, host) { return undefinedThing(); }");
    ProxyConfig cfg = pac(pac_host.url("/broken.pac"));
    apply_proxy_config(cfg);
    HttpClient c;
    auto r = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(http_error_text(r.error()).starts_with("Connection failed. The proxy script could not be used: "))
        << http_error_text(r.error());
    // The failed lookup does not let the request go direct: the origin log stays empty.
    EXPECT_TRUE(origin.requests().empty());

    // A 404 for the script gives an error text that nests the fetch error inside the script error.
    cfg.pac_url = pac_host.url("/missing.pac");
    apply_proxy_config(cfg);
    auto m = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_FALSE(m);
    EXPECT_EQ(
        http_error_text(m.error()),
        "Connection failed. The proxy script could not be used: the script cannot be fetched: Server answered 404");

    // A blank script address means no lookups at all.
    cfg.pac_url = "   ";
    apply_proxy_config(cfg);
    // Clearing the log just before the fetch means any request seen now comes from this fetch.
    pac_host.clear_log();
    auto plain = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(pac_host.requests().empty());
}

TEST_F(ProxyTest, FailedPacLookupIsTriedAgainOnTheNextRequest) {
    TestServer origin, proxy, pac_host;
    origin.add_file("/f.bin", "origin copy");
    proxy.add_file("/f.bin", "via pac proxy");
    // Nothing is served at /late.pac yet, so the first lookup gets a 404.
    apply_proxy_config(pac(pac_host.url("/late.pac")));
    HttpClient c;
    // The script server fails once (the script is not there yet): that request fails...
    auto first = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_FALSE(first);
    EXPECT_TRUE(http_error_text(first.error()).starts_with("Connection failed. The proxy script could not be used: "));
    // ...and the next one, within the cache time, looks the script up again and uses its answer.
    pac_host.add_file("/late.pac", "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                                       std::to_string(proxy.port()) + "'; }");
    auto second = c.fetch(build_request(origin.url("/f.bin")));
    ASSERT_TRUE(second) << http_error_text(second.error());
    EXPECT_EQ(second->body, "via pac proxy");
    // Two script fetches show the failed lookup was not cached, and the empty origin log shows
    // neither request went direct.
    EXPECT_EQ(pac_host.requests_for("/late.pac").size(), 2u);
    EXPECT_TRUE(origin.requests().empty());
}

TEST(SystemProxy, EnvironmentAndGnomeValues) {
    using platform::SystemProxy;
    // env builds a lookup that returns the map's value, or nullptr for an unset name, in place of
    // the process environment.
    auto env = [](std::map<std::string, std::string> vars) {
        return platform::proxy_from_environment([vars](const char* n) -> const char* {
            auto it = vars.find(n);
            return it == vars.end() ? nullptr : it->second.c_str();
        });
    };
    // The user info in http_proxy is dropped, and an empty HTTPS_PROXY is passed over for
    // http_proxy.
    auto p = env({{"http_proxy", "http://u:p@proxy.test:3128/"}, {"HTTPS_PROXY", ""}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "proxy.test");
    EXPECT_EQ(p->port, "3128");
    // A set HTTPS_PROXY wins over http_proxy, and with no port it gets 443.
    p = env({{"HTTPS_PROXY", "https://secure.test"}, {"http_proxy", "http://other:1"}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "secure.test");
    EXPECT_EQ(p->port, "443");
    EXPECT_FALSE(env({}));
    // A socks5 scheme in http_proxy gives no system proxy.
    EXPECT_FALSE(env({{"http_proxy", "socks5://s:1"}}));

    // Trailing newlines are trimmed from each value, and the empty HTTPS host hands over to the
    // HTTP one.
    p = platform::proxy_from_gsettings("'manual'\n", "''\n", "0\n", "'web.test'\n", "8080\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "web.test");
    EXPECT_EQ(p->port, "8080");
    // Only the manual mode yields a proxy; 'none' and 'auto' give none even with hosts set.
    EXPECT_FALSE(platform::proxy_from_gsettings("'none'", "'a'", "1", "'b'", "2"));
    EXPECT_FALSE(platform::proxy_from_gsettings("'auto'", "'a'", "1", "'b'", "2"));
}

}  // namespace
}  // namespace ostrel
