#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ostrel::test {

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> raw_exchange(std::uint16_t port, const std::string& bytes, std::size_t max_answer,
                                        std::optional<std::chrono::seconds> receive_limit) {
    const int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    if (receive_limit) {
        // Only whole seconds count, and a limit of zero seconds leaves the receive timeout off, so
        // recv then waits without bound.
        timeval tv{static_cast<time_t>(receive_limit->count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string out;
    char buf[2048];
    ssize_t n;
    // The size is checked before each read, so the answer can pass max_answer by up to 2047 bytes.
    // A receive timeout or error ends the reading as a close does, and what came so far is
    // returned.
    while (out.size() < max_answer && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace ostrel::test
