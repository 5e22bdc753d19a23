// src/app/core: the application state and every decision that does not draw. May include
// server, tray, hls, dash, ftp, media, engine, net, files, secret, i18n, platform, model and
// util (every subsystem outside src/app), never Dear ImGui (ostrel_app_core does not link it).
//
// The application state: the one record the window thread owns.
//
// It holds the download list (shared handles in display order), the live settings, the
// receiving ends of the channels from background threads, the state of every floating window,
// the view state of the main window and the bookkeeping of the per-frame loop. Background
// threads reach it only through the shared download records, the channels, the tray's two
// flags and repaint requests. create() builds it once before the first frame; main_window_frame()
// runs every frame and app_on_exit() once when the program closes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/list_filter.h"
#include "app/core/list_index.h"
#include "app/core/partial_namesakes.h"
#include "app/core/path_choice.h"
#include "app/core/quota.h"
#include "app/core/state_saver.h"
#include "app/core/when_done.h"
#include "app/core/window_host.h"
#include "app/core/window_states.h"
#include "engine/shared_download.h"
#include "model/state_file.h"
#include "i18n/fonts.h"
#include "model/hand_over.h"
#include "model/model.h"
#include "model/net_answers.h"
#include "util/channel.h"
#include "util/thread_start.h"

namespace ostrel {

// The clocks the frame logic reads; tests replace them.
struct AppClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The local time as "%H:%M".
    std::function<std::string()> local_hhmm = default_local_hhmm;
    static std::string default_local_hhmm();
};

// The download list as read from its state file, handles made: what create() starts from. The
// program reads it on a thread of its own while the window starts (read_download_list).
struct ReadList {
    std::filesystem::path path;
    StateFileLoad load;
    std::vector<SharedDownloadPtr> handles;  // empty unless load.outcome is Loaded
    bool changed_any = false;                // a running download was stopped
};
ReadList read_download_list(const std::filesystem::path& path);
// Starts read_download_list on a thread of its own. Nothing is under way (the future is not
// valid) when the system has no thread to give: create() then reads the list itself.
std::future<ReadList> read_list_ahead(const std::filesystem::path& path);

// Where the program's environment differs in tests.
struct AppState;
struct MoveUnderWay;
class MoveFolders;
struct TakenNames;
struct AppStartOptions {
    // Starts the tray and its exit watchdog and stores the tray's two flags in the state
    // (the program's; tests leave it empty and keep flags of their own).
    std::function<void(AppState&)> start_tray;
    bool query_run_on_startup = true;  // read the run-at-log-in state
    // Installs the theme and the fonts on the GUI context and stores the fonts in the state
    // (the program's; tests leave it empty).
    std::function<void(AppState&)> apply_look;
    // The list already being read (read_download_list); used when it is of the state file
    // create() would read, else create() reads the file itself.
    std::future<ReadList> read_list;
};

struct AppState {
    // Downloads, settings and persistence
    std::vector<SharedDownloadPtr> downloads;
    // Changed by everything that adds, removes or reorders downloads (see list_index.h).
    std::uint64_t list_generation = 0;
    // The names the list uses, for new downloads' names (download_files.h); none until needed.
    std::shared_ptr<TakenNames> taken_names;
    // How paths are looked at for the free-name rule; empty = lstat(2) (download_files.h).
    std::function<int(const std::filesystem::path&)> look_at_path;
    Settings settings;
    std::uint64_t next_id = 1;
    std::optional<std::filesystem::path> state_path;
    // The state file existed but could not be read, or was read only after mending: it is set
    // aside before the first save.
    bool state_file_unreadable = false;
    // The state file's writer (persistence.h), and the list as the last save order handed it
    // over (shared with the writer; a new copy is made only when the list has changed).
    std::unique_ptr<StateSaver> saver = std::make_unique<StateSaver>();
    std::shared_ptr<const std::vector<SharedDownloadPtr>> saved_list;
    // The last save failed (shown in the status bar until a save succeeds).
    std::optional<std::string> save_error;

    // Channels from background threads
    Receiver<AddRequest> bridge_rx;
    // Browser requests answered "ok" that wait while the "Download File Info" window is open.
    std::deque<AddRequest> waiting_bridge_requests;
    std::optional<Receiver<UpdateCheckResult>> update_rx;
    std::optional<RefreshProbe> refresh_probe;
    // Starts the short-lived threads of the windows (probes, the update check); a start that
    // fails is told in the window that waits for it.
    ThreadStarter start_thread = start_detached_thread<ThreadBody>;
    // The bridge's thread has ended (it could not listen, or it failed): browser hand-overs no
    // longer arrive, and the status bar says so.
    bool bridge_stopped = false;

    // Floating windows (absent = closed)
    std::optional<AddDialogState> add_dialog;
    std::optional<std::string> add_url;
    // Set each time the user opens "Enter new address to download" (also while it is open): its
    // address field takes the keyboard in the next frame.
    bool add_url_focus = false;
    // The address the open "Enter new address to download" window last took from the clipboard
    // (empty when it took none), and whether Add URL has just put a new one in its field (the
    // field shows it even while it is being edited).
    std::string add_url_taken;
    bool add_url_replaced = false;
    std::optional<GrabberState> grabber;
    std::optional<QueuePickState> queue_pick;
    std::optional<QueueNameState> queue_name;
    std::optional<MoveRenameState> move_rename;
    // Moves to another file system under way, each on a thread of its own (app/core/move_rename.h),
    // and the record of the folders they copy into (none without a state file).
    std::vector<std::shared_ptr<MoveUnderWay>> moves;
    std::shared_ptr<MoveFolders> move_folders;
    std::optional<RefreshAddressState> refresh_window;
    std::optional<std::uint64_t> properties_id;
    std::optional<DeleteConfirm> delete_confirm;
    std::optional<OptionsDraft> options_draft;
    SchedulerWindowState scheduler_state;
    std::optional<std::uint64_t> queue_file_selected;
    std::optional<std::string> info_message;
    std::vector<std::uint64_t> progress_windows;
    std::vector<std::uint64_t> complete_windows;
    std::set<std::uint64_t> progress_when_done_tab;
    std::set<std::uint64_t> progress_limiter_tab;
    std::set<std::uint64_t> progress_details_shown;
    WhenDoneAction when_done_action = WhenDoneAction::DoNothing;
    bool force_close = false;
    std::optional<WhenDoneCountdown> countdown;
    bool quota_reached = false;
    bool tell_a_friend_open = false;
    bool about_open = false;

    // Main-window view state
    ListFilter list_filter;
    std::set<std::uint64_t> selection;
    std::optional<std::uint64_t> range_anchor;
    std::optional<std::uint64_t> drag_select_origin;
    std::vector<std::uint64_t> dragged_ids;
    std::vector<std::pair<std::uint32_t, std::array<float, 4>>> queue_drop_targets;
    std::optional<std::pair<float, float>> size_column;
    std::optional<std::uint64_t> row_menu_id;  // the row whose context menu is open
    std::optional<OpenWithChoice> open_with;   // "Open with..." applications on offer
    std::optional<PathChoice> path_choice;     // a file or folder asked for (path_choice.h)
    std::array<bool, 4> tree_expanded{true, false, false, true};
    ListIndex list_index;             // the rows and figures the panels show
    float tree_panel_width = 200.0f;  // the category tree's width, dragged by its right edge

    // Per-frame bookkeeping
    // (What the frame remembers of each download is on its handle: SharedDownload::marks.)
    std::set<std::uint32_t> running_queues;
    // Downloads the user stopped while their queue ran (id -> queue id): the queue runner leaves
    // them alone until that queue starts anew. queues_in_run: the running queues the runner saw
    // at its last step, so that it tells a new run of a queue from the one it knows.
    std::map<std::uint64_t, std::uint32_t> held_from_queue_run;
    std::set<std::uint32_t> queues_in_run;
    std::string last_schedule_minute;
    std::string last_clipboard;
    std::chrono::steady_clock::time_point last_clipboard_check{};
    std::chrono::steady_clock::time_point last_autosave{};
    QuotaCounter quota;  // period start, bytes, last total and whether the limit was reached
    bool was_pending = false;
    WorkEnding work_ending;  // how the downloads' work ends, for the after-all action

    // Shell state
    std::shared_ptr<std::atomic<bool>> tray_exit = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> tray_show = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t keep_on_top_frames = 0;
    bool exiting = false;
    bool clipboard_usable = true;
    std::optional<std::filesystem::path> screenshot_path;
    std::uint32_t screenshot_frame = 0;

    AppClock clock;
    UiFonts fonts;  // regular, bold and small, once the look is installed
    // Wakes the window thread from any thread (the program's repaint request; empty in tests).
    std::function<void()> wake_window;

    // Builds the state in start-up order (the state file, run at log-in, passwords, the
    // screenshot language, the process-wide network settings, the bridge's capture settings,
    // remembered browser headers, the look, the downloads, the clipboard, the tray).
    static std::unique_ptr<AppState> create(WindowHost& host, Receiver<AddRequest> bridge_rx,
                                            std::optional<std::filesystem::path> screenshot_path,
                                            AppStartOptions options = {}, AppClock clock = {});

    // The list answers the engine's question about namesakes of a partial file (set by create).
    std::optional<PartialNamesakeCheck> namesake_check;
};

// The state file's path: in screenshot mode QVR_SHOT_DATA (none when unset); otherwise
// APPDATA, else HOME, joined with "OstrelDownloadManager/downloads.json".
std::optional<std::filesystem::path> state_file_path(bool screenshot_mode);

// The first download with that id (each id read under its own lock), or none; through the list
// index (list_index.h) while it describes the list.
SharedDownloadPtr find_download(const AppState& app, std::uint64_t id);

}  // namespace ostrel
