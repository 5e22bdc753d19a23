// The FTP probe; see ftp_probe.h.
#include "ftp/ftp_probe.h"

#include "ftp/ftp_client.h"
#include "ftp/ftp_url.h"
#include "model/rules.h"
#include "net/url.h"

namespace ostrel {

namespace {

// The second white-space separated word of a SIZE answer as a number ("+" allowed in front).
std::optional<uint64_t> size_from_reply(std::string_view text) {
    // Words are split on ASCII blanks; for the reply "213 1048576" the second word is "1048576",
    // giving 1048576. A reply with a single word, or a second word holding a non-digit, gives no
    // size.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t i = 0;
    int word = 0;
    std::string_view second;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // start == i means only blanks were left, so there is no further word.
        if (start == i) break;
        if (++word == 2) {
            second = text.substr(start, i - start);
            break;
        }
    }
    if (!second.empty() && second.front() == '+') second.remove_prefix(1);
    if (second.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : second) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses any digit that would push the value past UINT64_MAX, so an over-long number
        // yields no size instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

ProbeResult ftp_probe(std::string_view address) { return ftp_probe_with_timeouts(address, FtpTimeouts{}); }

ProbeResult ftp_probe_with_timeouts(std::string_view address, const FtpTimeouts& timeouts) {
    auto parsed = parse_ftp_url(address);
    if (!parsed) return std::unexpected(parsed.error());
    auto conn = ftp_connect_login(*parsed, timeouts);
    if (!conn) return std::unexpected(conn.error());

    ProbeInfo info;
    // A failed command or any code but 213 leaves the size unknown; after login no command failure
    // ends the probe.
    if (auto size = ftp_command(*conn, "SIZE " + parsed->path); size && size->code == 213)
        info.size = size_from_reply(size->text);
    // A 350 here shows the server accepts restart offsets; it counts as resumable only when the
    // size is known.
    if (auto rest = ftp_command(*conn, "REST 0"); rest && rest->code == 350) info.resumable = info.size.has_value();
    (void)ftp_command(*conn, "QUIT");

    // For the path "pub/iso/disk.img" the name is made from "disk.img"; a path with no slash is
    // used whole.
    const std::string& path = parsed->path;
    const size_t slash = path.rfind('/');
    info.file_name = sanitize_file_name(slash == std::string::npos ? path : path.substr(slash + 1));
    return info;
}

}  // namespace ostrel
