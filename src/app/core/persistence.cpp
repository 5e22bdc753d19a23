#include "app/core/persistence.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/download_files.h"
#include "app/core/frame_logic.h"
#include "app/core/list_views.h"
#include "app/core/move_rename.h"
#include "files/commit_gate.h"
#include "i18n/tr.h"
#include "model/file_text.h"
#include "model/text_checks.h"
#include "secret/password.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

void report_save_outcome(AppState& app, const SaveOutcome& outcome) {
    if (outcome)
        app.save_error = tr("The download list could not be saved") + ": " + *outcome;
    else
        app.save_error.reset();
}

bool same_handles(const std::vector<SharedDownloadPtr>& a, const std::vector<SharedDownloadPtr>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].get() != b[i].get()) return false;
    return true;
}

// The order of a save of the list as it is now, or none when there is nowhere to save (or the
// old file could not be set aside, which is reported).
std::optional<SaveOrder> save_order(AppState& app, bool always) {
    if (!app.state_path) return std::nullopt;
    if (app.state_file_unreadable) {
        // Keep the user's file (unreadable, or read only after mending): set it aside once; if
        // that fails, never overwrite it.
        std::error_code ec;
        if (std::filesystem::exists(*app.state_path, ec)) {
            if (auto moved = move_aside_bad_state_file(*app.state_path); !moved) {
                report_save_outcome(app, moved.error());
                return std::nullopt;
            }
        }
        app.state_file_unreadable = false;
    }
    // The handles are copied only when the list itself has changed since the last order: a
    // comparison of addresses, without touching the records.
    if (!app.saved_list || !same_handles(*app.saved_list, app.downloads))
        app.saved_list = std::make_shared<const std::vector<SharedDownloadPtr>>(app.downloads);
    SaveOrder order;
    order.path = *app.state_path;
    order.downloads = app.saved_list;
    order.settings = app.settings;
    order.next_id = app.next_id;
    order.always = always;
    return order;
}

}  // namespace

void save_state(AppState& app, SaveWhen when) {
    if (auto order = save_order(app, when == SaveWhen::Always)) report_save_outcome(app, app.saver->save_now(*order));
}

void save_state_at_exit(AppState& app, std::chrono::milliseconds settle, std::chrono::milliseconds finish_wait) {
    for (const auto& h : app.downloads) h->stop_requested.store(true);
    // A move that has not given its copy the new name stops: its copy goes, the original and
    // the record stay as they were.
    for (const auto& m : app.moves) m->cancel.store(true);
    if (settle.count() > 0) std::this_thread::sleep_for(settle);
    (void)wait_for_finish_steps(finish_wait);  // past the bound the list is saved as it stands
    // From here on nothing gives a file its final name: a step that has committed is waited for
    // and is in the save; one that has not stops before its name.
    (void)close_commits(kExitCommitWait);
    save_state(app, SaveWhen::Always);
    // The steps stopped at the gate remove their copies before the process ends.
    (void)wait_for_finish_steps(kExitCommitWait);
}

void request_save(AppState& app) {
    if (auto order = save_order(app, false)) app.saver->save_later(std::move(*order));
}

void take_save_outcome(AppState& app) {
    if (auto outcome = app.saver->take_outcome()) report_save_outcome(app, *outcome);
}

StateFingerprint loaded_state_fingerprint(const SavedState& loaded, const std::vector<SharedDownloadPtr>& list) {
    DownloadsFingerprint downloads(list.size());
    for (const auto& h : list) downloads.add(h->download);
    return StateFingerprint{settings_fingerprint(loaded.settings), 0, downloads.value(), loaded.next_id};
}

void mark_state_file_saved(AppState& app, const StateFingerprint& as_loaded) {
    if (!app.state_path || settings_fingerprint(app.settings) != as_loaded.settings || app.next_id != as_loaded.next_id)
        return;
    StateFingerprint now = as_loaded;
    now.passwords = passwords_fingerprint(app.settings);
    app.saver->mark_saved(*app.state_path, now);
}

void export_list(AppState& app) {
    ask_for_path(app, std::string(kExportAsker), PickKind::SaveFile, "downloads-export.json");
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

void import_list(AppState& app) { ask_for_path(app, std::string(kImportAsker), PickKind::OpenFile, ""); }

namespace {

// Makes an imported record safe to keep: nothing in it may point our files somewhere else.
void distrust_paths(Download& d, const Settings& settings) {
    // No bidirectional or other invisible characters: the name shows what the file is.
    d.file_name = clean_file_name_component(remove_hidden_characters(d.file_name));
    if (!d.save_dir.is_absolute()) d.save_dir = category_dir(settings, d.category);
    const std::string temp(trim_unicode(settings.temp_dir));
    d.temp_dir = temp.empty() ? std::nullopt : std::optional<std::filesystem::path>(temp);
    if (d.status == DownloadStatus::Complete) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(join_path(d.save_dir, d.file_name), ec))
            d.status = DownloadStatus::Stopped;
    }
}

}  // namespace

void import_list_from(AppState& app, const std::filesystem::path& path) {
    const auto file = FileText::read(path);
    if (!file) {
        app.info_message = "Import failed: " + std::string(std::strerror(file.error()));
        return;
    }
    const std::string_view text = file->view();
    if (!is_valid_utf8(text)) {
        app.info_message = "Import failed: stream did not contain valid UTF-8";
        return;
    }
    auto parsed = deserialize_export(text);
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
        const bool took_name = rec.status != DownloadStatus::Complete;
        if (took_name) rec.file_name = free_download_name(app, rec);
        app.downloads.push_back(SharedDownload::make(std::move(rec)));
        ++app.list_generation;
        if (took_name) note_added_to_list(app);
        ++imported;
    }
    // The imported bytes were downloaded elsewhere or earlier, not in this quota period.
    quota_counts_from_now(app);
    app.info_message = std::to_string(imported) + " download(s) imported, " + std::to_string(already) +
                       " already in the list.";
}

}  // namespace ostrel
