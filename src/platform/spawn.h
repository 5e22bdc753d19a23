// Starting helper programs.
//
// Every helper program is started the same way: posix_spawnp with the arguments passed one by
// one (no shell ever sees them), standard input from /dev/null, every descriptor above 2 closed
// in the child, and the child reaped. A program that is not installed is a quiet failure.
//
// A child that nobody waits for is reaped by a thread of its own, and that thread is made
// before the child: when the system has no thread to give, no child is started, so none is ever
// left unreaped; the failure comes back with the system's text for the caller to tell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

// A helper that did not start: its program is not there or cannot be run (`missing`, a quiet
// failure), or the system could make no process or thread for it (`text` says why).
struct SpawnError {
    bool missing = false;
    std::string text;
};
using Spawned = std::expected<void, SpawnError>;

// What the user is told of a start: the system's text when the system could not start the
// helper; nothing when it started or its program is simply not there.
inline std::optional<std::string> failure_to_tell(const Spawned& spawned) {
    if (spawned || spawned.error().missing) return std::nullopt;
    return spawned.error().text;
}

struct SpawnResult {
    int exit_code = -1;  // -1 when the program could not be started or was killed
    std::string output;  // what it printed on standard output (capped)
};

// Starts the program and returns at once; the child is reaped by a small detached thread.
Spawned spawn_detached(const std::vector<std::string>& argv);

// As spawn_detached, but the child's thread runs `watch` with its process id, and `watch` must
// reap it. The id is also given back; the caller may signal the child until `watch` has reaped it.
std::expected<pid_t, SpawnError> spawn_watched(const std::vector<std::string>& argv, std::function<void(pid_t)> watch);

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
