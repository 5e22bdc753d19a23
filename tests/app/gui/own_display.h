// An X server of the test's own (Xvfb), for the tests that read a window back from the server or
// move its pointer: no other test's window can lie over theirs or take the pointer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrel::testing_app {

// DISPLAY names the server until the object goes.
class OwnDisplay {
public:
    OwnDisplay() {
        if (const char* d = std::getenv("DISPLAY")) was_ = d;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // the server writes its number here
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1100x700x24", "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The number, then a line end, once the server takes clients (or nothing when it ends).
        std::string number;
        for (char c = 0; pid_ > 0;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
            setenv("DISPLAY", name_.c_str(), 1);
        }
    }
    ~OwnDisplay() {
        if (was_) setenv("DISPLAY", was_->c_str(), 1);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return !name_.empty(); }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> was_;
};

}  // namespace ostrel::testing_app
