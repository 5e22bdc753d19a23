// A real FTP peer for tests: pyftpdlib serving a folder on 127.0.0.1, started as a child process
// and ended (SIGTERM, then reaped) when the object goes. Anonymous unless a user is given. The
// port is found by binding port 0 first; if the server cannot take it, another is tried.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ftp/scripted_ftp_server.h"

namespace ostrel::testing {

class PyFtpServer {
public:
    explicit PyFtpServer(const std::string& folder, const std::string& user = "", const std::string& pass = "") {
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            uint16_t port = 0;
            const int probe = listen_loopback(port);
            if (probe < 0) continue;
            ::close(probe);
            std::vector<std::string> args = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1",
                                             "-p", std::to_string(port), "-d", folder};
            if (!user.empty()) {
                args.insert(args.end(), {"-u", user, "-P", pass});
            }
            if (!start(args)) continue;
            if (wait_ready(port)) {
                port_ = port;
                ready_ = true;
            } else {
                stop();
            }
        }
    }
    ~PyFtpServer() { stop(); }

    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path, const std::string& login = "") const {
        return "ftp://" + login + "127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    bool start(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }

    // Ready once a connection gets the "220" greeting (at most 10 s).
    bool wait_ready(uint16_t port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            bool ok = false;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pollfd p{fd, POLLIN, 0};
                char buf[4] = {};
                ok = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, 3, 0) == 3 && std::string(buf, 3) == "220";
            }
            ::close(fd);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool ready_ = false;
};

}  // namespace ostrel::testing
