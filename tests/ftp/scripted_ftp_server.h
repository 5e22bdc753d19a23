// A scripted FTP peer for tests: listens on 127.0.0.1 (ephemeral port), accepts a given number of
// control connections one after the other and runs the test's script on each. The script sends
// raw reply bytes and reads command lines; every command received is recorded. Waits are bounded
// (5 s per command, 10 s per accept) so a broken client never hangs the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::testing {

inline int listen_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline int accept_within(int listener, int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

class ScriptedSession {
public:
    ScriptedSession(int fd, std::vector<std::string>& log, std::mutex& mu) : fd_(fd), log_(log), mu_(mu) {}
    ~ScriptedSession() {
        if (data_listener_ >= 0) ::close(data_listener_);
    }

    void send(std::string_view raw) {
        while (!raw.empty()) {
            const ssize_t n = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            raw.remove_prefix(static_cast<size_t>(n));
        }
    }

    // The next command line without its line end; nothing when the client closed or went quiet.
    std::optional<std::string> command() {
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard lk(mu_);
                log_.push_back(line);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
            char buf[1024];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads one command and sends `reply` followed by CR LF; returns the command.
    std::string answer(std::string_view reply) {
        auto c = command();
        send(std::string(reply) + "\r\n");
        return c.value_or("");
    }

    // Greeting, USER/PASS and TYPE I, all accepted.
    void login() {
        send("220 Scripted server ready\r\n");
        answer("331 Password required");
        answer("230 Logged in");
        answer("200 Type set to I");
    }

    // Opens the data listener and returns its port.
    uint16_t listen_data() {
        uint16_t port = 0;
        data_listener_ = listen_loopback(port);
        return port;
    }

    // "227 ... (h1,h2,h3,h4,p1,p2)" naming `host` (comma form) and the data listener's port.
    std::string pasv_reply(std::string_view host_commas = "127,0,0,1") {
        const uint16_t port = listen_data();
        return "227 Entering Passive Mode (" + std::string(host_commas) + "," + std::to_string(port / 256) + "," +
               std::to_string(port % 256) + ")";
    }

    // Accepts one data connection, sends the bytes and closes it. False when none came.
    bool serve_data(std::string_view bytes) {
        const int fd = accept_within(data_listener_, 5000);
        if (fd < 0) return false;
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        ::close(fd);
        return true;
    }

    // Answers "221" to QUIT and "502" to anything else until QUIT comes or the client closes
    // the control connection (bounded).
    void wait_close() {
        while (auto c = command()) {
            if (*c == "QUIT") {
                send("221 Goodbye\r\n");
                return;
            }
            send("502 Command not implemented\r\n");
        }
    }

private:
    int fd_;
    std::vector<std::string>& log_;
    std::mutex& mu_;
    std::string pending_;
    int data_listener_ = -1;
};

class ScriptedFtpServer {
public:
    using Script = std::function<void(ScriptedSession&, int index)>;

    explicit ScriptedFtpServer(Script script, int connections = 1) {
        listener_ = listen_loopback(port_);
        thread_ = std::thread([this, script = std::move(script), connections] {
            for (int i = 0; i < connections; ++i) {
                const int fd = accept_within(listener_, 10000);
                if (fd < 0) return;
                {
                    ScriptedSession session(fd, log_, mu_);
                    script(session, i);
                }
                ::close(fd);
            }
        });
    }
    ~ScriptedFtpServer() {
        join();
        if (listener_ >= 0) ::close(listener_);
    }

    // Waits until the script has finished with every connection.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port() const { return port_; }
    // The commands received so far (call join() first for all of them).
    std::vector<std::string> commands() {
        std::lock_guard lk(mu_);
        return log_;
    }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::vector<std::string> log_;
    std::thread thread_;
};

}  // namespace ostrel::testing
