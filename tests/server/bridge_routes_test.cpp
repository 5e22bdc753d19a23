// The bridge's protocol rules, without a socket.
#include "server/bridge_routes.h"

#include <gtest/gtest.h>

#include "server/bridge_config.h"
#include "server/config_store.h"
#include "util/channel.h"

namespace ostrel {
namespace {

// Hooks for a bridge on port 6800 (the Host port the tests send). Delivery always succeeds and is
// recorded, and the clock is fixed so extension_last_seen can be compared exactly. The lambdas
// capture this, so the Recorder must outlive the hooks it returns.
struct Recorder {
    std::vector<AddRequest> delivered;
    int repaints = 0;
    BridgeHooks hooks() {
        BridgeHooks h;
        h.port = 6800;
        h.deliver = [this](const AddRequest& r) {
            delivered.push_back(r);
            return true;
        };
        h.now_seconds = [] { return std::uint64_t{1700000000}; };
        h.request_repaint = [this] { ++repaints; };
        return h;
    }
};

// The default Host matches the Recorder's port, so only a test that passes another host meets the
// host check.
BridgeRequest req(std::string method, std::string target, std::optional<std::string> origin = std::nullopt,
                  std::string body = "", std::optional<std::string> host = std::string("127.0.0.1:6800")) {
    return BridgeRequest{std::move(method), std::move(target), std::move(origin), std::move(host), std::move(body)};
}

// One whole request as the server handles it: screened from its head alone (the body has not been
// read then), and an accepted POST "/add" then added with its body.
BridgeResponse serve(const BridgeRequest& r, const BridgeHooks& hooks) {
    // Any answer from the screen is final. Only when it returns none does bridge_add get the full
    // request, body included.
    if (auto screened = bridge_screen(BridgeRequest{r.method, r.target, r.origin, r.host, {}}, hooks)) return *screened;
    return bridge_add(r, hooks);
}

// Exact, case-sensitive match on the first header of that name; "<absent>" makes a missing header
// fail an equality check with a readable value.
std::string header(const BridgeResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "<absent>";
}

TEST(BridgeRoutes, SenderAndHostAreChecked) {
    struct Case {
        std::optional<std::string> origin;
        std::optional<std::string> host;
        bool served;
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1:6800", true},
        {"", "127.0.0.1:6800", true},
        {"chrome-extension://abcdef", "localhost:6800", true},
        {"MOZ-Extension://1234-5678", "LOCALHOST:6800", true},
        {"https://example.com", "127.0.0.1:6800", false},
        {"http://127.0.0.1:6800", "127.0.0.1:6800", false},
        {"null", "127.0.0.1:6800", false},
        {"chrome-extension:/x", "127.0.0.1:6800", false},
        // DNS rebinding: a page served under another name that resolves to us.
        {std::nullopt, "evil.example:6800", false},
        {std::nullopt, "127.0.0.1", false},
        {std::nullopt, "127.0.0.1:6801", false},
        {std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Every method is tried, on its own route, so a refusal is shown to come before routing.
        for (const char* m : {"OPTIONS", "GET", "POST"}) {
            Recorder rec;
            const std::string target = std::string(m) == "GET" ? "/config" : "/add";
            // extension_last_seen is shared by the whole process; it is reset before each request
            // so a zero afterwards proves a refused request never touched it.
            extension_last_seen = 0;
            auto r = serve(req(m, target, c.origin, R"({"url":"http://a/b.zip"})", c.host), rec.hooks());
            if (c.served) {
                EXPECT_NE(r.status, 403) << m << " " << c.origin.value_or("-") << " " << c.host.value_or("-");
            } else {
                EXPECT_EQ(r.status, 403) << m << " " << c.origin.value_or("-") << " " << c.host.value_or("-");
                // A refusal is a bare 403: no body, no content type and no CORS headers.
                EXPECT_TRUE(r.body.empty());
                EXPECT_TRUE(r.headers.empty());
                EXPECT_TRUE(r.content_type.empty());
                EXPECT_TRUE(rec.delivered.empty());
                EXPECT_EQ(extension_last_seen.load(), 0u);
            }
        }
    }
}

TEST(BridgeRoutes, CorsHeadersEchoTheOriginInOrder) {
    Recorder rec;
    // A preflight on any path gets 204 with exactly three headers in this order, echoing the
    // sender's origin; a request without Origin gets "*".
    auto r = serve(req("OPTIONS", "/anything", "chrome-extension://abc"), rec.hooks());
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.content_type.empty());
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "chrome-extension://abc"}));
    EXPECT_EQ(r.headers[1],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}));
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Access-Control-Allow-Headers", "Content-Type"}));
    auto star = serve(req("GET", "/config"), rec.hooks());
    EXPECT_EQ(header(star, "Access-Control-Allow-Origin"), "*");
}

TEST(BridgeRoutes, UnknownRoutesAre404) {
    // Routes match exactly: case-sensitive, with no query or trailing slash, and each path only
    // with its own method (HEAD is not served for /config).
    const std::pair<const char*, const char*> cases[] = {
        {"GET", "/add"},        {"POST", "/config"}, {"POST", "/add?x=1"}, {"POST", "/ADD"},      {"POST", "/add/"},
        {"GET", "/config?x=1"}, {"HEAD", "/config"}, {"PUT", "/add"},      {"DELETE", "/config"}, {"GET", "/"},
    };
    for (const auto& [m, t] : cases) {
        Recorder rec;
        extension_last_seen = 0;
        // Even a 404 carries the "*" CORS header, delivers nothing and leaves the extension
        // unmarked.
        auto r = serve(req(m, t, std::nullopt, R"({"url":"http://a/b.zip"})"), rec.hooks());
        EXPECT_EQ(r.status, 404) << m << " " << t;
        EXPECT_EQ(r.body, "Not found");
        EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_TRUE(rec.delivered.empty());
        EXPECT_EQ(extension_last_seen.load(), 0u);
    }
}

TEST(BridgeRoutes, AddBodies) {
    // 200 levels of nesting in an ignored field must still be refused.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string body;
        int status;
        std::string answer;
    };
    // Either a JSON object or an array of up to six strings is accepted. An empty array or one of
    // seven, a duplicate key, null or a non-string where text is expected, or data after the value
    // gives 400 with {"ok":false}. url is not checked as a URL ("x" passes). Bytes that are not
    // valid UTF-8 get a plain "Bad request" instead of JSON. A tab in cookies and a newline in
    // description are accepted.
    const Case cases[] = {
        {R"({"url":"http://h/f.zip","file_name":"f.zip","referrer":"http://h/","cookies":"a=b","user_agent":"UA"})",
         200, R"({"ok":true})"},
        {R"({"url":"x"})", 200, R"({"ok":true})"},
        {R"( {"other":[1,{"a":null}],"url":"http://h/f"} )", 200, R"({"ok":true})"},
        {R"(["http://h/f","name.bin"])", 200, R"({"ok":true})"},
        {R"({"url":""})", 400, R"({"ok":false})"},
        {R"({"file_name":"a"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","url":"http://h/g"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","cookies":null})", 400, R"({"ok":false})"},
        {R"({"url":5})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f"} {})", 400, R"({"ok":false})"},
        {R"([])", 400, R"({"ok":false})"},
        {R"(["a","b","c","d","e","f","g"])", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","x":)" + deep + "}", 400, R"({"ok":false})"},
        {"", 400, R"({"ok":false})"},
        {"{\"url\":\"http://h/\xff\"}", 400, "Bad request"},
        {"{\"url\":\"http://h/\xc0\xaf\"}", 400, "Bad request"},
        // Line breaks and other control characters where the texts become request headers (or
        // the request line) would inject headers: refused, whichever field and escape.
        {R"({"url":"http://h/f","cookies":"a=b\r\nX-Injected: 1"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","referrer":"http://h/\nX-Injected: 1"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","user_agent":"UA\rX-Injected: 1"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f\r\nX-Injected: 1"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","cookies":"a=b\u000d\u000aX-Injected: 1"})", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","user_agent":"UA\u0000"})", 400, R"({"ok":false})"},
        {R"(["http://h/f","n","d","http://h/\r\nX: 1"])", 400, R"({"ok":false})"},
        {R"({"url":"http://h/f","cookies":"a=b;\tc=d","description":"two\nlines"})", 200, R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        Recorder rec;
        extension_last_seen = 0;
        auto r = serve(req("POST", "/add", "moz-extension://id", c.body), rec.hooks());
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
        EXPECT_EQ(r.body, c.answer) << c.body.substr(0, 80);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "moz-extension://id");
        // Success means a JSON answer, exactly one delivery, one repaint, and the hook's clock
        // stored as extension_last_seen; a failure delivers nothing and leaves that value 0.
        if (c.status == 200) {
            EXPECT_EQ(r.content_type, "application/json");
            ASSERT_EQ(rec.delivered.size(), 1u);
            EXPECT_EQ(rec.repaints, 1);
            EXPECT_EQ(extension_last_seen.load(), 1700000000u);
        } else {
            EXPECT_TRUE(rec.delivered.empty());
            EXPECT_EQ(extension_last_seen.load(), 0u);
        }
    }
}

// Object keys may come in any order. AddRequest holds url, file_name, description, referrer,
// cookies, user_agent, and the array form fills them by position, leaving later ones empty.
TEST(BridgeRoutes, AddHandsOverEveryField) {
    Recorder rec;
    serve(
        req("POST", "/add", std::nullopt,
            R"({"user_agent":"UA","cookies":"c=1","referrer":"http://r/","description":"d","file_name":"n.iso","url":"http://h/n.iso"})"),
        rec.hooks());
    ASSERT_EQ(rec.delivered.size(), 1u);
    EXPECT_EQ(rec.delivered[0], (AddRequest{"http://h/n.iso", "n.iso", "d", "http://r/", "c=1", "UA"}));
    auto arr = parse_add_request(R"(["u","f","d"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(*arr, (AddRequest{"u", "f", "d", "", "", ""}));
}

// Once the window thread's end is closed (the program is exiting) a hand-over is refused, never
// answered "ok": the browser then keeps its own download. Every "ok" given before the close is
// in what the close hands back, one by one.
TEST(BridgeRoutes, NoOkOnceTheReceiverIsClosed) {
    auto [tx, rx] = make_channel<AddRequest>();
    BridgeHooks hooks;
    hooks.port = 6800;
    // Whatever send returns becomes the answer. After close_and_take it fails, so the request gets
    // a 503 with JSON false and the "*" CORS header.
    hooks.deliver = [tx = std::move(tx)](const AddRequest& r) { return tx.send(r); };
    const auto post = [&](int i) {
        const std::string body = R"({"url":"http://h/)" + std::to_string(i) + R"("})";
        return serve(req("POST", "/add", std::nullopt, body), hooks);
    };
    std::vector<std::string> answered_ok;
    for (int i = 0; i < 3; ++i) {
        auto r = post(i);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
        answered_ok.push_back("http://h/" + std::to_string(i));
    }
    std::deque<AddRequest> kept = rx.close_and_take();
    for (int i = 3; i < 5; ++i) {
        auto r = post(i);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, R"({"ok":false})");
        EXPECT_EQ(r.content_type, "application/json");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
    }
    std::vector<std::string> kept_urls;
    for (const auto& k : kept) kept_urls.push_back(k.url);
    // The deque handed back holds exactly the three requests answered ok, in the order they were
    // sent.
    EXPECT_EQ(kept_urls, answered_ok);
}

TEST(BridgeRoutes, ConfigBeforeAndAfterTheSettings) {
    // The config store is shared by the whole process; an empty text makes /config answer "{}",
    // and it is cleared again at the end so other tests start from that state.
    set_config_json("");
    Recorder rec;
    extension_last_seen = 0;
    auto r = serve(req("GET", "/config"), rec.hooks());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(extension_last_seen.load(), 1700000000u);

    Settings s;
    s.auto_extensions = "zip \"rar\"";
    s.excluded_sites = "*.example.com";
    s.block_key = BlockKey::Off;
    s.ext_intercept = false;
    s.ext_video_button = true;
    // build_config_json stores the text that /config then serves: keys in alphabetical order,
    // quotes escaped, and BlockKey::Off written as "None".
    build_config_json(s);
    r = serve(req("GET", "/config"), rec.hooks());
    EXPECT_EQ(
        r.body,
        R"({"auto_extensions":"zip \"rar\"","block_key":"None","excluded_sites":"*.example.com","intercept":false,"video_button":true})");
    s.block_key = BlockKey::Shift;
    EXPECT_NE(config_json_for(s).find(R"("block_key":"Shift")"), std::string::npos);
    set_config_json("");
}

}  // namespace
}  // namespace ostrel
