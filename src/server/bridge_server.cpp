#include "server/bridge_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "net/request.h"

namespace ostrel {

struct BridgeServer::Impl {
    BridgeHooks hooks;
    httplib::Server server;
    std::uint16_t bound_port = 0;
};

namespace {

BridgeRequest to_bridge_request(const httplib::Request& req) {
    BridgeRequest r;
    r.method = req.method;
    r.target = req.target;
    // Headers are kept by name without regard to case; take the first "Origin".
    if (auto it = req.headers.find("Origin"); it != req.headers.end()) r.origin = it->second;
    if (auto it = req.headers.find("Host"); it != req.headers.end()) r.host = it->second;
    r.body = req.body;
    return r;
}

void apply(const BridgeResponse& out, httplib::Response& res) {
    res.status = out.status;
    if (!out.content_type.empty()) res.set_content(out.body, out.content_type.c_str());
    for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
}

}  // namespace

BridgeServer::BridgeServer(BridgeHooks hooks) : impl_(std::make_unique<Impl>()) {
    impl_->hooks = std::move(hooks);
    auto& svr = impl_->server;
    svr.new_task_queue = [] { return new httplib::ThreadPool(1); };
    svr.set_keep_alive_max_count(1);
    svr.set_read_timeout(5, 0);
    svr.set_write_timeout(5, 0);
    svr.set_payload_max_length(kBridgeMaxBody);
    // SO_REUSEADDR only lets us rebind over connections in TIME_WAIT; never SO_REUSEPORT,
    // which would let another program share the port.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    Impl* impl = impl_.get();
    svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        try {
            auto answer = bridge_screen(to_bridge_request(req), impl->hooks);
            if (!answer) return httplib::Server::HandlerResponse::Unhandled;
            apply(*answer, res);
        } catch (...) {
            res.status = 500;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.Post("/add", [impl](const httplib::Request& req, httplib::Response& res) {
        try {
            apply(bridge_add(to_bridge_request(req), impl->hooks), res);
        } catch (...) {
            res.status = 500;
        }
    });
}

BridgeServer::~BridgeServer() { stop(); }

std::expected<void, std::string> BridgeServer::bind() {
    errno = 0;
    if (impl_->hooks.port == 0) {
        const int p = impl_->server.bind_to_any_port("127.0.0.1");
        if (p <= 0) return std::unexpected(std::string(std::strerror(errno ? errno : EADDRINUSE)));
        impl_->bound_port = static_cast<std::uint16_t>(p);
        impl_->hooks.port = impl_->bound_port;
        return {};
    }
    if (!impl_->server.bind_to_port("127.0.0.1", impl_->hooks.port))
        return std::unexpected(std::string(std::strerror(errno ? errno : EADDRINUSE)));
    impl_->bound_port = impl_->hooks.port;
    return {};
}

std::uint16_t BridgeServer::port() const { return impl_->bound_port; }

void BridgeServer::run() { impl_->server.listen_after_bind(); }

void BridgeServer::stop() {
    if (impl_) impl_->server.stop();
}

BridgeHooks program_bridge_hooks(Sender<AddRequest> tx, std::function<void()> request_repaint,
                                 std::uint16_t port) {
    BridgeHooks hooks;
    hooks.port = port;
    hooks.deliver = [tx = std::move(tx)](const AddRequest& r) { return tx.send(r); };
    hooks.remember_headers = [](const AddRequest& r) {
        remember_browser_headers(r.url, BrowserHeaders{r.referrer, r.cookies, r.user_agent});
    };
    hooks.now_seconds = [] {
        const auto t = std::chrono::system_clock::now().time_since_epoch();
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
        return s > 0 ? static_cast<std::uint64_t>(s) : std::uint64_t{0};
    };
    hooks.request_repaint = std::move(request_repaint);
    return hooks;
}

void bridge_server_thread(Sender<AddRequest> tx, std::function<void()> request_repaint, std::uint16_t port) {
    try {
        BridgeServer server(program_bridge_hooks(std::move(tx), std::move(request_repaint), port));
        const std::string address = "127.0.0.1:" + std::to_string(port);
        if (auto ok = server.bind(); !ok) {
            std::cerr << "[server] failed to bind " << address << ": " << ok.error() << "\n";
            return;
        }
        server.run();
    } catch (...) {
    }
}

}  // namespace ostrel
