// Fetching one whole resource of a stream download: a playlist, a manifest, a key, an
// initialisation section or a media segment.
//
// Up to three attempts (the second after 0.5 s, the third after 1 s more), each a GET built by
// build_request, so proxies, site logins and the browser's headers apply. Only a whole answer
// is a body (see whole_body_length); any other answer is a failed attempt. A body longer than
// its cap is an error and is not fetched again; a body that ends before its announced length
// (the server closed the connection early) is a failed attempt and is fetched again. Each
// fetched body is charged once to the global speed limiter, which gives up its wait when the
// download is stopped; the download's own limit does not apply to stream fetches. A stop also
// ends a fetch at once, whatever it waits for (a server that sends one byte now and then never
// meets the 30 s rule), and no further attempt is made.
//
// Memory follows the bytes that really arrive, never a length the server announces. Segment
// bodies larger than kBodyMemoryLimit go to a file of the job's own beside the partial file
// (a SideFile: unnamed, made new, used through its descriptor) as they arrive, so four segments
// of a batch never hold more than a few MiB each in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "media/buffered_file.h"
#include "media/side_file.h"
#include "net/transfer.h"

namespace ostrel {

inline constexpr std::size_t kDocumentCap = 8u << 20;   // playlists and manifests
inline constexpr std::size_t kKeyCap = 4096;            // HLS encryption keys
inline constexpr std::size_t kSegmentCap = 512u << 20;  // initialisation sections and segments
// A segment body beyond this size is kept in a temporary file instead of memory.
inline constexpr std::size_t kBodyMemoryLimit = 4u << 20;
// The longest address a playlist or manifest may lead to. Servers refuse far shorter ones;
// the bound keeps what a hostile document can make us copy per request small.
inline constexpr std::size_t kMaxStreamAddress = 64u << 10;

// The job's error when the system runs out of memory (never the library's "std::bad_alloc").
inline constexpr const char* kOutOfMemoryText = "There is not enough memory for this download";

// The attempt error of a body that ended before its announced length.
inline constexpr const char* kCutBodyText = "Connection has been closed by the server.";

// The attempt error of a fetch given up because the download was stopped.
inline constexpr const char* kFetchStoppedText = "Stopped";

// The attempt error of an answer whose Content-Length is not a number.
inline constexpr const char* kInvalidLengthText = "The server sent an invalid Content-Length";

// Whether an answer to a request for a whole resource (no Range sent) is that resource: a 200
// or a 206 whose Content-Range, when it has one (a 206 must), runs from byte 0 to the end of the
// body and whose lengths agree.
// Gives the body's announced length (none when the server did not say), or why the answer is
// not a whole body: "Server answered {status}" for any other status (a 204, a 3xx page without
// a Location, a 206 with part of the body), kInvalidLengthText for a Content-Length that is not
// a number.
std::expected<std::optional<std::uint64_t>, std::string> whole_body_length(const HttpResponse& head);

// A fetched body: in memory, or in a file of the job's own that the body owns.
class SegmentBody {
public:
    SegmentBody() = default;
    explicit SegmentBody(std::string bytes) : bytes_(std::move(bytes)) {}
    SegmentBody(SegmentBody&& o) noexcept;
    SegmentBody& operator=(SegmentBody&& o) noexcept;
    SegmentBody(const SegmentBody&) = delete;
    SegmentBody& operator=(const SegmentBody&) = delete;
    ~SegmentBody();

    bool in_file() const { return file_.open(); }
    std::uint64_t size() const { return in_file() ? file_size_ : bytes_.size(); }
    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }
    // The file holding the body (when in_file()).
    int fd() const { return file_.fd(); }
    // Takes the file holding size bytes (the memory bytes are dropped).
    void adopt_file(SideFile file, std::uint64_t size);
    void set_file_size(std::uint64_t size) { file_size_ = size; }

    // Appends the body to out (a file body in bounded pieces) and flushes. Error: the system's text.
    std::expected<void, std::string> write_to(BufferedWriter& out) const;

private:
    std::string bytes_;
    SideFile file_;
    std::uint64_t file_size_ = 0;
};

// The body in memory (documents and keys, whose caps are small).
std::expected<std::string, std::string> fetch_with_retries(const std::string& url, std::size_t cap,
                                                           const std::atomic<bool>* stop = nullptr);

// A segment body; larger than kBodyMemoryLimit it is kept in a file of its own in the folder of
// spill_beside (see SideFile::make).
std::expected<SegmentBody, std::string> fetch_segment(const std::string& url, std::size_t cap,
                                                      const std::string& spill_beside,
                                                      const std::atomic<bool>* stop = nullptr);

// The text of a body over its cap.
std::string body_too_large_text(std::size_t cap);

// Test hook: the two waits between attempts (0.5 s and 1 s in the program).
void set_fetch_retry_waits_for_tests(std::chrono::milliseconds first, std::chrono::milliseconds second);

}  // namespace ostrel
