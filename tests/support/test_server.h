// An HTTP server for tests, inside the test process.
//
// Usage:
//   ostrel::test::TestServer srv;                       // listens on 127.0.0.1, ephemeral port
//   srv.add_file("/a.bin", ostrel::test::test_bytes(300000));
//   srv.add_file("/cut.bin", data, {.cut_after = 1000, .cut_times = 1});
//   srv.add_redirect("/old", "/a.bin");
//   std::string url = srv.url("/a.bin");                // http://127.0.0.1:PORT/a.bin
//   ... run the code under test ...
//   for (auto& r : srv.requests_for("/a.bin")) r.header("Range");
//
// Files answer GET and HEAD, serve single byte ranges with 206 and Content-Range (unless
// ranges = false), and can be told to fail: 503 for the first requests, a body cut after some
// bytes, a Content-Range that starts elsewhere, a slow or stalled body, Basic authentication.
// If-Range is honoured against the file's ETag or Last-Modified among its extra headers.
// The server also acts as an HTTP proxy for itself: a request line with an absolute address
// ("GET http://host:port/a.bin") is served from the same files and logged with its headers.
// Every request is logged (method, path, headers) in arrival order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::test {

// Deterministic pseudo-random content of n bytes.
std::string test_bytes(std::size_t n, std::uint32_t seed = 1);

struct FileOptions {
    bool ranges = true;         // serve Range requests with 206; false: always 200 with the whole body
    int fail_first = 0;         // answer this many requests with fail_status first
    std::size_t fail_from = 0;  // ...counting only requests whose range starts here or later
    int fail_status = 503;
    std::optional<std::size_t> cut_after{};    // send only this many body bytes, then close the connection
    int cut_times = -1;                        // how many requests are cut (-1: every one)
    bool wrong_content_range = false;          // 206 whose Content-Range (and body) start elsewhere than asked:
    std::ptrdiff_t wrong_range_shift = 1024;   // ...this many bytes later (negative: earlier, not before byte 0)
    int wrong_range_times = -1;                // how many requests get the wrong range (-1: every one)
    bool wrong_total = false;                  // 206 whose Content-Range names a different total
    std::size_t bytes_per_second = 0;          // pace the body (0: as fast as possible)
    std::optional<std::size_t> stall_after{};  // send this many bytes, then send nothing until the client leaves
    bool stall_until_later_range = false;      // ...or until a request for a range starting further on arrives
    bool stall_until_released = false;         // ...or until release(path) is called
    std::string basic_auth{};                  // "user:password" required, else 401
    bool no_length = false;                    // chunked body without Content-Length (ranges off)
    std::vector<std::pair<std::string, std::string>> headers{};  // extra answer headers
    // Extra headers of 206 answers only, in place of the same-named ones above.
    std::vector<std::pair<std::string, std::string>> range_headers{};
    bool ignore_if_range = false;             // serve the range whatever If-Range says
    std::optional<std::string> later_body{};  // the file from request later_body_from on (0: the first;
    int later_body_from = 1;                  // a file replaced on the server meanwhile)
    int status_override = 0;                  // answer this status with an empty body instead of the file
    std::string range_unit = "bytes";         // the unit the Content-Range of a 206 or 416 names ("": none)
    std::string range_gap = " ";              // between that unit and the range ("=": the request's syntax)
    std::string range_total_sign{};           // written before the total of a 206's Content-Range ("+")
    bool range_total_only = false;            // a 206 whose Content-Range is its total alone, no range
    bool no_content_range = false;            // a 206 without Content-Range
    // Failures (fail_first), pacing and stalls apply only to requests whose range starts at or
    // after affect_from (and before affect_until), and only to the first affect_times of those
    // (-1: all of them).
    std::size_t affect_from = 0;
    std::size_t affect_until = SIZE_MAX;  // ...and before this one
    int affect_times = -1;
    std::size_t others_bytes_per_second = 0;  // pace of the requests that are not affected (0: full speed)
};

struct SeenRequest {
    std::string method;
    std::string target;  // path as sent (an absolute address when the request came to a proxy)
    std::string path;    // path without scheme and host
    std::vector<std::pair<std::string, std::string>> headers;

    // First header of that name (case-insensitive), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string base() const;                      // http://127.0.0.1:PORT
    std::string url(std::string_view path) const;  // base() + path

    void add_file(const std::string& path, std::string body, FileOptions opts = {});
    // Redirect answer (Location as given; a path is made absolute on this server when absolute is true).
    void add_redirect(const std::string& from, const std::string& location, int status = 302, bool absolute = true);

    // While a path is held its requests are logged at once but answered only after release(),
    // which also lets bodies stalled with stall_until_released go on.
    void hold(const std::string& path);
    void release(const std::string& path);
    // Waits (bounded) until `count` requests for the path have arrived; false when they did not.
    bool wait_for_requests(std::string_view path, std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> requests_for(std::string_view path) const;
    // The Range header values of the GET requests for the path, in arrival order ("" when absent).
    std::vector<std::string> ranges_for(std::string_view path) const;
    void clear_log();

    // When the body answering the latest request over the client connection from that local port
    // is held in a stall (stall_after) at this moment: the body bytes sent before the stall.
    std::optional<std::size_t> stalled_after(int client_port) const;

    // Total body bytes this server has sent.
    std::uint64_t bytes_sent() const;
    // Waits (bounded) until the server has sent at least `count` body bytes in all; false when it
    // has not.
    bool wait_bytes_sent(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace ostrel::test
