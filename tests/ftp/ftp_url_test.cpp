// Address parsing: the parts of ftp:// addresses and the refusals.
#include <gtest/gtest.h>

#include "ftp/ftp_url.h"

namespace ostrel {
namespace {

struct UrlCase {
    const char* address;
    const char* host;
    uint16_t port;
    const char* user;
    const char* pass;  // nullptr: the anonymous-login password
    const char* path;
};

TEST(FtpUrl, PartsOfAddresses) {
    const UrlCase cases[] = {
        {"ftp://server/dir/file.bin", "server", 21, "anonymous", nullptr, "dir/file.bin"},
        {"  FTP://Server:2121/a.iso  ", "Server", 2121, "anonymous", nullptr, "a.iso"},
        {"ftp://bob:p%40ss@host/f.zip", "host", 21, "bob", "p@ss", "f.zip"},
        {"ftp://bob@host/f.zip", "host", 21, "bob", "", "f.zip"},
        {"ftp://a@b:c@host/f.zip", "host", 21, "a@b", "c", "f.zip"},
        {"ftp://bob:@host/f", "host", 21, "bob", "", "f"},
        {"ftp://host:/f", "host:", 21, "anonymous", nullptr, "f"},
        {"ftp://host:abc/f", "host:abc", 21, "anonymous", nullptr, "f"},
        {"ftp://host:65535/f", "host", 65535, "anonymous", nullptr, "f"},
        {"ftp://host/f.zip?x=1#frag", "host", 21, "anonymous", nullptr, "f.zip"},
        {"ftp://host/d/f.zip#a?b", "host", 21, "anonymous", nullptr, "d/f.zip"},
        // Only %XX is decoded: "+" is an ordinary character in FTP paths and logins.
        {"ftp://a+b:c+d@host/x+y%20z.zip", "host", 21, "a+b", "c+d", "x+y z.zip"},
        {"ftp://host/%ZZ%4", "host", 21, "anonymous", nullptr, "%ZZ%4"},
        {"ftp://host/%C3%A9t%c3%a9", "host", 21, "anonymous", nullptr, "\xC3\xA9t\xC3\xA9"},
        {"ftp://host/%FFa", "host", 21, "anonymous", nullptr,
         "\xEF\xBF\xBD"
         "a"},
        {"ftp://%41@host/%41", "host", 21, "A", "", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto a = parse_ftp_url(c.address);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->user, c.user);
        EXPECT_EQ(a->pass, c.pass ? std::string(c.pass) : anonymous_ftp_password());
        EXPECT_EQ(a->path, c.path);
    }
}

TEST(FtpUrl, AnonymousPasswordForm) {
    const std::string p = anonymous_ftp_password();
    EXPECT_EQ(p.size(), 10u);
    EXPECT_EQ(p.back(), '@');
}

TEST(FtpUrl, Refusals) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://host/f", "This is not an FTP address"},
        {"ftp:/host/f", "This is not an FTP address"},
        {"", "This is not an FTP address"},
        {"ftp://host:70000/f", "Bad FTP port"},
        {"ftp://host:99999999999999999999/f", "Bad FTP port"},
        {"ftp:///f", "The FTP address has no server"},
        {"ftp://user:pw@/f", "The FTP address has no server"},
        {"ftp://:21/f", "The FTP address has no server"},
        {"ftp://host", "The FTP address does not point to a file"},
        {"ftp://host/", "The FTP address does not point to a file"},
        {"ftp://host/dir/", "The FTP address does not point to a file"},
        {"ftp://host/dir%2F", "The FTP address does not point to a file"},
        {"ftp://host/?f.zip", "The FTP address does not point to a file"},
        // Line breaks would split the command line sent to the server.
        {"ftp://host/a%0Ab", "This is not an FTP address"},
        {"ftp://host/a%0D", "This is not an FTP address"},
        {"ftp://u%0AQUIT:p@host/f", "This is not an FTP address"},
        {"ftp://u:p%0D%0ADELE%20x@host/f", "This is not an FTP address"},
    };
    for (const auto& [address, error] : cases) {
        SCOPED_TRACE(address);
        auto a = parse_ftp_url(address);
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error(), error);
    }
}

}  // namespace
}  // namespace ostrel
