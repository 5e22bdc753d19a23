// SOCKS5 test proxy: one thread per client, relays to 127.0.0.1 targets only.
#include "support/socks5_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ostrel::test {

namespace {

// Each recv is preceded by a poll of at most 5 seconds. A silent peer, a close or an error gives
// false, and bytes already read stay in buf.
bool read_exact(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined before the session list is taken, so no thread can be added after the
// swap. Session threads see stopping_ within their 100 ms poll and end their relays.
Socks5Server::~Socks5Server() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> sessions;
    {
        std::lock_guard lk(mu_);
        sessions.swap(sessions_);
    }
    for (auto& t : sessions)
        if (t.joinable()) t.join();
}

std::vector<Socks5Handshake> Socks5Server::handshakes() const {
    std::lock_guard lk(mu_);
    return seen_;
}

void Socks5Server::accept_loop() {
    while (!stopping_) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lk(mu_);
        sessions_.emplace_back([this, fd] { serve(fd); });
    }
}

// A session runs the SOCKS5 greeting, method choice, optional username and password check, and
// CONNECT request, then relays bytes both ways. finish records the handshake as far as it got, so
// failed sessions show in handshakes() too.
void Socks5Server::serve(int fd) {
    Socks5Handshake hs;
    int up = -1;
    auto finish = [&] {
        {
            std::lock_guard lk(mu_);
            seen_.push_back(hs);
        }
        if (up >= 0) ::close(up);
        ::close(fd);
    };
    std::uint8_t hdr[2];
    // Only version 5 is served. Anything else, or a client that goes quiet, ends the session
    // without a reply.
    if (!read_exact(fd, hdr, 2) || hdr[0] != 5) return finish();
    hs.methods.resize(hdr[1]);
    if (hdr[1] && !read_exact(fd, hs.methods.data(), hdr[1])) return finish();
    bool want_auth = !user_.empty();
    // With a user set, only method 2 (username and password) is accepted; without one, only method
    // 0 (no authentication). For example, a client offering just {0} to a server with a user gets
    // {5, 0xFF} and is closed.
    std::uint8_t method = want_auth ? 2 : 0;
    bool offered = false;
    for (auto m : hs.methods) offered |= m == method;
    std::uint8_t reply[2] = {5, offered ? method : std::uint8_t(0xFF)};
    if (!write_all(fd, reply, 2) || !offered) return finish();
    if (want_auth) {
        std::uint8_t ver_len[2];
        if (!read_exact(fd, ver_len, 2)) return finish();
        hs.user.resize(ver_len[1]);
        if (ver_len[1] && !read_exact(fd, hs.user.data(), ver_len[1])) return finish();
        std::uint8_t plen;
        if (!read_exact(fd, &plen, 1)) return finish();
        hs.password.resize(plen);
        if (plen && !read_exact(fd, hs.password.data(), plen)) return finish();
        // The sub-negotiation reply carries version 1 and status 0 on a match, 1 otherwise. A
        // failure closes the connection after the reply.
        hs.authenticated = hs.user == user_ && hs.password == password_;
        std::uint8_t ar[2] = {1, std::uint8_t(hs.authenticated ? 0 : 1)};
        if (!write_all(fd, ar, 2) || !hs.authenticated) return finish();
    }
    std::uint8_t req[4];
    // Only command 1 (CONNECT) is served, and the reserved byte req[2] is not looked at. Address
    // type 1 is an IPv4 address and 3 a length-prefixed name; any other type is closed without a
    // reply.
    if (!read_exact(fd, req, 4) || req[0] != 5 || req[1] != 1) return finish();
    if (req[3] == 1) {
        std::uint8_t ip[4];
        if (!read_exact(fd, ip, 4)) return finish();
        char txt[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, ip, txt, sizeof txt);
        hs.target_host = txt;
    } else if (req[3] == 3) {
        std::uint8_t n;
        if (!read_exact(fd, &n, 1)) return finish();
        hs.target_host.resize(n);
        if (n && !read_exact(fd, hs.target_host.data(), n)) return finish();
    } else {
        return finish();
    }
    std::uint8_t pb[2];
    if (!read_exact(fd, pb, 2)) return finish();
    // The port comes in network order: bytes 0x1F 0x90 give 8080.
    hs.target_port = static_cast<std::uint16_t>(pb[0] << 8 | pb[1]);
    std::uint8_t rep[10] = {5, 0, 0, 1, 127, 0, 0, 1, pb[0], pb[1]};
    // Only these two exact strings are relayed. The name "localhost" is never resolved: the
    // connection goes straight to the loopback address.
    if (hs.target_host != "127.0.0.1" && hs.target_host != "localhost") {
        rep[1] = 2;  // not allowed
        write_all(fd, rep, sizeof rep);
        return finish();
    }
    up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(hs.target_port);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        rep[1] = 5;  // refused
        write_all(fd, rep, sizeof rep);
        return finish();
    }
    if (!write_all(fd, rep, sizeof rep)) return finish();
    {
        // A session that reaches the relay is recorded here rather than through finish, so each
        // served connection shows once in seen_.
        std::lock_guard lk(mu_);
        seen_.push_back(hs);
    }
    char buf[16384];
    // The 100 ms poll keeps stopping_ checked. A close or error on either side makes recv return 0
    // or less, or the forward fails, and that ends the relay for both sockets.
    while (!stopping_) {
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        int r = ::poll(p, 2, 100);
        if (r < 0) break;
        if (r == 0) continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !write_all(p[1 - i].fd, buf, static_cast<std::size_t>(n))) done = true;
        }
        if (done) break;
    }
    ::close(up);
    ::close(fd);
}

}  // namespace ostrel::test
