// DASH manifests: from the manifest text to the list of downloadable tracks.
//
// Only on-demand manifests are read: the tree of MPD, Period, AdaptationSet and Representation
// with their BaseURL chain, and SegmentTemplate with or without a SegmentTimeline. Live,
// protected and open-ended manifests are refused. Each video or audio representation becomes
// one DashTrack: either a list of segment addresses (and an initialisation address), or one
// address for the whole track. Every address is absolute. Segment addresses are not built
// here: a track keeps its template and its runs of evenly spaced segments, and segment_url
// builds one address when the job reaches it. The tracks of one manifest list at most
// kMaxDashSegments segments and kMaxDashTracks tracks in all, keep at most kMaxDashTrackBytes of
// text in all, and no address may grow beyond kMaxStreamAddress, so the tracks of a hostile
// manifest cost little more than its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dash/xml_reader.h"

namespace ostrel {

inline constexpr std::uint64_t kMaxDashSegments = 1'000'000;
inline constexpr std::uint64_t kMaxDashTrackBytes = 16ull << 20;
// Representations a manifest may offer in all; real ones offer a few dozen.
inline constexpr std::size_t kMaxDashTracks = 10'000;

// Segments numbered and timed evenly: one timeline "S" with its repeats, or the duration rule.
struct DashSegmentRun {
    std::uint64_t number = 0;  // of the first segment
    std::uint64_t time = 0;    // of the first segment
    std::uint64_t step = 0;    // time from one segment to the next
    std::uint64_t count = 0;
};

struct DashTrack {
    std::string media;                      // template of the segment addresses
    std::string base;                       // the addresses are resolved against it
    std::string id;                         // representation id
    std::vector<DashSegmentRun> runs;       // empty for a single-address track
    std::optional<std::string> init;        // initialisation section, segmented tracks only
    std::optional<std::string> single_url;  // the whole track from one address
    std::uint64_t bandwidth = 0;            // bits per second; 0 when unknown
    bool is_audio = false;

    std::uint64_t segment_count() const;
    // The absolute address of segment k (k < segment_count()).
    std::string segment_url(std::uint64_t k) const;
};

// The tracks of the manifest fetched from manifest_url, in document order; never empty.
std::expected<std::vector<DashTrack>, std::string> parse_mpd(std::string_view text, const std::string& manifest_url);

// The element's base address: its first BaseURL child resolved against inherited, when that
// child's text is not empty; otherwise inherited.
std::string resolve_base_url(const XmlElement& element, const std::string& inherited);

// $RepresentationID$, $Number$, $Bandwidth$, $Time$ (with an optional %0<width>d format)
// and $$; other identifiers are kept as $Name$.
// With a limit, expansion stops once the text has grown beyond it.
std::string expand_segment_template(std::string_view tmpl, std::string_view representation_id, std::uint64_t bandwidth,
                                    std::uint64_t number, std::uint64_t time, std::size_t limit = std::string::npos);
std::string format_template_number(std::uint64_t value, std::optional<std::string_view> format);

// ISO 8601 durations as manifests use them (days, hours, minutes, seconds), in seconds.
std::optional<double> parse_iso_duration(std::string_view text);

// Number readings of attribute values, exactly as stored (no trimming).
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text);
std::optional<std::int64_t> read_signed_decimal(std::string_view text);

}  // namespace ostrel
