// The incremental HTTP/1.1 request reader (see http_request_reader.h).
#include "server/http_request_reader.h"

#include <cctype>
#include <charconv>

#include "net/transfer.h"

namespace ostrel {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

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

std::string_view line_at(std::string_view bytes, std::size_t from, std::size_t end) {
    std::string_view line = bytes.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::size_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (header_name_equal(k, name)) return v;
    return std::nullopt;
}

HeadResult read_http_head(std::string_view bytes) {
    HeadResult r;
    const std::size_t first_end = line_end(bytes, 0);
    if (first_end == std::string_view::npos) {
        if (bytes.size() > kMaxHeadBytes) r.state = ReadState::Failed, r.status = 431;
        return r;
    }
    // Request line: METHOD SP target SP HTTP/1.x
    std::string_view line = line_at(bytes, 0, first_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || !is_token(line.substr(0, sp1)) || sp2 == sp1 + 1 ||
        (line.substr(sp2 + 1) != "HTTP/1.1" && line.substr(sp2 + 1) != "HTTP/1.0")) {
        r.state = ReadState::Failed;
        r.status = 400;
        return r;
    }
    r.head.method = std::string(line.substr(0, sp1));
    r.head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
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
        std::string_view value = trim(h.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                r.state = ReadState::Failed;
                r.status = 400;
                return r;
            }
        r.head.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    r.head.length = pos;
    r.state = ReadState::Complete;
    return r;
}

std::optional<std::size_t> announced_body_length(const HttpHead& head) {
    if (head.header("Transfer-Encoding")) return std::nullopt;
    auto cl = head.header("Content-Length");
    if (!cl) return 0;
    return parse_decimal(*cl);
}

BodyResult read_http_body(const HttpHead& head, std::string_view bytes, std::size_t max_body) {
    BodyResult r;
    std::string_view rest = bytes.substr(std::min(head.length, bytes.size()));
    if (auto te = head.header("Transfer-Encoding")) {
        if (!header_name_equal(*te, "chunked")) {
            r.state = ReadState::Failed;
            r.status = 501;
            return r;
        }
        std::size_t pos = 0;
        for (;;) {
            const std::size_t end = line_end(rest, pos);
            if (end == std::string_view::npos) {
                if (rest.size() - pos > 1024) r.state = ReadState::Failed, r.status = 400;
                return r;
            }
            std::string_view size_line = line_at(rest, pos, end);
            size_line = trim(size_line.substr(0, size_line.find(';')));
            std::size_t size = 0;
            auto [p, ec] = std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
            if (size_line.empty() || ec != std::errc() || p != size_line.data() + size_line.size()) {
                r.state = ReadState::Failed;
                r.status = ec == std::errc::result_out_of_range ? 413 : 400;
                return r;
            }
            pos = end + 1;
            if (size == 0) {
                // Trailers, if any, up to the blank line.
                for (;;) {
                    const std::size_t tend = line_end(rest, pos);
                    if (tend == std::string_view::npos) {
                        if (rest.size() - pos > 4096) r.state = ReadState::Failed, r.status = 400;
                        return r;
                    }
                    const bool blank = line_at(rest, pos, tend).empty();
                    pos = tend + 1;
                    if (blank) break;
                }
                r.state = ReadState::Complete;
                return r;
            }
            if (size > max_body - std::min(max_body, r.body.size())) {
                r.state = ReadState::Failed;
                r.status = 413;
                return r;
            }
            if (rest.size() - pos < size + 1) return r;
            r.body.append(rest.substr(pos, size));
            pos += size;
            if (rest[pos] == '\r') ++pos;
            if (pos >= rest.size()) return r;
            if (rest[pos] != '\n') {
                r.state = ReadState::Failed;
                r.status = 400;
                return r;
            }
            ++pos;
        }
    }
    auto length = announced_body_length(head);
    if (!length) {
        r.state = ReadState::Failed;
        r.status = 400;
        return r;
    }
    if (*length > max_body) {
        r.state = ReadState::Failed;
        r.status = 413;
        return r;
    }
    if (rest.size() < *length) return r;
    r.body = std::string(rest.substr(0, *length));
    r.state = ReadState::Complete;
    return r;
}

}  // namespace ostrel
