// The names of files: cleaning a proposed name, and the numbered names "stem (n).ext" that the
// program tries, one after another, until a name is free.
//
// One rule serves every place that names a file: the wanted name first, then "stem (2).ext",
// "stem (3).ext", ... within kMaxNumberedNames tries; a name the file system finds too long is
// shortened in its stem to kMaxFileNameBytes, keeping its extension, and the numbers go on from it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

// Every character that may not stand in a file name (\ / : * ? " < > | and control characters)
// becomes "_".
std::string replace_invalid_file_chars(std::string_view text);

// A usable single file name: invalid characters replaced, invisible format characters (bidi
// controls and kin, model/text_checks.h) removed, white space and dots trimmed from the
// ends, shortened to kMaxFileNameBytes keeping the extension (room is left for the partial
// file's ".part" and a " (n)" number within the file system's 255 bytes); "download" when
// nothing is left.
inline constexpr std::size_t kMaxFileNameBytes = 200;
std::string sanitize_file_name(std::string_view text);

// Shortens a name longer than max_bytes by cutting its stem (at a UTF-8 character boundary),
// keeping the extension. Names that fit are returned unchanged.
std::string shorten_file_name(std::string_view name, std::size_t max_bytes = 255);

// A file name split at its extension: the text after the last dot, unless that dot is the name's
// first character.
struct NameSplit {
    std::string stem;
    std::string ext;  // with its dot, or empty
};
NameSplit split_name(const std::string& name);

// "stem (n).ext" of a file name (archive.tar.gz: "archive.tar (n).gz"; README: "README (n)"),
// the stem shortened when the whole would pass 255 bytes.
std::string numbered_name(const std::string& name, unsigned n);

// How many names one search for a free name tries.
inline constexpr unsigned kMaxNumberedNames = 10000;

// The first free name from `wanted` on that `give` (0, or the errno) makes: `wanted`, then
// "name (2)", ..., at most kMaxNumberedNames of them. EEXIST from `give` means "taken": the next
// number is tried; ENAMETOOLONG shortens the name to kMaxFileNameBytes once. A name for which
// `already` says that it is the file to be named (left by an earlier step that was cut short)
// counts as free. With `first_number` above 1 the search begins at "name (first_number)" (the
// names before it are known to be taken). The name made, or the errno (EEXIST when every name
// tried was taken).
std::expected<std::filesystem::path, int> first_free_name(
    const std::filesystem::path& wanted, const std::function<int(const std::filesystem::path&)>& give,
    const std::function<bool(const std::filesystem::path&)>& already = {}, unsigned first_number = 1);

}  // namespace ostrel
