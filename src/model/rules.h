// The rules of the data model shared by the windows, the engine and the stream code.
//
// Categories come from the file name's extension (the text after its last ".", ASCII lower-case)
// matched against five fixed lists, where a word ending in "*" matches by prefix. Hosts are found
// in addresses by `host_of` and compared with user-typed patterns by `host_matches` ("*.name"
// matches name and everything below it). The rest are small functions of a `Download` or the
// `Settings`; none reports a failure. Counts read from files are clamped where they are used.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/download.h"
#include "model/settings.h"

namespace ostrel {

struct CategoryExtensions {
    Category category;
    std::string_view list;
};
// The five extension lists, in the order they are tried (General takes everything else).
extern const std::array<CategoryExtensions, 5> category_extensions;

// The extension of a file name (ASCII lower-cased); none without a ".", "" when it ends in ".".
std::optional<std::string> file_extension(std::string_view file_name);
// A word of an extension list against an extension ("r0*" is a prefix, "*" matches all).
bool extension_word_matches(std::string_view word, std::string_view extension);

Category category_from_name(std::string_view file_name);
// The category's folder: category_dirs[name], else base_dir/name, and base_dir for General.
std::filesystem::path category_dir(const Settings& settings, Category category);
// "{save_dir}/{file_name}.part", or "{temp_dir}/{id}-{file_name}.part" with a partial-file folder.
std::filesystem::path part_file_path(const Download& d);
// The folder of that partial file: temp_dir when set, else save_dir.
const std::filesystem::path& partial_folder(const Download& d);
// Joins a folder and a name as text: a "/" between them unless the folder is empty or ends in one.
std::filesystem::path join_path(const std::filesystem::path& dir, std::string_view name);

std::string host_of(std::string_view url);
bool host_matches(std::string_view pattern, std::string_view host);
// Connection count for a new download from `url`: the first matching server limit, else the
// setting; always clamped to 1..32.
std::uint32_t connections_for(const Settings& settings, std::string_view url);
// A connection count read from a file, made usable: 1..32.
std::uint32_t clamp_connections(std::uint32_t n);
bool is_excluded_site(const Settings& settings, std::string_view url);
bool is_auto_extension(const Settings& settings, std::string_view file_name);
bool should_scan(const Settings& settings, std::string_view file_name);

// Seconds left for a running download (Connecting or Downloading, speed >= 1 B/s), else none.
std::optional<std::uint64_t> download_eta(const Download& d);

// Appends a queue named `name` (trimmed) with the default schedule; returns its id (highest + 1,
// 0 when there are no queues).
std::uint32_t add_queue(Settings& settings, std::string_view name);

// Seconds since the epoch of an RFC 2822 date ("Sun, 06 Nov 1994 08:49:37 GMT"), or none.
std::optional<std::int64_t> parse_rfc2822_date(std::string_view text);
// Seconds since the epoch of a date in any of the three forms HTTP allows: the one above, RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994"); or none.
std::optional<std::int64_t> parse_http_date(std::string_view text);
// Sets the file's modification time to the date; does nothing when the date does not read, is at
// or before the epoch, or the file cannot be changed.
void set_file_times(const std::filesystem::path& file, std::string_view date);

// Whether the text is empty once trimmed of Unicode white space (trim_unicode, util/utf8.h).
bool is_blank(std::string_view s);

}  // namespace ostrel
