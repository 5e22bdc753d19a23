/*
 * Builds and launches the virus-scan command. expand_env fills in %NAME% references,
 * scan_command_argv splits the result into words using double quotes for grouping and then puts
 * the file path into each word, and start_scan_command spawns those words detached. The
 * environment lookup is passed in, and process_env reads the real environment.
 */
#include "app/core/scan_command.h"

#include <cctype>
#include <cstdlib>

#include "platform/spawn.h"

namespace ostrel {

std::optional<std::string> process_env(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

namespace {

std::string expand_env(std::string_view text, const EnvLookup& env) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%') {
            const auto close = text.find('%', i + 1);
            // An empty pair "%%" or a lone "%" is copied unchanged, and so is the opening "%" of a
            // name the lookup does not know.
            if (close != std::string_view::npos && close > i + 1) {
                const std::string name(text.substr(i + 1, close - i - 1));
                if (auto v = env ? env(name) : std::nullopt) {
                    out += *v;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

void replace_all(std::string& s, std::string_view what, const std::string& with) {
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        // Moving past the inserted text keeps a path that itself contains "{path}" from being
        // replaced again.
        pos += with.size();
    }
}

}  // namespace

std::vector<std::string> scan_command_argv(std::string_view command, const std::string& file_path,
                                           const EnvLookup& env) {
    const std::string text = expand_env(command, env);
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            // A quote toggles grouping and starts a word even when nothing follows, so a pair of
            // quotes alone gives an empty argument.
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(std::move(cur));
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(cur));
    // Because the replacement happens after splitting, spaces or quotes in the file path stay
    // inside one argument.
    for (auto& w : words) replace_all(w, "{path}", file_path);
    return words;
}

void start_scan_command(std::string_view command, const std::string& file_path) {
    auto argv = scan_command_argv(command, file_path);
    if (argv.empty()) return;
    platform::spawn_detached(argv);
}

}  // namespace ostrel
