// shape_persian and the drawn forms of names and wrapped or cut texts, all laid out line by line
// by the bidirectional layout of bidi.h.
#include "i18n/shaping.h"

#include <algorithm>

#include "i18n/tr.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

bool is_arabic_letter(char32_t cp) {
    if (cp >= 0x0620 && cp <= 0x06FF)  // the Arabic block after its signs and punctuation
        return !(cp >= 0x0660 && cp <= 0x066D) && !(cp >= 0x06F0 && cp <= 0x06F9) && cp != 0x06D4;
    return (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);  // presentation forms
}

}  // namespace

bool has_arabic_letters(std::string_view text) {
    // Every such letter is written with a lead byte of 0xD8 or more: most names end here.
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD8; }))
        return false;
    for (const char32_t cp : decode_utf8(text))
        if (is_arabic_letter(cp)) return true;
    return false;
}

namespace {

// Whether the text reads exactly as stored: no right-to-left letter, number or mark, no format
// character, and each line either opens with a left-to-right letter or is drawn in an interface
// that reads left to right.
bool reads_as_stored(std::string_view text) {
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) return false;
    if (!is_persian_ui()) return true;
    // Every ASCII letter is a strong left-to-right letter: a line holding one reads left to right.
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && std::none_of(line.begin(), line.end(),
                                          [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            return false;
        if (nl == std::string_view::npos) return true;
        start = nl + 1;
    }
}

LineBase base_of(std::string_view line, LineBase base) {
    if (base == LineBase::from_text && starts_with_scheme(trim_unicode(line))) return LineBase::ltr;
    return base;
}

template <class F> void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        f(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) return;
        start = nl + 1;
    }
}

}  // namespace

std::string drawn_text(std::string_view text, LineBase base) {
    if (base == LineBase::from_text && reads_as_stored(text)) return std::string(text);
    std::string out;
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        const BidiLine laid = resolve_line(decode_utf8(line), base_of(line, base));
        out += visual_slice(laid, 0, laid.text.size());
    });
    return out;
}

std::vector<std::string> drawn_lines(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure, LineBase base) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view source) {
        // The levels are resolved once for the whole line; it is then cut in reading order, and
        // each piece is reordered on its own with the line's direction.
        const BidiLine laid = resolve_line(decode_utf8(source), base_of(source, base));
        const std::u32string& t = laid.text;
        const std::size_t n = t.size();
        const auto fits = [&](std::size_t b, std::size_t e) { return measure(measured_slice(laid, b, e)) <= width; };
        const auto trimmed_end = [&](std::size_t b, std::size_t e) {
            while (e > b && is_unicode_white_space(t[e - 1])) --e;
            return e;
        };
        std::size_t start = 0;
        while (start < n && is_unicode_white_space(t[start])) ++start;
        if (start == n) {
            lines.emplace_back();
            return;
        }
        while (start < n) {
            // The longest run of whole words that fits, else the longest run of characters.
            std::size_t last_fit = start;
            for (std::size_t end = start; end < n;) {
                std::size_t next = end;
                while (next < n && t[next] != U' ') ++next;
                while (next < n && t[next] == U' ') ++next;
                if (!fits(start, trimmed_end(start, next))) break;
                last_fit = end = next;
            }
            if (last_fit == start) {
                std::size_t i = start + 1;  // at least one character a line
                while (i < n && fits(start, i + 1)) ++i;
                last_fit = i;
            }
            lines.push_back(visual_slice(laid, start, trimmed_end(start, last_fit)));
            start = last_fit;
            while (start < n && is_unicode_white_space(t[start])) ++start;
        }
    });
    return lines;
}

std::string drawn_clipped(std::string_view text, float width, const std::function<float(std::string_view)>& measure,
                          LineBase base) {
    if (base == LineBase::from_text && reads_as_stored(text) && text.find('\n') == std::string_view::npos &&
        measure(text) <= width)
        return std::string(text);
    std::u32string cps = decode_utf8(text);
    std::replace(cps.begin(), cps.end(), U'\n', U' ');
    const BidiLine laid = resolve_line(cps, base_of(text, base));
    const std::size_t n = laid.text.size();
    if (measure(measured_slice(laid, 0, n)) <= width) return visual_slice(laid, 0, n);
    // The longest beginning, in reading order, that fits beside the ellipsis.
    const std::string ellipsis = "\u2026";
    const float room = width - measure(ellipsis);
    std::size_t lo = 0, hi = n;  // lo fits, hi does not
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (measure(measured_slice(laid, 0, mid)) <= room)
            lo = mid;
        else
            hi = mid;
    }
    std::size_t end = lo;
    while (end > 0 && is_unicode_white_space(laid.text[end - 1])) --end;
    const std::string kept = visual_slice(laid, 0, end);
    // The ellipsis goes where the reader's eye reaches the end of the line.
    return laid.rtl ? ellipsis + kept : kept + ellipsis;
}

std::string shape_persian(std::string_view text) {
    const std::u32string cps = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    std::size_t line_start = 0;
    while (true) {
        const std::size_t nl = cps.find(U'\n', line_start);
        const std::size_t line_end = nl == std::u32string::npos ? cps.size() : nl;
        // An interface text reads right to left whatever its first letter ("Firefox ..."), with
        // the same layout as every other text.
        const BidiLine laid =
            resolve_line(std::u32string_view(cps).substr(line_start, line_end - line_start), LineBase::rtl);
        out += visual_slice(laid, 0, laid.text.size());
        if (nl == std::u32string::npos) break;
        out.push_back('\n');
        line_start = nl + 1;
    }
    return out;
}

}  // namespace ostrel
