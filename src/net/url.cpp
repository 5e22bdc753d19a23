// Address and file-name text rules.
#include "net/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "model/text_checks.h"
#include "util/ascii_case.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// -1 marks a byte that is not a hex digit, so percent_decode copies a malformed escape as written.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string resolve_link(std::string_view base, std::string_view link) {
    if (starts_with(link, "http://") || starts_with(link, "https://")) return std::string(link);
    std::string scheme = "https";
    std::string_view rest = base;
    if (auto p = base.find("://"); p != std::string_view::npos) {
        scheme = std::string(base.substr(0, p));
        rest = base.substr(p + 3);
    }
    if (starts_with(link, "//")) return scheme + "://" + std::string(link.substr(2));
    std::size_t slash = rest.find('/');
    std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (starts_with(link, "/")) return scheme + "://" + std::string(host) + std::string(link);
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    std::string dir;
    std::size_t last = path.rfind('/');
    if (last != std::string_view::npos && last >= host.size())
        dir = std::string(path.substr(0, last + 1));
    else
        dir = std::string(host) + "/";
    return scheme + "://" + dir + std::string(link);
}

bool looks_like_url(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (!starts_with(t, "http://") && !starts_with(t, "https://") && !starts_with(t, "ftp://")) return false;
    // Steps one UTF-8 character at a time so white_space_at sees each character from its first
    // byte.
    for (std::size_t i = 0; i < t.size(); i += utf8_char_at(t, i).length)
        if (white_space_at(t, i) != 0) return false;
    return t.size() > 10;
}

bool is_ftp_url(std::string_view url) {
    std::string_view t = trim_unicode(url);
    if (t.size() < 6) return false;
    return starts_with_ignore_case_ascii(t, "ftp://");
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi << 4 | lo));
                i += 2;
                continue;
            }
        }
        // "%41%zz+b" decodes to "A%zz b": a valid escape becomes one byte, an invalid one stays as
        // is, and "+" becomes a space.
        bytes.push_back(c == '+' ? ' ' : c);
    }
    // Decoded bytes need not form valid UTF-8, hence the repair.
    return repair_utf8(bytes);
}

std::string file_name_from_url(std::string_view url) {
    std::string_view s = url.substr(0, url.find_first_of("?#"));
    if (auto p = s.find("://"); p != std::string_view::npos) s = s.substr(p + 3);
    std::string_view segment;
    if (s.find('/') != std::string_view::npos) segment = s.substr(s.rfind('/') + 1);
    std::string name = percent_decode(segment);
    return name.empty() ? "index.html" : name;
}

}  // namespace ostrel
