// PAC scripts: helpers, answers, and the sandbox's memory and time bounds.
#include <gtest/gtest.h>

#include "net/pac.h"

namespace ostrel {
namespace {

// Wraps body in a FindProxyForURL function and flattens the result to one string: the script's
// answer on success, or "ERROR: " and the error text on failure, so one comparison covers both
// outcomes.
std::string run(const std::string& body, const std::string& url = "http://www.example.com/x",
                const std::string& host = "www.example.com") {
    auto r = run_pac_script("function FindProxyForURL(url, host) { " + body + " }", url, host);
    return r ? *r : "ERROR: " + r.error();
}

TEST(PacScript, StandardHelpers) {
    struct Case {
        const char* expr;
        const char* want;
    } cases[] = {
        {"shExpMatch(url, 'http://*.example.com/*')", "true"},
        {"shExpMatch('a.b', 'a?b')", "true"},
        {"shExpMatch('axxb', 'a?b')", "false"},
        {"shExpMatch('a(b)', 'a(b)')", "true"},
        {"dnsDomainIs(host, '.example.com')", "true"},
        {"dnsDomainIs(host, '.example.org')", "false"},
        {"isPlainHostName('intranet')", "true"},
        {"isPlainHostName(host)", "false"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
        {"dnsDomainLevels(host)", "2"},
        {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
        {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
        {"isInNet('127.0.0.1', '127.0.0.0', '255.255.255.0')", "true"},
        {"dnsResolve('127.0.0.1')", "127.0.0.1"},
        {"isResolvable('localhost')", "true"},
        {"typeof myIpAddress()", "string"},
        {"weekdayRange('SUN', 'SAT')", "true"},
        {"timeRange(0, 23)", "true"},
        {"dateRange('JAN', 'DEC')", "true"},
    };
    for (auto& c : cases) EXPECT_EQ(run(std::string("return String(") + c.expr + ");"), c.want) << c.expr;
}

TEST(PacScript, BrokenScriptsAreErrors) {
    // The body has no semicolon after its return and still parses; starts_with checks only the
    // prefix.
    EXPECT_TRUE(run("return 'DIRECT'").starts_with("DIRECT"));
    EXPECT_TRUE(run("syntax error here (").starts_with("ERROR: "));
    EXPECT_TRUE(run("throw new Error('boom');").starts_with("ERROR: "));
    // A script that runs but defines no FindProxyForURL fails with its own text rather than a
    // script error.
    auto none = run_pac_script("var x = 1;", "http://a/", "a");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the script has no FindProxyForURL function");
}

// Only the time bound can end the loop: without it the test never ends.
TEST(PacScript, EndlessLoopIsCutOffByTheTimeBound) {
    PacLimits limits;
    limits.max_run_ms = 200;
    auto r = run_pac_script("function FindProxyForURL(u, h) { while (true) {} }", "http://a/", "a", limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the script ran too long");
}

// The time bound is an hour: only the memory cap can end the script.
TEST(PacScript, MemoryIsCapped) {
    PacLimits limits;
    // Each pass pushes a 9999-character string (join puts one 'x' between 10000 empty slots) plus
    // the array length, so the array grows until the 4 MiB cap stops it.
    limits.max_heap_bytes = 4 * 1024 * 1024;
    limits.max_run_ms = 3600 * 1000;
    auto r = run_pac_script(
        "function FindProxyForURL(u, h) { var a = []; for (;;) a.push(new Array(10000).join('x') + a.length); }",
        "http://a/", "a", limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Error: alloc failed");
}

TEST(PacAnswer, Cases) {
    struct Case {
        const char* answer;
        std::optional<std::string> want;  // nothing: DIRECT
    } ok[] = {
        {"DIRECT", std::nullopt},
        {"", std::nullopt},
        {"PROXY p.example:3128; DIRECT", "p.example:3128"},
        {"  proxy p:1 ;", "p:1"},
        {"SOCKS s:1080", "socks5://s:1080"},
        {"SOCKS5 s:1080; PROXY p:1", "socks5://s:1080"},
        {"BOGUS x:1; PROXY p:2", "p:2"},
        {"DIRECT; PROXY p:2", std::nullopt},
    };
    for (auto& c : ok) {
        auto r = parse_pac_answer(c.answer);
        ASSERT_TRUE(r) << c.answer;
        EXPECT_EQ(*r, c.want) << c.answer;
    }
    // A PROXY entry with no address, or an answer whose only entry is unknown, is an error rather
    // than DIRECT.
    EXPECT_FALSE(parse_pac_answer("PROXY"));
    EXPECT_FALSE(parse_pac_answer("BOGUS x:1"));
}

}  // namespace
}  // namespace ostrel
