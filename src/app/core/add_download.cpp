/*
 * Builds download records and feeds them in from the add window, the address window and the
 * clipboard. add_download is where each new record is made and appended; it never starts or queues
 * it, so add_from_clipboard sets in_queue afterwards under the record's lock. open_add_dialog and
 * add_from_clipboard both propose a name with media_file_name over file_name_from_url and take the
 * category from that name. Each scan of app.downloads locks a record's download_mutex while
 * reading its url, because other threads share the records.
 */
#include "app/core/add_download.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/core/download_files.h"
#include "app/core/media_name.h"
#include "app/core/text_util.h"
#include "dash/mpd_url.h"
#include "hls/hls_url.h"
#include "net/probe.h"
#include "net/request.h"
#include "files/file_names.h"
#include "net/url.h"

namespace ostrel {

// The path's native string form is used as is, with nothing trimmed or shortened.
std::string folder_display_text(const std::filesystem::path& folder) { return folder.string(); }

SharedDownloadPtr add_download(AppState& app, std::string_view url, std::string_view file_name, Category category,
                               const std::filesystem::path& save_dir, std::string_view description,
                               const std::optional<ProbeInfo>& probe, const std::optional<BrowserHeaders>& browser) {
    Download d;
    // The id is taken before next_id grows, so the next call gets a different one.
    d.id = app.next_id;
    app.next_id += 1;
    // The trimmed address is both stored and used as the key of the browser headers below.
    const std::string address(trim_unicode(url));
    d.url = address;
    d.file_name = sanitize_file_name(file_name);
    d.connections = connections_for(app.settings, url);
    // Storing before reading lets a fresh hand-over win; with none, headers remembered earlier for
    // this address are taken.
    if (browser) remember_browser_headers(address, *browser);
    const BrowserHeaders remembered = browser_headers_for(address);
    d.referer = remembered.referrer;
    d.user_agent = remembered.user_agent;
    // A temp_dir setting of only white space counts as unset and leaves d.temp_dir at its default.
    const std::string temp(trim_unicode(app.settings.temp_dir));
    if (!temp.empty()) d.temp_dir = std::filesystem::path(temp);
    // Without a probe, size, resumable, date and etag keep Download's defaults.
    if (probe) {
        d.size = probe->size;
        d.resumable = probe->resumable;
        d.server_date = probe->last_modified;
        d.etag = probe->etag;
    }
    d.category = category;
    // save_dir must be set before free_download_name, which picks a free name in that folder.
    d.save_dir = save_dir;
    d.description = std::string(description);
    // Two unfinished downloads never share a name in one folder, and none takes a file or a
    // partial file that is already there: each gets a partial file of its own.
    d.file_name = free_download_name(app, d);
    // Every new record starts stopped and outside any queue; callers that want it queued set
    // in_queue afterwards.
    d.status = DownloadStatus::Stopped;
    d.in_queue = false;
    d.queue_id = 0;
    auto handle = SharedDownload::make(std::move(d));
    // Seen as Stopped from the start: a download that is started at once and ends before the next
    // frame still gets its completion or failure handled (sound, scan, "Download complete").
    handle->marks.last_status = DownloadStatus::Stopped;
    app.downloads.push_back(handle);
    // The list index notices added, removed or reordered rows through this counter.
    ++app.list_generation;
    note_added_to_list(app);
    return handle;
}

void forget_browser_headers_of(const AppState& app, const std::vector<std::string>& urls) {
    // Works by elimination: urls {a, b} with a download of a still listed forgets only b's
    // headers.
    std::set<std::string, std::less<>> left;
    for (const auto& u : urls) left.insert(std::string(trim_unicode(u)));
    for (const auto& h : app.downloads) {
        // Stops early once every address is known to be in use.
        if (left.empty()) return;
        std::lock_guard lk(h->download_mutex);
        left.erase(h->download.url);
    }
    for (const auto& u : left) forget_browser_headers(u);
}

void open_add_dialog(AppState& app, std::string_view url) {
    const std::string u(trim_unicode(url));
    const std::string name = media_file_name(u, file_name_from_url(u));
    const Category category = category_from_name(name);

    // Only an exact match with the trimmed address counts as the same download.
    std::optional<std::uint64_t> existing;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->download.url == u) {
            existing = h->download.id;
            break;
        }
    }
    bool duplicate = false;
    if (existing) {
        // Skip selects the existing row, clears the filter so it is visible and opens no window;
        // Ask opens it marked duplicate; AutoRename opens it as for a new address.
        switch (app.settings.duplicate_action) {
            case DuplicateAction::Skip:
                app.selection.clear();
                app.selection.insert(*existing);
                app.list_filter.kind = ListFilter::All;
                app.list_filter.category = kEveryCategory;
                app.info_message = "This address is already in the download list.";
                return;
            case DuplicateAction::Ask: duplicate = true; break;
            case DuplicateAction::AutoRename: duplicate = false; break;
        }
    }

    AddDialogState st;
    st.url = u;
    st.file_name = name;
    st.folder = folder_display_text(category_dir(app.settings, category));
    st.duplicate = duplicate;
    st.category = category;
    st.focus_frames = 4;
    // HLS and DASH manifest addresses are not probed, so probe_rx stays empty for them.
    if (!is_hls_url(u) && !is_mpd_url(u)) {
        auto [tx, rx] = make_channel<ProbeResult>();
        // The thread gets its own copy of the address and the sending end; its ProbeResult arrives
        // through the receiver the window keeps.
        auto started = app.start_thread([tx = std::move(tx), u]() mutable { probe_thread(std::move(tx), u); });
        // Without its thread no answer would ever come: the window says why instead of waiting.
        if (started)
            st.probe_rx = std::move(rx);
        else
            st.error = check_start_failure_text(started.error());
    }
    app.add_dialog = std::move(st);
}

std::string check_start_failure_text(std::string_view error) { return "Cannot start the check: " + std::string(error); }

void add_url_from_clipboard(AppState& app, WindowHost& host) {
    app.add_url_focus = true;
    std::string text;
    // The clipboard counts only when it is usable and its text looks like an address.
    if (app.clipboard_usable) {
        if (auto t = host.clipboard_text(); t && looks_like_url(*t)) text = std::string(trim_unicode(*t));
    }
    if (app.add_url) {
        // An open window takes only an address the user copied since; what the user typed is
        // never erased for no address, nor replaced by the address it already took.
        if (text.empty() || text == app.add_url_taken) return;
        app.add_url_replaced = true;
    }
    // With the window closed it opens with the clipboard address, or empty when there is none.
    app.add_url = text;
    app.add_url_taken = std::move(text);
}

void add_from_clipboard(AppState& app, WindowHost& host) {
    std::string text;
    if (app.clipboard_usable) {
        if (auto t = host.clipboard_text()) text = std::move(*t);
    }
    std::vector<std::string> found;
    for (auto& piece : split_clipboard_pieces(text)) {
        // Duplicates are dropped, but the clipboard's order is kept.
        if (looks_like_url(piece) && std::find(found.begin(), found.end(), piece) == found.end())
            found.push_back(std::move(piece));
    }
    std::size_t added = 0, already = 0;
    for (const auto& address : found) {
        bool in_list = false;
        for (const auto& h : app.downloads) {
            std::lock_guard lk(h->download_mutex);
            if (h->download.url == address) {
                in_list = true;
                break;
            }
        }
        if (in_list) {
            ++already;
            continue;
        }
        const std::string name = media_file_name(address, file_name_from_url(address));
        const Category category = category_from_name(name);
        // No probe is made here, so size and resumability stay unknown until the download runs.
        auto h = add_download(app, address, name, category, category_dir(app.settings, category),
                              "Added from clipboard", std::nullopt);
        {
            // The record is already shared once appended, so in_queue changes under its lock.
            std::lock_guard lk(h->download_mutex);
            h->download.in_queue = true;
        }
        ++added;
    }
    // The view switches to queue 0 even when nothing was added; two added and one already listed
    // gives "2 address(es) added to the queue, 1 already in the list."
    app.list_filter.kind = ListFilter::Queue;
    app.list_filter.queue_id = 0;
    if (added == 0 && already == 0)
        app.info_message = "No download addresses were found in the clipboard.";
    else
        app.info_message = std::to_string(added) + " address(es) added to the queue, " + std::to_string(already) +
                           " already in the list.";
}

}  // namespace ostrel
