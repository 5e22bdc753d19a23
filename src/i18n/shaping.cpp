// shape_persian: contextual forms, direction classes, neutral resolution, then the runs of one
// line written from the last to the first.
#include "i18n/shaping.h"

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

}  // namespace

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
