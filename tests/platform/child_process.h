// A child process for tests: started with a pipe on its standard input and one on its standard
// output, read line by line with a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/waits.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// environ is handed to posix_spawn as is, so the child inherits the test's environment, including
// any variables a test changed before starting it.
extern char** environ;

namespace ostrel::test {

// One ChildProcess owns one spawned program and the pipe ends the test keeps; copying is deleted
// so only one object closes the descriptors and reaps the process.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive the exec while
        // the O_CLOEXEC originals do not; descriptors from 3 up are closed in the child as well.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must name the program by its path; on
        // failure started() is false but both pipe ends are still kept.
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProcess() {
        // Closing stdin first lets a child that reads to end of input see it end; a child never
        // reaped by wait_exit is then killed and reaped.
        close_stdin();
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    void close_stdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // The next line of output, or none when none arrives within `limit` or the output ends.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // buffer_ keeps bytes read past an earlier newline: with "ab\ncd" buffered this
            // returns "ab" and keeps "cd" for the next call.
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            // A poll timeout or error loops back, where the deadline check ends the call.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = read(stdout_, buf, sizeof buf);
            // End of output or a read error gives none; a last line without a newline stays in
            // buffer_.
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // The exit code, waiting at most `limit`; none when it has not ended by then.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (exit_code_) return exit_code_;
        if (!wait_process_end(pid_, limit)) return std::nullopt;
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_) return std::nullopt;
        // A death by signal maps to 128 plus the signal, so SIGKILL gives 137; the cached value
        // makes later calls return at once and keeps the destructor from killing.
        exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return exit_code_;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    std::optional<int> exit_code_;
};

}  // namespace ostrel::test
