// The nine pages of the "Options" window and the small controls they share.
//
// Every page edits the working copy of the settings in place, every frame; nothing reaches the
// running program before OK (options_window.h). The services a page calls outside the
// window (folder picker, desktop proxy, sounds, the extension's last-seen time and the clock)
// come in through OptionsServices, so tests can stand in for them. The rules a page applies
// that are not drawing (status line, warnings, ranges, folder edits, row removal) are plain
// functions below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/fonts.h"
#include "model/model.h"

struct ImDrawListSplitter;

namespace ostrel {

struct AppState;

struct OptionsServices {
    // Folder picker: ask_folder(key, start) opens it for the field `key` at the folder `start`
    // and returns at once; take_folder(key) hands the chosen folder to that field once, in a
    // later frame (none while nothing has been chosen for it).
    std::function<void(const std::string&, const std::string&)> ask_folder;
    std::function<std::optional<std::string>(const std::string&)> take_folder;
    // The desktop's proxy as (host, port), or none.
    std::function<std::optional<std::pair<std::string, std::string>>()> system_proxy;
    // Plays an event sound (empty or missing file: the system beep).
    std::function<void(const std::string&)> play_sound;
    // Seconds since 1970 at which the browser extension was last seen; 0 = not yet.
    std::function<std::uint64_t()> extension_last_seen;
    // The system clock in whole seconds since 1970 (negative before 1970).
    std::function<std::int64_t()> now_seconds;
    UiFonts fonts;  // bold for strong labels, small for hint lines (null: the current font)

    // The program's own services; the folder picker asks through the application's one
    // question at a time (path_choice.h).
    static OptionsServices system(AppState& app);
};

// The pages in selector order (the index kept with the working copy).
inline constexpr std::size_t kOptionsPageCount = 9;
extern const std::string_view kOptionsPageLabels[kOptionsPageCount];

// Draws the page `page` (0 to 8) of the working copy.
void options_page_body(Settings& s, std::uint8_t page, const OptionsServices& services);

void options_general_page(Settings& s, const OptionsServices& services);
void options_connection_page(Settings& s, const OptionsServices& services);
void options_downloads_page(Settings& s, const OptionsServices& services);
void options_save_to_page(Settings& s, const OptionsServices& services);
void options_file_types_page(Settings& s, const OptionsServices& services);
void options_proxy_page(Settings& s, const OptionsServices& services);
void options_sounds_page(Settings& s, const OptionsServices& services);
void options_password_sites_page(Settings& s, const OptionsServices& services);
void options_antivirus_page(Settings& s, const OptionsServices& services);

// The browser extension's status line on the General page.
struct ExtensionStatus {
    std::string text;        // English in both languages
    bool connected = false;  // green when connected, orange otherwise
};
ExtensionStatus extension_status(std::uint64_t last_seen, std::int64_t now_seconds);

// The Connection page's warning about many connections ("" when none is shown).
std::string_view connections_warning(std::uint32_t connections);

// Drag-field ranges; a stored value outside its range is brought into it when its field is drawn.
struct OptionRange {
    std::uint64_t min, max;
};
inline constexpr OptionRange kSpeedLimitRange{0, 10'000'000};
inline constexpr OptionRange kQuotaMegabytesRange{1, 10'000'000};
inline constexpr OptionRange kQuotaHoursRange{1, 720};
inline constexpr OptionRange kServerConnectionsRange{1, 32};
inline constexpr OptionRange kMaxAtOnceRange{1, 20};

// The five categories that have a folder row, and their folder as the Save To page shows it.
std::string category_folder_text(const Settings& s, Category c);
// A typed or chosen folder for a category: remembered under the category's name.
void set_category_folder(Settings& s, Category c, const std::string& folder);

// The hint under the browser extension's status: where the Extensions menu finds the extension.
inline constexpr std::string_view kExtensionInstallHint =
    "Install it through the Extensions menu (the Extensions/Chrome folder beside the program, or Firefox's add-on "
    "page), then reload the browser tab.";

// The command that the scanner button puts in place: ClamAV's scanner on the finished file.
inline constexpr std::string_view kClamAvCommand = "clamscan --no-summary \"{path}\"";

// Removes the row `row` of a list when it names one (the one-frame "row to delete").
template <class T> void remove_row(std::vector<T>& rows, std::optional<std::size_t> row) {
    if (row && *row < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*row));
}

// Shared controls of the pages (options_page_widgets.cpp).
namespace options_ui {

// The rows of an editable table, drawn between its BeginTable and EndTable: each row, in an ID
// scope of its own, gets its columns from `draw_row(i)` and then a "Delete" button in its last
// column. The answer is the row whose button was pressed, if any (see remove_row).
std::optional<std::size_t> editable_rows(std::size_t count, const std::function<void(std::size_t)>& draw_row);

// tr(english) with the English text as the control's identity, so a language switch keeps it.
std::string label(std::string_view english);
// A label through tr; row_label lines up with the controls to its right.
void text(std::string_view english);
void row_label(std::string_view english);
// A check box whose text passes through tr.
bool check(std::string_view english, bool& value);
// A hint line: small, dimmed text.
void hint_line(std::string_view text, const OptionsServices& services);
// A strong label (bold).
void strong_label(std::string_view text, const OptionsServices& services);
// Text in one of the two colours of the pages.
void orange_text(std::string_view text);
void green_text(std::string_view text);
// Vertical space in points.
void space(float points);
// A drag field on an integer, kept within its range (brought into it before it is drawn).
bool drag_u32(const char* id, std::uint32_t& value, float speed, OptionRange range, float width = 90.0f);
bool drag_u64(const char* id, std::uint64_t& value, float speed, OptionRange range, float width = 90.0f);
// A framed group for the life of the object: thin border, rounded corners, inner margins,
// optionally a filled background. Frames may nest.
class FrameGroup {
public:
    FrameGroup(float pad_x, float pad_y, bool filled);
    ~FrameGroup();
    FrameGroup(const FrameGroup&) = delete;
    FrameGroup& operator=(const FrameGroup&) = delete;

private:
    float pad_x_, pad_y_;
    bool filled_;
    float work_max_x_, content_max_x_;  // the window's right edges outside the frame
    std::unique_ptr<ImDrawListSplitter> splitter_;
};
// Colours of the pages.
inline constexpr std::uint32_t kOrange = 0xFF0064AA;  // rgb(170,100,0), ImGui's ABGR packing
inline constexpr std::uint32_t kGreen = 0xFF5A9600;   // rgb(0,150,90)

}  // namespace options_ui

}  // namespace ostrel
