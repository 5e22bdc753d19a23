// src/app/options: the options window and its pages.
// May include app/windows, app/core, i18n, model, util and Dear ImGui; the program's services
// only through app/core.
//
// The "Options" window: nine pages over one working copy of the settings.
//
// The window is open while AppState::options_draft holds the working copy; the pages edit it
// in place and nothing reaches the running program before OK. OK writes back the fields the
// pages edit (and, of the remembered category folders, only those changed on the page), so
// queues, the theme, the main queue's times and folders remembered elsewhere while the window
// was open are kept. Then it sets run-at-log-in, hands the network settings to the engine,
// rebuilds the browser's configuration, switches the interface language and saves the state
// file. Cancel and the title bar's close button drop the working copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/core/app_state.h"
#include "app/core/process_settings.h"
#include "app/options/options_pages.h"

namespace ostrel {

// The window's answer in one frame.
inline constexpr std::uint8_t kOptionsNoAnswer = 2;
inline constexpr std::uint8_t kOptionsOk = 1;
inline constexpr std::uint8_t kOptionsCancel = 0;

// The whole window for one frame: title "Options" with a close button (`open`), centred and
// fixed, 900 points wide at least; its contents are options_content.
void options_window(OptionsDraft& draft, std::uint8_t& result, bool& open, const OptionsServices& services);

// Contents: the page selector, the page in its frame, the OK / Cancel row.
void options_content(OptionsDraft& draft, std::uint8_t& result, const OptionsServices& services);
// The page selector: nine selectable labels; a click chooses the page. True when it changed.
bool options_tab_row(std::uint8_t& page);
// "    OK    " sets the result to 1, "Cancel" to 0.
void options_buttons(std::uint8_t& result);

// Acts on the answer: nothing while 2 and still open; Cancel (or the close button) drops the
// working copy; OK accepts it.
void apply_options_answer(AppState& app, std::uint8_t result, bool open);

// OK: takes the working copy out of the state and applies it (see the header comment).
void accept_options(AppState& app);

// The settings in force after OK: `live` with every field the pages edit taken from `draft`;
// of the category folders, those that differ between `draft` and `opened_dirs`.
Settings merge_option_fields(const Settings& live, const Settings& draft,
                             const std::map<std::string, std::filesystem::path>& opened_dirs);


}  // namespace ostrel
