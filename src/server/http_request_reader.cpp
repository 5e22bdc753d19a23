// The incremental HTTP/1.1 request reader (see http_request_reader.h).
#include "server/http_request_reader.h"

#include <cctype>
#include <charconv>

#include "net/transfer.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// A method or header name must be nonempty visible ASCII with none of the listed separators, so
// "GET" passes and "GE T" or "Content Type" fail.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// End of the line starting at `from` (the index of its '\n'), or npos.
std::size_t line_end(std::string_view bytes, std::size_t from) { return bytes.find('\n', from); }

// Drops one trailing CR, so lines ending in "\r\n" and in a bare "\n" read the same.
std::string_view line_at(std::string_view bytes, std::size_t from, std::size_t end) {
    std::string_view line = bytes.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The whole text must be decimal digits: "", "12abc", "-5" and a value past size_t all give
// nullopt.
std::optional<std::size_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// The first header with that name in any letter case wins; later duplicates are ignored.
std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (header_name_equal(k, name)) return v;
    return std::nullopt;
}

HeadResult read_http_head(std::string_view bytes) {
    HeadResult r;
    const std::size_t first_end = line_end(bytes, 0);
    if (first_end == std::string_view::npos) {
        // Without a line end the result stays incomplete unless more than kMaxHeadBytes are held,
        // which gives 431.
        if (bytes.size() > kMaxHeadBytes) r.state = ReadState::Failed, r.status = 431;
        return r;
    }
    // Request line: METHOD SP target SP HTTP/1.x
    std::string_view line = line_at(bytes, 0, first_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly one space must sit on each side of the target: "GET /a b HTTP/1.1" leaves "b
    // HTTP/1.1" as version and fails, as does an empty target.
    if (sp2 == std::string_view::npos || !is_token(line.substr(0, sp1)) || sp2 == sp1 + 1 ||
        (line.substr(sp2 + 1) != "HTTP/1.1" && line.substr(sp2 + 1) != "HTTP/1.0")) {
        r.state = ReadState::Failed;
        r.status = 400;
        return r;
    }
    r.head.method = std::string(line.substr(0, sp1));
    r.head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    // A space or control byte in the target gives 400.
    for (char c : r.head.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            r.state = ReadState::Failed;
            r.status = 400;
            return r;
        }
    std::size_t pos = first_end + 1;
    for (;;) {
        const std::size_t end = line_end(bytes, pos);
        if (end == std::string_view::npos) {
            if (bytes.size() > kMaxHeadBytes) r.state = ReadState::Failed, r.status = 431;
            return r;
        }
        // Fails once a line ends past the cap, even if more of the head is already held.
        if (end + 1 > kMaxHeadBytes) {
            r.state = ReadState::Failed;
            r.status = 431;
            return r;
        }
        std::string_view h = line_at(bytes, pos, end);
        pos = end + 1;
        if (h.empty()) break;
        const std::size_t colon = h.find(':');
        if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) {
            r.state = ReadState::Failed;
            r.status = 400;
            return r;
        }
        // The value loses outer spaces and tabs; any other control byte left in it, an inner CR
        // among them, gives 400.
        std::string_view value = trim_ascii_blanks(h.substr(colon + 1), kSpaceAndTab);
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                r.state = ReadState::Failed;
                r.status = 400;
                return r;
            }
        r.head.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    // length counts every head byte including the blank line, i.e. where the body starts.
    r.head.length = pos;
    r.state = ReadState::Complete;
    return r;
}

std::optional<std::size_t> announced_body_length(const HttpHead& head) {
    // Transfer-Encoding means no fixed length, no Content-Length means an empty body, and a value
    // that is not all digits gives nullopt.
    if (head.header("Transfer-Encoding")) return std::nullopt;
    auto cl = head.header("Content-Length");
    if (!cl) return 0;
    return parse_decimal(*cl);
}

HttpRequestReader::HttpRequestReader(std::size_t max_body) : max_body_(max_body) {}

ReadState HttpRequestReader::fail(int status) {
    state_ = ReadState::Failed;
    status_ = status;
    phase_ = Phase::Done;
    line_.clear();
    // The partial line's buffer is freed as well, since a failed reader takes no more input.
    line_.shrink_to_fit();
    return state_;
}

ReadState HttpRequestReader::done() {
    state_ = ReadState::Complete;
    phase_ = Phase::Done;
    line_.clear();
    return state_;
}

ReadState HttpRequestReader::feed(std::string_view bytes) {
    // Once Done the reader ignores further bytes and repeats its final state.
    if (phase_ == Phase::Done || bytes.empty()) return state_;
    // Past the cap only the room left is taken and received_ is set one above the cap; a request
    // that completes within that room still succeeds, one still incomplete fails at the end.
    if (bytes.size() > byte_cap() - std::min(byte_cap(), received_)) {
        // Only what the cap leaves room for is read; a request still not whole then fails.
        bytes = bytes.substr(0, byte_cap() - std::min(byte_cap(), received_));
        received_ = byte_cap() + 1;
    } else {
        received_ += bytes.size();
    }
    if (phase_ == Phase::Head) {
        const std::size_t before = head_bytes_.size();
        // At most kMaxHeadBytes + 1 head bytes are held: enough to detect an over-long head
        // without storing more.
        const std::size_t room = kMaxHeadBytes + 1 - std::min(kMaxHeadBytes + 1, before);
        const std::string_view taken = bytes.substr(0, std::min(room, bytes.size()));
        head_bytes_.append(taken);
        // The blank line that ends the head: "\n\n" or "\n\r\n", found from where the last
        // search stopped.
        std::size_t end = std::string::npos;
        for (std::size_t i = head_scanned_; i < head_bytes_.size(); ++i) {
            if (head_bytes_[i] != '\n') continue;
            // The request line is checked as soon as its line end arrives, so a bad method or
            // version fails before the rest of the head comes.
            if (!first_line_checked_) {
                first_line_checked_ = true;
                const HeadResult first = read_http_head(std::string_view(head_bytes_).substr(0, i + 1));
                if (first.state == ReadState::Failed) return fail(first.status);
            }
            if (i + 1 < head_bytes_.size() && head_bytes_[i + 1] == '\n') {
                end = i + 2;
                break;
            }
            if (i + 2 < head_bytes_.size() && head_bytes_[i + 1] == '\r' && head_bytes_[i + 2] == '\n') {
                end = i + 3;
                break;
            }
        }
        if (end == std::string::npos) {
            // Rescanning resumes two bytes back: a buffer ending in "\n\r" is rechecked from the
            // "\n" when the final "\n" arrives.
            head_scanned_ = head_bytes_.size() >= 2 ? head_bytes_.size() - 2 : 0;
            if (head_bytes_.size() > kMaxHeadBytes) return fail(431);
            if (received_ > byte_cap()) return fail(431);
            return state_;
        }
        // The held bytes may reach kMaxHeadBytes + 1, so a blank line found just past the cap
        // still fails.
        if (end > kMaxHeadBytes) return fail(431);
        HeadResult h = read_http_head(std::string_view(head_bytes_).substr(0, end));
        // A status of 0 from the head reader becomes 400.
        if (h.state != ReadState::Complete) return fail(h.status ? h.status : 400);
        head_ = std::move(h.head);
        head_done_ = true;
        // What came after the head in this piece is the body's: the part appended to the head's
        // bytes, then the part the head's room left out.
        const std::string rest = head_bytes_.substr(end);
        head_bytes_.resize(end);
        // The head buffer is trimmed to the head itself and its spare capacity released.
        head_bytes_.shrink_to_fit();
        begin_body(rest);
        if (phase_ != Phase::Done) body_bytes(bytes.substr(taken.size()));
    } else {
        body_bytes(bytes);
    }
    // Overflow while still incomplete becomes 413.
    if (state_ == ReadState::Incomplete && received_ > byte_cap()) return fail(413);
    return state_;
}

void HttpRequestReader::begin_body(std::string_view rest) {
    // Transfer-Encoding wins over Content-Length; only the single value "chunked", in any letter
    // case, is read, so "gzip, chunked" gets 501.
    if (auto te = head_.header("Transfer-Encoding")) {
        if (!header_name_equal(*te, "chunked")) {
            fail(501);
            return;
        }
        phase_ = Phase::ChunkSize;
    } else {
        auto length = announced_body_length(head_);
        // An unreadable Content-Length gives 400; one over max_body_ gives 413 before any body
        // byte is kept.
        if (!length) {
            fail(400);
            return;
        }
        if (*length > max_body_) {
            fail(413);
            return;
        }
        length_left_ = *length;
        phase_ = Phase::Length;
        // A zero length completes at once, and bytes after the head are then ignored.
        if (length_left_ == 0) {
            done();
            return;
        }
    }
    body_bytes(rest);
}

// Appends to line_ up to and including the next '\n', across pieces; returns true when the line is
// whole, and sets over without taking anything when the held line would pass cap.
bool HttpRequestReader::gather_line(std::string_view& bytes, std::size_t cap, bool& over) {
    const std::size_t nl = bytes.find('\n');
    const std::size_t take = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (line_.size() + take > cap) {
        over = true;
        return false;
    }
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    return nl != std::string_view::npos;
}

void HttpRequestReader::body_bytes(std::string_view bytes) {
    while (!bytes.empty() && phase_ != Phase::Done) {
        switch (phase_) {
            case Phase::Length: {
                const std::size_t take = std::min(length_left_, bytes.size());
                body_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                length_left_ -= take;
                if (length_left_ == 0) done();
                break;
            }
            case Phase::ChunkSize: {
                bool over = false;
                if (!gather_line(bytes, kMaxChunkLine, over)) {
                    if (over) fail(400);
                    break;
                }
                std::string_view size_line = line_at(line_, 0, line_.size() - 1);
                // Chunk extensions after ';' are dropped and the rest is read as hex:
                // "1a;name=v\r\n" gives 26.
                size_line = trim_ascii_blanks(size_line.substr(0, size_line.find(';')), kSpaceAndTab);
                std::size_t size = 0;
                auto [p, ec] = std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
                if (size_line.empty() || ec != std::errc() || p != size_line.data() + size_line.size()) {
                    // A size too big for size_t is 413, any other malformed size 400.
                    fail(ec == std::errc::result_out_of_range ? 413 : 400);
                    break;
                }
                line_.clear();
                if (size == 0) {
                    phase_ = Phase::Trailer;
                    break;
                }
                // The cap is on the sum of all chunks: with max_body_ 65536 and 60000 bytes held,
                // a 6000-byte chunk fails since only 5536 are left.
                if (size > max_body_ - std::min(max_body_, body_.size())) {
                    fail(413);
                    break;
                }
                length_left_ = size;
                phase_ = Phase::ChunkData;
                break;
            }
            case Phase::ChunkData: {
                const std::size_t take = std::min(length_left_, bytes.size());
                body_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                length_left_ -= take;
                if (length_left_ == 0) phase_ = Phase::ChunkDataEnd;
                break;
            }
            case Phase::ChunkDataEnd: {
                // The line end after a chunk's data: "\r\n" or a bare "\n".
                bool over = false;
                // A cap of 2 allows only "\r\n" or "\n"; stray data before it fails.
                if (!gather_line(bytes, 2, over)) {
                    if (over) fail(400);
                    break;
                }
                if (line_ != "\r\n" && line_ != "\n") {
                    fail(400);
                    break;
                }
                line_.clear();
                phase_ = Phase::ChunkSize;
                break;
            }
            case Phase::Trailer: {
                // Trailer lines up to the blank line, bounded all together; their content is not used.
                bool over = false;
                const std::size_t room = kMaxTrailerBytes - std::min(kMaxTrailerBytes, trailer_bytes_);
                const std::size_t had = line_.size();
                // The trailer budget is shared by all lines; the held part of the current line is
                // added back, since it enters trailer_bytes_ only when the line completes.
                if (!gather_line(bytes, room + had, over)) {
                    if (over) fail(431);
                    break;
                }
                trailer_bytes_ += line_.size();
                const bool blank = line_ == "\r\n" || line_ == "\n";
                line_.clear();
                if (blank) done();
                break;
            }
            case Phase::Head:
            case Phase::Done: return;
        }
    }
}

}  // namespace ostrel
