// The scripted TCP server for tests (see raw_server.h).
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::test {

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. On any
// failure the constructor returns with port_ 0 and no acceptor thread; the destructor copes with
// both.
RawServer::RawServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set under the lock so accept_loop cannot add a connection afterwards. The shutdowns
// wake scripts blocked in recv or poll. Descriptors are closed only after every script thread has
// joined, so no script sees its number reused while it runs.
RawServer::~RawServer() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawServer::stopping() const {
    std::lock_guard lk(mu_);
    return stopping_;
}

int RawServer::connections() const {
    std::lock_guard lk(mu_);
    return connections_;
}

// The 100 ms poll makes the loop look at stopping() at least that often. stopping_ is checked
// again under the lock after accept, so a connection accepted during shutdown is closed rather
// than left without a joined thread.
void RawServer::accept_loop() {
    for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) < 0 && errno != EINTR) return;
        if (stopping()) return;
        if (!(p.revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lk(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { script_(*this, fd); });
    }
}

// Reads come in 4096-byte blocks, so the returned string can hold bytes past the blank line, such
// as the start of a body. On a close or error it returns whatever part of the head came.
std::string RawServer::read_head(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

bool RawServer::write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// r is 0 only when the limit passes with nothing happening. An event or a poll error other than
// EINTR both give true.
bool RawServer::wait_peer(int fd, std::chrono::milliseconds limit) {
    // The destructor shuts every connection down, which wakes this wait as a hang-up would.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int r;
    while ((r = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    return r != 0;
}

}  // namespace ostrel::test
