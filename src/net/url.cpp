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
        bytes.push_back(c == '+' ? ' ' : c);
    }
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

std::string replace_invalid_file_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = utf8_char_at(text, i);
        const char32_t c = ch.code_point;
        if (!ch.valid) {
            // Each broken byte stays a visible replacement character.
            for (std::size_t k = 0; k < ch.length; ++k) out += "\xEF\xBF\xBD";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
                   c == '"' || c == '<' || c == '>' || c == '|') {
            out.push_back('_');
        } else {
            out.append(text.substr(i, ch.length));
        }
        i += ch.length;
    }
    return out;
}

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    std::string_view stem = name, ext;
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    if (ext.size() >= max_bytes / 2) ext = {};  // an absurd extension is not worth keeping
    std::size_t room = max_bytes - ext.size();
    if (ext.empty()) stem = name;
    std::size_t cut = std::min(room, stem.size());
    // Back up to the start of a UTF-8 character.
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(ext);
}

std::string sanitize_file_name(std::string_view text) {
    // Bidirectional and other invisible format characters go: "invoice\u202Etxt.exe" must not
    // show as "invoiceexe.txt".
    std::string s = remove_hidden_characters(replace_invalid_file_chars(text));
    std::string_view t = trim_unicode(s);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty()) return "download";
    std::string out = shorten_file_name(t, kMaxFileNameBytes);
    // Shortening may leave a trailing dot or space at the cut; the name stays usable either way.
    return out.empty() ? "download" : out;
}

}  // namespace ostrel
