// The page scan; see page_scan.h.
#include "net/page_scan.h"

#include <unordered_set>

#include "model/text_checks.h"
#include "net/request.h"
#include "net/transfer.h"
#include "net/transfer_thread.h"
#include "net/url.h"
#include "util/ascii_case.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// A quoted value runs to the next quote of the same kind, or to the end of the page when no
// closing quote exists. An unquoted value stops at '>' or white space. So href="a b" gives "a b"
// and href=x> gives "x".
std::string_view attribute_value(std::string_view page, size_t start) {
    if (start < page.size() && (page[start] == '"' || page[start] == '\'')) {
        const size_t end = page.find(page[start], start + 1);
        return page.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    }
    size_t end = start;
    while (end < page.size() && page[end] != '>' && white_space_at(page, end) == 0) ++end;
    return page.substr(start, end - start);
}

// A single left-to-right pass that decodes only "&amp;". "&amp;amp;" becomes "&amp;", and other
// entities are left as written.
std::string replace_amp(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        if (value.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else {
            out += value[i++];
        }
    }
    return out;
}

}  // namespace

// Markers are searched in the lowercased copy, while values are cut from `page` at the same
// offsets, so they keep their case. All href values come before all src values. Because the search
// is plain text, "data-src=" also matches. Duplicates are dropped after resolving, so "a" and
// "./a" count once.
std::vector<std::string> extract_page_links(std::string_view page, std::string_view base) {
    const std::string lower = to_lower_ascii(page);

    std::vector<std::string> links;
    std::unordered_set<std::string> seen;
    for (std::string_view marker : {std::string_view("href="), std::string_view("src=")}) {
        for (size_t at = lower.find(marker); at != std::string::npos; at = lower.find(marker, at + marker.size())) {
            const std::string_view value = attribute_value(page, at + marker.size());
            if (value.empty() || value.front() == '#' || value.starts_with("javascript:") ||
                value.starts_with("mailto:"))
                continue;
            std::string address = resolve_link(base, replace_amp(value));
            if (seen.insert(address).second) links.push_back(std::move(address));
        }
    }
    return links;
}

LinkScanResult scan_page_links(std::string_view page_url) {
    const HttpRequest req = build_request(page_url);
    std::string base = std::string(page_url);
    std::string body;
    BodySink sink;
    sink.on_head = [&](const HttpResponse& head) -> std::optional<std::string> {
        // Links resolve against the address the response reports rather than the one requested.
        base = head.url;
        return std::nullopt;
    };
    sink.on_data = [&](const char* data, std::size_t n) {
        // `body` never grows past the limit, so `room` cannot go negative.
        const std::size_t room = kPageScanLimit - body.size();
        body.append(data, std::min(n, room));
        // Returning false once the limit is reached asks the stream to stop delivering data.
        return body.size() < kPageScanLimit;  // the rest of a longer page is not needed
    };
    HttpClient client;
    auto sent = client.stream(req, sink);
    if (!sent) return std::unexpected(sent.error());
    // The byte limit can cut a multi-byte character in half, in which case this check fails for
    // the whole page.
    if (!is_valid_utf8(body)) return std::unexpected("stream did not contain valid UTF-8");
    return extract_page_links(body, base);
}

void grabber_thread(Sender<LinkScanResult> tx, std::string page_url) {
    run_transfer_thread(
        tx, [&] { return scan_page_links(page_url); }, "The page could not be read.");
}

}  // namespace ostrel
