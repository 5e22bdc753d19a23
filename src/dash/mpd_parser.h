// DASH manifests: from the manifest text to the list of downloadable tracks.
//
// Only on-demand manifests are read: the tree of MPD, Period, AdaptationSet and Representation
// with their BaseURL chain, and SegmentTemplate with or without a SegmentTimeline. Live,
// protected and open-ended manifests are refused. Each video or audio representation becomes
// one DashTrack: either a list of segment addresses (and an initialisation address), or one
// address for the whole track. Every address is absolute. The tracks of one manifest list at
// most kMaxDashSegments segments in all, with addresses of at most kMaxDashAddressBytes in
// all, so a hostile manifest cannot ask for more memory than that.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dash/xml_reader.h"

namespace ostrel {

inline constexpr std::uint64_t kMaxDashSegments = 1'000'000;
inline constexpr std::uint64_t kMaxDashAddressBytes = 128ull << 20;

struct DashTrack {
    std::vector<std::string> segments;       // empty for a single-address track
    std::optional<std::string> init;         // initialisation section, segmented tracks only
    std::optional<std::string> single_url;   // the whole track from one address
    std::uint64_t bandwidth = 0;             // bits per second; 0 when unknown
    bool is_audio = false;
};

// The tracks of the manifest fetched from manifest_url, in document order; never empty.
std::expected<std::vector<DashTrack>, std::string> parse_mpd(std::string_view text,
                                                             const std::string& manifest_url);

// The element's base address: its first BaseURL child resolved against inherited, when that
// child's text is not empty; otherwise inherited.
std::string resolve_base_url(const XmlElement& element, const std::string& inherited);

// $RepresentationID$, $Number$, $Bandwidth$, $Time$ (with an optional %0<width>d format)
// and $$; other identifiers are kept as $Name$.
std::string expand_segment_template(std::string_view tmpl, std::string_view representation_id,
                                    std::uint64_t bandwidth, std::uint64_t number, std::uint64_t time);
std::string format_template_number(std::uint64_t value, std::optional<std::string_view> format);

// ISO 8601 durations as manifests use them (days, hours, minutes, seconds), in seconds.
std::optional<double> parse_iso_duration(std::string_view text);

// Number readings of attribute values, exactly as stored (no trimming).
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text);
std::optional<std::int64_t> read_signed_decimal(std::string_view text);

}  // namespace ostrel
