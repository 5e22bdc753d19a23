#include "net/content_range.h"

#include "util/ascii_case.h"
#include "util/digits.h"
#include "util/utf8.h"

namespace ostrel {

namespace {
std::string_view trim(std::string_view s) { return trim_ascii_blanks(s, kSpaceAndTab); }
}  // namespace

std::optional<ContentRange> read_content_range(std::string_view value) {
    std::string_view v = trim(value);
    constexpr std::string_view kUnit = "bytes";
    if (v.size() <= kUnit.size() || !equals_ignore_case_ascii(v.substr(0, kUnit.size()), kUnit) ||
        (v[kUnit.size()] != ' ' && v[kUnit.size()] != '\t'))
        return std::nullopt;
    v = trim(v.substr(kUnit.size() + 1));
    const auto slash = v.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    ContentRange r;
    const std::string_view range = trim(v.substr(0, slash));
    const std::string_view total = trim(v.substr(slash + 1));
    if (total != "*") {
        r.total = parse_decimal_u64(total);
        if (!r.total) return std::nullopt;
    }
    if (range == "*") {
        // A range that cannot be served names the length it was measured against.
        if (!r.total) return std::nullopt;
        return r;
    }
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = parse_decimal_u64(trim(range.substr(0, dash)));
    const auto last = parse_decimal_u64(trim(range.substr(dash + 1)));
    if (!first || !last || *last < *first) return std::nullopt;
    r.span = ContentRange::Span{*first, *last};
    return r;
}

}  // namespace ostrel
