// The transfer layer against the in-process test server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "net/transfer.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"
#include "support/stall_clock.h"
#include "support/test_server.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using test::FileOptions;
using test::TestServer;

HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.agent = std::make_shared<Agent>(Agent{"TestAgent/1", {}, {}, {}, {}});
    return r;
}

TEST(Transfer, FetchesWholeBodyWithoutCompressionOverHttp11) {
    TestServer srv;
    std::string data = test::test_bytes(100000);
    srv.add_file("/f.bin", data);
    HttpClient c;
    auto r = c.fetch(get(srv.url("/f.bin")));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, data);
    EXPECT_EQ(r->url, srv.url("/f.bin"));
    auto seen = srv.requests_for("/f.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("Accept-Encoding"));
    EXPECT_EQ(seen[0].header("User-Agent").value_or(""), "TestAgent/1");
}

TEST(Transfer, EnvironmentProxyNeverApplies) {
    TestServer srv;
    srv.add_file("/f", "x");
    test::ScopedEnv env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) env.set(name, "http://127.0.0.1:9");
    HttpClient c;
    auto r = c.fetch(get(srv.url("/f")));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->body, "x");
}

TEST(Transfer, BodyOverTheCapIsAnError) {
    TestServer srv;
    srv.add_file("/big", std::string(5000, 'a'));
    HttpClient c;
    auto r = c.fetch(get(srv.url("/big")), 4999);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(http_error_text(r.error()), "Connection failed. The answer is larger than 4999 bytes");
    EXPECT_TRUE(c.fetch(get(srv.url("/big")), 5000));
}

TEST(Transfer, ErrorStatusesAndRefusedConnections) {
    TestServer srv;
    HttpClient c;
    auto r = c.fetch(get(srv.url("/missing")));
    ASSERT_FALSE(r);
    EXPECT_EQ(http_error_text(r.error()), "Server answered 404");

    auto refused = c.fetch(get("http://127.0.0.1:1/x"));
    ASSERT_FALSE(refused);
    std::string text = http_error_text(refused.error());
    EXPECT_TRUE(text.starts_with("Connection failed. ")) << text;
    EXPECT_GT(text.size(), std::string("Connection failed. ").size());

    auto bad = c.fetch(get("gopher://127.0.0.1/x"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(http_error_text(bad.error()).starts_with("Connection failed. "));
}

TEST(Transfer, RedirectDropsLoginAndCookiesKeepsRefererAndFinalAddress) {
    TestServer srv;
    srv.add_file("/target.bin", "payload");
    srv.add_redirect("/r1", "/r2", 301);
    srv.add_redirect("/r2", "target.bin", 302, false);  // relative Location
    HttpRequest req = get(srv.url("/r1"));
    req.set_header("Authorization", "Basic dTpw");
    req.set_header("Cookie", "sid=1");
    req.set_header("Referer", "http://ref.example/");
    HttpClient c;
    auto r = c.fetch(req);
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->body, "payload");
    EXPECT_EQ(r->url, srv.url("/target.bin"));
    auto first = srv.requests_for("/r1");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].header("Authorization"));
    EXPECT_TRUE(first[0].header("Cookie"));
    for (const char* p : {"/r2", "/target.bin"}) {
        auto seen = srv.requests_for(p);
        ASSERT_EQ(seen.size(), 1u) << p;
        EXPECT_FALSE(seen[0].header("Authorization")) << p;
        EXPECT_FALSE(seen[0].header("Cookie")) << p;
        EXPECT_EQ(seen[0].header("Referer").value_or(""), "http://ref.example/") << p;
    }
}

TEST(Transfer, TooManyRedirectsFail) {
    TestServer srv;
    for (int i = 0; i < 12; ++i) srv.add_redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    srv.add_file("/r12", "end");
    HttpClient c;
    auto r = c.fetch(get(srv.url("/r0")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(http_error_text(r.error()).starts_with("Connection failed. "));
    EXPECT_EQ(srv.requests_for("/r10").size(), 1u);  // ten redirects were followed
    EXPECT_EQ(srv.requests_for("/r11").size(), 0u);
    // Ten redirects in a row are fine.
    auto ok = c.fetch(get(srv.url("/r2")));
    ASSERT_TRUE(ok) << ok.error().description;
    EXPECT_EQ(ok->body, "end");
}

// The body never comes and no time limit can end the call within the hour: only stopping at the
// end of the head can.
TEST(Transfer, HeadOnlyNeverReadsTheBody) {
    TestServer srv;
    srv.add_file("/big", test::test_bytes(4 << 20), {.stall_after = 0});
    TestHooks hooks;
    hooks.transfer_timeouts({.idle_s = 3600});
    HttpClient c;
    HttpRequest req = get(srv.url("/big"));
    req.set_header("Range", "bytes=0-");
    auto r = c.head_only(req);
    hooks.reset();
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->header("content-range").value_or(""), "bytes 0-4194303/4194304");
}

TEST(Transfer, StreamReportsCutBodiesWithWhatArrived) {
    TestServer srv;
    std::string data = test::test_bytes(200000);
    srv.add_file("/cut", data, {.cut_after = 70000});
    HttpClient c;
    std::string got;
    long status = 0;
    BodySink sink;
    sink.on_head = [&](const HttpResponse& h) -> std::optional<std::string> {
        status = h.status;
        return std::nullopt;
    };
    sink.on_data = [&](const char* d, std::size_t n) {
        EXPECT_LE(n, HttpClient::kBufferSize);
        got.append(d, n);
        return true;
    };
    auto r = c.stream(get(srv.url("/cut")), sink);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, StreamEnd::Cut);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(got, data.substr(0, 70000));
}

// What a sink throws, from the head, the body or the abort check, comes out of stream() itself
// after libcurl has returned (never through libcurl's frames, which would leave the handle half
// used and its lists unfreed); the same client then serves the next request whole.
TEST(Transfer, AnExceptionOfTheSinkComesOutOfStreamAndTheClientGoesOn) {
    TestServer srv;
    const std::string body = test::test_bytes(300000);
    srv.add_file("/f", body);
    HttpClient c;
    for (const char* where : {"head", "data", "abort"}) {
        SCOPED_TRACE(where);
        const std::string w = where;
        BodySink sink;
        sink.on_head = [&](const HttpResponse&) -> std::optional<std::string> {
            if (w == "head") throw std::runtime_error("thrown in head");
            return std::nullopt;
        };
        sink.on_data = [&](const char*, std::size_t) -> bool {
            if (w == "data") throw std::runtime_error("thrown in data");
            return true;
        };
        sink.should_abort = [&] {
            if (w == "abort") throw std::runtime_error("thrown in abort");
            return false;
        };
        try {
            (void)c.stream(get(srv.url("/f")), sink);
            ADD_FAILURE() << "stream() returned";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "thrown in " + w);
        }
        std::string got;
        BodySink whole;
        whole.on_data = [&](const char* d, std::size_t n) {
            got.append(d, n);
            return true;
        };
        auto r = c.stream(get(srv.url("/f")), whole);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, StreamEnd::Finished);
        EXPECT_TRUE(got == body);
    }
}

TEST(Transfer, StreamRefusalAndStop) {
    TestServer srv;
    srv.add_file("/f", test::test_bytes(300000));
    HttpClient c;
    BodySink refuse;
    refuse.on_head = [](const HttpResponse&) -> std::optional<std::string> { return "Not this one"; };
    refuse.on_data = [](const char*, std::size_t) { return true; };
    auto r = c.stream(get(srv.url("/f")), refuse);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not this one");

    std::size_t got = 0;
    BodySink stop;
    stop.on_data = [&](const char*, std::size_t n) {
        got += n;
        return got < 10000;
    };
    auto s = c.stream(get(srv.url("/f")), stop);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, StreamEnd::Stopped);
    EXPECT_LT(got, 300000u);

    BodySink err;
    err.on_data = [](const char*, std::size_t) { return true; };
    auto e = c.stream(get(srv.url("/nothing")), err);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Server answered 404");
}

// A connection that has heard interim answers but no final one looks two hours old to the test
// clock: it is past its limit for an answer, while the interim answers keep it from being idle.
std::chrono::steady_clock::time_point interim_only_clock(const TransferLook& look) {
    const auto now = std::chrono::steady_clock::now();
    return look.local_port != 0 && look.heard && !look.answered ? now + std::chrono::hours(2) : now;
}

// An error answer reaches the sink's on_error_answer with its status (and only that: neither the
// head nor the body is taken for content); the transfer ends with the answer's text. A success
// never calls it.
TEST(Transfer, StreamHandsTheErrorAnswerToTheSink) {
    TestServer srv;
    srv.add_file("/f", "body");
    srv.add_file("/busy", "", {.status_override = 503});
    struct Case {
        const char* path;
        long status;  // 0: no error answer
        const char* error;
    };
    const Case cases[] = {
        {"/nothing", 404, "Server answered 404"},
        {"/busy", 503, "Server answered 503"},
        {"/f", 0, ""},
    };
    HttpClient c;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        std::vector<long> statuses;
        bool head = false;
        std::string body;
        BodySink sink;
        sink.on_error_answer = [&](const HttpResponse& h) { statuses.push_back(h.status); };
        sink.on_head = [&](const HttpResponse&) -> std::optional<std::string> {
            head = true;
            return std::nullopt;
        };
        sink.on_data = [&](const char* d, std::size_t n) {
            body.append(d, n);
            return true;
        };
        auto r = c.stream(get(srv.url(k.path)), sink);
        if (k.status == 0) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(statuses.empty());
            EXPECT_TRUE(head);
            EXPECT_EQ(body, "body");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), k.error);
            EXPECT_EQ(statuses, std::vector<long>{k.status});
            EXPECT_FALSE(head);
            EXPECT_TRUE(body.empty());
        }
    }
}

// Servers that go silent: a body that stops after 1000 bytes, or interim "100 Continue" answers
// without end (as a slow peer would send them). Each ends in an error that says what happened,
// whichever way it is asked; only the silent body answers a HEAD. The limit is an hour and the
// test clocks decide when it has passed, so a slow machine is never taken for a silent server.
TEST(Transfer, SilentServersEndInAClearError) {
    TestServer srv;
    srv.add_file("/stall", test::test_bytes(100000), {.stall_after = 1000});
    test::RawServer endless([](test::RawServer& srv, int fd) {
        test::RawServer::read_head(fd);
        // Paced as a slow peer: sent back to back, the interim answers would fill the client's
        // cap on header bytes. Ends when the client hangs up.
        while (!srv.stopping() && test::RawServer::write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n") &&
               !test::RawServer::wait_peer(fd, std::chrono::milliseconds(50))) {
        }
    });
    const struct {
        std::string url;
        std::string error;
        bool head_answered;
        bool stalls;  // the body stalls (else only interim answers come)
    } cases[] = {
        {srv.url("/stall"), "Connection failed. No data received for 3600 seconds", true, true},
        {endless.url("/f"), "Connection failed. The server gave no answer within 3600 seconds", false, false},
    };
    TestHooks hooks;
    hooks.transfer_timeouts({.idle_s = 3600});
    HttpClient c;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        std::optional<test::StallClock> stalls;
        TestHooks clock;
        if (k.stalls)
            stalls.emplace(srv);
        else
            clock.transfer_clock(&interim_only_clock);
        BodySink sink;
        sink.on_data = [](const char*, std::size_t) { return true; };
        auto streamed = c.stream(get(k.url), sink);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error(), k.error);
        auto fetched = c.fetch(get(k.url));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(http_error_text(fetched.error()), k.error);
        EXPECT_EQ(c.head_only(get(k.url)).has_value(), k.head_answered);
    }
}

// With an hour's limit only the abort hook can end a silent body: it answers true once all 1000
// bytes are in.
TEST(Transfer, AbortHookEndsASilentBody) {
    TestServer srv;
    srv.add_file("/stall", test::test_bytes(100000), {.stall_after = 1000});
    TestHooks hooks;
    hooks.transfer_timeouts({.idle_s = 3600});
    HttpClient c;
    std::size_t got = 0;
    BodySink abort_sink;
    abort_sink.on_data = [&](const char*, std::size_t n) {
        got += n;
        return true;
    };
    abort_sink.should_abort = [&] { return got == 1000; };
    auto a = c.stream(get(srv.url("/stall")), abort_sink);
    hooks.reset();
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, StreamEnd::Stopped);
    EXPECT_EQ(got, 1000u);
}

// A header line larger than any client keeps ends in an error that says so.
TEST(Transfer, HeaderTooLongIsAClearError) {
    test::RawServer giant([](test::RawServer&, int fd) {
        test::RawServer::read_head(fd);
        test::RawServer::write_all(
            fd, "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(400 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
    });
    auto big = HttpClient().fetch(get(giant.url("/f")));
    ASSERT_FALSE(big);
    EXPECT_EQ(http_error_text(big.error()), "Connection failed. The server sent a header that is too long");
}

// Header values with line breaks never reach the server, whatever put them in the request:
// the whole header is left out rather than sent as two.
TEST(Transfer, HeadersWithLineBreaksAreNeverSent) {
    TestServer srv;
    srv.add_file("/f", "body");
    using namespace std::string_literals;
    for (const std::string& bad :
         {"a=1\r\nX-Injected: yes"s, "a=1\nX-Injected: yes"s, "a=1\rX-Injected: yes"s, "a\0b"s}) {
        srv.clear_log();
        HttpRequest r = get(srv.url("/f"));
        r.agent = std::make_shared<Agent>(Agent{"UA/1" + bad, {}, {}, {}, {}});
        r.set_header("Cookie", bad + "tail");
        r.set_header("Referer", "http://fine.test/\tpage");
        auto f = HttpClient().fetch(r);
        ASSERT_TRUE(f) << http_error_text(f.error());
        auto seen = srv.requests_for("/f");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_FALSE(seen[0].header("X-Injected"));
        EXPECT_FALSE(seen[0].header("Cookie"));
        EXPECT_FALSE(seen[0].header("User-Agent").value_or("").starts_with("UA/1"));
        EXPECT_EQ(seen[0].header("Referer").value_or(""), "http://fine.test/\tpage");
    }
}

// Content-Length is digits and nothing else (blanks around them aside): a lying or broken value
// is no length, never a number read from its first digits or a negative one wrapped around.
TEST(Headers, ContentLengthIsStrict) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> length;
    };
    const Case cases[] = {
        {"0", 0},
        {"71252", 71252},
        {"  12 ", 12},
        {"\t5\t", 5},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"12abc", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {"5, 5", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
}

TEST(Headers, LookupIgnoresCaseAndSetReplaces) {
    HeaderList h;
    set_header(h, "Range", "bytes=0-");
    set_header(h, "range", "bytes=5-");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(find_header(h, "RANGE").value_or(""), "bytes=5-");
    remove_header(h, "rAnGe");
    EXPECT_TRUE(h.empty());
}

}  // namespace
}  // namespace ostrel
