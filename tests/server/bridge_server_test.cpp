// The bridge over a real loopback socket, on an ephemeral port.
#include "server/bridge_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

class BridgeServerTest : public ::testing::Test {
protected:
    // Every test starts a server with default limits, and tests that need other limits call
    // restart, which stops and joins this server before binding a new one.
    void SetUp() override { start({}); }
    void TearDown() override { halt(); }
    void start(BridgeLimits limits) {
        // The server hands accepted requests to the sending end. The test keeps the receiving end
        // in rx_ and drains it with try_recv, which gives an empty value when nothing is queued.
        auto [tx, rx] = make_channel<AddRequest>();
        rx_ = std::move(rx);
        // The hook counts repaints, so a test can check one repaint per accepted request. For
        // example, TwoRequestsArriveInOrder expects 2 after two posts.
        server_ = std::make_unique<BridgeServer>(program_bridge_hooks(
                                                     std::move(tx), [this] { ++repaints_; }, 0),
                                                 limits);
        auto bound = server_->bind();
        // A failed bind ends start here, with the error text as the message, before any serving
        // thread exists.
        ASSERT_TRUE(bound.has_value()) << bound.error();
        // The port is read back only after bind, because the listening port is known only then.
        port_ = server_->port();
        // run serves connections until stop is called, so it gets its own thread. Every test's
        // requests go to that thread.
        thread_ = std::thread([this] { server_->run(); });
    }
    void halt() {
        // stop has to come before join so that run returns; joining first would wait on a loop
        // that never ends.
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    void restart(BridgeLimits limits) {
        halt();
        start(limits);
    }
    // A connected socket that the test drives itself.
    int open_connection() {
        // Callers assert that the result is not negative; a refused connect closes the socket and
        // returns -1.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // True when the server has closed the connection (waits at most `limit`).
    static bool closed_by_server(int fd, std::chrono::milliseconds limit) {
        // poll waits until the socket is readable or the limit passes. A limit of 0 only checks
        // the current state, and a timeout or error counts as still open.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char b[256];
        // recv returning 0 (an orderly close) or -1 (for example a reset) counts as closed. If
        // data arrives, it is read, discarded and counted as open.
        return ::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0;
    }
    std::string add_request(const std::string& url) {
        const std::string body = R"({"url":")" + url + R"("})";
        return "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // Five-second connect and read timeouts keep a server that never answers from hanging a
        // test.
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        return c;
    }
    // The Host header names the loopback address and this port. RefusesForeignSendersAndHosts
    // shows that another host name gets 403.
    httplib::Headers host() { return {{"Host", "127.0.0.1:" + std::to_string(port_)}}; }

    // Sends raw bytes and returns what comes back until the server closes.
    std::string raw(const std::string& bytes, bool close_write = true) {
        int fd = open_connection();
        if (fd < 0) return "<connect failed>";
        // The five-second receive timeout bounds each read. If the server never closes, read
        // returns -1 after five seconds and raw returns what it got.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)!::write(fd, bytes.data(), bytes.size());
        // Half-closing lets the server see end of input. Callers pass false when the answer must
        // come from the bytes alone, for example after a 100 Continue.
        if (close_write) ::shutdown(fd, SHUT_WR);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return out;
    }

    Receiver<AddRequest> rx_;
    std::unique_ptr<BridgeServer> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    // The repaint hook runs on the server thread while the test thread reads the count, so the
    // counter is atomic.
    std::atomic<int> repaints_{0};
};

TEST_F(BridgeServerTest, TwoRequestsArriveInOrder) {
    auto c = client();
    auto r1 = c.Post("/add", host(), R"({"url":"http://127.0.0.1/one.zip"})", "application/json");
    auto r2 = c.Post("/add", host(), R"({"url":"http://127.0.0.1/two.zip"})", "application/json");
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(r1->body, R"({"ok":true})");
    EXPECT_EQ(r1->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(r1->get_header_value("Access-Control-Allow-Origin"), "*");
    // Both answers have come back before the channel is read, so each request must already be
    // queued when it is answered. The FIFO order gives one before two.
    auto a = rx_.try_recv();
    auto b = rx_.try_recv();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->url, "http://127.0.0.1/one.zip");
    EXPECT_EQ(b->url, "http://127.0.0.1/two.zip");
    EXPECT_EQ(repaints_.load(), 2);
}

TEST_F(BridgeServerTest, RefusesForeignSendersAndHosts) {
    auto c = client();
    httplib::Headers web = host();
    // A POST whose Origin header names another site is answered 403, with no body and no CORS
    // header, and nothing is queued.
    web.emplace("Origin", "https://evil.example");
    auto r = c.Post("/add", web, R"({"url":"http://127.0.0.1/x.zip"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(r->body.empty());
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    // The Host check also covers GET /config: a different host name is refused even when the port
    // is right.
    auto rebound = c.Get("/config", {{"Host", "attacker.example:" + std::to_string(port_)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_FALSE(rx_.try_recv().has_value());
}

TEST_F(BridgeServerTest, RoutesByTheTargetAsReceived) {
    // Targets are matched as received. A query, a percent-escape, a trailing slash or a different
    // case is not mapped to /add, so each one gets 404.
    for (const char* target : {"/add?x=1", "/%61dd", "/add/", "/ADD"}) {
        auto r = client().Post(target, host(), R"({"url":"http://127.0.0.1/x.zip"})", "application/json");
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 404) << target;
        EXPECT_EQ(r->body, "Not found") << target;
    }
    // Unlike POST, OPTIONS gets 204 and the allowed methods for any path, and it queues nothing.
    auto opt = client().Options("/anything", host());
    ASSERT_TRUE(opt);
    EXPECT_EQ(opt->status, 204);
    EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_FALSE(rx_.try_recv().has_value());
}

TEST_F(BridgeServerTest, LargeBodiesGet413AndTheServerGoesOn) {
    auto c = client();
    // A 70,000-byte description makes the body too large. It gets 413 and nothing is queued.
    const std::string big = R"({"url":"http://127.0.0.1/a.zip","description":")" + std::string(70000, 'x') + "\"}";
    auto r = c.Post("/add", host(), big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_FALSE(rx_.try_recv().has_value());
    // Malformed and truncated requests do not stop the bridge either.
    raw("GARBAGE\r\n\r\n");
    // Content-Length says 100, but only 6 body bytes follow before the half-close, so the body
    // never completes.
    raw("POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"url\"");
    raw(std::string(10000, 'A'));
    auto ok = client().Post("/add", host(), R"({"url":"http://127.0.0.1/after.zip"})", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    auto got = rx_.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->url, "http://127.0.0.1/after.zip");
}

TEST_F(BridgeServerTest, ExpectContinueBodyIsRead) {
    const std::string body = R"({"url":"http://127.0.0.1/c.zip"})";
    // The write side stays open, so the reply can come only from the server sending 100 Continue
    // and then reading the declared body. Both the status line and the JSON are searched in what
    // comes back.
    const std::string out = raw("POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nExpect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body,
                                false);
    EXPECT_NE(out.find("200 OK"), std::string::npos) << "[" << out << "]";
    EXPECT_NE(out.find(R"({"ok":true})"), std::string::npos) << out;
    EXPECT_TRUE(rx_.try_recv().has_value());
}

// Fifty local connections that send nothing or part of a head and then stall: legitimate
// requests are still answered and handed over, while the slow ones stay open (their deadline is
// set far away here, so only serving connections side by side can explain the answers).
TEST_F(BridgeServerTest, ALegitimateRequestIsAnsweredWhileFiftySlowOnesAreOpen) {
    // A 120-second deadline keeps the slow connections from being cut while the test runs. A bound
    // of 64 leaves room for the 50 slow connections plus each legitimate one.
    restart(BridgeLimits{std::chrono::seconds(120), std::chrono::seconds(5), 64});
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        int fd = open_connection();
        ASSERT_GE(fd, 0);
        // Odd-numbered connections stop inside a header name, even-numbered ones send nothing, so
        // the server holds both kinds of unfinished head.
        if (i % 2) {
            const std::string part = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConte";
            ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
        }
        slow.push_back(fd);
    }
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string out = raw(add_request("http://127.0.0.1/legit" + std::to_string(i) + ".zip"), false);
        if (out.find("200 OK") != std::string::npos && out.find(R"({"ok":true})") != std::string::npos) ++answered;
    }
    EXPECT_EQ(answered, 5);
    // Each raw call ended before the next began, so the hand-overs must come out as legit0 through
    // legit4.
    for (int i = 0; i < 5; ++i) {
        auto got = rx_.try_recv();
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(got->url, "http://127.0.0.1/legit" + std::to_string(i) + ".zip");
    }
    int still_open = 0;
    for (int fd : slow) {
        // With a zero wait, poll only checks the state at this moment, and all 50 connections must
        // still be open.
        if (!closed_by_server(fd, std::chrono::milliseconds(0))) ++still_open;
        ::close(fd);
    }
    EXPECT_EQ(still_open, 50);
}

// A client that sends its head a byte at a time never gets past the request deadline, however
// steadily it sends.
TEST_F(BridgeServerTest, ADripFeedingClientIsCutAtTheDeadline) {
    // Each byte sent is followed by a wait of up to 100 ms in closed_by_server, so the 300 ms
    // deadline passes after about three bytes, long before the head is whole.
    restart(BridgeLimits{std::chrono::milliseconds(300), std::chrono::seconds(5), 64});
    int fd = open_connection();
    ASSERT_GE(fd, 0);
    const std::string head = add_request("http://127.0.0.1/drip.zip");
    std::size_t sent = 0;
    bool cut = false;
    while (sent < head.size() && !cut) {
        // MSG_NOSIGNAL keeps a send on a connection the server has closed from raising SIGPIPE in
        // the test. A failed send just ends the loop.
        if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        cut = closed_by_server(fd, std::chrono::milliseconds(100));
    }
    ::close(fd);
    EXPECT_TRUE(cut);
    // Fewer bytes sent than the head holds shows that the cut came before the request was
    // complete.
    EXPECT_LT(sent, head.size());
    EXPECT_FALSE(rx_.try_recv().has_value());
    // The bridge serves the next client as usual.
    EXPECT_NE(raw(add_request("http://127.0.0.1/next.zip"), false).find("200 OK"), std::string::npos);
}

// More connections than the bound: the oldest are closed to make room, and a request on a new
// connection is still answered.
TEST_F(BridgeServerTest, OpenConnectionsAreBoundedOldestFirst) {
    // With a bound of 8, twenty idle connections force at least twelve closures. Oldest first,
    // that means idle[0] to idle[11], while the raw request still gets 200.
    restart(BridgeLimits{std::chrono::seconds(120), std::chrono::seconds(5), 8});
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(open_connection());
        ASSERT_GE(idle.back(), 0);
    }
    const std::string out = raw(add_request("http://127.0.0.1/bounded.zip"), false);
    EXPECT_NE(out.find("200 OK"), std::string::npos) << out;
    int closed_first = 0;
    // Closures can happen after the raw reply, so each of the twelve gets up to ten seconds.
    for (int i = 0; i < 12; ++i) closed_first += closed_by_server(idle[i], std::chrono::seconds(10)) ? 1 : 0;
    EXPECT_EQ(closed_first, 12);
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(rx_.try_recv().has_value());
}

// When the connections are at their bound, the one that has sent the least goes, not the
// oldest: a hand-over whose head has arrived (the server said "100 Continue", so it has read it)
// survives twenty silent newcomers and is answered "ok" once its body comes.
TEST_F(BridgeServerTest, AFullServerClosesTheConnectionThatSentTheLeast) {
    restart(BridgeLimits{std::chrono::seconds(120), std::chrono::seconds(5), 8});
    const int early = open_connection();
    ASSERT_GE(early, 0);
    const std::string body = R"({"url":"http://127.0.0.1/kept.zip"})";
    const std::string head = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(early, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    timeval tv{10, 0};
    setsockopt(early, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[512];
    // Getting 100 Continue back shows that the server has read this head before any newcomer
    // connects.
    ssize_t n = ::recv(early, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    ASSERT_NE(std::string(buf, static_cast<std::size_t>(n)).find("100 Continue"), std::string::npos);
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(open_connection());
        ASSERT_GE(idle.back(), 0);
    }
    // Eight places for twenty-one connections: thirteen silent ones go, the last of them when the
    // twentieth came in.
    ASSERT_TRUE(closed_by_server(idle[12], std::chrono::seconds(10)));
    // The body is sent only after the evictions, so the 200 that follows shows the early
    // connection survived them.
    ASSERT_EQ(::send(early, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    std::string out;
    while ((n = ::recv(early, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(early);
    EXPECT_NE(out.find("200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"ok":true})"), std::string::npos) << out;
    for (int fd : idle) ::close(fd);
    auto got = rx_.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->url, "http://127.0.0.1/kept.zip");
}

// Hand-overs keep the order in which requests became whole: a request begun first but finished
// later comes second. A chunked body is read as well.
TEST_F(BridgeServerTest, HandOversFollowTheOrderOfCompletion) {
    int early = open_connection();
    ASSERT_GE(early, 0);
    const std::string first = add_request("http://127.0.0.1/first-begun.zip");
    // Holding back the last 5 bytes, which are inside the JSON body, leaves a whole head with an
    // unfinished body.
    const std::size_t half = first.size() - 5;
    ASSERT_EQ(::send(early, first.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
    const std::string body = R"({"url":"http://127.0.0.1/chunked.zip"})";
    // The body is sent as a 5-byte chunk and a second chunk with its size in hex. The body is 38
    // bytes, so the second chunk holds 33, written "21".
    const std::string chunked = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n" + "5\r\n" + body.substr(0, 5) + "\r\n" +
                                [&] {
                                    char hex[16];
                                    std::snprintf(hex, sizeof hex, "%zx", body.size() - 5);
                                    return std::string(hex);
                                }() +
                                "\r\n" + body.substr(5) + "\r\n0\r\n\r\n";
    // The chunked request is answered while the early one is still unfinished.
    EXPECT_NE(raw(chunked, false).find("200 OK"), std::string::npos);
    ASSERT_EQ(::send(early, first.data() + half, first.size() - half, MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size() - half));
    char buf[512];
    timeval tv{10, 0};
    setsockopt(early, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // One recv is enough to see the status line, so the loop does not read until close.
    const ssize_t n = ::recv(early, buf, sizeof buf, 0);
    ::close(early);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("200 OK"), std::string::npos);
    auto a = rx_.try_recv();
    auto b = rx_.try_recv();
    ASSERT_TRUE(a && b);
    // The chunked request completed first, so it is handed over first even though the other one
    // was begun earlier.
    EXPECT_EQ(a->url, "http://127.0.0.1/chunked.zip");
    EXPECT_EQ(b->url, "http://127.0.0.1/first-begun.zip");
}

// Line breaks in the fields that become request headers are refused over the socket as well.
TEST_F(BridgeServerTest, LineBreaksInHeaderFieldsAreRefused) {
    for (const char* field : {"url", "referrer", "cookies", "user_agent"}) {
        // JSON's \r\n escape decodes to real CR LF inside each field. The url field carries it
        // itself, and the other fields carry it next to a valid url.
        std::string body = std::string(R"({"url":"http://127.0.0.1/x.zip",")") + field + R"(":"v\r\nX-Injected: 1"})";
        if (std::string(field) == "url") body = R"({"url":"http://127.0.0.1/x.zip\r\nX-Injected: 1"})";
        auto r = client().Post("/add", host(), body, "application/json");
        ASSERT_TRUE(r) << field;
        // Each field's line break is answered 400 with {"ok":false}, and nothing is queued.
        EXPECT_EQ(r->status, 400) << field;
        EXPECT_EQ(r->body, R"({"ok":false})") << field;
    }
    EXPECT_FALSE(rx_.try_recv().has_value());
}

TEST(BridgeServerBind, ATakenPortIsAnErrorNotACrash) {
    BridgeHooks h0;
    h0.port = 0;
    BridgeServer first(h0);
    ASSERT_TRUE(first.bind().has_value());
    BridgeHooks h;
    // The first server still holds this port, so the second bind must return an error value.
    h.port = first.port();
    BridgeServer second(h);
    auto r = second.bind();
    EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace ostrel
