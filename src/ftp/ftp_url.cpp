// Address parsing for FTP downloads; see ftp_url.h for the accepted form.
#include "ftp/ftp_url.h"

#include "ftp/ftp_text.h"
#include "net/url.h"
#include "util/utf8.h"

namespace ostrel {

namespace {


bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string anonymous_ftp_password() {
    std::string pass = "ostrel";
    pass += "ftp";
    pass += '@';
    return pass;
}

std::expected<FtpAddress, std::string> parse_ftp_url(std::string_view address) {
    const std::string_view text = trim_ascii_blanks(address, kAsciiWhiteSpace);
    if (!is_ftp_url(std::string(text))) return std::unexpected("This is not an FTP address");
    // The authority ends at the first "/" and the path text starts after that slash, which is why
    // the path never begins with "/".
    const std::string_view rest = text.substr(6);  // after "ftp://"

    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path_text = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

    FtpAddress out;
    // The last "@" splits off the user part, so an unescaped "@" in a password stays in it: in
    // "u:p@x@host" the host is "host", the user "u" and the password "p@x".
    const size_t at = authority.rfind('@');
    const bool has_user = at != std::string_view::npos;
    const std::string_view user_part = has_user ? authority.substr(0, at) : std::string_view{};
    const std::string_view host_part = has_user ? authority.substr(at + 1) : authority;

    const size_t colon = host_part.rfind(':');
    // A port is taken only when everything after the last ":" is digits, so "[::1]" stays the
    // whole host while "[::1]:2121" gives host "[::1]" and port 2121.
    if (colon != std::string_view::npos && all_digits(host_part.substr(colon + 1))) {
        uint32_t port = 0;
        for (char c : host_part.substr(colon + 1)) {
            port = port * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so a long digit string is refused before it can wrap the
            // 32-bit value.
            if (port > 65535) return std::unexpected("Bad FTP port");
        }
        out.host = std::string(host_part.substr(0, colon));
        out.port = static_cast<uint16_t>(port);
    } else {
        out.host = std::string(host_part);
        out.port = 21;
    }
    if (out.host.empty()) return std::unexpected("The FTP address has no server");

    if (!has_user) {
        out.user = "anonymous";
        out.pass = anonymous_ftp_password();
    } else {
        // Only the first ":" separates user from password; without one the password stays empty.
        const size_t c = user_part.find(':');
        out.user = ftp_percent_decode(user_part.substr(0, c));
        if (c != std::string_view::npos) out.pass = ftp_percent_decode(user_part.substr(c + 1));
    }

    // The query or fragment is cut off before decoding, so an escaped "%3F" stays part of the file
    // path.
    const std::string_view raw_path = path_text.substr(0, path_text.find_first_of("?#"));
    out.path = ftp_percent_decode(raw_path);
    if (out.path.empty() || out.path.back() == '/') return std::unexpected("The FTP address does not point to a file");

    // Checked after decoding, because "%0D%0A" turns into CR LF only then and would end the FTP
    // command line early.
    if (has_line_break(out.user) || has_line_break(out.pass) || has_line_break(out.path))
        return std::unexpected("This is not an FTP address");
    return out;
}

}  // namespace ostrel
