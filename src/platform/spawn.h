// Starting helper programs.
//
// Every helper program is started the same way: posix_spawnp with the arguments passed one by
// one (no shell ever sees them), standard input from /dev/null, every descriptor above 2 closed
// in the child, and the child reaped. A program that is not installed is a quiet failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

struct SpawnResult {
    int exit_code = -1;  // -1 when the program could not be started or was killed
    std::string output;  // what it printed on standard output (capped)
};

// Starts the program and returns at once; the child is reaped by a small detached thread.
// Returns false when the program could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

// Starts the program by the same rules and returns its process id, or -1 when it could not be
// started. The caller owns the child: it must reap it (waitpid) and may signal it until then.
pid_t spawn_child(const std::vector<std::string>& argv);

// As spawn_child, with the child's standard output going into a pipe whose reading end (close on
// exec) is stored in `out_fd`. -1 (and no descriptor) when the program could not be started.
pid_t spawn_reading(const std::vector<std::string>& argv, int& out_fd);

// Starts the program, waits for it and collects its standard output (at most max_output bytes;
// the rest is read and dropped). When the timeout passes the child is killed and exit_code is -1.
// Returns nullopt when the program could not be started.
std::optional<SpawnResult> run_capture(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                       size_t max_output = 1 << 20);

// Starts the program and waits for it; the exit code, or -1 when it could not be started.
int run_wait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Test hook: called with the program's arguments on the starting thread right before each
// start (nullptr, the program's setting, removes it); a test blocks in it to stand for a start
// that hangs.
void set_spawn_hook_for_tests(void (*hook)(const std::vector<std::string>& argv));

// True when a program of that name is found on PATH.
bool program_exists(const std::string& name);

}  // namespace ostrel::platform
