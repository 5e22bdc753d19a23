// TCP sockets of the FTP client: the control connection and the passive data connection.
//
// Connecting waits at most `connect` time; every send and receive on the control connection at
// most `io` time (a timeout is an ordinary error with the text "Connection timed out"). Sends use
// MSG_NOSIGNAL, so a peer that has gone away gives an error instead of SIGPIPE; sockets are
// close-on-exec, so helper programs never inherit them.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

struct FtpTimeouts {
    std::chrono::milliseconds connect{20000};
    std::chrono::milliseconds io{30000};
};

// The operating system's text for an error number; timeouts read "Connection timed out".
std::string ftp_system_error_text(int err);

class FtpSocket {
public:
    FtpSocket() = default;
    explicit FtpSocket(int fd) : fd_(fd) {}
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;
    FtpSocket(FtpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FtpSocket& operator=(FtpSocket&& o) noexcept;
    ~FtpSocket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void close();

    // Sets the send and receive timeouts (failures are ignored).
    void set_io_timeout(std::chrono::milliseconds timeout);

    // Writes all of `data`; the error is the system's text.
    std::expected<void, std::string> send_all(std::string_view data);
    // Reads what is there (blocking up to the receive timeout); 0 at the end of the stream.
    std::expected<size_t, std::string> recv_some(char* buf, size_t size);
    // Waits up to `timeout` until data (or the end of the stream) can be read.
    std::expected<bool, std::string> wait_readable(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

// Reads from a socket descriptor what is there; 0 at the end of the stream.
std::expected<size_t, std::string> ftp_recv(int fd, char* buf, size_t size);

// Connects to one socket address; the error is the system's text.
std::expected<FtpSocket, std::string> ftp_connect_address(const sockaddr* addr, socklen_t len,
                                                          std::chrono::milliseconds timeout);

// Resolves `host` (brackets around an IPv6 literal are allowed) and connects to its first address.
// Errors: "Cannot resolve the server: {}", "Cannot resolve the server", "Connection failed: {}".
std::expected<FtpSocket, std::string> ftp_dial(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout);

}  // namespace ostrel
