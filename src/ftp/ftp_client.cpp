// The control dialogue over an FtpSocket; the reply reader pulls bytes from the same socket.
#include "ftp/ftp_client.h"

#include "ftp/ftp_text.h"
#include "util/utf8.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace ostrel {

namespace {}  // namespace

// The reader's lambda captures the descriptor as a plain int taken from `socket`, which is
// declared before `reader` and so is already built here; every reply is then read straight from
// the control socket.
FtpConnection::FtpConnection(FtpSocket s, FtpTimeouts t)
    : socket(std::move(s)),
      reader([fd = socket.fd()](char* buf, size_t size) { return ftp_recv(fd, buf, size); }),
      timeouts(t) {}

std::expected<FtpReply, std::string> ftp_read_reply(FtpConnection& connection) {
    return read_ftp_reply(connection.reader);
}

// Appends CRLF, sends the whole line and reads exactly one reply; when the send fails, no reply is
// read.
std::expected<FtpReply, std::string> ftp_command(FtpConnection& connection, std::string_view command) {
    std::string line(command);
    line += "\r\n";
    if (auto sent = connection.socket.send_all(line); !sent) return std::unexpected(sent.error());
    return ftp_read_reply(connection);
}

// The connect timeout covers only the dial; the io timeout then applies to every later read and
// write on the control socket.
std::expected<FtpConnection, std::string> ftp_connect_login(const FtpAddress& address, const FtpTimeouts& timeouts) {
    auto sock = ftp_dial(address.host, address.port, timeouts.connect);
    if (!sock) return std::unexpected(sock.error());
    sock->set_io_timeout(timeouts.io);
    FtpConnection conn(std::move(*sock), timeouts);

    auto greeting = ftp_read_reply(conn);
    if (!greeting) return std::unexpected(greeting.error());
    if (greeting->code != 220) return std::unexpected("The FTP server answered: " + greeting->text);

    auto user = ftp_command(conn, "USER " + address.user);
    if (!user) return std::unexpected(user.error());
    // 331 asks for a password, which must then give 230; a 230 straight after USER logs in without
    // sending PASS, and any other code fails.
    if (user->code == 331) {
        auto pass = ftp_command(conn, "PASS " + address.pass);
        if (!pass) return std::unexpected(pass.error());
        if (pass->code != 230) return std::unexpected("Login failed: " + pass->text);
    } else if (user->code != 230) {
        return std::unexpected("Login failed: " + user->text);
    }

    auto type = ftp_command(conn, "TYPE I");
    if (!type) return std::unexpected(type.error());
    if (type->code != 200) return std::unexpected("The server refused binary mode: " + type->text);
    return conn;
}

// The limit is checked after each digit, so the uint32 never overflows: "  300 " gives 300, while
// "65536", "" and a lone "+" give nullopt.
std::optional<uint16_t> parse_pasv_number(std::string_view text) {
    text = trim_ascii_blanks(text, kAsciiWhiteSpace);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Takes the first '(' and the first ')' after it, then splits the text between them on commas:
// "(10,0,0,1,19,137)" gives 19 * 256 + 137 = 5001.
std::expected<uint16_t, std::string> parse_pasv_port(std::string_view reply_text) {
    const std::string bad = "Bad passive mode answer";
    const size_t open = reply_text.find('(');
    if (open == std::string_view::npos) return std::unexpected(bad);
    const size_t close = reply_text.find(')', open + 1);
    if (close == std::string_view::npos) return std::unexpected(bad);
    std::string_view inside = reply_text.substr(open + 1, close - open - 1);
    uint16_t numbers[6] = {};
    size_t count = 0;
    for (;;) {
        const size_t comma = inside.find(',');
        const auto n = parse_pasv_number(inside.substr(0, comma));
        // The count == 6 test rejects a seventh number before it would be written past the array.
        if (!n || *n > 255 || count == 6) return std::unexpected(bad);
        numbers[count++] = *n;
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    if (count != 6) return std::unexpected(bad);
    // The sum is computed as int, and its largest value, 255 * 256 + 255 = 65535, fits in
    // uint16_t.
    return static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
}

std::expected<FtpSocket, std::string> ftp_open_passive(FtpConnection& connection) {
    auto reply = ftp_command(connection, "PASV");
    if (!reply) return std::unexpected(reply.error());
    if (reply->code != 227) return std::unexpected("The server refused passive mode: " + reply->text);
    auto port = parse_pasv_port(reply->text);
    if (!port) return std::unexpected(port.error());

    // The address in the answer is ignored: data goes to the host we are already talking to.
    sockaddr_storage peer{};
    // getpeername fills `peer` with the control connection's remote address; only its port is then
    // replaced by the PASV port.
    socklen_t len = sizeof peer;
    if (getpeername(connection.socket.fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return std::unexpected(ftp_system_error_text(errno));
    if (peer.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(*port);
    } else if (peer.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(*port);
    } else {
        return std::unexpected("Cannot resolve the server");
    }
    // `len` is the size getpeername reported for that family, so it matches the address being
    // dialled.
    auto data = ftp_connect_address(reinterpret_cast<sockaddr*>(&peer), len, connection.timeouts.connect);
    if (!data) return std::unexpected(data.error());
    // The data socket gets the same io timeout as the control socket.
    data->set_io_timeout(connection.timeouts.io);
    return std::move(*data);
}

}  // namespace ostrel
