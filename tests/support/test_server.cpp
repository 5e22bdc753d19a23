// In-process HTTP test server on cpp-httplib: files with ranges and injected faults.
#include "support/test_server.h"

#include "support/waits.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <cstring>
#include <regex>

namespace ostrel::test {

// Fills `n` bytes from a xorshift generator seeded by `seed`, so a size and seed always give the
// same bytes; each step shifts and mixes the 64-bit state and keeps bits 24 to 31 as the next
// byte.
std::string test_bytes(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// Compares ASCII letters without regard to case, so header names match as HTTP requires; strings
// of different lengths never match.
static bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns the value of the first header whose name matches `name` in any case; a repeated header
// yields only its first value.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return std::nullopt;
}

namespace {

// Per-path state: the counters grow only under the server mutex and are reset only when add_file
// replaces the entry.
struct FileEntry {
    std::string body;
    FileOptions opts;
    // Counts every request for the path from zero; its value before the increment is `nth` in
    // handle.
    int requests = 0;  // GET/HEAD requests seen (for fail_first, cut_times, wrong_range_times)
    int affected = 0;  // requests at or after affect_from seen
    int failable = 0;  // requests at or after fail_from seen
    // The furthest range start asked for so far (shared with the bodies being sent).
    std::shared_ptr<std::atomic<std::size_t>> furthest = std::make_shared<std::atomic<std::size_t>>(0);
    // Set by release(path): ends stalls with stall_until_released.
    std::shared_ptr<std::atomic<bool>> stall_released = std::make_shared<std::atomic<bool>>(false);
};

struct RedirectEntry {
    std::string location;
    int status = 302;
};

// Standard Base64 with '=' padding, used only to build the expected Basic authorization value:
// each full 3-byte group gives 4 characters, and a tail of 1 or 2 bytes gives 2 or 3 characters
// plus padding.
std::string b64(std::string_view in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    while (i + 2 < in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
        out += tbl[v & 63];
        i += 3;
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// "bytes=a-b" / "bytes=a-": one range only.
bool parse_range(const std::string& v, std::size_t size, std::size_t& first, std::size_t& last) {
    // Worked examples on a 1000-byte body: "bytes=-100" gives 900..999, "bytes=500-" gives
    // 500..999, "bytes=0-5000" clamps to 0..999, and "bytes=1000-" fails because the start lies
    // past the end.
    static const std::regex re(R"(^\s*bytes=(\d*)-(\d*)\s*$)");
    std::smatch m;
    if (!std::regex_match(v, m, re)) return false;
    if (m[1].length() == 0) {
        if (m[2].length() == 0) return false;
        std::size_t suffix = std::stoull(m[2]);
        // A zero-length suffix asks for nothing, so it is refused like an unreadable range.
        if (suffix == 0) return false;
        first = size > suffix ? size - suffix : 0;
        last = size - 1;
    } else {
        first = std::stoull(m[1]);
        last = m[2].length() ? std::stoull(m[2]) : size - 1;
        if (last >= size) last = size - 1;
    }
    return first < size && first <= last;
}

}  // namespace

// Nearly all state is guarded by `mu`, and `released` is the single condition variable for holds,
// stalls, paced sleeps, stopping and new requests; only the sent-byte count has its own mutex and
// condition.
struct TestServer::Impl {
    httplib::Server svr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mu;
    std::map<std::string, FileEntry> files;
    std::map<std::string, RedirectEntry> redirects;
    std::vector<SeenRequest> log;
    std::set<std::string> held;  // paths whose answers wait until released
    std::condition_variable released;
    // Body bytes sent; the counter grows under sent_mu and each growth is announced.
    std::atomic<std::uint64_t> sent{0};
    std::mutex sent_mu;
    std::condition_variable sent_grew;
    std::string base;
    // Per client port, the serial number of the latest request that came over it (ports are
    // used again), and the requests whose bodies are held in a stall now, with the body bytes
    // sent before it.
    std::map<int, std::uint64_t> latest_request;
    // Maps a request serial to the offset its body stopped at; an entry exists only while that
    // body waits in its stall.
    std::map<std::uint64_t, std::size_t> stalled;
    std::uint64_t serials = 0;

    // Waits (the pace of a paced body) unless the server stops meanwhile; false when it does.
    bool sleep_unless_stopping(std::chrono::microseconds d) {
        std::unique_lock lk(mu);
        // Uses `released` so that the destructor's notify cuts a paced sleep short; a notify for
        // any other reason only re-checks `stopping` and keeps waiting.
        return !released.wait_for(lk, d, [&] { return stopping.load(); });
    }

    httplib::Server::HandlerResponse handle(const httplib::Request& creq, httplib::Response& res) {
        // Ranges are answered here, not by the library.
        const_cast<httplib::Request&>(creq).ranges.clear();
        SeenRequest seen;
        seen.method = creq.method;
        seen.target = creq.target.empty() ? creq.path : creq.target;
        std::string path = creq.path;
        // An absolute address in the request line: we are asked as a proxy.
        if (auto p = path.find("://"); p != std::string::npos && path.rfind("http", 0) == 0) {
            auto slash = path.find('/', p + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        seen.path = path;
        for (auto& [k, v] : creq.headers) seen.headers.emplace_back(k, v);

        std::unique_lock lk(mu);
        // Recording the serial per client port lets stalled_after tell which request a reused port
        // now carries.
        const std::uint64_t serial = ++serials;
        latest_request[creq.remote_port] = serial;
        log.push_back(seen);
        released.notify_all();  // also wakes a test waiting for this request to arrive
        // A held path blocks its handler here with the mutex released while waiting; stopping lets
        // it through so the server can shut down.
        released.wait(lk, [&] { return !held.contains(path) || stopping.load(); });
        if (auto r = redirects.find(path); r != redirects.end()) {
            res.status = r->second.status;
            res.set_header("Location", r->second.location);
            res.set_content("moved", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        auto it = files.find(path);
        if (it == files.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        FileEntry& f = it->second;
        const FileOptions o = f.opts;
        // The count grows before any fault is decided, so 401, failed and
        // redirected-away-from-nothing answers all count as requests.
        const int nth = f.requests++;
        std::shared_ptr<const std::string> body =
            std::make_shared<const std::string>(o.later_body && nth >= o.later_body_from ? *o.later_body : f.body);
        std::string range = seen.header("Range").value_or("");
        std::size_t asked_from = 0;
        {
            std::size_t a = 0, b = 0;
            // `asked_from` uses the raw Range header before the If-Range check, so fault selection
            // follows what the client asked even when the full file is sent.
            if (!range.empty() && !body->empty() && parse_range(range, body->size(), a, b)) asked_from = a;
        }
        bool in_range = asked_from >= o.affect_from && asked_from < o.affect_until;
        int affected_index = in_range ? f.affected++ : -1;  // among the requests from affect_from on
        // A negative affect_times affects every request in the window; otherwise only the first
        // affect_times requests whose start falls in [affect_from, affect_until).
        bool affected = in_range && (o.affect_times < 0 || affected_index < o.affect_times);
        // The && short-circuits, so `failable` counts only requests at or after fail_from, and the
        // first fail_first of those fail.
        bool failing = asked_from >= o.fail_from && f.failable++ < o.fail_first;
        // If-Range: the range only while the validator still names this file (an entity tag
        // in quotes, else the date); otherwise the whole file.
        if (auto cond = seen.header("If-Range"); cond && !o.ignore_if_range) {
            auto validator = [&](std::string_view name) -> std::string {
                for (auto& [k, v] : o.headers)
                    if (iequal(k, name)) return v;
                return "";
            };
            // A validator starting with a quote is taken as an entity tag and compared with the
            // file's ETag option, otherwise with its Last-Modified; a missing or different value
            // drops the range and the whole file goes out with 200.
            const std::string current = !cond->empty() && cond->front() == '"' ? validator("ETag")
                                                                               : validator("Last-Modified");
            if (current.empty() || current != *cond) range.clear();
        }
        // A body stalled by stall_after may go on once a request for a range further on arrives.
        std::shared_ptr<std::atomic<std::size_t>> furthest = f.furthest;
        std::shared_ptr<std::atomic<bool>> stall_released = f.stall_released;
        // This read-then-store runs under `mu`, so the largest start seen so far is kept.
        furthest->store(std::max(furthest->load(), asked_from));
        // The lock is dropped before the body is produced so other requests and the test's calls
        // are not blocked by a slow or stalled body.
        lk.unlock();
        released.notify_all();  // may end the stall of a body further back

        for (auto& [k, v] : o.headers) res.set_header(k, v);
        if (!o.basic_auth.empty()) {
            if (seen.header("Authorization").value_or("") != "Basic " + b64(o.basic_auth)) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
                res.set_content("auth", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (failing) {
            res.status = o.fail_status;
            res.set_content("busy", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (o.status_override) {
            res.status = o.status_override;
            return httplib::Server::HandlerResponse::Handled;
        }

        std::size_t first = 0, last = body->empty() ? 0 : body->size() - 1;
        bool partial = false;
        if (o.ranges && !o.no_length && !range.empty()) {
            if (body->empty() || !parse_range(range, body->size(), first, last)) {
                res.status = 416;
                res.set_header("Content-Range", o.range_unit + o.range_gap + "*/" + std::to_string(body->size()));
                return httplib::Server::HandlerResponse::Handled;
            }
            partial = true;
            // Shifts only the start while keeping the end: with fail_first 2 and wrong_range_times
            // 1, requests 0 to 2 are shifted, where 0 and 1 have already failed above; a start of
            // 100 with shift -150 clamps to 0.
            if (o.wrong_content_range && (o.wrong_range_times < 0 || nth - o.fail_first < o.wrong_range_times))
                first = o.wrong_range_shift >= 0
                            ? std::min(first + static_cast<std::size_t>(o.wrong_range_shift), last)
                            : first - std::min(first, static_cast<std::size_t>(-o.wrong_range_shift));
        }
        if (o.ranges) res.set_header("Accept-Ranges", "bytes");
        // Computed after any wrong shift, so Content-Length matches the bytes actually sent from
        // the shifted start.
        std::size_t len = body->empty() ? 0 : last - first + 1;
        if (partial) {
            res.status = 206;
            for (auto& [k, v] : o.range_headers) {
                res.headers.erase(k);
                res.set_header(k, v);
            }
            // A wrong total is the true size plus 7, so a client checking the total against
            // earlier answers sees a mismatch.
            std::size_t total = o.wrong_total ? body->size() + 7 : body->size();
            const std::string unit = o.range_unit.empty() ? std::string() : o.range_unit + o.range_gap;
            if (!o.no_content_range)
                res.set_header("Content-Range", o.range_total_only
                                                    ? std::to_string(total)
                                                    : unit + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                          o.range_total_sign + std::to_string(total));
        } else {
            res.status = 200;
        }
        if (creq.method == "HEAD") {
            // HEAD sends no body, so the length that a GET would carry is set by hand.
            res.set_header("Content-Length", std::to_string(len));
            return httplib::Server::HandlerResponse::Handled;
        }
        // cut_times counts like wrong_range_times, from after the first fail_first requests.
        bool cut = o.cut_after && (o.cut_times < 0 || nth - o.fail_first < o.cut_times);
        std::size_t limit = cut ? std::min(len, *o.cut_after) : len;
        const bool paced = affected;
        // Only affected requests may stall; unaffected ones use the other pace, where zero means
        // unpaced.
        const std::size_t pace = affected ? o.bytes_per_second : o.others_bytes_per_second;
        auto provider = [this, body, first, limit, o, paced, pace, furthest, stall_released, serial](
                            std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Returning false makes the library close the connection, so the client sees a body
            // shorter than its stated length.
            if (offset >= limit) return false;  // cut: close the connection early
            // The stall ends when a range beyond this one is asked for (stall_until_later_range)
            // or when the test releases the path (stall_until_released).
            auto stall_over = [&] {
                return (o.stall_until_later_range && furthest->load() > first) ||
                       (o.stall_until_released && stall_released->load());
            };
            const bool stalling = paced && o.stall_after && !stall_over();
            if (stalling && offset >= *o.stall_after) {
                // Send nothing more until the stall is over, or until the server stops (or two
                // minutes pass). Whatever ends the stall is set under the mutex and announced.
                std::unique_lock lk(mu);
                // The offset recorded here is what stalled_after reports, which StallClock
                // compares with the bytes the client received.
                stalled[serial] = offset;
                released.wait_for(lk, std::chrono::minutes(2), [&] { return stall_over() || stopping.load(); });
                stalled.erase(serial);
                // True resumes sending from this offset; false after a timeout or stop closes the
                // connection mid-body.
                return stall_over() && !stopping.load();
            }
            std::size_t n = std::min<std::size_t>(limit - offset, 16384);
            // The chunk stops exactly at stall_after so the next call, at that offset, enters the
            // stall.
            if (stalling) n = std::min(n, *o.stall_after - offset);
            // Example: at 100000 bytes a second each write is 5000 bytes and the sleep below is
            // 5000 * 1000000 / 100000 = 50000 microseconds, about twenty writes a second.
            if (pace) n = std::min<std::size_t>(n, std::max<std::size_t>(pace / 20, 1));
            if (stopping.load()) return false;
            if (!sink.write(body->data() + first + offset, n)) return false;
            {
                std::lock_guard sl(sent_mu);
                // The count grows under sent_mu so a waiter in wait_bytes_sent cannot miss the
                // growth between its check and its wait.
                sent.fetch_add(n);
            }
            sent_grew.notify_all();
            // Paced bodies start at once and then keep to their rate.
            if (pace && !sleep_unless_stopping(std::chrono::microseconds(n * 1000000 / pace))) return false;
            return true;
        };
        if (o.no_length) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [provider, len](std::size_t offset, httplib::DataSink& sink) {
                                                 // Chunked bodies end with done() at the full length;
                                                 // a cut ends earlier when the provider returns
                                                 // false.
                                                 if (offset >= len) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return provider(offset, 0, sink);  // false when cut
                                             });
        } else if (len == 0) {
            res.set_content("", "application/octet-stream");
        } else {
            res.set_content_provider(len, "application/octet-stream", provider);
        }
        return httplib::Server::HandlerResponse::Handled;
    }
};

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
    // Enough worker threads for many parallel connections, including ones that sit blocked in
    // holds and stalls.
    impl_->svr.new_task_queue = [] { return new httplib::ThreadPool(48); };
    impl_->svr.set_keep_alive_timeout(2);
    impl_->svr.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return impl_->handle(req, res); });
    port_ = impl_->svr.bind_to_any_port("127.0.0.1");
    impl_->base = "http://127.0.0.1:" + std::to_string(port_);
    impl_->thread = std::thread([this] { impl_->svr.listen_after_bind(); });
    // Polls for up to about two seconds until the listening thread is running, so a test does not
    // connect before it accepts.
    for (int i = 0; i < 2000 && !impl_->svr.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    {
        std::lock_guard lk(impl_->mu);
        // Set under `mu` so that a waiter checking its predicate under the mutex cannot miss the
        // change before the notify below.
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->svr.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestServer::base() const { return impl_->base; }
std::string TestServer::url(std::string_view path) const { return impl_->base + std::string(path); }

void TestServer::add_file(const std::string& path, std::string body, FileOptions opts) {
    std::lock_guard lk(impl_->mu);
    // Replaces any earlier entry whole, so request counters, the furthest range and the released
    // flag start over.
    impl_->files[path] = FileEntry{std::move(body), std::move(opts), 0};
}

void TestServer::hold(const std::string& path) {
    std::lock_guard lk(impl_->mu);
    impl_->held.insert(path);
}

void TestServer::release(const std::string& path) {
    {
        std::lock_guard lk(impl_->mu);
        impl_->held.erase(path);
        // The released flag stays set for later requests for the path until add_file replaces the
        // entry.
        if (auto f = impl_->files.find(path); f != impl_->files.end()) f->second.stall_released->store(true);
    }
    impl_->released.notify_all();
}

bool TestServer::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lk(impl_->mu);
    // Counts every logged request for the path since the last clear_log, including ones logged
    // before this call; handle's notify wakes it on each arrival.
    return impl_->released.wait_for(lk, limit, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                      [&](const SeenRequest& r) { return r.path == path; })) >= count;
    });
}

std::uint64_t TestServer::bytes_sent() const { return impl_->sent.load(); }

bool TestServer::wait_bytes_sent(std::uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock lk(impl_->sent_mu);
    return wait_notified(
        impl_->sent_grew, lk, [&] { return impl_->sent.load() >= count; }, limit);
}

void TestServer::add_redirect(const std::string& from, const std::string& location, int status, bool absolute) {
    std::lock_guard lk(impl_->mu);
    // With `absolute`, a location beginning with '/' is prefixed with this server's base address;
    // any other location is sent as given.
    std::string loc = absolute && !location.empty() && location[0] == '/' ? impl_->base + location : location;
    impl_->redirects[from] = RedirectEntry{loc, status};
}

std::optional<std::size_t> TestServer::stalled_after(int client_port) const {
    std::lock_guard lk(impl_->mu);
    // Only the latest request on the port is looked at, so an older request that once used that
    // port does not count.
    auto latest = impl_->latest_request.find(client_port);
    if (latest == impl_->latest_request.end()) return std::nullopt;
    auto held = impl_->stalled.find(latest->second);
    if (held == impl_->stalled.end()) return std::nullopt;
    return held->second;
}

std::vector<SeenRequest> TestServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log;
}

std::vector<SeenRequest> TestServer::requests_for(std::string_view path) const {
    std::lock_guard lk(impl_->mu);
    std::vector<SeenRequest> out;
    for (auto& r : impl_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

std::vector<std::string> TestServer::ranges_for(std::string_view path) const {
    std::vector<std::string> out;
    // Lists GET requests only, with an empty string for a request that had no Range header.
    for (auto& r : requests_for(path))
        if (r.method == "GET") out.push_back(r.header("Range").value_or(""));
    return out;
}

void TestServer::clear_log() {
    std::lock_guard lk(impl_->mu);
    // Clears only the log; the per-file counters that choose faults keep their values.
    impl_->log.clear();
}

}  // namespace ostrel::test
