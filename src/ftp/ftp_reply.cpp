// Reply reading: lines come from the buffered reader, are checked for UTF-8 and collected until
// the closing "ddd " line.
#include "ftp/ftp_reply.h"

#include <cstring>

#include "model/text_checks.h"

namespace ostrel {

namespace {

// Covers CR and LF, so trim_end removes a "\r\n" line ending together with trailing spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::string, std::string> FtpLineReader::read_line(size_t max_len) {
    std::string line;
    for (;;) {
        // The buffer is refilled only once fully consumed; bytes after a newline stay in buf_ for
        // the next call, so one reader has to serve the whole connection.
        if (begin_ == end_) {
            auto got = source_(buf_.data(), buf_.size());
            if (!got) return std::unexpected(got.error());
            // At the end of the stream whatever was gathered is returned; an empty result tells
            // read_ftp_reply that the server closed.
            if (*got == 0) return line;  // end of stream
            begin_ = 0;
            end_ = *got;
        }
        const char* start = buf_.data() + begin_;
        const size_t avail = end_ - begin_;
        const void* nl = std::memchr(start, '\n', avail);
        const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
        // The limit counts bytes gathered from earlier refills too, so a line split over several
        // reads is still capped at max_len.
        if (line.size() + take > max_len) return std::unexpected("The FTP server sent a line that is too long");
        line.append(start, take);
        begin_ += take;
        if (nl) return line;
    }
}

std::expected<FtpReply, std::string> read_ftp_reply(FtpLineReader& reader) {
    std::string collected;
    for (;;) {
        auto line = reader.read_line(kFtpMaxLine);
        if (!line) return std::unexpected(line.error());
        if (line->empty()) return std::unexpected("The FTP server closed the connection");
        if (!is_valid_utf8(*line)) return std::unexpected("stream did not contain valid UTF-8");
        const std::string_view l = *line;
        collected += trim_end(l);
        collected += '\n';
        if (collected.size() > kFtpMaxReply) return std::unexpected("The FTP server sent a reply that is too long");
        // The untrimmed line is tested, so "226 Done" and "226 \r\n" end the reply but "226-Hi"
        // and a bare "226\r\n" do not; the code is taken from this last line only.
        if (l.size() > 3 && is_digit(l[0]) && is_digit(l[1]) && is_digit(l[2]) && l[3] == ' ') {
            FtpReply reply;
            reply.code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
            // Trimming drops the "\n" appended after the last line.
            reply.text = std::string(trim_end(collected));
            return reply;
        }
    }
}

}  // namespace ostrel
