// DASH manifest reader (see mpd_parser.h).
#include "dash/mpd_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "media/utf8_text.h"
#include "net/url.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<double> read_fraction(std::string_view s) {
    int points = 0;
    bool digit = false;
    for (char c : s) {
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') digit = true;
        else return std::nullopt;
    }
    if (!digit || points > 1) return std::nullopt;
    double v = 0;
    // "5." and ".5" are numbers here; from_chars takes both forms.
    std::string buf(s);
    if (buf.back() == '.') buf.pop_back();
    auto r = std::from_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != buf.data() + buf.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> unsigned_attr(const XmlElement& e, const std::string& name) {
    const std::string* v = e.attribute(name);
    return v ? read_unsigned_decimal(*v) : std::nullopt;
}

// What the segment lists of one manifest may hold in all: a count and the bytes of their
// addresses (a long media template repeated a million times is as bad as too many segments).
struct SegmentBudget {
    std::uint64_t segments = kMaxDashSegments;
    std::uint64_t bytes = kMaxDashAddressBytes;
};

// Segments and initialisation address of one representation's template.
std::expected<void, std::string> template_segments(const XmlElement& tmpl, const std::string& base,
                                                   const std::string& id, std::uint64_t bandwidth,
                                                   std::optional<double> total, DashTrack& track,
                                                   SegmentBudget& budget) {
    std::uint64_t timescale = unsigned_attr(tmpl, "timescale").value_or(1);
    if (timescale == 0) timescale = 1;
    const std::uint64_t start_number = unsigned_attr(tmpl, "startNumber").value_or(1);
    const std::string* media = tmpl.attribute("media");
    if (!media) return Err(std::string("The manifest has no segment address"));
    const std::string too_many = "The manifest has too many segments";

    if (const XmlElement* timeline = tmpl.child("SegmentTimeline")) {
        std::uint64_t time = 0;
        std::uint64_t number = start_number;
        for (const auto& s : timeline->children) {
            if (s.name != "S") continue;
            if (s.attributes.empty()) return Err(std::string("Bad segment timeline"));
            if (auto t = unsigned_attr(s, "t")) time = *t;
            auto d = unsigned_attr(s, "d");
            if (!d) return Err(std::string("Bad segment timeline"));
            std::int64_t r = 0;
            if (const std::string* rv = s.attribute("r"))
                r = read_signed_decimal(*rv).value_or(0);
            if (r < 0) return Err(std::string("Open-ended segment timelines are not supported"));
            const std::uint64_t repeat = static_cast<std::uint64_t>(r) + 1;
            if (repeat > budget.segments) return Err(too_many);
            budget.segments -= repeat;
            for (std::uint64_t k = 0; k < repeat; ++k) {
                std::string url = resolve_link(base, expand_segment_template(*media, id, bandwidth, number, time));
                if (url.size() > budget.bytes) return Err(too_many);
                budget.bytes -= url.size();
                track.segments.push_back(std::move(url));
                number += 1;
                time += *d;
            }
        }
    } else {
        auto duration = unsigned_attr(tmpl, "duration");
        if (!duration) return Err(std::string("The manifest has no segment duration"));
        if (!total) return Err(std::string("The manifest has no total duration"));
        double exact = std::ceil(static_cast<double>(timescale) * *total / static_cast<double>(*duration));
        std::uint64_t count;
        if (!(exact > 0)) count = 0;  // negative or not a number
        else if (exact >= 18446744073709551616.0) count = std::numeric_limits<std::uint64_t>::max();
        else count = static_cast<std::uint64_t>(exact);
        if (count > budget.segments) return Err(too_many);
        budget.segments -= count;
        track.segments.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t k = 0; k < count; ++k) {
            std::string url = resolve_link(
                base, expand_segment_template(*media, id, bandwidth, start_number + k, k * *duration));
            if (url.size() > budget.bytes) return Err(too_many);
            budget.bytes -= url.size();
            track.segments.push_back(std::move(url));
        }
    }
    if (const std::string* init = tmpl.attribute("initialization"))
        track.init = resolve_link(base, expand_segment_template(*init, id, bandwidth, 0, 0));
    return {};
}

bool has_protection(const XmlElement& set) {
    if (set.child("ContentProtection")) return true;
    for (const auto& rep : set.children)
        if (rep.name == "Representation" && rep.child("ContentProtection")) return true;
    return false;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> read_signed_decimal(std::string_view s) {
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    std::string buf = negative ? "-" : "";
    buf.append(s);
    std::int64_t v = 0;
    auto r = std::from_chars(buf.data(), buf.data() + buf.size(), v);
    if (r.ec != std::errc() || r.ptr != buf.data() + buf.size()) return std::nullopt;
    return v;
}

std::string format_template_number(std::uint64_t value, std::optional<std::string_view> format) {
    std::string plain = std::to_string(value);
    if (!format) return plain;
    std::string_view f = *format;
    while (f.starts_with('0')) f.remove_prefix(1);
    while (f.ends_with('d')) f.remove_suffix(1);
    auto width = read_unsigned_decimal(f);
    // A width beyond 65535 is not a width anyone means; it is written without padding.
    if (!width || *width > 65535 || plain.size() >= *width) return plain;
    return std::string(static_cast<std::size_t>(*width) - plain.size(), '0') + plain;
}

std::string expand_segment_template(std::string_view tmpl, std::string_view representation_id,
                                    std::uint64_t bandwidth, std::uint64_t number, std::uint64_t time) {
    std::string out;
    std::size_t p = 0;
    for (;;) {
        auto open = tmpl.find('$', p);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(p));
            return out;
        }
        out.append(tmpl.substr(p, open - p));
        auto close = tmpl.find('$', open + 1);
        if (close == std::string_view::npos) {
            out.append(tmpl.substr(open));
            return out;
        }
        std::string_view ident = tmpl.substr(open + 1, close - open - 1);
        if (ident.empty()) {
            out += '$';
        } else {
            std::string_view name = ident;
            std::optional<std::string_view> format;
            if (auto pct = ident.find('%'); pct != std::string_view::npos) {
                name = ident.substr(0, pct);
                format = ident.substr(pct + 1);
            }
            if (name == "RepresentationID") out.append(representation_id);
            else if (name == "Number") out += format_template_number(number, format);
            else if (name == "Bandwidth") out += format_template_number(bandwidth, format);
            else if (name == "Time") out += format_template_number(time, format);
            else {
                out += '$';
                out.append(name);
                out += '$';
            }
        }
        p = close + 1;
    }
}

std::optional<double> parse_iso_duration(std::string_view text) {
    if (!text.starts_with('P')) return std::nullopt;
    text.remove_prefix(1);
    std::string_view date = text, time;
    if (auto t = text.find('T'); t != std::string_view::npos) {
        date = text.substr(0, t);
        time = text.substr(t + 1);
    }
    double sum = 0;
    auto run = [&](std::string_view part, bool in_time) -> bool {
        std::string pending;
        for (char c : part) {
            if ((c >= '0' && c <= '9') || c == '.') {
                pending += c;
                continue;
            }
            double factor;
            if (!in_time && c == 'D') factor = 86400;
            else if (in_time && c == 'H') factor = 3600;
            else if (in_time && c == 'M') factor = 60;
            else if (in_time && c == 'S') factor = 1;
            else return false;
            auto v = read_fraction(pending);
            if (!v) return false;
            sum += *v * factor;
            pending.clear();
        }
        return true;
    };
    if (!run(date, false) || !run(time, true)) return std::nullopt;
    return sum;
}

std::string resolve_base_url(const XmlElement& element, const std::string& inherited) {
    const XmlElement* base = element.child("BaseURL");
    if (!base) return inherited;
    std::string_view text = trim_space(base->text);
    if (text.empty()) return inherited;
    return resolve_link(inherited, std::string(text));
}

std::expected<std::vector<DashTrack>, std::string> parse_mpd(std::string_view text,
                                                             const std::string& manifest_url) {
    auto root = parse_xml(text);
    if (!root) return Err(root.error());
    if (root->name != "MPD") return Err(std::string("This address is not a DASH manifest"));
    if (const std::string* type = root->attribute("type"); type && *type == "dynamic")
        return Err(std::string("Live streams are not supported"));
    std::optional<double> presentation_total;
    if (const std::string* d = root->attribute("mediaPresentationDuration"))
        presentation_total = parse_iso_duration(*d);
    const std::string mpd_base = resolve_base_url(*root, manifest_url);

    std::vector<DashTrack> tracks;
    SegmentBudget budget;
    for (const auto& period : root->children) {
        if (period.name != "Period") continue;
        const std::string period_base = resolve_base_url(period, mpd_base);
        std::optional<double> total = presentation_total;
        if (const std::string* d = period.attribute("duration"))
            if (auto v = parse_iso_duration(*d)) total = v;
        for (const auto& set : period.children) {
            if (set.name != "AdaptationSet") continue;
            if (has_protection(set)) return Err(std::string("Protected (DRM) streams are not supported"));
            const std::string set_base = resolve_base_url(set, period_base);
            for (const auto& rep : set.children) {
                if (rep.name != "Representation") continue;
                const std::string* kind = rep.attribute("mimeType");
                if (!kind) kind = set.attribute("mimeType");
                if (!kind) kind = set.attribute("contentType");
                if (!kind || kind->size() < 5) continue;
                std::string_view head(kind->data(), 5);
                if (head != "video" && head != "audio") continue;
                DashTrack track;
                track.is_audio = head == "audio";
                const std::string* idv = rep.attribute("id");
                const std::string id = idv ? *idv : std::string();
                track.bandwidth = unsigned_attr(rep, "bandwidth").value_or(0);
                const std::string rep_base = resolve_base_url(rep, set_base);
                const XmlElement* tmpl = rep.child("SegmentTemplate");
                if (!tmpl) tmpl = set.child("SegmentTemplate");
                if (tmpl) {
                    if (auto r = template_segments(*tmpl, rep_base, id, track.bandwidth, total, track, budget); !r)
                        return Err(r.error());
                } else if (rep.child("BaseURL")) {
                    track.single_url = rep_base;
                } else {
                    continue;
                }
                tracks.push_back(std::move(track));
            }
        }
    }
    if (tracks.empty()) return Err(std::string("The manifest has no downloadable video or audio"));
    return tracks;
}

}  // namespace ostrel
