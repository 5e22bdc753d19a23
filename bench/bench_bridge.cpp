// Benchmark: how soon the bridge answers a legitimate hand-over while local clients hold slow
// connections open (silent ones, and ones that sent part of a head and then stall).
//
//   ostrel_bench_bridge [slow_connections] [requests]
//
// Runs the bridge in-process on an ephemeral loopback port; prints the answer times of the
// legitimate requests (min, median, max) with no slow connection and with the given number.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/bridge_server.h"
#include "support/raw_client.h"

namespace {

using ostrel::test::connect_loopback;

// One hand-over on a fresh connection; the time until the whole answer has arrived (or -1).
double timed_request(std::uint16_t port, int i) {
    const std::string body = "{\"url\":\"http://127.0.0.1:9/bench" + std::to_string(i) + ".bin\"}";
    const std::string req = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = ostrel::test::raw_exchange(port, req, std::size_t{1} << 20, std::chrono::seconds(30));
    if (!out || out->find("{\"ok\":true}") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const int failed = static_cast<int>(std::count(ms.begin(), ms.end(), -1.0));
    ms.erase(std::remove(ms.begin(), ms.end(), -1.0), ms.end());
    if (ms.empty()) {
        std::printf("%-34s no request answered\n", what);
        return;
    }
    std::printf("%-34s answered %zu, failed %d; ms min %.2f median %.2f max %.2f\n", what, ms.size(), failed,
                ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int slow_count = argc > 1 ? std::atoi(argv[1]) : 50;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 50;
    ostrel::BridgeHooks hooks;
    hooks.port = 0;
    hooks.deliver = [](const ostrel::AddRequest&) { return true; };
    hooks.now_seconds = [] { return std::uint64_t{0}; };
    hooks.request_repaint = [] {};
    ostrel::BridgeServer server(hooks);
    if (!server.bind()) return 1;
    const std::uint16_t port = server.port();
    std::thread serving([&] { server.run(); });

    std::vector<double> quiet;
    for (int i = 0; i < requests; ++i) quiet.push_back(timed_request(port, i));
    report("no slow connection:", quiet);

    std::vector<int> slow;
    for (int i = 0; i < slow_count; ++i) {
        int fd = connect_loopback(port);
        if (fd < 0) continue;
        if (i % 2) {
            const std::string part = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCont";
            (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        }
        slow.push_back(fd);
    }
    std::vector<double> loaded;
    for (int i = 0; i < requests; ++i) loaded.push_back(timed_request(port, 1000 + i));
    const std::string label = std::to_string(slow.size()) + " slow connections open:";
    report(label.c_str(), loaded);
    for (int fd : slow) ::close(fd);
    server.stop();
    serving.join();
    return 0;
}
