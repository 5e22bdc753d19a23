// The grabber's page scan: the links of one web page.
//
// The page is fetched like any download request (proxy, site login, browser headers) and read
// as text, at most 8 MiB (the rest is ignored); a page that is not UTF-8 gives an error. Every
// value of an href= and then of a src= attribute, found by a plain text search that ignores the
// case of the marker, becomes an absolute address against the address the page finally came
// from. Empty values, fragments ("#...") and "javascript:"/"mailto:" values are skipped, "&amp;"
// becomes "&", and each address is listed once, at its first place.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/net_answers.h"
#include "util/channel.h"

namespace ostrel {

// The page is read up to this many bytes.
inline constexpr std::uint64_t kPageScanLimit = 8 * 1024 * 1024;

// Fetches the page and lists its links; blocks for the request and the reading of the body.
LinkScanResult scan_page_links(std::string_view page_url);

// The links of a page's text (already checked to be UTF-8), resolved against `base`.
std::vector<std::string> extract_page_links(std::string_view page, std::string_view base);

// Thread body: scans the page and sends the result; a receiver that is gone is ignored.
void grabber_thread(Sender<LinkScanResult> tx, std::string page_url);

}  // namespace ostrel
