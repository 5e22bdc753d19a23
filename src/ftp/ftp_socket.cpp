// Blocking sockets with time limits: connect() runs non-blocking under poll(), then the socket
// goes back to blocking mode with SO_RCVTIMEO/SO_SNDTIMEO for the control dialogue.
#include "ftp/ftp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace ostrel {

std::string ftp_system_error_text(int err) {
    // A send or receive that runs past SO_SNDTIMEO or SO_RCVTIMEO fails with EAGAIN or
    // EWOULDBLOCK; mapping it to ETIMEDOUT gives callers the timeout text.
    if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("Unknown error");
}

FtpSocket& FtpSocket::operator=(FtpSocket&& o) noexcept {
    // A self-move would close the descriptor it is about to take, so it is skipped; otherwise the
    // old descriptor is closed first and the source is left at -1 so its destructor closes
    // nothing.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void FtpSocket::close() {
    // Resetting to -1 makes a second close, or the destructor after close, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FtpSocket::set_io_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    // Milliseconds are split into the timeval fields: 1500 ms gives 1 s and 500000 µs, 30000 ms
    // gives 30 s and 0 µs.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::expected<void, std::string> FtpSocket::send_all(std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data; the loop drops what was sent and sends the rest.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // An interrupted call sent nothing, so it is repeated unchanged.
            if (errno == EINTR) continue;
            return std::unexpected(ftp_system_error_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<size_t, std::string> FtpSocket::recv_some(char* buf, size_t size) { return ftp_recv(fd_, buf, size); }

std::expected<size_t, std::string> ftp_recv(int fd, char* buf, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buf, size, 0);
        // Zero passes through as the end of the stream; only negative results are errors, and
        // EINTR is retried.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(ftp_system_error_text(errno));
    }
}

std::expected<bool, std::string> FtpSocket::wait_readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        // False when poll times out, true when the socket is readable or hung up; after EINTR the
        // wait restarts with the full timeout.
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r >= 0) return r > 0;
        if (errno == EINTR) continue;
        return std::unexpected(ftp_system_error_text(errno));
    }
}

std::expected<FtpSocket, std::string> ftp_connect_address(const sockaddr* addr, socklen_t len,
                                                          std::chrono::milliseconds timeout) {
    // Created non-blocking so connect returns at once with EINPROGRESS and the wait can be bounded
    // by poll.
    FtpSocket sock(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.valid()) return std::unexpected(ftp_system_error_text(errno));
    if (::connect(sock.fd(), addr, len) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(ftp_system_error_text(errno));
        pollfd p{sock.fd(), POLLOUT, 0};
        // The time left is recomputed on each pass, so EINTR wake-ups cannot stretch the total
        // wait past the connect limit.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(ftp_system_error_text(ETIMEDOUT));
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // Writability only shows the attempt has ended; SO_ERROR below tells whether it
            // succeeded (0) or why it failed, for example ECONNREFUSED.
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return std::unexpected(ftp_system_error_text(errno));
        }
        int err = 0;
        socklen_t elen = sizeof err;
        if (getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
        if (err != 0) return std::unexpected(ftp_system_error_text(err));
    }
    // Back to blocking mode for the control dialogue, whose limits come from set_io_timeout; a
    // connect that succeeds at once skips the poll and comes straight here.
    const int flags = fcntl(sock.fd(), F_GETFL);
    if (flags >= 0) (void)fcntl(sock.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return sock;
}

std::expected<FtpSocket, std::string> ftp_dial(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout) {
    std::string name = host;
    // getaddrinfo takes IPv6 literals without brackets: "[::1]" becomes "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // With EAI_SYSTEM the cause is in errno; other codes get their text from gai_strerror.
        const std::string why = rc == EAI_SYSTEM ? ftp_system_error_text(errno) : std::string(gai_strerror(rc));
        return std::unexpected("Cannot resolve the server: " + why);
    }
    // The list is freed on every return below; only its first address is tried.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    if (!found) return std::unexpected("Cannot resolve the server");
    auto sock = ftp_connect_address(found->ai_addr, found->ai_addrlen, timeout);
    if (!sock) return std::unexpected("Connection failed: " + sock.error());
    return std::move(*sock);
}

}  // namespace ostrel
