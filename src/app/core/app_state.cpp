#include "app/core/app_state.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <mutex>

#include "app/core/finish_recovery.h"
#include "app/core/frame_logic.h"
#include "app/core/list_views.h"
#include "app/core/move_rename.h"
#include "app/core/persistence.h"
#include "app/core/process_settings.h"
#include "engine/finish.h"
#include "engine/token_bucket.h"
#include "i18n/tr.h"
#include "net/proxy.h"
#include "net/request.h"
#include "platform/autostart.h"
#include "secret/password.h"
#include "server/bridge_config.h"

namespace ostrel {

std::string AppClock::default_local_hhmm() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return buf;
}

std::optional<std::filesystem::path> state_file_path(bool screenshot_mode) {
    return locate_state_file(screenshot_mode);
}

SharedDownloadPtr find_download(const AppState& app, std::uint64_t id) {
    if (auto h = indexed_download(app, id)) return *h;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->download.id == id) return h;
    }
    return nullptr;
}

ReadList read_download_list(const std::filesystem::path& path) {
    ReadList r;
    r.path = path;
    // The downloads go straight into their handles as the file is read (see from_saved). The
    // handles come from blocks of their own, so those of neighbouring rows lie side by side in
    // memory, not strewn among their records' texts: each pass over the list reads fewer pages.
    r.load = load_state_file(path, [&r](Download&& d) {
        if (is_running(d.status)) r.changed_any = true;
        r.handles.push_back(SharedDownload::from_saved(std::move(d)));
    });
    if (r.load.outcome != StateLoad::Loaded) r.handles.clear();
    return r;
}

std::future<ReadList> read_list_ahead(const std::filesystem::path& path) {
    std::packaged_task<ReadList()> read([path] { return read_download_list(path); });
    std::future<ReadList> list = read.get_future();
    if (!start_detached_thread(std::move(read))) return {};
    return list;
}

std::unique_ptr<AppState> AppState::create(WindowHost& host, Receiver<AddRequest> bridge_rx,
                                           std::optional<std::filesystem::path> screenshot_path,
                                           AppStartOptions options, AppClock clock) {
    auto app = std::make_unique<AppState>();
    AppState& a = *app;
    a.clock = std::move(clock);
    a.bridge_rx = std::move(bridge_rx);
    a.screenshot_path = std::move(screenshot_path);
    const bool screenshot_mode = a.screenshot_path.has_value();

    // 1-2. The state file; defaults on any failure, and an unreadable file is kept for later.
    a.state_path = state_file_path(screenshot_mode);
    SavedState saved;
    std::vector<SharedDownloadPtr> loaded;
    bool loaded_clean = false;
    if (a.state_path) {
        std::optional<ReadList> ahead;
        if (options.read_list.valid()) ahead = options.read_list.get();
        ReadList read = ahead && ahead->path == *a.state_path ? std::move(*ahead) : read_download_list(*a.state_path);
        const StateFileLoad& load = read.load;
        if (load.outcome == StateLoad::Loaded) {
            saved = std::move(read.load.state);
            loaded = std::move(read.handles);
        }
        // A file that had to be mended is kept as it was, like an unreadable one.
        a.state_file_unreadable = load.outcome == StateLoad::Unreadable || load.repaired;
        // A running download was stopped: the file no longer holds the list either.
        loaded_clean = load.outcome == StateLoad::Loaded && !load.repaired && !read.changed_any;
    }
    // What the file holds, to know at the end whether a save would write it unchanged.
    const std::optional<StateFingerprint> as_loaded =
        loaded_clean ? std::optional(loaded_state_fingerprint(saved, loaded)) : std::nullopt;
    a.settings = std::move(saved.settings);

    // 3. Run at log-in: the autostart entry decides, not the saved value.
    if (options.query_run_on_startup) a.settings.run_on_startup = platform::autostart_enabled();

    // 4. Site passwords.
    restore_passwords(a.settings);

    // 5. Screenshot language.
    if (screenshot_mode) {
        if (const char* lang = std::getenv("QVR_LANG"); lang && std::string_view(lang) == "fa")
            a.settings.language = Language::Persian;
    }

    // 6. Process-wide settings.
    apply_process_settings(a.settings);
    // A finished download's partial name goes once the list that says Complete is on disk.
    keep_partial_until_saved.store(a.state_path.has_value());
    a.namesake_check.emplace(a);

    // 7. The browser's headers remembered with each download.
    for (const auto& h : loaded) {
        const Download& d = h->download;
        if (!d.referer.empty() || !d.user_agent.empty())
            remember_browser_headers(d.url, BrowserHeaders{d.referer, "", d.user_agent});
    }

    // 8. Look.
    if (options.apply_look) options.apply_look(a);

    // 9. Downloads; ids are never given twice, whatever next_id the file held.
    std::uint64_t highest = 0;
    std::set<std::filesystem::path> folders;
    for (const auto& h : loaded) {
        highest = std::max(highest, h->download.id);
        folders.insert(h->download.save_dir);
    }
    // The list was saved as Complete but the program ended before the partial name went.
    remove_finished_partials(loaded);
    a.downloads = std::move(loaded);
    // Copies that a move to another file system left when the program was ended in the middle:
    // in the folders of the list and wherever the record of moves says a copy was made.
    if (!screenshot_mode) {
        if (a.state_path) a.move_folders = std::make_shared<MoveFolders>(a.state_path->parent_path() / kMoveRecordName);
        recover_moves_at_start(folders, a.move_folders.get(), a.downloads);
    }
    // Where no link can be made, a finish's rename is kept in the same record until it is saved.
    set_finish_record(finish_record_in(a.move_folders));

    // 10. Clipboard text already there at start is not a new address.
    a.clipboard_usable = !screenshot_mode;
    if (a.clipboard_usable) a.last_clipboard = host.clipboard_text().value_or("");

    // 11. Times and next_id.
    const auto now = a.clock.now();
    a.last_clipboard_check = now;
    a.last_autosave = now;
    a.quota.period_start = now;
    // What the list held when it was saved was downloaded in earlier runs.
    quota_counts_from_now(a);
    a.next_id = std::max<std::uint64_t>(saved.next_id, 1);
    if (highest != UINT64_MAX) a.next_id = std::max(a.next_id, highest + 1);

    // The file holds exactly what a save would write now: an idle program need not write it.
    if (as_loaded) mark_state_file_saved(a, *as_loaded);
    // The saves' copy of the list's handles, made now while the records are fresh in memory: the
    // first automatic save then only checks that the list is still the same.
    a.saved_list = std::make_shared<const std::vector<SharedDownloadPtr>>(a.downloads);

    // 12. Tray.
    if (options.start_tray) options.start_tray(a);
    return app;
}

}  // namespace ostrel
