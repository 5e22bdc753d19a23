// The last step of an HTTP or FTP download.
//
// finish_download decides between Complete, Stopped and Error. A complete download's partial
// file is moved to the first free name ("name (2).ext", "name (3).ext", ...), taken atomically
// so that no other file is ever replaced; across file systems the file is copied to a temporary
// name first, so a partial copy never stands under the final name.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

// When true, finished HTTP and FTP downloads get the server's file date.
extern std::atomic<bool> apply_server_date;

// Ends the download with the outcome of its transfer (success or an error text).
void finish_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome);

// The path itself when nothing exists there, else the first free "stem (n).ext" beside it.
std::filesystem::path unique_path(const std::filesystem::path& path);

// Moves a file to the wanted path or, when that is taken, to the next free numbered name, never
// replacing an existing file; across file systems it copies to a temporary name and renames.
// Returns the path the file got, or "Cannot rename the downloaded file: {}".
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& from,
                                                                    const std::filesystem::path& wanted);

// A part is complete when its end is known and pos has reached it; a download when it has parts
// and all are complete.
bool part_complete(const Part& p);
bool download_complete(const Download& d);

}  // namespace ostrel
