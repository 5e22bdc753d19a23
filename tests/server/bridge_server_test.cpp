// The bridge over a real loopback socket, on an ephemeral port.
#include "server/bridge_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

class BridgeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [tx, rx] = make_channel<AddRequest>();
        rx_ = std::move(rx);
        server_ = std::make_unique<BridgeServer>(program_bridge_hooks(std::move(tx), [this] { ++repaints_; }, 0));
        auto bound = server_->bind();
        ASSERT_TRUE(bound.has_value()) << bound.error();
        port_ = server_->port();
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        return c;
    }
    httplib::Headers host() { return {{"Host", "127.0.0.1:" + std::to_string(port_)}}; }

    // Sends raw bytes and returns what comes back until the server closes.
    std::string raw(const std::string& bytes, bool close_write = true) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return "<connect failed>";
        }
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)!::write(fd, bytes.data(), bytes.size());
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
    web.emplace("Origin", "https://evil.example");
    auto r = c.Post("/add", web, R"({"url":"http://127.0.0.1/x.zip"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(r->body.empty());
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    auto rebound = c.Get("/config", {{"Host", "attacker.example:" + std::to_string(port_)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_FALSE(rx_.try_recv().has_value());
}

TEST_F(BridgeServerTest, RoutesByTheTargetAsReceived) {
    for (const char* target : {"/add?x=1", "/%61dd", "/add/", "/ADD"}) {
        auto r = client().Post(target, host(), R"({"url":"http://127.0.0.1/x.zip"})", "application/json");
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 404) << target;
        EXPECT_EQ(r->body, "Not found") << target;
    }
    auto opt = client().Options("/anything", host());
    ASSERT_TRUE(opt);
    EXPECT_EQ(opt->status, 204);
    EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_FALSE(rx_.try_recv().has_value());
}

TEST_F(BridgeServerTest, LargeBodiesGet413AndTheServerGoesOn) {
    auto c = client();
    const std::string big = R"({"url":"http://127.0.0.1/a.zip","description":")" + std::string(70000, 'x') + "\"}";
    auto r = c.Post("/add", host(), big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_FALSE(rx_.try_recv().has_value());
    // Malformed and truncated requests do not stop the bridge either.
    raw("GARBAGE\r\n\r\n");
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
    const std::string out = raw("POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nExpect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body,
                                false);
    EXPECT_NE(out.find("200 OK"), std::string::npos) << "[" << out << "]";
    EXPECT_NE(out.find(R"({"ok":true})"), std::string::npos) << out;
    EXPECT_TRUE(rx_.try_recv().has_value());
}

TEST(BridgeServerBind, ATakenPortIsAnErrorNotACrash) {
    BridgeHooks h0;
    h0.port = 0;
    BridgeServer first(h0);
    ASSERT_TRUE(first.bind().has_value());
    BridgeHooks h;
    h.port = first.port();
    BridgeServer second(h);
    auto r = second.bind();
    EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace ostrel
