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

constexpr std::string_view kUnit = "bytes";

// What follows the unit "bytes" (in any letter case) at the start of `s` when a blank or "=" parts
// it from the rest; "bytes=" is the request's syntax, which some servers answer with.
std::optional<std::string_view> after_unit(std::string_view s) {
    if (s.size() <= kUnit.size() || !starts_with_ignore_case_ascii(s, kUnit)) return std::nullopt;
    const char gap = s[kUnit.size()];
    if (!is_blank(gap) && gap != '=') return std::nullopt;
    return s.substr(kUnit.size() + 1);
}

// The 416 form: the unit, blanks or "=", "*".
bool is_unsatisfied_range(std::string_view range) {
    const auto rest = after_unit(trim(range));
    return rest && trim(*rest) == "*";
}

// What may stand before FIRST: nothing, a word parted from it by a blank, or the unit glued to it
// by "=" (after nothing or a blank).
bool may_precede_first(std::string_view before) {
    if (before.empty() || is_blank(before.back())) return true;
    constexpr std::string_view kUnitEquals = "bytes=";
    if (!ends_with_ignore_case_ascii(before, kUnitEquals)) return false;
    before.remove_suffix(kUnitEquals.size());
    return before.empty() || is_blank(before.back());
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
    // Read from the end: LAST, "-", FIRST, then what stands before it.
    const auto [before_last, last_text] = split_last_number(range);
    const std::string_view dash = trim(before_last);
    if (dash.empty() || dash.back() != '-') return std::nullopt;
    const auto [before_first, first_text] = split_last_number(dash.substr(0, dash.size() - 1));
    if (!may_precede_first(before_first)) return std::nullopt;
    const auto first = parse_decimal_u64(first_text);
    const auto last = parse_decimal_u64(last_text);
    if (!first || !last || *last < *first) return std::nullopt;
    r.span = ContentRange::Span{*first, *last};
    return r;
}

bool names_a_range(std::string_view value) {
    const auto slash = value.rfind('/');
    return value.substr(0, slash).find('-') != std::string_view::npos;
}

}  // namespace ostrel
