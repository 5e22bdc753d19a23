/*
 * Starts helper programs through one internal routine that fixes the child's standard descriptors,
 * signal state and inherited descriptors, then hands the child to one of several ways of waiting.
 * spawn_watched creates its watcher thread before the child and passes it the process id through a
 * shared future, so a failed thread creation starts nothing and a failed start still wakes the
 * thread with -1. run_capture and run_wait poll for the exit against a steady-clock deadline and
 * kill the child with SIGKILL when it passes. program_exists searches PATH itself and starts
 * nothing.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "util/thread_start.h"

// Passed to posix_spawnp so each child inherits the calling process's environment as it stands at
// the moment of that start.
extern char** environ;

namespace ostrel::platform {

namespace {

// Atomic because a test may set or clear the hook from another thread while starts are under way;
// nullptr means no hook.
std::atomic<void (*)(const std::vector<std::string>&)> g_spawn_hook{nullptr};

// Builds the argument vector and the file actions shared by every start: stdin from /dev/null,
// stdout to `out_fd` (or /dev/null), stderr to /dev/null, and every other descriptor closed.
// A start that fails leaves the system's error number in `error` when one is given.
pid_t start(const std::vector<std::string>& argv, int out_fd, int* error = nullptr) {
    // An empty vector or empty program name reports ENOENT, which spawn_error turns into a quiet
    // missing-program failure; the hook does not run for it.
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = ENOENT;
        return -1;
    }
    if (auto hook = g_spawn_hook.load()) hook(argv);
    // posix_spawnp wants char* const[]; these pointers borrow argv's own strings, so argv must
    // outlive the call, and the trailing nullptr ends the list.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The helper reads end of file instead of anything the parent's standard input holds.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The pipe end was made close-on-exec, but the dup2 copy on descriptor 1 is not, so it is the
    // one that survives exec.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#ifdef __GLIBC__
    // glibc >= 2.34: closes every descriptor from 3 upward in the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // SIGPIPE is reset to its default and the signal mask emptied in the child, so a parent that
    // ignores SIGPIPE or blocks signals does not pass that on; a helper writing to a closed pipe
    // then ends as usual.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawnp searches PATH when args[0] has no slash; a nonzero return is the error number
    // itself, not errno.
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 && error) *error = rc;
    return rc == 0 ? pid : -1;
}

// The system had no process to give (a full process table, the user's process limit, no
// memory): told to the user. Anything else means the program is not there or cannot be run.
SpawnError spawn_error(int error) {
    // EAGAIN or ENOMEM gives missing=false, so failure_to_tell reports the text; any other code,
    // such as ENOENT or EACCES, gives missing=true and the text is dropped there.
    const bool system = error == EAGAIN || error == ENOMEM;
    return SpawnError{!system, std::error_code(error, std::generic_category()).message()};
}

// Retries only on EINTR; any other waitpid error ends the loop silently, and the status is
// discarded.
void reap(pid_t pid) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// Polls with WNOHANG every 10 ms so the deadline can be checked. A child that exits with 3 gives
// 3; one ended by a signal, a waitpid error or a timeout gives -1.
int wait_exit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The blocking wait after SIGKILL collects the child so it does not remain a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void set_spawn_hook_for_tests(void (*hook)(const std::vector<std::string>& argv)) { g_spawn_hook.store(hook); }

std::expected<pid_t, SpawnError> spawn_watched(const std::vector<std::string>& argv, std::function<void(pid_t)> watch) {
    // The watcher first, waiting to be handed the child; then the child.
    auto handed = std::make_shared<std::promise<pid_t>>();
    std::shared_future<pid_t> child = handed->get_future().share();
    // The lambda owns copies of the shared future and of `watch`, so nothing it uses depends on
    // this call's frame; child.get() blocks until set_value below.
    auto watcher = start_detached_thread([child, watch = std::move(watch)] {
        try {
            const pid_t pid = child.get();
            if (pid > 0) watch(pid);
        } catch (...) {
            // No child was started (the start itself failed), or `watch` failed.
        }
    });
    // No child exists yet; missing=false makes failure_to_tell report the thread error's text.
    if (!watcher) return std::unexpected(SpawnError{false, watcher.error()});
    int error = 0;
    const pid_t pid = start(argv, -1, &error);
    // Set on both paths, so the watcher always wakes and ends, with -1 when the start failed.
    handed->set_value(pid);
    if (pid < 0) return std::unexpected(spawn_error(error));
    return pid;
}

Spawned spawn_detached(const std::vector<std::string>& argv) {
    // With reap as the watcher the child is collected whenever it exits; the process id is
    // dropped.
    auto started = spawn_watched(argv, reap);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
}

pid_t spawn_child(const std::vector<std::string>& argv) { return start(argv, -1); }

pid_t spawn_reading(const std::vector<std::string>& argv, int& out_fd) {
    int fds[2];
    // Both ends close-on-exec, so neither leaks into this child, apart from its dup2 copy, or into
    // other children started meanwhile.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = start(argv, fds[1]);
    // The parent's write end is closed at once, so the reader sees end of file when the child, the
    // last writer, closes its stdout or exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    out_fd = fds[0];
    return pid;
}

std::optional<SpawnResult> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                       size_t max_output) {
    int fds[1] = {-1};
    pid_t pid = spawn_reading(argv, fds[0]);
    if (pid < 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    SpawnResult res;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // Each poll waits at most 200 ms, so the deadline is rechecked: 5000 ms left gives a 200
        // ms poll, 150 ms left a 150 ms poll.
        int pr = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file; a read error also ends the loop.
        if (n <= 0) break;
        // Output past max_output is still read and dropped so the child never blocks on a full
        // pipe: with max_output 4096, 4000 bytes held and 4096 read, 96 are appended and later
        // reads append none.
        size_t room = max_output > res.output.size() ? max_output - res.output.size() : 0;
        res.output.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    close(fds[0]);
    // The same deadline applies, so a child that closed stdout but keeps running gets only what
    // remains of the timeout.
    res.exit_code = wait_exit(pid, deadline);
    return res;
}

int run_wait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    pid_t pid = start(argv, -1);
    if (pid < 0) return -1;
    return wait_exit(pid, std::chrono::steady_clock::now() + timeout);
}

bool program_exists(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t i = 0;
    // The `<=` visits a trailing empty entry: "/bin:" (size 5) tries "/bin" with j=4, then i=5,
    // j=5 and the empty entry becomes "."; i=6 ends the loop.
    while (i <= p.size()) {
        size_t j = p.find(':', i);
        if (j == std::string::npos) j = p.size();
        std::string full = (j > i ? p.substr(i, j - i) : std::string(".")) + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return true;
        i = j + 1;
    }
    return false;
}

}  // namespace ostrel::platform
