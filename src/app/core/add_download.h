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
#include <vector>

#include "app/core/app_state.h"
#include "model/hand_over.h"
#include "model/net_answers.h"

namespace ostrel {

// `browser`: the headers a browser handed over with the address; they are remembered for the
// download's requests (and forgotten with it, forget_browser_headers_of).
SharedDownloadPtr add_download(AppState& app, std::string_view url, std::string_view file_name, Category category,
                               const std::filesystem::path& save_dir, std::string_view description,
                               const std::optional<ProbeInfo>& probe,
                               const std::optional<BrowserHeaders>& browser = std::nullopt);

// After downloads left the list: forgets the browser's headers of each address that no download
// of the list has any more.
void forget_browser_headers_of(const AppState& app, const std::vector<std::string>& urls);

// Opens the "Download File Info" window and starts its probe; a probe that cannot be started is
// told in the window at once (check_start_failure_text) instead of an answer that never comes.
void open_add_dialog(AppState& app, std::string_view url);

// What a window shows when the thread of its check (a probe, the update check) cannot start:
// "Cannot start the check: " and the system's text.
std::string check_start_failure_text(std::string_view error);

// Opens "Enter new address to download" with the clipboard's address, when it holds one. With the
// window open, a newly copied address replaces the field's text; anything else (no address, the
// address the window took before) leaves what the user typed there. The field gets the keyboard.
void add_url_from_clipboard(AppState& app, WindowHost& host);

void add_from_clipboard(AppState& app, WindowHost& host);

// The display text of a folder.
std::string folder_display_text(const std::filesystem::path& folder);

}  // namespace ostrel
