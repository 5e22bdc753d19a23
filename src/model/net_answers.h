// What the network checks answer the window: a probe of an address, the links of a scanned page
// and the latest release. The checks themselves live in src/net (probe.h, page_scan.h,
// update_check.h); the window receives these records over channels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// What a probe found out about an address.
struct ProbeInfo {
    std::optional<std::uint64_t> size;
    std::string file_name;  // sanitised, never empty
    std::optional<std::string> last_modified;
    bool resumable = false;
    std::optional<std::string> etag;  // the server's entity tag as it came (W/ and quotes included)
};

// A probe's answer, or an error text.
using ProbeResult = std::expected<ProbeInfo, std::string>;

// The addresses found on a page, or an error text.
using LinkScanResult = std::expected<std::vector<std::string>, std::string>;

// The latest release's tag (for example "v0.2.0") or an error text.
using UpdateCheckResult = std::expected<std::string, std::string>;

}  // namespace ostrel
