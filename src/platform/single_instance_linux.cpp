// Single instance through flock and a Unix socket (see single_instance.h).
#include "platform/single_instance.h"

#include "util/thread_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace ostrel::platform {

namespace {

struct Handler {
    std::mutex mutex;
    std::function<void()> run;
};

// Never destroyed: the listener thread may still use it while the process exits.
Handler& show_handler() {
    static Handler* h = new Handler;
    return *h;
}

std::string runtime_base() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir && *dir) {
        struct stat st;
        if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(dir) + "/OstrelDownloadManager";
    }
    return "/tmp/OstrelDownloadManager-" + std::to_string(getuid());
}

bool make_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void run_handler() {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lock(show_handler().mutex);
        h = show_handler().run;
    }
    if (h) h();
}

// Reads one short request from an accepted connection and acts on "show".
void serve_connection(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
    std::string request;
    char buf[64];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (request.size() < 64 && request.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int pr = poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
    if (request == "show") run_handler();
}

void listen_loop(int sock) {
    for (;;) {
        int fd = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // The connection is closed whatever serving it did: a handler that throws must not
        // leave the other start waiting for an answer, nor leak a descriptor per request.
        try {
            serve_connection(fd);
        } catch (...) {
        }
        close(fd);
    }
}

// Binds the socket beside the lock (which we hold, so any socket file there is stale) and starts
// the listener thread. Without a socket the program still runs; later starts then only end.
void start_listener(const std::string& path) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return;
        unlink(path.c_str());
    }
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    mode_t old = umask(0177);
    int rc = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(sock, 8) != 0) {
        close(sock);
        return;
    }
    if (!start_detached_thread([sock] { listen_loop(sock); })) close(sock);
}

// Asks the running instance to show its window; waits at most one second. True when the
// request was handed to a listener.
bool send_show(const std::string& path) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            close(fd);
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, 1000) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return false;
        }
    }
    static const char kShow[] = "show\n";
    const bool sent = send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShow - 1);
    close(fd);
    return sent;
}

// Takes an exclusive flock on a file of ours (created 0600 when missing): the descriptor (kept
// open, so the lock lasts), -1 when the file cannot be had, -2 when another process holds it.
int take_file_lock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
        close(fd);  // someone else's file: it cannot decide whether we run
        return -1;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? -2 : -1;
}

}  // namespace

std::string single_instance_lock_path() { return runtime_base() + ".lock"; }
std::string single_instance_socket_path() { return runtime_base() + ".sock"; }

bool single_instance_check() {
    const int fd = take_file_lock(single_instance_lock_path());
    if (fd == -1) return true;  // no lock to be had: run as the first instance
    if (fd >= 0) {
        // The descriptor stays open (and locked) for the life of the process.
        start_listener(single_instance_socket_path());
        return true;
    }
    send_show(single_instance_socket_path());
    return false;
}

namespace {

// Why the list's lock file cannot be had, or empty when the reason is a folder we may not write
// (then no other program can save there either, and running is safe).
std::string lock_refusal(const std::string& lock_path) {
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        const std::size_t slash = lock_path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : lock_path.substr(0, slash);
        struct stat st {};
        const bool missing = lstat(lock_path.c_str(), &st) != 0 && errno == ENOENT;
        if (err == EROFS || ((err == EACCES || err == EPERM) && missing && access(dir.c_str(), W_OK) != 0)) return {};
        return std::strerror(err);
    }
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (st.st_uid != getuid())
        why = "it belongs to another user";
    else
        why = "it cannot be locked";
    close(fd);
    return why;
}

}  // namespace

StateLock lock_state_file(const std::string& state_path, std::string* refusal) {
    const std::string lock_path = state_path + ".lock";
    // A first start: the state folder (and folders above it) may not be there yet.
    for (std::size_t slash = lock_path.find('/', 1); slash != std::string::npos; slash = lock_path.find('/', slash + 1))
        mkdir(lock_path.substr(0, slash).c_str(), 0700);
    const int fd = take_file_lock(lock_path);
    if (fd == -1) {
        // A lock file that is a folder, a symlink, a pipe or another user's file would let a
        // second program run on the same list: only a folder we may not write is no danger.
        std::string why = lock_refusal(lock_path);
        if (why.empty()) return StateLock::Held;
        if (refusal) *refusal = "Cannot lock the download list: " + lock_path + ": " + why;
        return StateLock::Refused;
    }
    if (fd >= 0) {
        // Where a later program finds our show socket. The descriptor stays open and locked.
        const std::string socket = single_instance_socket_path() + "\n";
        if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, socket.data(), socket.size(), 0);
        return StateLock::Held;
    }
    char buf[512];
    std::string holder;
    if (int in = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); in >= 0) {
        const ssize_t n = read(in, buf, sizeof buf - 1);
        if (n > 0) holder.assign(buf, static_cast<std::size_t>(n));
        close(in);
    }
    if (auto nl = holder.find('\n'); nl != std::string::npos) holder.resize(nl);
    if (!holder.empty() && holder.front() == '/' && send_show(holder)) return StateLock::HandedOver;
    return StateLock::Taken;
}

std::string state_taken_text(const std::string& state_path) {
    return "Another Ostrel Download Manager is already using the download list " + state_path +
           "; this one ends without saving.";
}

void set_show_request_handler(std::function<void()> handler) {
    Handler& h = show_handler();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.run = std::move(handler);
}

}  // namespace ostrel::platform
