// src/ftp: the FTP client and its downloads.
// May include engine, net, files, model and util.
//
// The FTP control dialogue: connect and log in, send commands, open a passive data connection.
//
// One control connection per transfer: greeting (220), USER/PASS, TYPE I, then the caller's
// commands. Passive mode takes only the port from the PASV answer; the data connection always
// goes to the address the control connection is connected to, so a server cannot send us to
// another host.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"
#include "ftp/ftp_socket.h"
#include "ftp/ftp_url.h"

namespace ostrel {

struct FtpConnection {
    FtpSocket socket;
    FtpLineReader reader;
    FtpTimeouts timeouts;

    FtpConnection(FtpSocket s, FtpTimeouts t);
};

std::expected<FtpConnection, std::string> ftp_connect_login(const FtpAddress& address,
                                                            const FtpTimeouts& timeouts = {});
std::expected<FtpReply, std::string> ftp_command(FtpConnection& connection, std::string_view command);
std::expected<FtpReply, std::string> ftp_read_reply(FtpConnection& connection);
std::expected<FtpSocket, std::string> ftp_open_passive(FtpConnection& connection);

// A decimal number 0..65535 with an optional leading "+", white space around it allowed.
std::optional<uint16_t> parse_pasv_number(std::string_view text);
// The data port of a PASV answer "227 ... (h1,h2,h3,h4,p1,p2)": p1 * 256 + p2. All six numbers
// must be present and at most 255; otherwise "Bad passive mode answer".
std::expected<uint16_t, std::string> parse_pasv_port(std::string_view reply_text);

}  // namespace ostrel
