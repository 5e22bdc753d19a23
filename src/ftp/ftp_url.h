// The parts of an ftp:// address.
//
// An address is ftp://[user[:password]@]host[:port]/path. The user, password and path are
// percent-decoded (only %XX escapes: "+" stays "+"); the host is kept as written. Without a user
// part the login is anonymous. The path never starts or ends with "/" and is what RETR and SIZE
// receive; texts that would split an FTP command line (CR, LF) are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

struct FtpAddress {
    std::string host;
    uint16_t port = 21;
    std::string user;
    std::string pass;
    std::string path;
};

// The password sent with the anonymous login: ten characters ending with "@".
std::string anonymous_ftp_password();

std::expected<FtpAddress, std::string> parse_ftp_url(std::string_view address);

}  // namespace ostrel
