// Waiting in tests on events rather than by sleeping: a bell rung from another thread, changes in
// a folder (inotify), a descriptor to read and the end of a process (pidfd). Every wait has a
// generous bound so that a broken build fails the test instead of hanging it; none of them
// asserts on time.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace ostrel::test {

inline constexpr std::chrono::milliseconds kEventLimit{30'000};

// Waits on `cv` (with `lock` held on its mutex) until `ready()` holds, checked first and after
// each notification. At the bound it answers false even when `ready()` holds by then: a
// notification that never came fails the test instead of letting it pass late.
template <class Ready>
bool wait_notified(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready,
                   std::chrono::milliseconds limit = kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready())
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    return true;
}

// Rung by whoever changes what a test waits for (a callback, a fake service's handler); the test
// waits until its condition holds, re-checked after each ring.
class Bell {
public:
    void ring() {
        {
            std::lock_guard lk(mutex_);
            ++rings_;
        }
        cv_.notify_all();
    }
    std::function<void()> ringer() {
        return [this] { ring(); };
    }
    // True once `ready()` holds (it is checked under the bell's lock, first and after every
    // ring); false at the bound.
    template <class Ready> bool wait(Ready ready, std::chrono::milliseconds limit = kEventLimit) {
        std::unique_lock lk(mutex_);
        return wait_notified(cv_, lk, ready, limit);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned rings_ = 0;
};

// True once `ready()` holds; it is checked first and again whenever a file in `dir` is written,
// created, renamed or removed. For files that programs outside the test write.
// A folder that does not exist yet is waited for through the nearest one above it that does.
inline bool wait_in_folder(const std::filesystem::path& dir, const std::function<bool()>& ready,
                           std::chrono::milliseconds limit = kEventLimit) {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return ready();
    constexpr std::uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                       IN_DELETE | IN_ATTRIB;
    bool watching = false;
    // Watches `dir`, else the nearest folder above it that exists, again until that answer holds
    // still (a folder may appear meanwhile).
    const auto watch = [&] {
        std::filesystem::path last;
        while (!watching) {
            watching = inotify_add_watch(fd, dir.c_str(), kChanges) >= 0;
            if (watching) return;
            auto up = dir.parent_path();
            while (inotify_add_watch(fd, up.c_str(), IN_CREATE | IN_MOVED_TO) < 0 && up != up.root_path())
                up = up.parent_path();
            if (up == last) return;
            last = up;
        }
    };
    watch();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ok = ready();
    while (!ok) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }
        watch();
        ok = ready();
    }
    close(fd);
    return ok;
}

// What ended a wait on a descriptor and a process.
enum class Woke { Readable, ProcessEnded, Limit };

// A watch on one process (a pidfd), taken while the process surely exists, so that no later
// process that gets the same id is mistaken for it.
class ProcessWatch {
public:
    explicit ProcessWatch(pid_t pid)
        : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), gone_(fd_ < 0 && errno == ESRCH) {}
    ~ProcessWatch() {
        if (fd_ >= 0) close(fd_);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Waits until `fd` has something to read (-1: no descriptor) or the process has ended
    // (exited or killed; it may not be reaped yet), whichever comes first. A process that no
    // longer existed when the watch was taken counts as ended.
    Woke wait(int fd, std::chrono::milliseconds limit = kEventLimit) const {
        if (gone_) return Woke::ProcessEnded;
        if (fd_ < 0 && fd < 0) return Woke::Limit;
        pollfd p[2] = {{fd, POLLIN, 0}, {fd_, POLLIN, 0}};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int r = poll(p, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return Woke::Limit;
            return p[0].revents ? Woke::Readable : Woke::ProcessEnded;
        }
    }
    bool ended(std::chrono::milliseconds limit = kEventLimit) const { return wait(-1, limit) == Woke::ProcessEnded; }
    void kill(int sig) const {
        if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0);
    }

private:
    int fd_;
    bool gone_;
};

// True once process `pid` has ended; false when it still runs after `limit`, or when it
// cannot be watched.
inline bool wait_process_end(pid_t pid, std::chrono::milliseconds limit = kEventLimit) {
    return ProcessWatch(pid).ended(limit);
}

}  // namespace ostrel::test
