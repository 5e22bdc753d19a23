// HLS playlist reader (see hls_playlist.h).
#include "hls/hls_playlist.h"

#include <algorithm>
#include <charconv>

#include "media/media_fetch.h"
#include "util/ascii_case.h"
#include "util/utf8.h"
#include "net/url.h"
#include "util/digits.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;

// Refused both for an EXT-X-BYTERANGE tag and for an EXT-X-MAP that carries a BYTERANGE attribute.
constexpr char kByteRange[] = "Byte-range playlists are not supported";
// Built once from kMaxStreamAddress, so the message names the same limit that address_fits and
// load_hls_playlist check against.
const std::string kTooLong = "The playlist holds an address longer than " + std::to_string(kMaxStreamAddress) +
                             " bytes";

// Calls f with each non-empty trimmed line in order, and f returns false to stop early. The loop
// runs while p <= size, so a last line without a newline is still seen. A text ending in a newline
// yields one empty tail, which is skipped.
template <typename F> void for_each_line(std::string_view text, F&& f) {
    std::size_t p = 0;
    while (p <= text.size()) {
        auto nl = text.find('\n', p);
        std::string_view line = text.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        line = trim_unicode(line);
        if (!line.empty() && !f(line)) return;
        if (nl == std::string_view::npos) break;
        p = nl + 1;
    }
}

// Gives a negative value for a character that is not a hex digit, which parse_hls_iv uses to
// reject the attribute.
int hex_value(char c) { return hex_digit_value(c); }

}  // namespace

// An empty or all-space name drops the pair, and a repeated name keeps the later value. Both
// buffers are cleared so the parser can start the next pair.
void insert_attribute(std::string& name, std::string& value, HlsAttributes& map) {
    std::string_view n = trim_unicode(name);
    if (!n.empty()) {
        map[to_upper_ascii(n)] = value;
    }
    name.clear();
    value.clear();
}

HlsAttributes parse_attribute_list(std::string_view text) { return parse_attribute_list(text, {}); }

HlsAttributes parse_attribute_list(std::string_view text, std::initializer_list<std::string_view> wanted) {
    HlsAttributes map;
    // Keeps a finished pair when it is wanted (everything when nothing is named).
    auto insert = [&](std::string& name, std::string& value) {
        // The name is upper-cased before the lookup, so wanted must hold upper-case names. An
        // unwanted pair is still cleared so the next one starts empty.
        if (wanted.size() != 0) {
            const std::string key = to_upper_ascii(trim_unicode(name));
            if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) {
                name.clear();
                value.clear();
                return;
            }
        }
        insert_attribute(name, value, map);
    };
    std::string name, value;
    bool in_value = false, quoting = false;
    // Commas end a pair only outside quotes, so URI="a,b",IV=0x1 gives URI a,b and IV 0x1; the
    // quote marks themselves are never stored.
    for (char c : text) {
        if (!in_value) {
            if (c == '=')
                in_value = true;
            else
                name += c;
        } else if (quoting) {
            if (c == '"')
                quoting = false;
            else
                value += c;
        } else if (c == '"') {
            quoting = true;
        } else if (c == ',') {
            insert(name, value);
            in_value = false;
        } else {
            value += c;
        }
    }
    // The last pair has no comma after it, so it is stored here.
    insert(name, value);
    return map;
}

// Every character is checked first, so from_chars never meets a sign, space or letter. A value
// above 2^64-1 makes from_chars fail: "+42" gives 42, while "18446744073709551616" gives nullopt.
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
    s = trim_unicode(s);
    if (s.starts_with("0x")) s.remove_prefix(2);
    if (s.starts_with("0X")) s.remove_prefix(2);
    if (s.empty() || s.size() > 32) return std::nullopt;
    for (char c : s)
        if (hex_value(c) < 0) return std::nullopt;
    // Left-padding to 32 digits reads a short IV as a big-endian number: "0x1" becomes 31 zeros
    // and a 1, so bytes 0 to 14 are 0 and byte 15 is 1.
    std::string digits(32 - s.size(), '0');
    digits.append(s);
    HlsIv iv{};
    for (std::size_t i = 0; i < 16; ++i)
        iv[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return iv;
}

std::optional<HlsVariant> choose_hls_variant(std::string_view text, const std::string& base) {
    std::optional<HlsVariant> best;
    bool have_pending = false;
    std::uint64_t pending = 0;
    // A STREAM-INF tag arms have_pending with its bandwidth, and the next non-tag line is that
    // variant's address. A tag with a missing or unreadable BANDWIDTH counts as 0.
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("#EXT-X-STREAM-INF:")) {
            auto attrs = parse_attribute_list(line.substr(18), {"BANDWIDTH"});
            auto it = attrs.find("BANDWIDTH");
            pending = it == attrs.end() ? 0 : parse_hls_u64(it->second).value_or(0);
            have_pending = true;
        } else if (have_pending && !line.starts_with('#')) {
            // Only the best one is ever resolved: a master playlist of many long addresses
            // costs no more than its text.
            if (!best || pending >= best->bandwidth) best = HlsVariant{std::string(line), pending};
            have_pending = false;
        }
        return true;
    });
    // Resolved against the master playlist's own address, so a relative variant path works.
    if (best) best->uri = resolve_link(base, best->uri);
    return best;
}

// The line-by-line state of a media playlist, shared by the checking pass and the reader.
struct HlsSegmentReader::Scan {
    std::string_view text;
    std::string base;
    std::size_t pos = 0;
    std::uint64_t sequence_base = 0;
    std::uint64_t index = 0;             // segments passed so far
    std::optional<std::string> key_uri;  // the AES-128 key line in force (as written)
    std::optional<HlsIv> iv;
    std::shared_ptr<const HlsKey> key;    // key_uri resolved, made when a segment needs it
    std::optional<std::string> init_uri;  // the last EXT-X-MAP's URI (as written)
    bool end_seen = false;
    std::optional<std::string> error;

    // Moves pos past each line it reads. At the end pos becomes size+1, so this loop and every
    // later call return nullopt.
    std::optional<std::string_view> next_line() {
        while (pos <= text.size()) {
            auto nl = text.find('\n', pos);
            std::string_view line =
                trim_unicode(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
            pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
            if (!line.empty()) return line;
        }
        return std::nullopt;
    }

    // Pushing pos past the end stops every later read, so the caller's loop ends and error is left
    // for parse_media_playlist to report.
    bool fail(std::string text_of_error) {
        error = std::move(text_of_error);
        pos = text.size() + 1;
        return false;
    }

    // True when the address fits; otherwise it records the error and returns the false from fail.
    bool address_fits(std::string_view address) { return address.size() <= kMaxStreamAddress || fail(kTooLong); }

    // Reads lines up to the next segment line and returns it; nullopt at the end or on an error.
    std::optional<std::string_view> next_segment_line() {
        // Every line goes through handle_tag first, segment addresses included, and handle_tag
        // does nothing for a non-tag line. index counts segment lines, and next derives the
        // sequence number from it.
        while (auto line = next_line()) {
            if (!handle_tag(*line)) return std::nullopt;
            if (line->starts_with('#')) continue;
            if (!address_fits(*line)) return std::nullopt;
            ++index;
            return line;
        }
        return std::nullopt;
    }

    // One line that may be a tag; false on an error.
    bool handle_tag(std::string_view line) {
        if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            // A missing or unreadable number counts as 0.
            sequence_base = parse_hls_u64(trim_unicode(line.substr(22))).value_or(0);
        } else if (line.starts_with("#EXT-X-KEY:")) {
            auto attrs = parse_attribute_list(line.substr(11), {"METHOD", "URI", "IV"});
            auto method = attrs.find("METHOD");
            // Any key line drops the built key record. Segments after it get a fresh record from
            // current_key, while those before keep theirs.
            key.reset();
            if (method == attrs.end() || method->second == "NONE") {
                key_uri.reset();
                iv.reset();
            } else if (method->second == "AES-128") {
                auto uri = attrs.find("URI");
                if (uri == attrs.end()) return fail("The encryption key address is missing");
                if (!address_fits(uri->second)) return false;
                key_uri = std::move(uri->second);
                auto ivattr = attrs.find("IV");
                // An unreadable IV is left empty, the same as when none is given.
                iv = ivattr == attrs.end() ? std::nullopt : parse_hls_iv(ivattr->second);
            } else {
                return fail("Encryption method " + method->second + " is not supported");
            }
        } else if (line.starts_with("#EXT-X-MAP:")) {
            auto attrs = parse_attribute_list(line.substr(11), {"URI", "BYTERANGE"});
            if (attrs.count("BYTERANGE")) return fail(kByteRange);
            auto uri = attrs.find("URI");
            // A MAP without a URI clears the initialisation section. parse_media_playlist keeps
            // only the state left by the last MAP.
            if (uri == attrs.end())
                init_uri.reset();
            else if (!address_fits(uri->second))
                return false;
            else
                init_uri = std::move(uri->second);
        } else if (line.starts_with("#EXT-X-BYTERANGE")) {
            return fail(kByteRange);
        } else if (line == "#EXT-X-ENDLIST") {
            end_seen = true;
        }
        return true;
    }

    // Builds the shared key record once per key line, on first use, and later segments under the
    // same line get the same pointer. Returns null when the segment is unencrypted.
    std::shared_ptr<const HlsKey> current_key() {
        if (!key_uri) return nullptr;
        if (!key) key = std::make_shared<const HlsKey>(HlsKey{resolve_link(base, *key_uri), iv});
        return key;
    }
};

// The scan views text and finishes before text is moved into the result, so the view is never read
// after the move. Errors are checked in order: a scan error, then no segments, then no ENDLIST.
std::expected<HlsMediaPlaylist, std::string> parse_media_playlist(std::string text, const std::string& base) {
    HlsSegmentReader::Scan scan;
    scan.text = text;
    scan.base = base;
    std::size_t count = 0;
    while (scan.next_segment_line()) ++count;
    if (scan.error) return Err(*scan.error);
    if (count == 0) return Err(std::string("The playlist has no segments"));
    if (!scan.end_seen) return Err(std::string("Live streams are not supported"));
    HlsMediaPlaylist out;
    out.url = base;
    out.segment_count = count;
    if (scan.init_uri) out.init_url = resolve_link(base, *scan.init_uri);
    out.text = std::move(text);
    return out;
}

// The scan views playlist.text, so the playlist must outlive the reader and its text must not
// change.
HlsSegmentReader::HlsSegmentReader(const HlsMediaPlaylist& playlist) : scan_(std::make_unique<Scan>()) {
    scan_->text = playlist.text;
    scan_->base = playlist.url;
}

HlsSegmentReader::~HlsSegmentReader() = default;

std::optional<HlsSegment> HlsSegmentReader::next() {
    auto line = scan_->next_segment_line();
    if (!line) return std::nullopt;
    HlsSegment seg;
    seg.url = resolve_link(scan_->base, std::string(*line));
    seg.key = scan_->current_key();
    // index already counts this segment: with MEDIA-SEQUENCE:100 the third segment gets 100 + 2 =
    // 102.
    seg.sequence = scan_->sequence_base + (scan_->index - 1);
    return seg;
}

// Stops early at the end of the playlist or on an error. index still advances, so the sequence
// numbers of later segments stay right.
void HlsSegmentReader::skip(std::size_t n) {
    for (std::size_t i = 0; i < n && scan_->next_segment_line(); ++i) {
    }
}

std::expected<HlsMediaPlaylist, std::string> load_hls_playlist(const std::string& url, const HlsFetch& fetch) {
    std::string address = url;
    int documents = 0;
    for (;;) {
        // Each fetch is capped at kPlaylistCap bytes.
        auto body = fetch(address, kPlaylistCap);
        if (!body) return Err(body.error());
        if (!is_valid_utf8(*body)) return Err(std::string("The playlist is not text"));
        std::string_view text = trim_unicode(*body);
        if (!text.starts_with("#EXTM3U")) return Err(std::string("This address is not an HLS playlist"));
        // A document with any STREAM-INF tag is a master playlist; any other document is read as
        // the media playlist.
        if (text.find("#EXT-X-STREAM-INF") == std::string_view::npos)
            return parse_media_playlist(std::move(*body), address);
        auto best = choose_hls_variant(text, address);
        if (!best) return Err(std::string("The playlist has no video streams"));
        // Counts the master playlists followed. Master, master, media is the deepest chain
        // allowed, and a third master is refused.
        if (++documents >= 3) return Err(std::string("The playlist points to too many other playlists"));
        // Checked after resolution, since a relative link can grow when joined to the base.
        if (best->uri.size() > kMaxStreamAddress) return Err(kTooLong);
        address = std::move(best->uri);
    }
}

}  // namespace ostrel
