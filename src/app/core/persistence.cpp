#include "app/core/persistence.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/list_views.h"
#include "engine/finish.h"
#include "platform/shell.h"
#include "secret/password.h"

namespace ostrel {

void save_state(AppState& app) {
    if (!app.state_path) return;
    if (app.state_file_unreadable) {
        // Keep the user's unreadable file: set it aside once; if that fails, never overwrite it.
        std::error_code ec;
        if (std::filesystem::exists(*app.state_path, ec)) {
            if (!move_aside_bad_state_file(*app.state_path)) return;
        }
        app.state_file_unreadable = false;
    }
    // Finished downloads whose partial name is still there, seen before the snapshot: the file
    // written below says Complete for each of them.
    std::vector<SharedDownloadPtr> finished;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->partial_left && h->download.status == DownloadStatus::Complete) finished.push_back(h);
    }
    SavedState snapshot;
    snapshot.settings = clone_for_save(app.settings);
    snapshot.downloads = snapshot_downloads(app.downloads);
    snapshot.next_id = app.next_id;
    if (!save_state_file(*app.state_path, snapshot)) return;
    for (const auto& h : finished) {
        std::lock_guard lk(h->download_mutex);
        if (h->partial_left) remove_finished_partial(h->download, *h->partial_left);
        h->partial_left.reset();
    }
}

void export_list(AppState& app) {
    auto path = platform::pick_file(true, "downloads-export.json");
    if (!path) return;
    export_list_to(app, *path);
}

void export_list_to(AppState& app, const std::filesystem::path& path) {
    const auto downloads = snapshot_downloads(app.downloads);
    if (auto r = write_export_file(path, downloads); !r) {
        app.info_message = "Export failed: " + r.error();
        return;
    }
    app.info_message = std::to_string(downloads.size()) + " download(s) exported to " + path.string();
}

void import_list(AppState& app) {
    auto path = platform::pick_file(false, "");
    if (!path) return;
    import_list_from(app, *path);
}

namespace {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
    return ss.str();
}

// Makes an imported record safe to keep: nothing in it may point our files somewhere else.
void distrust_paths(Download& d, const Settings& settings) {
    d.file_name = clean_file_name_component(d.file_name);
    if (!d.save_dir.is_absolute()) d.save_dir = category_dir(settings, d.category);
    const std::string temp(trim(settings.temp_dir));
    d.temp_dir = temp.empty() ? std::nullopt : std::optional<std::filesystem::path>(temp);
    if (d.status == DownloadStatus::Complete) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(join_path(d.save_dir, d.file_name), ec)) d.status = DownloadStatus::Stopped;
    }
}

}  // namespace

void import_list_from(AppState& app, const std::filesystem::path& path) {
    errno = 0;
    auto text = read_whole_file(path);
    if (!text) {
        app.info_message = "Import failed: " + text.error();
        return;
    }
    if (!is_valid_utf8(*text)) {
        app.info_message = "Import failed: stream did not contain valid UTF-8";
        return;
    }
    auto parsed = deserialize_export(*text);
    if (!parsed) {
        app.info_message = "Import failed: " + parsed.error();
        return;
    }
    std::size_t imported = 0, already = 0;
    for (auto& rec : parsed->downloads) {
        bool in_list = false;
        for (const auto& h : app.downloads) {
            std::lock_guard lk(h->download_mutex);
            if (h->download.url == rec.url) {
                in_list = true;
                break;
            }
        }
        if (in_list) {
            ++already;
            continue;
        }
        rec.id = app.next_id;
        app.next_id += 1;
        if (is_running(rec.status)) rec.status = DownloadStatus::Stopped;
        bool queue_known = false;
        for (const auto& q : app.settings.queues) queue_known = queue_known || q.id == rec.queue_id;
        if (!queue_known) rec.queue_id = 0;
        rec.speed = 0;
        rec.active_connections = 0;
        for (auto& p : rec.parts) {
            p.status_text.clear();
            p.owner = 0;
        }
        distrust_paths(rec, app.settings);
        app.downloads.push_back(std::make_shared<SharedDownload>(std::move(rec)));
        ++imported;
    }
    app.info_message =
        std::to_string(imported) + " download(s) imported, " + std::to_string(already) + " already in the list.";
}

}  // namespace ostrel
