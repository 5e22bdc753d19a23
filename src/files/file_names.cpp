// Name cleaning and the search for a free name (see file_names.h).
#include "files/file_names.h"

#include <algorithm>
#include <cerrno>

#include "model/text_checks.h"
#include "util/utf8.h"

namespace ostrel {

std::string replace_invalid_file_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = utf8_char_at(text, i);
        const char32_t c = ch.code_point;
        if (!ch.valid) {
            // Each broken byte stays a visible replacement character.
            for (std::size_t k = 0; k < ch.length; ++k) out += "\xEF\xBF\xBD";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
                   c == '"' || c == '<' || c == '>' || c == '|') {
            out.push_back('_');
        } else {
            out.append(text.substr(i, ch.length));
        }
        i += ch.length;
    }
    return out;
}

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    std::string_view stem = name, ext;
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    if (ext.size() >= max_bytes / 2) ext = {};  // an absurd extension is not worth keeping
    std::size_t room = max_bytes - ext.size();
    if (ext.empty()) stem = name;
    std::size_t cut = std::min(room, stem.size());
    // Back up to the start of a UTF-8 character.
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(ext);
}

std::string sanitize_file_name(std::string_view text) {
    // Bidirectional and other invisible format characters go: "invoice\u202Etxt.exe" must not
    // show as "invoiceexe.txt".
    std::string s = remove_hidden_characters(replace_invalid_file_chars(text));
    std::string_view t = trim_unicode(s);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty()) return "download";
    std::string out = shorten_file_name(t, kMaxFileNameBytes);
    // Shortening may leave a trailing dot or space at the cut; the name stays usable either way.
    return out.empty() ? "download" : out;
}

NameSplit split_name(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string numbered_name(const std::string& name, unsigned n) {
    NameSplit s = split_name(name);
    std::string number = " (" + std::to_string(n) + ")";
    // Keep within the file system's 255 bytes: shorten the stem, never the number or extension.
    std::string stem = s.stem;
    if (stem.size() + number.size() + s.ext.size() > 255) {
        std::size_t room = 255 > number.size() + s.ext.size() ? 255 - number.size() - s.ext.size() : 0;
        stem = shorten_file_name(stem, room);
    }
    return stem + number + s.ext;
}

std::expected<std::filesystem::path, int> first_free_name(
    const std::filesystem::path& wanted, const std::function<int(const std::filesystem::path&)>& give,
    const std::function<bool(const std::filesystem::path&)>& already, unsigned first_number) {
    std::filesystem::path base = wanted;
    unsigned n = first_number < 2 ? 1 : first_number;  // the number of the name tried; 1 is the wanted name itself
    for (unsigned tried = 0; tried < kMaxNumberedNames;) {
        const std::filesystem::path candidate =
            n == 1 ? base : base.parent_path() / numbered_name(base.filename().string(), n);
        const int err = give(candidate);
        if (err == 0) return candidate;
        if (err == ENAMETOOLONG) {
            const std::filesystem::path shorter = base.parent_path() /
                                                  shorten_file_name(base.filename().string(), kMaxFileNameBytes);
            if (shorter != base) {
                base = shorter;
                continue;
            }
        }
        if (err != EEXIST) return std::unexpected(err);
        if (already && already(candidate)) return candidate;
        ++n;
        ++tried;
    }
    return std::unexpected(EEXIST);
}

}  // namespace ostrel
