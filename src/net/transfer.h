// src/net: transfers on libcurl, proxies and PAC, requests, probes, page scans.
// May include files, platform, model and util.
//
// The one HTTP transfer layer of the program, on libcurl.
//
// An Agent carries what every request made through it shares: the user agent and the proxy.
// An HttpRequest is a GET for one address on one agent with an ordered list of headers. An
// HttpClient owns one curl easy handle and sends requests on it one after the other, so a
// connection is reused between attempts; it follows redirects itself (at most 10), dropping
// Authorization, Cookie and Content-Length from every request that follows a redirect, and
// remembers the address the answer finally came from. Every transfer has a 20 s connect
// timeout and fails after 30 s without data; only HTTP/1.1 is spoken, no Accept-Encoding is
// sent, and CURLOPT_PROXY is always set (empty for none) so environment proxies never apply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Process-wide set-up (curl_global_init, SIGPIPE ignored). Safe to call more than once; the
// program calls it before it starts any thread.
void transfer_global_init();

// Frees the TLS library's state of the calling thread now instead of at the thread's exit. A
// short-lived thread that hands its result over last calls it first, so that once the result has
// arrived nothing of the thread is left to free while the process may already be ending.
void transfer_thread_end();

struct Agent {
    std::string user_agent;
    std::string proxy;           // curl proxy text: "host:port" or "socks5://host:port"; empty = none
    std::string proxy_user;      // passed through CURLOPT_PROXYUSERNAME when not empty
    std::string proxy_password;  // passed through CURLOPT_PROXYPASSWORD
    std::string proxy_error;     // not empty: the chosen proxy is unusable; every request fails with it
};
using AgentPtr = std::shared_ptr<const Agent>;

struct Header {
    std::string name;
    std::string value;
};
using HeaderList = std::vector<Header>;

// Header names compare without regard to ASCII case.
bool header_name_equal(std::string_view a, std::string_view b);
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
// Replaces the value of a header of the same name in place, or appends it.
void set_header(HeaderList& headers, std::string_view name, std::string value);
void remove_header(HeaderList& headers, std::string_view name);

struct HttpRequest {
    std::string url;
    AgentPtr agent;  // null: a plain agent without proxy
    HeaderList headers;

    void set_header(std::string_view name, std::string value) { ostrel::set_header(headers, name, std::move(value)); }
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse {
    long status = 0;
    std::string url;  // the address the answer came from, after redirects
    HeaderList headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// The Content-Length of an answer, unless it also has a Transfer-Encoding: then the coding
// delimits the body and the length is to be ignored (RFC 9112 section 6.3).
std::optional<std::string> content_length_header(const HttpResponse& head);

// The value of a Content-Length header: decimal digits with optional blanks around them, at
// most 64 bits. Anything else ("12abc", "-1", "+5", "", a list) is no length at all.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A failed request: status is the error status (400 and up) when the server answered with one,
// 0 when no usable answer came; description is the client's short text of a failure below HTTP.
struct HttpError {
    long status = 0;
    std::string description;
    HeaderList headers;  // the error answer's headers, when the server answered
    std::string url;     // the address that answered
};

inline constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

// Receives the body of a streamed transfer.
struct BodySink {
    // Called once with the final answer's status line and headers (body empty) before any body
    // byte. An error text refuses the answer: the transfer ends with that text.
    std::function<std::optional<std::string>(const HttpResponse& head)> on_head;
    // Called instead with an error answer's (400 and up) status and headers; the transfer then
    // ends with that answer's http_error_text.
    std::function<void(const HttpResponse& head)> on_error_answer;
    // Called for each piece of the body. Returning false stops the transfer quietly: the
    // receiver knows why it stopped (the stream() result is StreamEnd::Stopped).
    std::function<bool(const char* data, std::size_t n)> on_data;
    // Polled while the transfer waits for data; true aborts it (StreamEnd::Stopped).
    std::function<bool()> should_abort;
};

enum class StreamEnd {
    Finished,  // the server ended the body
    Cut,       // the connection closed before the body's announced length had arrived
    Stopped,   // on_data returned false or should_abort returned true
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole body, at most max_body bytes (a longer body is an
    // error, never a silently cut one). An error status (400 and up) is an HttpError.
    std::expected<HttpResponse, HttpError> fetch(const HttpRequest& req, std::uint64_t max_body = kNoBodyLimit,
                                                 const std::function<bool()>& should_abort = {});

    // Sends the request and returns the final answer's status and headers; the body is never read.
    std::expected<HttpResponse, HttpError> head_only(const HttpRequest& req);

    // Streams the final answer's body into the sink. An error status (400 and up) or a failure
    // below HTTP gives its http_error_text; a refusal by on_head gives the refusal's text.
    std::expected<StreamEnd, std::string> stream(const HttpRequest& req, BodySink& sink);

    // Size of the receive buffer: on_data gets at most this much at a time. Large, since every
    // read from the socket and every write of the file costs a system call (a 512 MiB download
    // over 8 connections: 0.62 s of processor time with 64 KiB, 0.46 s with 256 KiB).
    static constexpr std::size_t kBufferSize = 256 * 1024;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "Server answered {}" for an error status, else "Connection failed. {}" with the description.
std::string http_error_text(const HttpError& err);

// Test hooks: shorter timeouts so that tests of stalled servers stay fast. Not for the program.
struct TransferTimeouts {
    long connect_ms = 20000;
    long idle_s = 30;  // the transfer fails after this many seconds without data
};
void set_transfer_timeouts_for_tests(TransferTimeouts t);

// Test hook: the clock a transfer's silence is measured with, asked with what the transfer knows
// of its answer, so that a test decides which connection has gone silent instead of racing the
// machine's speed. It must be safe from any thread; nullptr (the program's setting): the steady
// clock.
struct TransferLook {
    long local_port = 0;         // of the transfer's connection; 0 before it has one
    bool answered = false;       // the answer's final header block has arrived
    bool heard = false;          // a header line has arrived (an interim answer's too)
    std::uint64_t received = 0;  // body bytes of the answer received so far
};
using TransferClockForTests = std::chrono::steady_clock::time_point (*)(const TransferLook&);
void set_transfer_clock_for_tests(TransferClockForTests clock);

}  // namespace ostrel
