#include "net/content_range.h"

#include "util/ascii_case.h"
#include "util/digits.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

std::string_view trim(std::string_view s) { return trim_ascii_blanks(s, kSpaceAndTab); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit run at the end of `s` (blanks after it taken off first), and what stands before it.
std::pair<std::string_view, std::string_view> split_last_number(std::string_view s) {
    s = trim(s);
    std::size_t b = s.size();
    while (b > 0 && is_digit(s[b - 1])) --b;
    return {s.substr(0, b), s.substr(b)};
}

// The 416 form: the unit "bytes", blanks, "*".
bool is_unsatisfied_range(std::string_view range) {
    constexpr std::string_view kUnit = "bytes";
    range = trim(range);
    if (range.size() <= kUnit.size() || !equals_ignore_case_ascii(range.substr(0, kUnit.size()), kUnit) ||
        !is_blank(range[kUnit.size()]))
        return false;
    return trim(range.substr(kUnit.size())) == "*";
}

}  // namespace

std::optional<std::uint64_t> read_size_number(std::string_view text) {
    text = trim_unicode(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_decimal_u64(text);
}

std::optional<ContentRange> read_content_range(std::string_view value) {
    const auto slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    ContentRange r;
    if (const std::string_view total = value.substr(slash + 1); trim_unicode(total) != "*") {
        r.total = read_size_number(total);
        if (!r.total) return std::nullopt;
    }
    const std::string_view range = value.substr(0, slash);
    if (is_unsatisfied_range(range)) {
        // A range that cannot be served names the length it was measured against.
        if (!r.total) return std::nullopt;
        return r;
    }
    // Read from the end: LAST, "-", FIRST, then nothing or a word parted by a blank.
    const auto [before_last, last_text] = split_last_number(range);
    const std::string_view dash = trim(before_last);
    if (dash.empty() || dash.back() != '-') return std::nullopt;
    const auto [before_first, first_text] = split_last_number(dash.substr(0, dash.size() - 1));
    if (!before_first.empty() && !is_blank(before_first.back())) return std::nullopt;
    const auto first = parse_decimal_u64(first_text);
    const auto last = parse_decimal_u64(last_text);
    if (!first || !last || *last < *first) return std::nullopt;
    r.span = ContentRange::Span{*first, *last};
    return r;
}

}  // namespace ostrel
