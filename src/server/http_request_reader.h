// Reading one HTTP/1.1 request from the bytes a connection has delivered so far.
//
// The bridge reads every connection without blocking and feeds each piece it receives to the
// connection's HttpRequestReader until the request is whole. Nothing waits on a peer here, so a
// slow or silent client never holds anyone else up; the caller bounds the time. The head is
// capped (kMaxHeadBytes); a body is read by Content-Length or chunked coding and capped by the
// caller's limit; chunk lines and trailers are capped, and so are the bytes received in all.
// Header names compare without regard to case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct HttpHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    std::size_t length = 0;                                    // bytes of the head, its blank line included

    // The first header of that name, any letter case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ReadState { Incomplete, Complete, Failed };

struct HeadResult {
    ReadState state = ReadState::Incomplete;
    HttpHead head;   // when Complete
    int status = 0;  // when Failed: 400 (malformed) or 431 (too large)
};

// Reads the request line and headers at the start of `bytes` (a whole head, or a start of one).
HeadResult read_http_head(std::string_view bytes);

// Reads one request as its bytes arrive, keeping only what it needs: the head until it is whole
// (at most kMaxHeadBytes), the body read so far (at most the body limit), and one chunk-size or
// trailer line at a time. Parsing goes on where the last piece stopped, so each byte is looked
// at once. The bytes a connection may send for one request are capped (`byte_cap`: the head cap,
// the body limit and a small allowance for chunk lines and trailers): past it the request fails
// with 431 while the head is still arriving, 413 after. Bytes after a whole request are not
// read (a connection carries one request).
class HttpRequestReader {
public:
    static constexpr std::size_t kMaxChunkLine = 1024;     // a chunk-size line, extensions included
    static constexpr std::size_t kMaxTrailerBytes = 4096;  // every trailer line together
    static constexpr std::size_t kChunkAllowance = 16 * 1024;

    explicit HttpRequestReader(std::size_t max_body);

    // Takes the next bytes. Returns the state after them: Incomplete (more is needed), Complete
    // (head and body are whole) or Failed (status() says why: 400 malformed, 413 too large a
    // body, 431 too large a head, 501 an unknown transfer coding).
    ReadState feed(std::string_view bytes);

    ReadState state() const { return state_; }
    int status() const { return status_; }
    // The head, once it is whole (head_complete()); the caller may answer from it alone.
    bool head_complete() const { return head_done_; }
    const HttpHead& head() const { return head_; }
    // The body, once the request is Complete.
    const std::string& body() const { return body_; }
    std::string take_body() { return std::move(body_); }

    // Bytes held now (head, body, the line being read), and taken in all for this request.
    std::size_t bytes_kept() const { return head_bytes_.size() + body_.size() + line_.size(); }
    std::size_t bytes_received() const { return received_; }
    std::size_t byte_cap() const { return kMaxHeadBytes + max_body_ + kChunkAllowance; }

private:
    enum class Phase { Head, Length, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done };
    ReadState fail(int status);
    ReadState done();
    void begin_body(std::string_view rest);
    void body_bytes(std::string_view bytes);
    // Gathers a line into line_ (bounded by `cap`); true once it has its '\n'.
    bool gather_line(std::string_view& bytes, std::size_t cap, bool& over);

    std::size_t max_body_;
    ReadState state_ = ReadState::Incomplete;
    int status_ = 0;
    Phase phase_ = Phase::Head;
    std::string head_bytes_;
    std::size_t head_scanned_ = 0;
    bool first_line_checked_ = false;
    bool head_done_ = false;
    HttpHead head_;
    std::string body_;
    std::string line_;
    std::size_t length_left_ = 0;  // Length: body bytes still to come; ChunkData: chunk bytes
    std::size_t trailer_bytes_ = 0;
    std::size_t received_ = 0;
};

// The body's announced size when it is known from the head alone (Content-Length); nullopt for
// chunked coding or a malformed length.
std::optional<std::size_t> announced_body_length(const HttpHead& head);

}  // namespace ostrel
