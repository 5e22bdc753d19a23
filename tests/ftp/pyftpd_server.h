// A real FTP peer for tests: pyftpdlib serving a folder on 127.0.0.1, started as a child process
// and ended (SIGTERM, then reaped) when the object goes. Anonymous unless a user is given. The
// port is found by binding port 0 first; if the server cannot take it, another is tried. The
// server is ready once its log says that it serves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
            std::vector<std::string> args = {"/usr/bin/python3",   "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                                             std::to_string(port), "-d", folder};
            if (!user.empty()) {
                args.insert(args.end(), {"-u", user, "-P", pass});
            }
            if (!start(args)) continue;
            if (wait_ready()) {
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
    // Starts the server with its log (standard error) on a pipe of ours.
    bool start(const std::vector<std::string>& args) {
        int log[2];
        if (::pipe2(log, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, log[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(log[1]);
        if (rc != 0) {
            ::close(log[0]);
            pid_ = -1;
            return false;
        }
        log_ = log[0];
        return true;
    }

    // Ready once the server logs that it serves (it listens by then); false when it ends (the
    // port was taken) or says nothing for 10 s. The rest of its log is read away until it ends.
    bool wait_ready() {
        std::string said;
        char buf[512];
        pollfd p{log_, POLLIN, 0};
        while (said.find(">>> starting FTP server") == std::string::npos) {
            if (::poll(&p, 1, 10000) != 1) return false;
            const ssize_t n = ::read(log_, buf, sizeof buf);
            if (n <= 0) return false;
            said.append(buf, static_cast<size_t>(n));
        }
        drain_ = std::thread([fd = log_] {
            char rest[4096];
            while (::read(fd, rest, sizeof rest) > 0) {
            }
        });
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (drain_.joinable()) drain_.join();
        if (log_ >= 0) ::close(log_);
        log_ = -1;
    }

    pid_t pid_ = -1;
    int log_ = -1;       // read end of the server's log
    std::thread drain_;  // reads the log once the server is ready
    uint16_t port_ = 0;
    bool ready_ = false;
};

}  // namespace ostrel::testing
