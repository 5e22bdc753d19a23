/*
 * Runs the bridge's HTTP server as one poll loop over a wake pipe, the listening socket and a
 * deque of connections. Each connection moves from Reading (bytes go to its HttpRequestReader) to
 * Answering (a rendered response is written as the socket allows) to Draining (input read and
 * discarded after a half-close). A connection is closed when its phase's deadline passes.
 * Screening and the add procedure come from bridge_routes through BridgeHooks, and the pipe lets
 * stop() from another thread wake poll. bind() must succeed before run() serves anything.
 */
#include "server/bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <vector>

#include "net/transfer.h"
#include "server/http_request_reader.h"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// How long an answered connection is read and thrown away before it is closed, so that a body
// the bridge did not want never turns the close into a reset that could eat the answer.
constexpr std::chrono::milliseconds kDrainTime{1000};
// A client still sending after its answer is closed once it has pushed more than 256 KiB, even
// within the drain time.
constexpr std::size_t kMaxDrainBytes = 256 * 1024;

enum class Phase { Reading, Answering, Draining };

struct Connection {
    int fd = -1;
    Phase phase = Phase::Reading;
    Clock::time_point deadline;
    // Each connection's reader refuses a body over 64 KiB.
    HttpRequestReader reader{kBridgeMaxBody};
    bool screened = false;  // the head is whole and was screened as POST "/add"
    bool continue_sent = false;
    std::string out;
    std::size_t sent = 0;
    std::size_t drained = 0;
};

// Any status not listed, such as the 500 sent when a handler throws, is labelled "Internal Server
// Error".
const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Internal Server Error";
    }
}

std::string render(const BridgeResponse& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    // A 204 gets neither Content-Length nor body; every answer closes the connection, which
    // carries one request.
    if (r.status != 204) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (r.status != 204) out += r.body;
    return out;
}

BridgeResponse status_only_response(int status) {
    BridgeResponse r;
    r.status = status;
    return r;
}

BridgeRequest to_bridge_request(const HttpHead& head, std::string body) {
    BridgeRequest r;
    r.method = head.method;
    r.target = head.target;
    r.origin = head.header("Origin");
    r.host = head.header("Host");
    r.body = std::move(body);
    return r;
}

// Used on the wake pipe's ends, so draining it and writing to it in stop() never block.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

struct BridgeServer::Impl {
    BridgeHooks hooks;
    BridgeLimits limits;
    int listen_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    std::uint16_t bound_port = 0;
    std::string wake_error;
    // Atomic because stop() sets it from any thread while serve() reads it.
    std::atomic<bool> stopping{false};
    // Entries are erased only in sweeps that keep this order, so within one round index i lines up
    // with poll slot i + 2.
    std::deque<Connection> conns;  // in the order they were accepted

    ~Impl() {
        for (int fd : {listen_fd, wake_read, wake_write})
            if (fd >= 0) ::close(fd);
    }

    // Restarts the deadline as the answer deadline and tries to send at once; a socket that takes
    // the whole answer moves straight to Draining.
    void answer(Connection& c, const BridgeResponse& r) {
        c.out = render(r);
        c.sent = 0;
        c.phase = Phase::Answering;
        c.deadline = Clock::now() + limits.answer_deadline;
        write_some(c);
    }

    void write_some(Connection& c) {
        while (c.sent < c.out.size()) {
            // MSG_NOSIGNAL turns a write to a vanished peer into an error here instead of a
            // SIGPIPE that would end the process.
            ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // The socket is full: the phase stays Answering, so poll waits for POLLOUT.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close(c);  // the client has gone: nothing more to do for it
                return;
            }
            c.sent += static_cast<std::size_t>(n);
        }
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Phase::Draining;
        c.deadline = Clock::now() + kDrainTime;
    }

    // Marks the slot dead rather than erasing it, so indexes held by the serve loop stay valid;
    // the next sweep removes it.
    void close(Connection& c) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    // Screens and routes a whole head; for an accepted POST "/add" notes it and waits for the body.
    void on_head(Connection& c) {
        const HttpHead& head = c.reader.head();
        std::optional<BridgeResponse> screened;
        try {
            // The body has not been read yet, so screening sees an empty one; a throwing hook or
            // allocation becomes a bodiless 500.
            screened = bridge_screen(to_bridge_request(head, {}), hooks);
        } catch (...) {
            screened = status_only_response(500);
        }
        if (screened) {
            answer(c, *screened);
            return;
        }
        c.screened = true;
        // 100 Continue goes out only while body bytes are still awaited, for a client that holds
        // its body until told to send it.
        if (auto expect = head.header("Expect");
            expect && header_name_equal(*expect, "100-continue") && c.reader.state() == ReadState::Incomplete) {
            c.continue_sent = true;
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
    }

    void on_request(Connection& c) {
        BridgeResponse r;
        try {
            r = bridge_add(to_bridge_request(c.reader.head(), c.reader.take_body()), hooks);
        } catch (...) {
            r = status_only_response(500);
        }
        answer(c, r);
    }

    // Reads until the nonblocking socket has nothing more, feeding a Reading connection's reader
    // or counting and discarding a Draining one's bytes.
    void on_readable(Connection& c) {
        char buf[16 * 1024];
        bool ended = false;  // the client sent all it will send (or has gone)
        for (;;) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                // The client closed after our half-close: the exchange is over.
                if (c.phase == Phase::Draining) {
                    close(c);
                    return;
                }
                ended = true;
                break;
            }
            if (c.phase == Phase::Draining) {
                c.drained += static_cast<std::size_t>(n);
                if (c.drained > kMaxDrainBytes) {
                    close(c);
                    return;
                }
                continue;
            }
            read_request(c, std::string_view(buf, static_cast<std::size_t>(n)));
            // Once answered or closed, stop; later bytes wait for the next round, where a Draining
            // connection discards them.
            if (c.phase != Phase::Reading || c.fd < 0) return;
        }
        // A request that can never be whole now: nobody is left to answer.
        if (ended && c.fd >= 0 && c.phase == Phase::Reading) close(c);
    }

    // Feeds a piece to the connection's reader and acts on what it then knows.
    void read_request(Connection& c, std::string_view piece) {
        // Taken before feeding, so on_head runs exactly once, on the piece that completes the
        // head.
        const bool had_head = c.reader.head_complete();
        const ReadState state = c.reader.feed(piece);
        if (!had_head && c.reader.head_complete()) {
            on_head(c);
            if (c.phase != Phase::Reading || c.fd < 0) return;
        }
        // A head that completes with its body already refused is screened first: POST "/add" with
        // Content-Length 100000 passes screening, then gets the reader's 413; GET "/config" with
        // the same length gets its 200 and never reaches here.
        if (state == ReadState::Failed) {
            answer(c, status_only_response(c.reader.status()));
            return;
        }
        if (state == ReadState::Complete && c.screened) on_request(c);
    }

    // Closes one connection to make room for a new one: the one that has sent the least of its
    // request, else the oldest of those already answered. One whose answer is on its way is never
    // closed (nor one being answered now: a complete request is answered as it completes).
    bool make_room() {
        Connection* victim = nullptr;
        for (auto& c : conns)
            if (c.fd >= 0 && c.phase == Phase::Reading &&
                (!victim || c.reader.bytes_received() < victim->reader.bytes_received()))
                victim = &c;
        // The deque keeps accept order, so the first Draining one found is the oldest.
        if (!victim)
            for (auto& c : conns)
                if (c.fd >= 0 && c.phase == Phase::Draining) {
                    victim = &c;
                    break;
                }
        if (!victim) return false;
        close(*victim);
        // Erasing here cannot shift a poll slot still in use: accept_all runs after the round's
        // connections were handled.
        std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
        return true;
    }

    void accept_all() {
        for (;;) {
            // Accepted sockets are nonblocking, so no recv or send can stall the one thread.
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN, or out of descriptors: the next round tries again
            }
            // A max_connections of 0 acts as 1.
            if (conns.size() >= std::max<std::size_t>(limits.max_connections, 1) && !make_room()) {
                ::close(fd);  // every one is being answered: the newcomer waits for nothing
                continue;
            }
            Connection c;
            c.fd = fd;
            // The request deadline counts from accept and covers head and body together.
            c.deadline = Clock::now() + limits.request_deadline;
            conns.push_back(std::move(c));
        }
    }

    void serve() {
        std::vector<pollfd> fds;
        while (!stopping.load()) {
            const auto now = Clock::now();
            // Every phase past its deadline is closed unanswered: a slow request, an answer the
            // client will not take, or a finished drain.
            for (auto& c : conns)
                if (c.fd >= 0 && c.deadline <= now) close(c);
            std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

            auto wait = std::chrono::milliseconds(1000);
            for (const auto& c : conns)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now));
            fds.clear();
            fds.push_back({wake_read, POLLIN, 0});
            fds.push_back({listen_fd, POLLIN, 0});
            for (const auto& c : conns)
                fds.push_back({c.fd, static_cast<short>(c.phase == Phase::Answering ? POLLOUT : POLLIN), 0});
            int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
            if (rc < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Only wakes the loop, whose top checks the stop flag; the pipe is emptied so it does
            // not keep poll returning.
            if (fds[0].revents) {
                char drain[64];
                while (::read(wake_read, drain, sizeof drain) > 0) {
                }
            }
            // Connections first (their slots were polled), then new ones.
            const std::size_t polled = fds.size() - 2;
            // Any revents, including POLLHUP or POLLERR, runs the handler, whose recv or send then
            // sees the end or error and closes.
            for (std::size_t i = 0; i < polled && i < conns.size(); ++i) {
                Connection& c = conns[i];
                const short ev = fds[i + 2].revents;
                if (!ev || c.fd < 0) continue;
                try {
                    if (c.phase == Phase::Answering)
                        write_some(c);
                    else
                        on_readable(c);
                } catch (...) {
                    // An exception closes only its own connection.
                    close(c);
                }
            }
            std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
            // New sockets join after the sweep, so their first poll is the next round.
            if (fds[1].revents & POLLIN) accept_all();
        }
        // On stop, open connections are closed without answers.
        for (auto& c : conns) close(c);
        conns.clear();
    }
};

BridgeServer::BridgeServer(BridgeHooks hooks, BridgeLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->hooks = std::move(hooks);
    impl_->limits = limits;
    int p[2];
    // A failed pipe is only recorded here; bind() reports it.
    if (::pipe(p) != 0) {
        impl_->wake_error = std::string("cannot make the wake pipe: ") + std::strerror(errno);
    } else {
        // Close-on-exec so a started child process does not inherit the pipe.
        for (int fd : p) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            set_nonblocking(fd);
        }
        impl_->wake_read = p[0];
        impl_->wake_write = p[1];
    }
}

BridgeServer::~BridgeServer() { stop(); }

std::expected<void, std::string> BridgeServer::bind() {
    // Without its wake pipe the server could not run: say so now rather than listen and serve
    // nothing.
    if (impl_->wake_read < 0) return std::unexpected(impl_->wake_error);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // SO_REUSEADDR only lets us rebind over connections in TIME_WAIT; never SO_REUSEPORT,
    // which would let another program share the port.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port.
    addr.sin_port = htons(impl_->hooks.port);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is kept before close, which may change it.
        const int err = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(err)));
    }
    impl_->listen_fd = fd;
    impl_->bound_port = ntohs(addr.sin_port);
    impl_->hooks.port = impl_->bound_port;
    return {};
}

std::uint16_t BridgeServer::port() const { return impl_->bound_port; }

void BridgeServer::run() {
    // Without a successful bind it returns at once.
    if (impl_->listen_fd < 0 || impl_->wake_read < 0) return;
    impl_->serve();
}

void BridgeServer::stop() {
    if (!impl_) return;
    // The flag is set before the wake byte, so the woken loop sees it; if the pipe is full, the
    // bytes already in it wake poll.
    impl_->stopping.store(true);
    if (impl_->wake_write >= 0) {
        const char b = 1;
        (void)!::write(impl_->wake_write, &b, 1);
    }
}

BridgeHooks program_bridge_hooks(Sender<AddRequest> tx, std::function<void()> request_repaint, std::uint16_t port) {
    BridgeHooks hooks;
    hooks.port = port;
    hooks.deliver = [tx = std::move(tx)](const AddRequest& r) { return tx.send(r); };
    hooks.now_seconds = [] {
        const auto t = std::chrono::system_clock::now().time_since_epoch();
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
        // A clock set before 1970 gives 0, which reads as not seen.
        return s > 0 ? static_cast<std::uint64_t>(s) : std::uint64_t{0};
    };
    hooks.request_repaint = std::move(request_repaint);
    return hooks;
}

void bridge_server_thread(Sender<AddRequest> tx, std::function<void()> request_repaint, std::uint16_t port,
                          std::function<void()> listening) {
    // Any exception ends the thread with no message.
    try {
        BridgeServer server(program_bridge_hooks(std::move(tx), std::move(request_repaint), port));
        const std::string address = "127.0.0.1:" + std::to_string(port);
        if (auto ok = server.bind(); !ok) {
            std::cerr << "[server] failed to bind " << address << ": " << ok.error() << "\n";
            return;
        }
        // Called only after bind succeeded, so the caller knows the port is open.
        if (listening) listening();
        server.run();
    } catch (...) {
    }
}

}  // namespace ostrel
