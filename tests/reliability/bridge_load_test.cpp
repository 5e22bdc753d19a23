// The browser bridge under load: ten thousand requests, good and malformed, from several
// threads at once, over real loopback connections on an ephemeral port. Every good request is
// delivered exactly once, every bad one is refused with its status and delivered never, and the
// bridge still answers afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/bridge_server.h"
#include "support/raw_client.h"

namespace ostrel {
namespace {

// Sends the bytes on a fresh connection and returns the status code of the answer (0 when the
// connection was closed without one, -1 when none could be made). Waits as long as the answer
// takes: a bridge that never answers hangs the test until its time limit.
int round_trip(std::uint16_t port, const std::string& bytes) {
    const auto out = test::raw_exchange(port, bytes);
    if (!out) return -1;
    if (out->rfind("HTTP/1.1 ", 0) != 0 || out->size() < 12) return 0;
    return std::atoi(out->substr(9, 3).c_str());
}

std::string post_add(std::uint16_t port, const std::string& body, const std::string& extra = "") {
    return "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Type: application/json\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string good_url(int thread, int i) {
    return "http://127.0.0.1:9/t" + std::to_string(thread) + "/file-" + std::to_string(i) + ".bin";
}

struct Case {
    std::string request;
    int status;         // the answer expected
    bool good = false;  // must be delivered exactly once
    std::string url;
    bool may_reset = false;  // a body refused before it was all sent may end in a reset instead
};

// The i-th request of a thread: about half good, the rest one of the ways a request goes wrong.
Case make_case(std::uint16_t port, int thread, int i) {
    const std::string url = good_url(thread, i);
    const std::string p = std::to_string(port);
    switch (i % 12) {
        case 0:
        case 2:
        case 4:
        case 6:
        case 8:
        case 10:
            return {post_add(port, "{\"url\":\"" + url + "\",\"filename\":\"f.bin\",\"referrer\":\"\"}"), 200, true,
                    url};
        case 1:  // array form
            return {post_add(port, "[\"" + url + "\",\"name.bin\"]"), 200, true, url};
        case 3:  // not JSON
            return {post_add(port, "{\"url\":\"" + url + "\""), 400, false, url};
        case 5:  // no address
            return {post_add(port, "{\"url\":\"\"}"), 400, false, url};
        case 7:  // a web page's script
            return {post_add(port, "{\"url\":\"" + url + "\"}", "Origin: https://example.invalid\r\n"), 403, false,
                    url};
        case 9:  // another host name pointing at us
            return {"POST /add HTTP/1.1\r\nHost: attacker.invalid:" + p + "\r\nContent-Length: 2\r\n\r\n{}", 403, false,
                    url};
        case 11:
            switch ((i / 12) % 4) {
                case 0:  // over the body limit
                    return {post_add(port,
                                     "{\"url\":\"" + url + "\",\"description\":\"" + std::string(70'000, 'x') + "\"}"),
                            413, false, url, true};
                case 1:  // not UTF-8
                    return {post_add(port, "{\"url\":\"" + url + "\xff\xfe\"}"), 400, false, url};
                case 2:  // no such route
                    return {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n", 404,
                            false, url};
                default:  // not HTTP at all
                    return {"\x16\x03\x01garbage\r\n\r\n", 400, false, url};
            }
    }
    return {};
}

TEST(BridgeLoad, TenThousandRequestsFromEightThreads) {
    std::mutex mu;
    std::map<std::string, int> delivered;
    BridgeHooks hooks;
    hooks.port = 0;
    hooks.deliver = [&](const AddRequest& r) {
        std::lock_guard lk(mu);
        ++delivered[r.url];
        return true;
    };
    hooks.now_seconds = [] { return std::uint64_t{1'700'000'000}; };
    hooks.request_repaint = [] {};
    // Deadlines of an hour: however slowly a busy machine runs the clients, no request is cut
    // off for being late, so every answer is the one its request deserves.
    BridgeLimits limits;
    limits.request_deadline = std::chrono::hours(1);
    limits.answer_deadline = std::chrono::hours(1);
    BridgeServer server(hooks, limits);
    auto bound = server.bind();
    ASSERT_TRUE(bound.has_value()) << bound.error();
    const std::uint16_t port = server.port();
    std::thread serving([&] { server.run(); });

    constexpr int kThreads = 8, kPerThread = 1250;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::vector<std::string>> goods(kThreads), bads(kThreads);
    std::atomic<int> too_large{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Case c = make_case(port, t, i);
                int got = round_trip(port, c.request);
                if (got == 413) ++too_large;
                if (got != c.status && !(c.may_reset && got == 0))
                    wrong[t].push_back("request " + std::to_string(i % 12) + "/" + std::to_string((i / 12) % 4) +
                                       ": answered " + std::to_string(got) + ", expected " + std::to_string(c.status));
                (c.good ? goods : bads)[t].push_back(c.url);
            }
        });
    for (auto& c : clients) c.join();

    // Still serving.
    EXPECT_EQ(round_trip(port, post_add(port, "{\"url\":\"http://127.0.0.1:9/after\"}")), 200);
    server.stop();
    serving.join();

    std::size_t wrong_count = 0;
    for (auto& w : wrong) {
        wrong_count += w.size();
        for (std::size_t k = 0; k < w.size() && k < 5; ++k) ADD_FAILURE() << w[k];
    }
    EXPECT_EQ(wrong_count, 0u);
    EXPECT_GT(too_large.load(), 0);
    std::lock_guard lk(mu);
    std::size_t good_total = 0;
    for (int t = 0; t < kThreads; ++t) {
        good_total += goods[t].size();
        for (auto& u : goods[t]) EXPECT_EQ(delivered[u], 1) << u;
    }
    for (int t = 0; t < kThreads; ++t)
        for (auto& u : bads[t]) EXPECT_EQ(delivered.count(u), 0u) << "a refused request was delivered: " << u;
    EXPECT_EQ(delivered.size(), good_total + 1);  // the goods and the one after the storm
    EXPECT_EQ(delivered["http://127.0.0.1:9/after"], 1);
}

}  // namespace
}  // namespace ostrel
