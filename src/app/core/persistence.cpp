#include "app/core/persistence.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/download_files.h"
#include "app/core/list_views.h"
#include "engine/finish.h"
#include "i18n/tr.h"
#include "model/utf8.h"
#include "secret/password.h"

namespace ostrel {

namespace {

// What the list and settings hold, as a number: the state file's text without the passwords'
// fresh protection (which differs on every save), and the passwords themselves, which that text
// does not show. Equal fingerprints mean a save would write what the file already holds.
std::size_t state_fingerprint(const AppState& app, std::vector<Download>& downloads) {
    SavedState plain;
    plain.settings = app.settings;
    plain.downloads = std::move(downloads);
    plain.next_id = app.next_id;
    std::string text = serialize_saved_state(plain).value_or(std::string());
    for (const Credential& c : plain.settings.credentials) {
        text.push_back('\0');
        text += c.password;
    }
    downloads = std::move(plain.downloads);
    return std::hash<std::string>{}(text);
}

// The mark of the file as it is now (fingerprint left 0); none when it is not there.
std::optional<SavedFileMark> file_mark(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    SavedFileMark m;
    m.inode = st.st_ino;
    m.size = st.st_size;
    m.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return m;
}

void report_save_failure(AppState& app, const std::string& error) {
    app.save_error = tr("The download list could not be saved") + ": " + error;
}

}  // namespace

void mark_state_file_saved(AppState& app) {
    if (!app.state_path) return;
    std::vector<Download> downloads = snapshot_downloads(app.downloads);
    app.saved_mark = file_mark(*app.state_path);
    if (app.saved_mark) app.saved_mark->fingerprint = state_fingerprint(app, downloads);
}

void save_state(AppState& app, SaveWhen when) {
    if (!app.state_path) return;
    if (app.state_file_unreadable) {
        // Keep the user's file (unreadable, or read only after mending): set it aside once; if
        // that fails, never overwrite it.
        std::error_code ec;
        if (std::filesystem::exists(*app.state_path, ec)) {
            if (auto moved = move_aside_bad_state_file(*app.state_path); !moved) {
                report_save_failure(app, moved.error());
                return;
            }
        }
        app.state_file_unreadable = false;
    }
    // Finished downloads whose partial name is still there, seen before the snapshot: the file
    // written below (or already on disk) says Complete for each of them.
    std::vector<SharedDownloadPtr> finished;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->partial_left && h->download.status == DownloadStatus::Complete) finished.push_back(h);
    }
    std::vector<Download> downloads = snapshot_downloads(app.downloads);
    const std::size_t fingerprint = state_fingerprint(app, downloads);
    std::optional<SavedFileMark> now = file_mark(*app.state_path);
    if (now) now->fingerprint = fingerprint;
    if (when == SaveWhen::Always || !now || now != app.saved_mark) {
        SavedState snapshot;
        snapshot.settings = clone_for_save(app.settings);
        snapshot.downloads = std::move(downloads);
        snapshot.next_id = app.next_id;
        if (auto saved = save_state_file(*app.state_path, snapshot); !saved) {
            report_save_failure(app, saved.error());
            return;
        }
        app.saved_mark = file_mark(*app.state_path);
        if (app.saved_mark) app.saved_mark->fingerprint = fingerprint;
    }
    app.save_error.reset();
    for (const auto& h : finished) {
        std::lock_guard lk(h->download_mutex);
        if (h->partial_left) remove_finished_partial(h->download, *h->partial_left);
        h->partial_left.reset();
    }
}

void export_list(AppState& app) {
    ask_for_path(app, std::string(kExportAsker), platform::PickKind::SaveFile, "downloads-export.json");
}

void apply_chosen_list_paths(AppState& app) {
    if (auto path = take_chosen_path(app, kExportAsker)) export_list_to(app, *path);
    if (auto path = take_chosen_path(app, kImportAsker)) import_list_from(app, *path);
}

void export_list_to(AppState& app, const std::filesystem::path& path) {
    const auto downloads = snapshot_downloads(app.downloads);
    if (auto r = write_export_file(path, downloads); !r) {
        app.info_message = "Export failed: " + r.error();
        return;
    }
    app.info_message = std::to_string(downloads.size()) + " download(s) exported to " + path.string();
}

void import_list(AppState& app) { ask_for_path(app, std::string(kImportAsker), platform::PickKind::OpenFile, ""); }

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
    // No bidirectional or other invisible characters: the name shows what the file is.
    d.file_name = clean_file_name_component(remove_hidden_characters(d.file_name));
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
        // An unfinished download gets a name of its own in its folder, as a new one does.
        if (rec.status != DownloadStatus::Complete) rec.file_name = free_download_name(app, rec);
        app.downloads.push_back(std::make_shared<SharedDownload>(std::move(rec)));
        ++app.list_generation;
        ++imported;
    }
    app.info_message =
        std::to_string(imported) + " download(s) imported, " + std::to_string(already) + " already in the list.";
}

}  // namespace ostrel
