// HLS playlist reader (see hls_playlist.h).
#include "hls/hls_playlist.h"

#include <charconv>

#include "media/utf8_text.h"
#include "net/url.h"
#include "util/digits.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;

const std::string kByteRange = "Byte-range playlists are not supported";

template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t p = 0;
    while (p <= text.size()) {
        auto nl = text.find('\n', p);
        std::string_view line = text.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        line = trim_space(line);
        if (!line.empty() && !f(line)) return;
        if (nl == std::string_view::npos) break;
        p = nl + 1;
    }
}

int hex_value(char c) { return hex_digit_value(c); }

}  // namespace

void insert_attribute(std::string& name, std::string& value, HlsAttributes& map) {
    std::string_view n = trim_space(name);
    if (!n.empty()) {
        std::string key(n);
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        map[std::move(key)] = value;
    }
    name.clear();
    value.clear();
}

HlsAttributes parse_attribute_list(std::string_view text) {
    HlsAttributes map;
    std::string name, value;
    bool in_value = false, quoting = false;
    for (char c : text) {
        if (!in_value) {
            if (c == '=') in_value = true;
            else name += c;
        } else if (quoting) {
            if (c == '"') quoting = false;
            else value += c;
        } else if (c == '"') {
            quoting = true;
        } else if (c == ',') {
            insert_attribute(name, value, map);
            in_value = false;
        } else {
            value += c;
        }
    }
    insert_attribute(name, value, map);
    return map;
}

std::optional<std::uint64_t> parse_hls_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<HlsIv> parse_hls_iv(std::string_view s) {
    s = trim_space(s);
    if (s.starts_with("0x")) s.remove_prefix(2);
    if (s.starts_with("0X")) s.remove_prefix(2);
    if (s.empty() || s.size() > 32) return std::nullopt;
    for (char c : s)
        if (hex_value(c) < 0) return std::nullopt;
    std::string digits(32 - s.size(), '0');
    digits.append(s);
    HlsIv iv{};
    for (std::size_t i = 0; i < 16; ++i)
        iv[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return iv;
}

std::vector<HlsVariant> parse_master_playlist(std::string_view text, const std::string& base) {
    std::vector<HlsVariant> variants;
    bool have_pending = false;
    std::uint64_t pending = 0;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("#EXT-X-STREAM-INF:")) {
            auto attrs = parse_attribute_list(line.substr(18));
            auto it = attrs.find("BANDWIDTH");
            pending = it == attrs.end() ? 0 : parse_hls_u64(it->second).value_or(0);
            have_pending = true;
        } else if (have_pending && !line.starts_with('#')) {
            variants.push_back({resolve_link(base, std::string(line)), pending});
            have_pending = false;
        }
        return true;
    });
    return variants;
}

std::expected<HlsMediaPlaylist, std::string> parse_media_playlist(std::string_view text,
                                                                 const std::string& base) {
    HlsMediaPlaylist out;
    out.url = base;
    std::uint64_t sequence_base = 0;
    std::optional<std::string> key;
    std::optional<HlsIv> iv;
    bool end_seen = false;
    std::optional<std::string> error;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            sequence_base = parse_hls_u64(trim_space(line.substr(22))).value_or(0);
        } else if (line.starts_with("#EXT-X-KEY:")) {
            auto attrs = parse_attribute_list(line.substr(11));
            auto method = attrs.find("METHOD");
            if (attrs.empty() || method == attrs.end() || method->second == "NONE") {
                key.reset();
                iv.reset();
            } else if (method->second == "AES-128") {
                auto uri = attrs.find("URI");
                if (uri == attrs.end()) {
                    error = "The encryption key address is missing";
                    return false;
                }
                key = resolve_link(base, uri->second);
                auto ivattr = attrs.find("IV");
                iv = ivattr == attrs.end() ? std::nullopt : parse_hls_iv(ivattr->second);
            } else {
                error = "Encryption method " + method->second + " is not supported";
                return false;
            }
        } else if (line.starts_with("#EXT-X-MAP:")) {
            auto attrs = parse_attribute_list(line.substr(11));
            if (attrs.count("BYTERANGE")) {
                error = kByteRange;
                return false;
            }
            auto uri = attrs.find("URI");
            if (uri == attrs.end()) out.init_url.reset();
            else out.init_url = resolve_link(base, uri->second);
        } else if (line.starts_with("#EXT-X-BYTERANGE")) {
            error = kByteRange;
            return false;
        } else if (line == "#EXT-X-ENDLIST") {
            end_seen = true;
        } else if (!line.starts_with('#')) {
            HlsSegment seg;
            seg.url = resolve_link(base, std::string(line));
            seg.key_url = key;
            if (key) seg.iv = iv;
            seg.sequence = sequence_base + out.segments.size();
            out.segments.push_back(std::move(seg));
        }
        return true;
    });
    if (error) return Err(*error);
    if (out.segments.empty()) return Err(std::string("The playlist has no segments"));
    if (!end_seen) return Err(std::string("Live streams are not supported"));
    return out;
}

std::expected<HlsMediaPlaylist, std::string> load_hls_playlist(const std::string& url,
                                                              const HlsFetch& fetch) {
    std::string address = url;
    int documents = 0;
    for (;;) {
        auto body = fetch(address, kPlaylistCap);
        if (!body) return Err(body.error());
        if (!is_valid_utf8(*body)) return Err(std::string("The playlist is not text"));
        std::string_view text = trim_space(*body);
        if (!text.starts_with("#EXTM3U")) return Err(std::string("This address is not an HLS playlist"));
        if (text.find("#EXT-X-STREAM-INF") == std::string_view::npos)
            return parse_media_playlist(text, address);
        auto variants = parse_master_playlist(text, address);
        if (variants.empty()) return Err(std::string("The playlist has no video streams"));
        const HlsVariant* best = &variants.front();
        for (const auto& v : variants)
            if (v.bandwidth >= best->bandwidth) best = &v;
        if (++documents >= 3) return Err(std::string("The playlist points to too many other playlists"));
        address = best->uri;
    }
}

}  // namespace ostrel
