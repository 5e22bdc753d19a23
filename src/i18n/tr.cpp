// tr: one flag test in the English interface; in the Persian one, one hash probe on the exact
// text and a fresh shaping of the hit. The map is built once, on first use, from the table.
#include "i18n/tr.h"

#include <unordered_map>

#include "i18n/shaping.h"
#include "i18n/translation_table.h"

namespace ostrel {

std::atomic<bool> persian_ui{false};

void set_persian_ui(bool on) { persian_ui.store(on, std::memory_order_relaxed); }

bool is_persian_ui() { return persian_ui.load(std::memory_order_relaxed); }

namespace {

const std::unordered_map<std::string_view, std::string_view>& translation_map() {
    // Function-local static: built once, safe against a concurrent first use; never destroyed, as
    // threads that are never joined may still make texts while the process ends.
    static const auto& map = *new std::unordered_map<std::string_view, std::string_view>([] {
        std::unordered_map<std::string_view, std::string_view> m;
        for (const Translation& t : translation_table()) m.emplace(t.english, t.persian);
        return m;
    }());
    return map;
}

}  // namespace

const std::string_view* find_translation(std::string_view english) {
    const auto& map = translation_map();
    const auto it = map.find(english);
    return it == map.end() ? nullptr : &it->second;
}

std::string tr(std::string_view english) {
    if (!is_persian_ui()) return std::string(english);
    if (const std::string_view* persian = find_translation(english)) return shape_persian(*persian);
    return std::string(english);
}

std::string tr_text(std::string_view english) {
    if (is_persian_ui())
        if (const std::string_view* persian = find_translation(english)) return std::string(*persian);
    return std::string(english);
}

std::vector<std::string> tr_lines(std::string_view english, float width,
                                  const std::function<float(std::string_view)>& measure) {
    if (is_persian_ui())
        if (const std::string_view* persian = find_translation(english))
            return drawn_lines(*persian, width, measure, LineBase::rtl);
    return drawn_lines(english, width, measure, LineBase::ltr);
}

std::string tr_clipped(std::string_view english, float width, const std::function<float(std::string_view)>& measure) {
    if (is_persian_ui())
        if (const std::string_view* persian = find_translation(english))
            return drawn_clipped(*persian, width, measure, LineBase::rtl);
    return drawn_clipped(english, width, measure, LineBase::ltr);
}

std::string tr_name(std::string_view name) {
    if (is_persian_ui())
        if (const std::string_view* persian = find_translation(name)) return shape_persian(*persian);
    return drawn_text(name);
}

}  // namespace ostrel
