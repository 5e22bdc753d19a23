/*
 * Maps each UserAction value to the state change or helper call it stands for, in one switch. Row
 * actions first look the download up by its id and do nothing when it is gone; the other actions
 * never read the id. Fields of a download are read or changed under its download_mutex, held only
 * for that copy or change. Helpers that open files or windows get a copied path rather than the
 * shared record.
 */
#include "app/core/user_action.h"

#include <algorithm>
#include <mutex>

#include "app/core/add_download.h"
#include "app/core/delete_downloads.h"
#include "app/core/desktop.h"
#include "app/core/download_files.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

namespace {

// The store's host is ours to choose; the page's path is the extension's.
constexpr const char* kFirefoxStoreHost = "addons.mozilla.org";
constexpr const char* kFirefoxExtensionPath = "/en-US/firefox/addon/ostrel-download-manager";

std::string final_path(const Download& d) { return join_path(d.save_dir, d.file_name).string(); }

std::string final_path_of(const SharedDownloadPtr& h) {
    // The lock is held only while the path is built, so the caller keeps a copy that later changes
    // to the download cannot touch.
    std::lock_guard lk(h->download_mutex);
    return final_path(h->download);
}

// Adds the id to the open progress windows unless it is there already.
void open_progress_window(AppState& app, std::uint64_t id) {
    // Each id is kept at most once, so repeating Resume or OpenDownload does not add a second
    // entry for the same download.
    if (std::find(app.progress_windows.begin(), app.progress_windows.end(), id) == app.progress_windows.end())
        app.progress_windows.push_back(id);
}

void open_download(AppState& app, const SharedDownloadPtr& h, std::uint64_t id) {
    std::string path;
    bool complete;
    {
        // Path and status are read under one lock so they agree with each other; the file opener
        // and the window list run after the lock is released.
        std::lock_guard lk(h->download_mutex);
        path = final_path(h->download);
        complete = h->download.status == DownloadStatus::Complete;
    }
    if (complete)
        open_with_default_app(app, path);
    else
        open_progress_window(app, id);
}

void stop_all_downloads(AppState& app) {
    // Running queues are cleared as well as the downloads stopped, so no queue is left marked as
    // running.
    app.running_queues.clear();
    stop_downloads(app, app.downloads);
}

void confirm_remove_selected(AppState& app) {
    // Nothing is asked when the selection is empty. Otherwise the selected ids are copied, so
    // later selection changes do not alter what the dialog removes.
    if (app.selection.empty()) return;
    app.delete_confirm = DeleteConfirm{std::vector<std::uint64_t>(app.selection.begin(), app.selection.end()), false};
}

void set_language(AppState& app, Language language) {
    app.settings.language = language;
    // request_save is the step that makes a language switch write the state file at once instead
    // of waiting for the autosave.
    set_persian_ui(language == Language::Persian);
    request_save(app);
}

void switch_theme(AppState& app, WindowHost& host) {
    // Only Dark turns into Light; any other value becomes Dark.
    app.settings.theme = app.settings.theme == Theme::Dark ? Theme::Light : Theme::Dark;
    host.apply_theme(app.settings.theme);
}

// The row menu's actions, which name one download (they come last in UserAction).
bool acts_on_one_download(UserAction action) { return action >= UserAction::OpenFile; }

}  // namespace

std::uint32_t shown_queue(const AppState& app) {
    // A list filtered to queue 3 gives 3; the All view or a category view gives the main queue 0.
    return app.list_filter.kind == ListFilter::Queue ? app.list_filter.queue_id : 0;
}

std::string firefox_extension_address() { return std::string("https://") + kFirefoxStoreHost + kFirefoxExtensionPath; }

// The lookup runs before the switch, so every row case can use h without checking it again.
void carry_out(AppState& app, WindowHost& host, UserAction action, std::uint64_t download) {
    using A = UserAction;
    SharedDownloadPtr h;
    if (acts_on_one_download(action)) {
        h = find_download(app, download);
        if (!h) return;  // gone from the list since the menu was drawn
    }
    switch (action) {
        case A::None: break;
        case A::AddNewDownload: add_url_from_clipboard(app, host); break;
        case A::RunSiteGrabber: open_grabber(app); break;
        case A::AddBatchFromClipboard: add_from_clipboard(app, host); break;
        case A::ExportList: export_list(app); break;
        case A::ImportList: import_list(app); break;
        case A::Exit:
            // The close is a real exit, not a hide to the tray; the exit hook stops and saves.
            app.exiting = true;
            host.request_close();
            break;
        case A::ResumeSelected: resume_selected(app); break;
        case A::StopSelected: stop_selected(app); break;
        case A::RemoveSelected: confirm_remove_selected(app); break;
        case A::StopAll: stop_all_downloads(app); break;
        case A::DeleteAllCompleted: delete_all_completed(app); break;
        case A::StartAllQueues: start_all_queues(app); break;
        case A::StopAllQueues: stop_all_queues(app); break;
        // Only inserts the queue id into running_queues; this call starts no download.
        case A::StartShownQueue: app.running_queues.insert(shown_queue(app)); break;
        case A::StopShownQueue: stop_queue(app, shown_queue(app)); break;
        case A::OpenScheduler: app.scheduler_state = SchedulerWindowState{shown_queue(app), 0}; break;
        // A fresh copy of the settings replaces any draft being edited, so unsaved option edits
        // are dropped.
        case A::OpenOptions: app.options_draft = OptionsDraft{app.settings, 0}; break;
        case A::ShowAllDownloads:
            app.list_filter.kind = ListFilter::All;
            // The category is reset too, so showing all downloads never stays narrowed to one
            // category.
            app.list_filter.category = kEveryCategory;
            break;
        case A::ShowMainQueue:
            app.list_filter.kind = ListFilter::Queue;
            app.list_filter.queue_id = 0;
            break;
        case A::LanguageEnglish: set_language(app, Language::English); break;
        case A::LanguagePersian: set_language(app, Language::Persian); break;
        case A::InstallFirefoxExtension: open_in_browser(app, firefox_extension_address()); break;
        case A::InstallChromeExtension: open_extension_folder(app); break;
        case A::CheckForUpdates: check_for_updates(app); break;
        case A::About: app.about_open = true; break;
        case A::TellAFriend: app.tell_a_friend_open = true; break;
        case A::SwitchTheme: switch_theme(app, host); break;
        case A::OpenFile: open_with_default_app(app, final_path_of(h)); break;
        case A::OpenWith: offer_open_with(app, final_path_of(h)); break;
        case A::OpenFolder: show_in_folder(app, final_path_of(h)); break;
        case A::MoveRename: open_move_rename(app, download); break;
        case A::Redownload:
            // When the reset is refused, nothing is started and no window opens.
            if (!reset_for_redownload(app, h)) break;
            begin_download(app, h);
            open_progress_window(app, download);
            break;
        case A::Resume:
            // Refusing a Complete or running download is left to begin_download; the progress
            // window opens either way.
            begin_download(app, h);
            open_progress_window(app, download);
            break;
        case A::Stop: stop_by_user(app, h); break;
        case A::OpenDownload: open_download(app, h, download); break;
        case A::RefreshAddress: {
            // The url is copied under the lock into the window's own state, so the window never
            // reads the shared record.
            std::lock_guard lk(h->download_mutex);
            app.refresh_window = RefreshAddressState{download, h->download.url};
            break;
        }
        case A::AddToQueue:
        case A::RemoveFromQueue: {
            std::lock_guard lk(h->download_mutex);
            // One case serves both entries: the flag becomes true for AddToQueue and false for
            // RemoveFromQueue. The queue id is left untouched, which is how AddToQueue puts the
            // download back in its last queue.
            h->download.in_queue = action == A::AddToQueue;
            break;
        }
        // Opens the same confirmation as RemoveSelected, but for this one id only, whatever is
        // selected.
        case A::Delete: app.delete_confirm = DeleteConfirm{{download}, false}; break;
        case A::CopyUrl: {
            std::string url;
            {
                // The url is copied out so that the host's clipboard call runs without the lock
                // held.
                std::lock_guard lk(h->download_mutex);
                url = h->download.url;
            }
            if (app.clipboard_usable) host.set_clipboard_text(url);
            // last_clipboard is set whether or not the system clipboard was written.
            app.last_clipboard = url;
            break;
        }
        // Only the id is stored.
        case A::Properties: app.properties_id = download; break;
    }
}

}  // namespace ostrel
