// Reply reading: multi-line replies, the closing line rule, UTF-8 and the length caps.
#include <gtest/gtest.h>

#include <algorithm>

#include "ftp/ftp_reply.h"

namespace ostrel {
namespace {

// A byte source over a fixed text that hands out at most `chunk` bytes per read.
FtpByteSource text_source(std::string data, size_t chunk) {
    auto pos = std::make_shared<size_t>(0);
    return [data = std::move(data), chunk, pos](char* buf, size_t size) -> std::expected<size_t, std::string> {
        const size_t n = std::min({chunk, size, data.size() - *pos});
        std::copy_n(data.data() + *pos, n, buf);
        *pos += n;
        return n;
    };
}

struct ReplyCase {
    std::string input;
    int code;
    std::string text;
};

TEST(FtpReply, CollectsLinesUntilTheClosingLine) {
    const ReplyCase cases[] = {
        {"220 Ready\r\n", 220, "220 Ready"},
        {"220-Welcome\r\n220-to the server\r\n220 Ready\r\n", 220, "220-Welcome\n220-to the server\n220 Ready"},
        // A code alone (no space) and lines without a code do not end the reply.
        {"211-Features\r\n211\r\n MDTM\r\n211 End\r\n", 211, "211-Features\n211\n MDTM\n211 End"},
        // The reply ends at the first "ddd " line, whatever its digits.
        {"150-a\r\n226 b\r\n", 226, "150-a\n226 b"},
        {"230 Logged in   \t\r\n", 230, "230 Logged in"},
        {"213 1048576\n", 213, "213 1048576"},
        // A last line cut by the end of the stream still closes the reply.
        {"226 Done", 226, "226 Done"},
        {"220 caf\xC3\xA9\r\n", 220, "220 caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
            SCOPED_TRACE(c.input + " chunk " + std::to_string(chunk));
            FtpLineReader reader(text_source(c.input, chunk));
            auto r = read_ftp_reply(reader);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->code, c.code);
            EXPECT_EQ(r->text, c.text);
        }
    }
}

TEST(FtpReply, ConsecutiveRepliesFromOneBuffer) {
    FtpLineReader reader(text_source("331 Password\r\n230-Hi\r\n230 OK\r\n200 Binary\r\n", 4096));
    const std::pair<int, std::string> want[] = {{331, "331 Password"}, {230, "230-Hi\n230 OK"}, {200, "200 Binary"}};
    for (const auto& [code, text] : want) {
        auto r = read_ftp_reply(reader);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->code, code);
        EXPECT_EQ(r->text, text);
    }
    auto end = read_ftp_reply(reader);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error(), "The FTP server closed the connection");
}

TEST(FtpReply, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "The FTP server closed the connection"},
        {"220-Welcome\r\n", "The FTP server closed the connection"},
        {"220", "The FTP server closed the connection"},
        {"220 \xFF\xFE\r\n", "stream did not contain valid UTF-8"},
        {"220-ok\r\n220 \xC3\r\n", "stream did not contain valid UTF-8"},
        {"220 " + std::string(kFtpMaxLine, 'a') + "\r\n", "The FTP server sent a line that is too long"},
        {"220 " + std::string(kFtpMaxLine * 3, 'a'), "The FTP server sent a line that is too long"},
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input.substr(0, 40));
        FtpLineReader reader(text_source(input, 512));
        auto r = read_ftp_reply(reader);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), error);
    }
}

TEST(FtpReply, EndlessReplyIsCut) {
    // Short continuation lines that never close: the reply cap ends it, not the memory.
    std::string input;
    while (input.size() < kFtpMaxReply * 2) input += "220-still talking\r\n";
    FtpLineReader reader(text_source(input, 4096));
    auto r = read_ftp_reply(reader);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The FTP server sent a reply that is too long");
}

TEST(FtpReply, SourceErrorPassesThrough) {
    FtpLineReader reader([](char*, size_t) -> std::expected<size_t, std::string> {
        return std::unexpected("Connection reset by peer");
    });
    auto r = read_ftp_reply(reader);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Connection reset by peer");
}

}  // namespace
}  // namespace ostrel
