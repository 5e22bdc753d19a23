// Letter case of the ASCII letters A to Z only, for protocol text that compares that way: header
// names, schemes, host names, range units, address endings and extensions. Every other byte,
// UTF-8 included, stays as it is, and the result never depends on the locale. Names that a user
// or a file system compares (file names) use the Unicode folding of util/case_fold.h instead.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

inline std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_upper_ascii(c);
    return out;
}

// The same text when the ASCII letters' case is ignored.
constexpr bool equals_ignore_case_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignore_case_ascii(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignore_case_ascii(s.substr(0, prefix.size()), prefix);
}

constexpr bool ends_with_ignore_case_ascii(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equals_ignore_case_ascii(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace ostrel
