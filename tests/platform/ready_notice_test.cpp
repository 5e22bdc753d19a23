// The ready notice: READY=1 on the socket named in NOTIFY_SOCKET once every part of start-up
// has reported, never before and never twice.
#include "platform/ready_notice.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel::platform;
namespace fs = std::filesystem;

namespace {

// A datagram socket the notices go to, named in NOTIFY_SOCKET while it lives.
class NotifySocket {
public:
    NotifySocket() {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir_ / "notify").string();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    // The notices sent so far (sd_notify sends before it returns, so nothing is on its way).
    std::vector<std::string> received() {
        std::vector<std::string> out;
        char buf[512];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.emplace_back(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    ostrel::test::TempDir dir_;
    int fd_ = -1;
    bool ok_ = false;
};

using Notices = std::vector<std::string>;

}  // namespace

TEST(ReadyNotice, TheLastPartSendsReadyOnce) {
    NotifySocket sock;
    ASSERT_TRUE(sock.ok());
    const auto part = ready_after(2);
    part();
    EXPECT_EQ(sock.received(), Notices{});
    part();
    EXPECT_EQ(sock.received(), Notices{"READY=1"});
    part();  // a part that reports again does not say it twice
    EXPECT_EQ(sock.received(), Notices{});
}

TEST(ReadyNotice, PartsFromManyThreadsSendOneNotice) {
    NotifySocket sock;
    ASSERT_TRUE(sock.ok());
    constexpr int kParts = 16;
    const auto part = ready_after(kParts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kParts; ++i) threads.emplace_back(part);
    for (auto& t : threads) t.join();
    EXPECT_EQ(sock.received(), Notices{"READY=1"});
}

TEST(ReadyNotice, NothingIsSentWithoutNotifySocket) {
    NotifySocket sock;
    ASSERT_TRUE(sock.ok());
    unsetenv("NOTIFY_SOCKET");
    ready_after(1)();
    EXPECT_EQ(sock.received(), Notices{});
}
