// A bare HTTP(S) server on 127.0.0.1 whose every answer is written by the test.
//
// The shared test server covers the common faults through options; the cases here need answers
// that change while a download runs (a file replaced between attempts, cuts at offsets drawn
// per request) or a TLS listener, so the test hands in the whole handler. serve_bytes() answers
// a GET or HEAD for a byte string with ranges, optionally closing the connection after a given
// number of body bytes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::test {

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP, or HTTPS when a certificate and key file are given.
    explicit LoopbackServer(Handler handler, const std::string& cert = {}, const std::string& key = {}) {
        if (cert.empty())
            server_ = std::make_unique<httplib::Server>();
        else
            server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
        server_->set_keep_alive_timeout(1);
        server_->set_pre_routing_handler(
            [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
                ++requests_;
                const_cast<httplib::Request&>(req).ranges.clear();  // ranges are answered by the handler
                handler(req, res);
                return httplib::Server::HandlerResponse::Handled;
            });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool valid() const { return port_ > 0 && server_->is_valid(); }
    int port() const { return port_; }
    std::string url(const std::string& path, bool tls = false) const {
        return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
    }
    // Requests that reached the handler (a TLS handshake that failed never does).
    int requests() const { return requests_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<int> requests_{0};
};

// Parses "bytes=a-b" or "bytes=a-" against size; false when absent or not satisfiable.
inline bool parse_single_range(const std::string& v, std::size_t size, std::size_t& first, std::size_t& last) {
    if (v.rfind("bytes=", 0) != 0) return false;
    auto dash = v.find('-', 6);
    if (dash == std::string::npos || dash == 6) return false;
    try {
        first = std::stoull(v.substr(6, dash - 6));
        last = dash + 1 < v.size() ? std::stoull(v.substr(dash + 1)) : size - 1;
    } catch (...) {
        return false;
    }
    if (last >= size) last = size - 1;
    return first < size && first <= last;
}

// Answers GET/HEAD for body with ranges. cut_after: body bytes sent before the connection is
// closed (nothing: the whole range). on_cut runs once when the cut is reached.
inline void serve_bytes(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> body,
                        std::optional<std::size_t> cut_after = std::nullopt, std::function<void()> on_cut = {}) {
    std::size_t first = 0, last = body->size() - 1;
    res.set_header("Accept-Ranges", "bytes");
    if (req.has_header("Range")) {
        if (!parse_single_range(req.get_header_value("Range"), body->size(), first, last)) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(body->size()));
    } else {
        res.status = 200;
    }
    const std::size_t len = last - first + 1;
    if (req.method == "HEAD") {
        res.set_header("Content-Length", std::to_string(len));
        return;
    }
    const std::size_t limit = cut_after ? std::min(*cut_after, len) : len;
    res.set_content_provider(len, "application/octet-stream",
                             [body, first, limit, on_cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= limit) {
                                     if (on_cut) on_cut();
                                     return false;  // closes the connection mid-body
                                 }
                                 std::size_t n = std::min<std::size_t>(limit - offset, 16384);
                                 return sink.write(body->data() + first + offset, n);
                             });
}

}  // namespace ostrel::test
