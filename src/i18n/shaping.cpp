// shape_persian: contextual forms, direction classes, neutral resolution, then the runs of one
// line written from the last to the first.
#include "i18n/shaping.h"

#include <algorithm>

#include "util/utf8.h"

namespace ostrel {

namespace {

void shape_line(std::u32string_view line, std::string& out) {
    const std::u32string shaped = apply_contextual_forms(line);
    const std::vector<Direction> resolved = resolve_neutrals(char_direction_classes(shaped));
    std::size_t end = shaped.size();
    while (end > 0) {
        const Direction dir = resolved[end - 1];
        std::size_t start = end - 1;
        while (start > 0 && resolved[start - 1] == dir) --start;
        const std::span<const char32_t> run(shaped.data() + start, end - start);
        if (dir == Direction::ltr) {
            for (const char32_t cp : run) append_utf8(out, cp);
        } else {
            reverse_for_rtl(run, out);
        }
        end = start;
    }
}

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

// A line that opens with a left-to-right letter or number (an address, a Latin name with a
// Persian word): the runs stay in reading order from the left, each right-to-left run written
// backwards; a neutral goes with its neighbours when both are right-to-left, else reads left to
// right.
void lay_out_left_to_right(std::u32string_view line, std::string& out) {
    const std::u32string shaped = apply_contextual_forms(line);
    std::vector<Direction> resolved = char_direction_classes(shaped);
    const std::vector<Direction> classes = resolved;
    Direction before = Direction::ltr;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (classes[i] != Direction::neutral) {
            before = classes[i];
            continue;
        }
        std::size_t j = i;
        while (j < classes.size() && classes[j] == Direction::neutral) ++j;
        const Direction after = j < classes.size() ? classes[j] : Direction::ltr;
        resolved[i] = before == Direction::rtl && after == Direction::rtl ? Direction::rtl : Direction::ltr;
    }
    for (std::size_t start = 0; start < shaped.size();) {
        std::size_t end = start;
        while (end < shaped.size() && resolved[end] == resolved[start]) ++end;
        const std::span<const char32_t> run(shaped.data() + start, end - start);
        if (resolved[start] == Direction::ltr) {
            for (const char32_t cp : run) append_utf8(out, cp);
        } else {
            reverse_for_rtl(run, out);
        }
        start = end;
    }
}

std::string drawn_text(std::string_view text) {
    if (!has_arabic_letters(text)) return std::string(text);
    // Each line reads in the direction of its first letter or number, as bidirectional text does.
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        const std::u32string cps = decode_utf8(line);
        const std::vector<Direction> classes = char_direction_classes(cps);
        const auto first =
            std::find_if(classes.begin(), classes.end(), [](Direction d) { return d != Direction::neutral; });
        if (first != classes.end() && *first == Direction::ltr)
            lay_out_left_to_right(cps, out);
        else
            out += shape_persian(line);
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> drawn_lines(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure) {
    std::vector<std::string> lines;
    const auto fits = [&](std::string_view line) { return measure(drawn_text(line)) <= width; };
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view rest = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        do {
            // The longest run of whole words that fits, else the longest run of characters.
            std::size_t end = 0, last_fit = 0;
            while (end < rest.size()) {
                std::size_t next = end;
                while (next < rest.size() && rest[next] != ' ') next += utf8_char_at(rest, next).length;
                while (next < rest.size() && rest[next] == ' ') ++next;
                if (!fits(trim_unicode(rest.substr(0, next)))) break;
                last_fit = end = next;
            }
            if (last_fit == 0 && !rest.empty()) {
                std::size_t i = utf8_char_at(rest, 0).length;  // at least one character a line
                while (i < rest.size()) {
                    const std::size_t next = i + utf8_char_at(rest, i).length;
                    if (!fits(rest.substr(0, next))) break;
                    i = next;
                }
                last_fit = i;
            }
            lines.push_back(drawn_text(trim_unicode(rest.substr(0, last_fit))));
            rest.remove_prefix(last_fit);
        } while (!rest.empty());
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string shape_persian(std::string_view text) {
    const std::u32string cps = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    std::size_t line_start = 0;
    while (true) {
        const std::size_t nl = cps.find(U'\n', line_start);
        const std::size_t line_end = nl == std::u32string::npos ? cps.size() : nl;
        shape_line(std::u32string_view(cps).substr(line_start, line_end - line_start), out);
        if (nl == std::u32string::npos) break;
        out.push_back('\n');
        line_start = nl + 1;
    }
    return out;
}

}  // namespace ostrel
