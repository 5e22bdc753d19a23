// Categories, folders, partial-file paths, host patterns, extension lists, time left and queues.
#include "model/rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "model/saved_state.h"
#include "util/ascii_case.h"
#include "util/utf8.h"

namespace ostrel {

// Table order matters, because category_from_name returns the first list that holds the extension.
// Words are separated by single ASCII spaces, and a trailing "*" makes a prefix word, so "r0*"
// matches "r00" and "r01".
const std::array<CategoryExtensions, 5> category_extensions = {{
    {Category::Compressed, "zip rar r0* r1* arj gz sit sitx sea ace bz2 7z"},
    {Category::Documents, "doc pdf ppt pps docx pptx"},
    {Category::Music, "mp3 wav wma mpa ram ra aac aif m4a tsa"},
    {Category::Programs, "exe msi"},
    {Category::Video, "avi mpg mpe mpeg asf wmv mov qt rm mp4 flv m4v webm ogv ogg mkv ts tsv"},
}};

namespace {

// Splits on any Unicode white space, using the byte length that white_space_at reports, so runs of
// white space yield no empty words: "  a \t b " gives {"a", "b"}. The words are views into `s`, so
// `s` must outlive them.
std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        std::size_t n = white_space_at(s, i);
        if (n) {
            if (in_word) words.push_back(s.substr(start, i - start));
            in_word = false;
            i += n;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(s.substr(start));
    return words;
}

bool list_matches(std::string_view list, std::string_view extension) {
    for (std::string_view w : split_ws(list))
        if (extension_word_matches(w, extension)) return true;
    return false;
}

}  // namespace

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// Uses the last dot: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "a." gives "".
std::optional<std::string> file_extension(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return to_lower_ascii(file_name.substr(dot + 1));
}

// The caller passes an already lower-cased extension, and only the word is lower-cased here. A
// lone "*" leaves an empty prefix, which every extension starts with.
bool extension_word_matches(std::string_view word, std::string_view extension) {
    std::string w = to_lower_ascii(word);
    if (!w.empty() && w.back() == '*') return extension.starts_with(std::string_view(w).substr(0, w.size() - 1));
    return w == extension;
}

// Walks each fixed list on single spaces instead of using split_ws. A name with no dot, or whose
// extension appears in no list, falls to General.
Category category_from_name(std::string_view file_name) {
    auto ext = file_extension(file_name);
    if (!ext) return Category::General;
    for (const auto& c : category_extensions) {
        std::string_view list = c.list;
        std::size_t start = 0;
        // The `<=` lets the last word, after the final space, be read before the npos break ends
        // the list.
        while (start <= list.size()) {
            std::size_t sp = list.find(' ', start);
            std::string_view word =
                list.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
            if (extension_word_matches(word, *ext)) return c.category;
            if (sp == std::string_view::npos) break;
            start = sp + 1;
        }
    }
    return Category::General;
}

// Plain text joining with no normalisation: "/dl" and "a.zip" give "/dl/a.zip", and an empty
// folder gives just "a.zip".
std::filesystem::path join_path(const std::filesystem::path& dir, std::string_view name) {
    std::string d = dir.native();
    if (!d.empty() && d.back() != '/') d += '/';
    d += name;
    return d;
}

// An entry in category_dirs, keyed by the enum's name, wins even for General. Otherwise General
// uses base_dir itself.
std::filesystem::path category_dir(const Settings& settings, Category category) {
    const std::string name(enum_name(category));
    if (auto it = settings.category_dirs.find(name); it != settings.category_dirs.end()) return it->second;
    if (category == Category::General) return settings.base_dir;
    return join_path(settings.base_dir, name);
}

// Returns a reference into `d`, so it must not be kept past the download's lifetime.
const std::filesystem::path& partial_folder(const Download& d) { return d.temp_dir ? *d.temp_dir : d.save_dir.get(); }

std::filesystem::path part_file_path(const Download& d) {
    // The name is one path component even if a broken one slipped through.
    const std::string name = clean_file_name_component(d.file_name);
    // In a shared partial-file folder the id prefix keeps two downloads of the same name apart.
    // For id 7 and "a.zip" this gives "{temp_dir}/7-a.zip.part".
    return join_path(partial_folder(d), d.temp_dir ? std::to_string(d.id) + "-" + name + ".part" : name + ".part");
}

std::string host_of(std::string_view url) {
    std::string_view rest = url;
    if (std::size_t p = rest.find("://"); p != std::string_view::npos) {
        rest = rest.substr(p + 3);
        if (std::size_t q = rest.find("://"); q != std::string_view::npos) rest = rest.substr(0, q);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(':'));
    return to_lower_ascii(rest);
}

// Only the pattern is lowered here, so `host` must already be lower-case, as host_of returns it.
// The dot check makes "*.a.com" match "a.com" and "x.a.com" but not "ba.com".
bool host_matches(std::string_view pattern, std::string_view host) {
    const std::string p = to_lower_ascii(pattern);
    if (p.size() >= 2 && p.starts_with("*.")) {
        std::string_view suffix = std::string_view(p).substr(2);
        if (host == suffix) return true;
        return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
    }
    return host == p;
}

std::uint32_t clamp_connections(std::uint32_t n) { return std::clamp<std::uint32_t>(n, 1, 32); }

// Limits are tried in list order, and those with a blank pattern or 0 connections are skipped. A
// limit of 100 yields 32.
std::uint32_t connections_for(const Settings& settings, std::string_view url) {
    const std::string host = host_of(url);
    for (const ServerLimit& limit : settings.server_limits) {
        std::string_view pattern = trim_unicode(limit.host);
        if (pattern.empty() || limit.connections == 0) continue;
        if (host_matches(pattern, host)) return clamp_connections(limit.connections);
    }
    return clamp_connections(settings.connections);
}

// An address with no host is never excluded.
bool is_excluded_site(const Settings& settings, std::string_view url) {
    const std::string host = host_of(url);
    if (host.empty()) return false;
    for (std::string_view w : split_ws(settings.excluded_sites))
        if (host_matches(w, host)) return true;
    return false;
}

bool is_auto_extension(const Settings& settings, std::string_view file_name) {
    auto ext = file_extension(file_name);
    return ext && list_matches(settings.auto_extensions, *ext);
}

// Nothing is scanned while scanning is off or the command is blank. A blank extension list means
// every file is scanned, even one without an extension.
bool should_scan(const Settings& settings, std::string_view file_name) {
    if (!settings.antivirus_enabled || is_blank(settings.antivirus_cmd)) return false;
    if (is_blank(settings.antivirus_extensions)) return true;
    auto ext = file_extension(file_name);
    return ext && list_matches(settings.antivirus_extensions, *ext);
}

namespace {
// 2^64 is the first double that no uint64_t can hold, so larger values saturate at the maximum
// instead of being cast.
std::uint64_t seconds_from(double q) {
    if (!(q >= 0)) return 0;  // negative or NaN
    if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(q);
}
}  // namespace

// For a stream, the estimate is the average bytes per finished segment times the segments left,
// divided by speed. With total 100, done 20, bytes 40 MB and 1 MB/s, that is 2 MB × 80 / 1 MB/s =
// 160 s. A stream with no finished segment falls through to the size-based estimate.
std::optional<std::uint64_t> download_eta(const Download& d) {
    const bool running = is_running(d.status) && d.speed >= 1.0 && std::isfinite(d.speed);
    if (d.hls && d.hls->total != 0 && d.hls->done != 0) {
        if (!running) return std::nullopt;
        const std::uint64_t left = d.hls->total > d.hls->done ? d.hls->total - d.hls->done : 0;
        const double avg = static_cast<double>(d.hls->bytes) / static_cast<double>(d.hls->done);
        return seconds_from(static_cast<double>(left) * avg / d.speed);
    }
    if (d.size && running) {
        const std::uint64_t have = downloaded_bytes(d);
        const std::uint64_t left = *d.size > have ? *d.size - have : 0;
        return seconds_from(static_cast<double>(left) / d.speed);
    }
    return std::nullopt;
}

// For queues with ids {0, 3} the new id is 4. Only when the highest id is UINT32_MAX does it scan
// upward from 0 for the lowest id that is free.
std::uint32_t add_queue(Settings& settings, std::string_view name) {
    std::uint32_t id = 0;
    if (!settings.queues.empty()) {
        std::uint32_t highest = 0;
        for (const QueueDef& q : settings.queues) highest = std::max(highest, q.id);
        if (highest < std::numeric_limits<std::uint32_t>::max()) {
            id = highest + 1;
        } else {
            // Every id up to the top is not taken by so few queues: use the lowest free one.
            while (std::any_of(settings.queues.begin(), settings.queues.end(),
                               [&](const QueueDef& q) { return q.id == id; }))
                ++id;
        }
    }
    settings.queues.push_back(QueueDef{id, std::string(trim_unicode(name)), QueueSchedule::defaults()});
    return id;
}

}  // namespace ostrel
