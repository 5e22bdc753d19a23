// How new downloads enter the list.
//
// add_download makes the record (next id, trimmed address, cleaned file name, connection count
// from the server limits, the browser's referer and user agent remembered for the address, the
// partial-file folder, the probe's size and date) and appends it; it neither starts nor queues.
// open_add_dialog prepares the "Download File Info" window with a proposed name, category and
// folder, the duplicate policy and a probe of the address. The two clipboard adds open the
// address window or put every address found on the clipboard into the main queue.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_state.h"
#include "net/probe.h"

namespace ostrel {

SharedDownloadPtr add_download(AppState& app, std::string_view url, std::string_view file_name, Category category,
                               const std::filesystem::path& save_dir, std::string_view description,
                               const std::optional<ProbeInfo>& probe);

void open_add_dialog(AppState& app, std::string_view url);

void add_url_from_clipboard(AppState& app, WindowHost& host);

void add_from_clipboard(AppState& app, WindowHost& host);

// The display text of a folder.
std::string folder_display_text(const std::filesystem::path& folder);

}  // namespace ostrel
