// The control dialogue against a scripted peer: login paths, the error texts of each step, the
// passive data connection and the socket time limits.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "ftp/ftp_client.h"
#include "ftp/scripted_ftp_server.h"

namespace ostrel {
namespace {

using testing::ScriptedFtpServer;
using testing::ScriptedSession;

FtpAddress local_address(uint16_t port, std::string user = "bob", std::string pass = "secret") {
    FtpAddress a;
    a.host = "127.0.0.1";
    a.port = port;
    a.user = std::move(user);
    a.pass = std::move(pass);
    a.path = "file.bin";
    return a;
}

// The greeting and the 331 reply span several lines: a "220-" or "331-" line goes on and a line
// with a space after the code ends the reply, which the client must read whole before its next
// command.
TEST(FtpClient, LoginSendsUserPassAndBinaryMode) {
    ScriptedFtpServer server([](ScriptedSession& s, int) {
        s.send("220-Welcome\r\n220-to the test\r\n220 Ready\r\n");
        s.answer("331-Password\r\n331 required");
        s.answer("230 Logged in");
        s.answer("200 Type set");
        s.answer("213 42");
    });
    auto conn = ftp_connect_login(local_address(server.port()));
    ASSERT_TRUE(conn.has_value()) << conn.error();
    auto size = ftp_command(*conn, "SIZE file.bin");
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(size->code, 213);
    // The text keeps its code, "213 42", while code holds 213 as a number.
    EXPECT_EQ(size->text, "213 42");
    // join waits for the script to finish, so commands() reads the full record.
    server.join();
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER bob", "PASS secret", "TYPE I", "SIZE file.bin"}));
}

TEST(FtpClient, UserAcceptedWithoutPassword) {
    ScriptedFtpServer server([](ScriptedSession& s, int) {
        s.send("220 Ready\r\n");
        s.answer("230 No password needed");
        s.answer("200 Type set");
    });
    auto conn = ftp_connect_login(local_address(server.port()));
    ASSERT_TRUE(conn.has_value()) << conn.error();
    server.join();
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER bob", "TYPE I"}));
}

// One failing dialogue: the script the server plays and the exact error ftp_connect_login must
// return.
struct DialogueCase {
    const char* name;
    ScriptedFtpServer::Script script;
    std::string error;
};

// A multi-line reply is reported with its CR LF endings turned into "\n", and a 120 greeting is
// reported as the answer once the peer closes after it. The endless greeting sends 100 blocks of
// 100 "220-" lines of 24 bytes, 240,000 bytes with no closing line, so the client's bound on reply
// length must end it.
TEST(FtpClient, LoginErrors) {
    const DialogueCase cases[] = {
        {"greeting not 220", [](ScriptedSession& s, int) { s.send("421-Too many users\r\n421 Try later\r\n"); },
         "The FTP server answered: 421-Too many users\n421 Try later"},
        {"greeting 120 then close", [](ScriptedSession& s, int) { s.send("120 Wait\r\n"); },
         "The FTP server answered: 120 Wait"},
        {"closed before greeting", [](ScriptedSession&, int) {}, "The FTP server closed the connection"},
        {"user refused",
         [](ScriptedSession& s, int) {
             s.send("220 Ready\r\n");
             s.answer("530 Not allowed");
         },
         "Login failed: 530 Not allowed"},
        {"password refused",
         [](ScriptedSession& s, int) {
             s.send("220 Ready\r\n");
             s.answer("331 Password required");
             s.answer("530 Login incorrect.");
         },
         "Login failed: 530 Login incorrect."},
        {"binary mode refused",
         [](ScriptedSession& s, int) {
             s.send("220 Ready\r\n");
             s.answer("331 Password required");
             s.answer("230 Logged in");
             s.answer("504 Type not implemented");
         },
         "The server refused binary mode: 504 Type not implemented"},
        {"closed after user",
         [](ScriptedSession& s, int) {
             s.send("220 Ready\r\n");
             // Reads the USER command; the script then ends without answering it.
             s.command();
         },
         "The FTP server closed the connection"},
        {"greeting not UTF-8", [](ScriptedSession& s, int) { s.send("220 \xC0\xAF\r\n"); },
         "stream did not contain valid UTF-8"},
        {"endless greeting",
         [](ScriptedSession& s, int) {
             std::string block;
             for (int i = 0; i < 100; ++i) block += "220-more and more text\r\n";
             for (int i = 0; i < 100; ++i) s.send(block);
         },
         "The FTP server sent a reply that is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        auto conn = ftp_connect_login(local_address(server.port()));
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error(), c.error);
    }
}

TEST(FtpClient, WritingToAClosedConnectionIsAnErrorNotASignal) {
    // Without MSG_NOSIGNAL the second or third write below would raise SIGPIPE and end the
    // whole test process.
    ScriptedFtpServer server([](ScriptedSession& s, int) { s.login(); });
    auto conn = ftp_connect_login(local_address(server.port()));
    ASSERT_TRUE(conn.has_value()) << conn.error();
    // After join the peer has closed its side, so every NOOP below must fail with a non-empty
    // error text.
    server.join();
    for (int i = 0; i < 5; ++i) {
        auto r = ftp_command(*conn, "NOOP");
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().empty());
        // The peer answers a write to its closed socket with a reset; once that has arrived (the
        // socket hangs up), every further write meets the closed connection.
        pollfd p{conn->socket.fd(), 0, 0};
        // poll asks for no events yet still reports a hang-up or error; the 30 s bound limits the
        // wait for the reset.
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        ASSERT_TRUE(p.revents & (POLLHUP | POLLERR));
    }
}

// Listening on a port and then closing it leaves a loopback port with no listener, so the connect
// is refused.
TEST(FtpClient, ConnectionRefused) {
    uint16_t port = 0;
    const int fd = testing::listen_loopback(port);
    ASSERT_GE(fd, 0);
    ::close(fd);  // nothing listens there any more
    auto conn = ftp_connect_login(local_address(port));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), "Connection failed: Connection refused");
}

// The script never greets; with io set to 300 ms the wait for the greeting fails as a timeout.
TEST(FtpClient, SilentServerTimesOut) {
    ScriptedFtpServer server([](ScriptedSession& s, int) { s.wait_close(); });
    FtpTimeouts t;
    t.io = std::chrono::milliseconds(300);
    auto conn = ftp_connect_login(local_address(server.port()), t);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), "Connection timed out");
}

TEST(FtpClient, PassiveConnectionGoesToTheControlPeer) {
    // The answer names 10.0.0.5; only its port is used, the data comes from 127.0.0.1.
    ScriptedFtpServer server([](ScriptedSession& s, int) {
        s.login();
        s.answer(s.pasv_reply("10,0,0,5"));
        s.serve_data("payload");
        s.wait_close();
    });
    auto conn = ftp_connect_login(local_address(server.port()));
    ASSERT_TRUE(conn.has_value()) << conn.error();
    auto data = ftp_open_passive(*conn);
    ASSERT_TRUE(data.has_value()) << data.error();
    std::string got;
    char buf[64];
    // At most 100 reads of up to 64 bytes; a read of 0 bytes is the end of the data stream and
    // ends the loop.
    for (int i = 0; i < 100; ++i) {
        auto n = data->recv_some(buf, sizeof buf);
        ASSERT_TRUE(n.has_value()) << n.error();
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "payload");
}

// Each malformed 227 answer is refused: 256 does not fit a byte, five or seven numbers instead of
// six, no parentheses, no closing one, a letter, an empty field; a non-227 answer is reported as
// the server's refusal.
TEST(FtpClient, PassiveModeErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"500 PASV not understood", "The server refused passive mode: 500 PASV not understood"},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", "Bad passive mode answer"},
        {"227 Entering Passive Mode (127,0,0,1,4)", "Bad passive mode answer"},
        {"227 Entering Passive Mode (127,0,0,1,4,1,2)", "Bad passive mode answer"},
        {"227 Entering Passive Mode 127,0,0,1,4,1", "Bad passive mode answer"},
        {"227 Entering Passive Mode (127,0,0,1,4,1", "Bad passive mode answer"},
        {"227 Entering Passive Mode (127,0,x,1,4,1)", "Bad passive mode answer"},
        {"227 Entering Passive Mode (127,0,,1,4,1)", "Bad passive mode answer"},
    };
    for (const auto& [reply, error] : cases) {
        SCOPED_TRACE(reply);
        ScriptedFtpServer server([reply](ScriptedSession& s, int) {
            s.login();
            s.answer(reply);
        });
        auto conn = ftp_connect_login(local_address(server.port()));
        ASSERT_TRUE(conn.has_value()) << conn.error();
        auto data = ftp_open_passive(*conn);
        ASSERT_FALSE(data.has_value());
        EXPECT_EQ(data.error(), error);
    }
}

// parse_pasv_number trims spaces, allows one leading "+" and takes values up to 65535; a minus, a
// second "+", other characters, empty text and anything past 65535, twenty digits included, give
// nullopt.
TEST(FtpClient, PasvNumbersAndPort) {
    const std::pair<const char*, std::optional<uint16_t>> numbers[] = {
        {"0", 0},
        {" 255 ", 255},
        {"+7", 7},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-1", std::nullopt},
        {"1a", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, want] : numbers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_pasv_number(text), want);
    }
    // The port is the fifth number times 256 plus the sixth: 19 × 256 + 137 = 5001; the "." after
    // the parenthesis is ignored.
    auto port = parse_pasv_port("227 Entering Passive Mode (10,0,0,5,19,137).");
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(*port, 5001);
    // Text before "(" is skipped and spaces and a "+" are allowed around the numbers: 0 × 256 + 21
    // = 21.
    auto spaced = parse_pasv_port("227 =( 10, 0, 0, 5, +0, 21 )");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, 21);
}

}  // namespace
}  // namespace ostrel
