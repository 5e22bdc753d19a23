// A SOCKS5 proxy for tests (RFC 1928 with the user/password method of RFC 1929).
//
// Usage:
//   ostrel::test::Socks5Server proxy("user", "secret");   // 127.0.0.1, ephemeral port
//   ... point the code under test at socks5://127.0.0.1:proxy.port() ...
//   proxy.handshakes();                                    // what each client offered and sent
//
// It relays connections only to 127.0.0.1; any other target is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

struct Socks5Handshake {
    std::vector<std::uint8_t> methods;  // authentication methods the client offered
    std::string user;
    std::string password;
    std::string target_host;  // as sent (IPv4 text or domain name)
    std::uint16_t target_port = 0;
    bool authenticated = false;
};

class Socks5Server {
public:
    // Empty user: no authentication asked.
    explicit Socks5Server(std::string user = {}, std::string password = {});
    ~Socks5Server();
    Socks5Server(const Socks5Server&) = delete;
    Socks5Server& operator=(const Socks5Server&) = delete;

    int port() const { return port_; }
    std::vector<Socks5Handshake> handshakes() const;

private:
    void accept_loop();
    void serve(int fd);

    std::string user_, password_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<Socks5Handshake> seen_;
    std::vector<std::thread> sessions_;
};

}  // namespace ostrel::test
