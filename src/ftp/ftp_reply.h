// Reading FTP server replies from the control connection.
//
// A reply is one or more lines; it ends at the first line made of three digits and a space
// ("226 Done"), whatever the digits, so "220-" continuation lines and lines without a code are
// collected until then. Each line must be UTF-8. A line longer than kFtpMaxLine bytes or a reply
// longer than kFtpMaxReply bytes is an error, so a hostile server cannot make us buffer forever.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace ostrel {

struct FtpReply {
    int code = 0;
    std::string text;  // every line, trailing white space removed, joined with "\n"
};

inline constexpr size_t kFtpMaxLine = 8192;
inline constexpr size_t kFtpMaxReply = 65536;

// Reads up to `size` bytes into `buf`; 0 means the peer closed the connection.
using FtpByteSource = std::function<std::expected<size_t, std::string>(char* buf, size_t size)>;

// A buffered line reader (8 KiB buffer) over a byte source.
class FtpLineReader {
public:
    explicit FtpLineReader(FtpByteSource source) : source_(std::move(source)) {}

    // One line including its "\n", or the rest of the stream when it ends without one; an
    // empty text when the stream has ended. A line longer than `max_len` bytes is an error.
    std::expected<std::string, std::string> read_line(size_t max_len);

private:
    FtpByteSource source_;
    std::array<char, 8192> buf_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

std::expected<FtpReply, std::string> read_ftp_reply(FtpLineReader& reader);

}  // namespace ostrel
