// An X server of the test's own (Xvfb), for the tests that read a window back from the server or
// move its pointer: no other test's window can lie over theirs or take the pointer.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/spawn.h"

struct GLFWwindow;
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);  // GLFW's native access, for X

namespace ostrel::testing_app {

// DISPLAY names the server until the object goes.
class OwnDisplay {
public:
    OwnDisplay() {
        if (const char* d = std::getenv("DISPLAY")) was_ = d;
        // The server writes its number and a line end on its standard output once it takes
        // clients (nothing when it ends first).
        int out = -1;
        pid_ = platform::spawn_reading({"Xvfb", "-displayfd", "1", "-screen", "0", "1100x700x24", "-nolisten", "tcp"},
                                       out);
        if (pid_ < 0) return;
        std::string number;
        for (char c = 0;;) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(out, &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(out);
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
