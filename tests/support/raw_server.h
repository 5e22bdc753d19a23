// A TCP server on 127.0.0.1 whose every byte is written by the test.
//
// For answers that no well-behaved HTTP server library would send (endless interim answers,
// giant header lines): each accepted connection runs the test's script on a thread of its own,
// with the connected socket. The script should end when `stopping()` is true or the peer has
// gone; the destructor stops accepting, shuts every connection down and joins the threads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::test {

class RawServer {
public:
    using Script = std::function<void(RawServer& server, int fd)>;
    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const;
    bool stopping() const;
    int connections() const;

    // Helpers for scripts: read until an empty line (the request head) or the peer closes;
    // write all bytes (false when the peer has gone); wait up to `limit` for the peer to send or
    // hang up, or for the server to stop (true when one of them came).
    static std::string read_head(int fd);
    static bool write_all(int fd, std::string_view bytes);
    static bool wait_peer(int fd, std::chrono::milliseconds limit);

private:
    void accept_loop();

    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    bool stopping_ = false;
    int connections_ = 0;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace ostrel::test
