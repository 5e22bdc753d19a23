// DASH manifest reader (see mpd_parser.h).
#include "dash/mpd_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "media/media_fetch.h"
#include "util/utf8.h"
#include "net/url.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;

// True only for a non-empty run of ASCII digits, so an empty body, as in "+" or "-" alone, is
// refused by both decimal readers.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Accepts only digits with at most one point and at least one digit: "2.5", "5." and ".5" pass,
// while "." alone, "1.2.3" and "1e3" are refused.
std::optional<double> read_fraction(std::string_view s) {
    int points = 0;
    bool digit = false;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return std::nullopt;
    }
    if (!digit || points > 1) return std::nullopt;
    double v = 0;
    // "5." and ".5" are numbers here; from_chars takes both forms.
    std::string buf(s);
    // buf cannot be empty here, since at least one digit was seen, so back() is always valid.
    if (buf.back() == '.') buf.pop_back();
    auto r = std::from_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    // The check on r.ptr makes sure the whole text was read, not just a leading number.
    if (r.ec != std::errc() || r.ptr != buf.data() + buf.size()) return std::nullopt;
    return v;
}

// An absent attribute and an unreadable value both come back as nullopt, so callers using value_or
// treat them the same way.
std::optional<std::uint64_t> unsigned_attr(const XmlElement& e, const std::string& name) {
    const std::string* v = e.attribute(name);
    return v ? read_unsigned_decimal(*v) : std::nullopt;
}

// What the tracks of one manifest may hold in all: a count of segments and bytes of text (a
// long template or base address copied into many representations is as bad as a long list).
struct TrackBudget {
    // One budget is made per manifest in parse_mpd and shared by every track, so the limits hold
    // across all periods and sets together.
    std::uint64_t segments = kMaxDashSegments;
    std::uint64_t bytes = kMaxDashTrackBytes;

    // All or nothing: a refused request leaves the remaining count unchanged.
    bool take_segments(std::uint64_t n) {
        if (n > segments) return false;
        segments -= n;
        return true;
    }
    // Counts every string the track keeps plus the storage of its runs. It is taken after
    // template_segments has filled the track, so the runs are already included.
    bool take_bytes(const DashTrack& t) {
        std::uint64_t n = t.media.size() + t.base.size() + t.id.size() + t.runs.size() * sizeof(DashSegmentRun) +
                          (t.init ? t.init->size() : 0) + (t.single_url ? t.single_url->size() : 0);
        if (n > bytes) return false;
        bytes -= n;
        return true;
    }
};

constexpr char kTooMany[] = "The manifest has too many segments";
constexpr char kTooLarge[] = "The manifest is too large";
constexpr char kTooManyTracks[] = "The manifest has too many tracks";
// Unlike the other messages this one is built at run time, because it includes the limit as a
// number.
const std::string kTooLong = "The manifest holds an address longer than " + std::to_string(kMaxStreamAddress) +
                             " bytes";

// An address built from the manifest, or the error when it would be too long.
std::expected<std::string, std::string> bounded_address(const std::string& base, std::string_view tmpl,
                                                        const std::string& id, std::uint64_t bandwidth,
                                                        std::uint64_t number, std::uint64_t time) {
    // Checks the length in three stages: the raw template, the expansion, and the resolved
    // address. The limit passed to the expansion stops a template from growing without bound
    // before the check at the next step.
    if (tmpl.size() > kMaxStreamAddress) return Err(kTooLong);
    std::string link = expand_segment_template(tmpl, id, bandwidth, number, time, kMaxStreamAddress);
    if (link.size() > kMaxStreamAddress) return Err(kTooLong);
    std::string url = resolve_link(base, link);
    if (url.size() > kMaxStreamAddress) return Err(kTooLong);
    return url;
}

// Segments and initialisation address of one representation's template.
std::expected<void, std::string> template_segments(const XmlElement& tmpl, std::optional<double> total,
                                                   DashTrack& track, TrackBudget& budget) {
    // A missing or zero timescale is taken as 1.
    std::uint64_t timescale = unsigned_attr(tmpl, "timescale").value_or(1);
    if (timescale == 0) timescale = 1;
    const std::uint64_t start_number = unsigned_attr(tmpl, "startNumber").value_or(1);
    const std::string* media = tmpl.attribute("media");
    if (!media) return Err(std::string("The manifest has no segment address"));
    if (media->size() > kMaxStreamAddress) return Err(kTooLong);
    track.media = *media;

    if (const XmlElement* timeline = tmpl.child("SegmentTimeline")) {
        std::uint64_t time = 0;
        std::uint64_t number = start_number;
        for (const auto& s : timeline->children) {
            if (s.name != "S") continue;
            // An "S" with no attributes at all is refused. Otherwise a missing "t" continues from
            // where the previous run ended, starting from 0.
            if (s.attributes.empty()) return Err(std::string("Bad segment timeline"));
            if (auto t = unsigned_attr(s, "t")) time = *t;
            auto d = unsigned_attr(s, "d");
            if (!d) return Err(std::string("Bad segment timeline"));
            std::int64_t r = 0;
            // An unreadable "r" counts as 0, meaning one segment. Only a readable negative value,
            // such as the open-ended -1, is refused.
            if (const std::string* rv = s.attribute("r")) r = read_signed_decimal(*rv).value_or(0);
            if (r < 0) return Err(std::string("Open-ended segment timelines are not supported"));
            // r is at most the int64 maximum, so r + 1 always fits in 64 bits. Example: S t=0 d=2
            // r=2 followed by S d=3 gives the runs {1,0,2,3} and {4,6,3,1}.
            const std::uint64_t repeat = static_cast<std::uint64_t>(r) + 1;
            // The budget is charged before the run is stored, so a refused manifest never holds
            // more segments than allowed.
            if (!budget.take_segments(repeat)) return Err(kTooMany);
            track.runs.push_back(DashSegmentRun{number, time, *d, repeat});
            // Number and time run on modulo 2^64, as the addresses are built.
            number += repeat;
            time += repeat * *d;
        }
    } else {
        auto duration = unsigned_attr(tmpl, "duration");
        if (!duration) return Err(std::string("The manifest has no segment duration"));
        if (!total) return Err(std::string("The manifest has no total duration"));
        // Example: timescale 1000, total 10.5 s and duration 4000 give ceil(10500 / 4000) =
        // ceil(2.625) = 3 segments. A zero duration gives infinity or NaN, which the cases below
        // handle.
        double exact = std::ceil(static_cast<double>(timescale) * *total / static_cast<double>(*duration));
        std::uint64_t count;
        // The negated comparison also catches NaN, which every ordered comparison rejects.
        if (!(exact > 0))
            count = 0;  // negative or not a number
        else if (exact >= 18446744073709551616.0)
            count = std::numeric_limits<std::uint64_t>::max();
        else
            count = static_cast<std::uint64_t>(exact);
        if (!budget.take_segments(count)) return Err(kTooMany);
        // A zero count adds no run, so the track ends up with no segments.
        if (count) track.runs.push_back(DashSegmentRun{start_number, 0, *duration, count});
    }
    // The longest address any segment can have: every number at its widest.
    if (track.segment_count() != 0) {
        // Both numbers at their maximum give the longest digits, and padding does not depend on
        // the value. So if this address fits, so does the address of every real segment, and
        // segment_url can build them later without a new limit.
        constexpr std::uint64_t kWidest = std::numeric_limits<std::uint64_t>::max();
        if (auto longest = bounded_address(track.base, track.media, track.id, track.bandwidth, kWidest, kWidest);
            !longest)
            return Err(longest.error());
    }
    if (const std::string* init = tmpl.attribute("initialization")) {
        // The initialisation address is expanded with number and time both 0.
        auto url = bounded_address(track.base, *init, track.id, track.bandwidth, 0, 0);
        if (!url) return Err(url.error());
        track.init = std::move(*url);
    }
    return {};
}

// Looks only at the set itself and its direct Representation children. A hit refuses the whole
// manifest, not just this set.
bool has_protection(const XmlElement& set) {
    if (set.child("ContentProtection")) return true;
    for (const auto& rep : set.children)
        if (rep.name == "Representation" && rep.child("ContentProtection")) return true;
    return false;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view s) {
    // A single leading '+' is allowed. "-1", " 5" and values beyond 2^64 - 1 all give nullopt, the
    // last because from_chars reports out of range.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> read_signed_decimal(std::string_view s) {
    bool negative = false;
    // The sign is removed so all_digits can check the body, and only '-' is put back, because
    // from_chars does not accept a leading '+'.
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

std::string expand_segment_template(std::string_view tmpl, std::string_view representation_id, std::uint64_t bandwidth,
                                    std::uint64_t number, std::uint64_t time, std::size_t limit) {
    std::string out;
    std::size_t p = 0;
    for (;;) {
        // The limit is checked before each piece is added, so the result may go past it by one
        // piece. Callers compare the length themselves.
        if (out.size() > limit) return out;
        auto open = tmpl.find('$', p);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(p));
            return out;
        }
        out.append(tmpl.substr(p, open - p));
        auto close = tmpl.find('$', open + 1);
        // A '$' without a closing partner is copied literally, together with the rest of the
        // template.
        if (close == std::string_view::npos) {
            out.append(tmpl.substr(open));
            return out;
        }
        std::string_view ident = tmpl.substr(open + 1, close - open - 1);
        // "$$" stands for a single '$'.
        if (ident.empty()) {
            out += '$';
        } else {
            std::string_view name = ident;
            std::optional<std::string_view> format;
            if (auto pct = ident.find('%'); pct != std::string_view::npos) {
                name = ident.substr(0, pct);
                format = ident.substr(pct + 1);
            }
            // A format after RepresentationID is ignored. Example: "seg-$Number%03d$.m4s" with
            // number 7 expands to "seg-007.m4s".
            if (name == "RepresentationID")
                out.append(representation_id);
            else if (name == "Number")
                out += format_template_number(number, format);
            else if (name == "Bandwidth")
                out += format_template_number(bandwidth, format);
            else if (name == "Time")
                out += format_template_number(time, format);
            else {
                out += '$';
                out.append(name);
                out += '$';
            }
        }
        p = close + 1;
    }
}

// Example: "PT1M30.5S" gives 60 + 30.5 = 90.5, and "P1DT2H" gives 86400 + 7200 = 93600. Years,
// months and weeks are refused.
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
            if (!in_time && c == 'D')
                factor = 86400;
            else if (in_time && c == 'H')
                factor = 3600;
            else if (in_time && c == 'M')
                factor = 60;
            else if (in_time && c == 'S')
                factor = 1;
            else
                return false;
            // A unit letter with no digits before it gives an empty pending string, which
            // read_fraction refuses.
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
    std::string_view text = trim_unicode(base->text);
    if (text.empty()) return inherited;
    // A base longer than any address may be is not resolved: the track that would use it is
    // refused for its length (see parse_mpd).
    if (text.size() > kMaxStreamAddress || inherited.size() > kMaxStreamAddress)
        return std::string(kMaxStreamAddress + 1, '?');
    return resolve_link(inherited, std::string(text));
}

std::uint64_t DashTrack::segment_count() const {
    std::uint64_t n = 0;
    // The shared budget caps the segments of all tracks at kMaxDashSegments, so this sum cannot
    // overflow.
    for (const auto& r : runs) n += r.count;
    return n;
}

std::string DashTrack::segment_url(std::uint64_t k) const {
    // Walks the runs, taking off each run's count. Example: with run counts 3 and 1, k = 3 lands
    // in the second run at offset 0. A k past the end, or an address that cannot be built, gives
    // an empty string.
    for (const auto& r : runs) {
        if (k < r.count) {
            auto url = bounded_address(base, media, id, bandwidth, r.number + k, r.time + k * r.step);
            return url ? std::move(*url) : std::string();
        }
        k -= r.count;
    }
    return std::string();
}

std::expected<std::vector<DashTrack>, std::string> parse_mpd(std::string_view text, const std::string& manifest_url) {
    auto root = parse_xml(text);
    if (!root) return Err(root.error());
    if (root->name != "MPD") return Err(std::string("This address is not a DASH manifest"));
    // Only an explicit "dynamic" type is refused; a manifest without a type is read as on-demand.
    if (const std::string* type = root->attribute("type"); type && *type == "dynamic")
        return Err(std::string("Live streams are not supported"));
    std::optional<double> presentation_total;
    if (const std::string* d = root->attribute("mediaPresentationDuration"))
        presentation_total = parse_iso_duration(*d);
    const std::string mpd_base = resolve_base_url(*root, manifest_url);

    std::vector<DashTrack> tracks;
    TrackBudget budget;
    for (const auto& period : root->children) {
        if (period.name != "Period") continue;
        const std::string period_base = resolve_base_url(period, mpd_base);
        std::optional<double> total = presentation_total;
        // A readable period duration replaces the presentation total for this period only.
        if (const std::string* d = period.attribute("duration"))
            if (auto v = parse_iso_duration(*d)) total = v;
        for (const auto& set : period.children) {
            if (set.name != "AdaptationSet") continue;
            if (has_protection(set)) return Err(std::string("Protected (DRM) streams are not supported"));
            const std::string set_base = resolve_base_url(set, period_base);
            // Looked up once per set: a set of many representations is read in one pass.
            const XmlElement* set_template = set.child("SegmentTemplate");
            for (const auto& rep : set.children) {
                if (rep.name != "Representation") continue;
                // The kind is looked up in order: the representation's mimeType, then the set's
                // mimeType, then the set's contentType.
                const std::string* kind = rep.attribute("mimeType");
                if (!kind) kind = set.attribute("mimeType");
                if (!kind) kind = set.attribute("contentType");
                // Only the first five characters are compared, so "video/mp4" and a contentType of
                // "video" both qualify, while "text/vtt" is skipped.
                if (!kind || kind->size() < 5) continue;
                std::string_view head(kind->data(), 5);
                if (head != "video" && head != "audio") continue;
                DashTrack track;
                track.is_audio = head == "audio";
                if (const std::string* idv = rep.attribute("id")) track.id = *idv;
                if (track.id.size() > kMaxStreamAddress) return Err(kTooLong);
                track.bandwidth = unsigned_attr(rep, "bandwidth").value_or(0);
                std::string rep_base = resolve_base_url(rep, set_base);
                if (rep_base.size() > kMaxStreamAddress) return Err(kTooLong);
                const XmlElement* tmpl = rep.child("SegmentTemplate");
                // A representation's own template takes precedence over the set's.
                if (!tmpl) tmpl = set_template;
                if (tmpl) {
                    track.base = std::move(rep_base);
                    if (auto r = template_segments(*tmpl, total, track, budget); !r) return Err(r.error());
                } else if (rep.child("BaseURL")) {
                    track.single_url = std::move(rep_base);
                } else {
                    // A representation with neither a template nor a BaseURL is skipped silently.
                    continue;
                }
                if (!budget.take_bytes(track)) return Err(kTooLarge);
                if (tracks.size() >= kMaxDashTracks) return Err(kTooManyTracks);
                tracks.push_back(std::move(track));
            }
        }
    }
    // An empty result is an error, so a successful parse always returns at least one track.
    if (tracks.empty()) return Err(std::string("The manifest has no downloadable video or audio"));
    return tracks;
}

}  // namespace ostrel
