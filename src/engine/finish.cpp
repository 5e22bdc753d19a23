// The finish step: Complete, Stopped or Error, and the move to a free final name.
#include "engine/finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/partial_file.h"
#include "files/disk.h"
#include "files/file_names.h"
#include "net/url.h"
#include "util/never_destroyed.h"

namespace ostrel {

std::atomic<bool> apply_server_date{false};
std::atomic<bool> keep_partial_until_saved{false};

namespace {

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (name_status(a, sa) != 0 || name_status(b, sb) != 0) return false;
    return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool remove_finished_partial(const Download& d, const std::filesystem::path& partial) {
    if (d.status != DownloadStatus::Complete) return false;
    const std::filesystem::path final_path = join_path(d.save_dir, d.file_name);
    if (!same_file(partial, final_path)) return false;
    if (::unlink(partial.c_str()) != 0) return false;
    forget_partial_owner(final_path);
    return true;
}

namespace {

// The partial names a record read from the list may have left, all in partial_folder(d): the one
// its final name gives, and the one of the name before a " (n)" the finish step added.
std::vector<std::filesystem::path> leftover_partials(const Download& d) {
    std::vector<std::filesystem::path> names{part_file_path(d)};
    // "stem (n).ext" back to "stem.ext".
    NameSplit s = split_name(d.file_name);
    const auto open = s.stem.rfind(" (");
    if (open == std::string::npos || !s.stem.ends_with(')')) return names;
    const std::string digits = s.stem.substr(open + 2, s.stem.size() - open - 3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return names;
    Download before = d;
    before.file_name = s.stem.substr(0, open) + s.ext;
    names.push_back(part_file_path(before));
    return names;
}

}  // namespace

bool remove_finished_partial(const Download& d) {
    for (const auto& partial : leftover_partials(d))
        if (remove_finished_partial(d, partial)) return true;
    return false;
}

void remove_finished_partials(std::span<const SharedDownloadPtr> list) {
    // The ".part" names of each folder, listed once; none when the folder is there but cannot be
    // listed (its records are then looked at one by one).
    std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> listed;
    auto part_names = [&listed](const std::filesystem::path& folder) -> const auto& {
        auto [it, fresh] = listed.try_emplace(folder.native());
        if (!fresh) return it->second;
        std::error_code ec;
        std::filesystem::directory_iterator dir(folder, ec);
        // A folder that is not there holds no partial file.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) it->second.emplace();
        if (ec) return it->second;
        auto& names = it->second.emplace();
        for (std::filesystem::directory_iterator end; !ec && dir != end; dir.increment(ec))
            if (std::string name = dir->path().filename().native(); name.ends_with(".part"))
                names.insert(std::move(name));
        if (ec) it->second.reset();
        return it->second;
    };
    for (const auto& h : list) {
        const Download& d = h->download;
        if (d.status != DownloadStatus::Complete) continue;
        const auto& names = part_names(partial_folder(d));
        if (names && names->empty()) continue;
        for (const auto& partial : leftover_partials(d))
            if ((!names || names->contains(partial.filename().native())) && remove_finished_partial(d, partial)) break;
    }
}

bool part_complete(const Part& p) { return p.end && p.pos >= *p.end; }

bool download_complete(const Download& d) {
    if (d.parts.empty()) return false;
    for (const auto& p : d.parts)
        if (!part_complete(p)) return false;
    return true;
}

namespace {

std::atomic<void (*)(FinishPoint)> g_finish_point_hook{nullptr};

}  // namespace

void reach_finish_point(FinishPoint point) {
    if (auto hook = g_finish_point_hook.load()) hook(point);
}

void set_finish_point_hook(void (*hook)(FinishPoint point)) { g_finish_point_hook.store(hook); }

namespace {

// Never destroyed: finish steps on threads of their own may read it while the process ends.
std::mutex g_finish_record_mutex;
NeverDestroyed<std::shared_ptr<FinishRecord>> g_finish_record;

}  // namespace

void set_finish_record(std::shared_ptr<FinishRecord> record) {
    std::lock_guard lk(g_finish_record_mutex);
    *g_finish_record = std::move(record);
}

FinishRenameNote::FinishRenameNote(std::uint64_t id, std::filesystem::path partial)
    : id_(id), partial_(std::move(partial)) {
    std::lock_guard lk(g_finish_record_mutex);
    record_ = *g_finish_record;
}

FinishRenameNote::~FinishRenameNote() {
    if (record_ && noted_) record_->drop(*noted_);
}

BeforeRename FinishRenameNote::before_rename() {
    return [this](int fd, int copy, const std::filesystem::path& to) { note(fd, copy, to); };
}

void FinishRenameNote::note(int fd, int copy, const std::filesystem::path& to) {
    if (!record_) return;
    // The file was synced before the first name was tried and stays as it is meanwhile.
    if (!file_) file_ = whole_file_identity(fd);
    if (!file_) return;
    struct stat copied {};
    if (copy >= 0 && ::fstat(copy, &copied) != 0) return;
    std::optional<FinishRename> earlier = std::move(noted_);
    noted_.reset();
    FinishRename entry{id_, *file_, partial_, to, std::nullopt};
    if (copy >= 0)
        entry.copy = FileNode{static_cast<std::uint64_t>(copied.st_dev), static_cast<std::uint64_t>(copied.st_ino)};
    const bool written = record_->note(entry);
    // A rename refused across file systems and then the copy try the same name: its one entry is
    // rewritten (or, when that fails, stays as it was).
    if (earlier && earlier->final_path == entry.final_path) {
        noted_ = written ? std::move(entry) : std::move(*earlier);
        return;
    }
    if (written) noted_ = std::move(entry);
    if (earlier) record_->drop(*earlier);
}

void FinishRenameNote::leave_until_saved(SharedDownload& handle) {
    if (!record_ || !noted_) return;
    add_after_saved(handle, [record = record_, entry = *noted_] { record->drop(entry); });
    noted_.reset();
}

void end_unfinished(Download& d, const std::expected<void, std::string>& outcome, bool stop_requested) {
    if (!outcome && !stop_requested) {
        d.status = DownloadStatus::Error;
        d.message = outcome.error();
    } else {
        d.status = DownloadStatus::Stopped;
        d.message = "Stopped";
    }
}

void end_complete(Download& d, std::uint64_t bytes) {
    d.in_queue = false;
    d.status = DownloadStatus::Complete;
    d.message = "Download complete. Downloaded " + std::to_string(bytes) + " Bytes Total";
}

bool end_unnamed(Download& d, const std::expected<std::filesystem::path, std::string>& moved,
                 const std::function<void(Download&)>& forget_progress) {
    if (moved) return false;
    if (moved.error() == kNotCommitted) {
        end_unfinished(d, {}, true);
        return true;
    }
    d.status = DownloadStatus::Error;
    d.message = moved.error();
    if (moved.error().starts_with(kPartialFileReplaced)) {
        // Its progress goes: the next start begins from zero, so an earlier file left is no news.
        forget_progress(d);
        d.file_left.reset();
    }
    return true;
}

void finish_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome, int locked_fd) {
    std::filesystem::path partial, wanted;
    std::optional<std::uint64_t> size;
    std::uint64_t downloaded = 0, id = 0;
    // Counted from before the download is seen complete until its end state is written, so that
    // an exit that waits for it saves that state.
    std::optional<FinishStep> step;
    {
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        d.active_connections = 0;
        if (d.speed > 100.0) d.last_speed = d.speed;
        d.speed = 0.0;
        // A job that failed before it held its partial file never finishes one: whatever sits at
        // the partial name was not checked as this download's.
        if (!download_complete(d) || (!outcome && locked_fd < 0)) {
            end_unfinished(d, outcome, handle->stop_requested.load());
            return;
        }
        step.emplace();
        partial = part_file_path(d);
        wanted = join_path(d.save_dir, d.file_name);
        size = d.size;
        downloaded = downloaded_bytes(d);
        id = d.id;
        // Until the end state is written the download's files are on the move: the window leaves
        // it alone (no delete, rename or new start) however long a copy takes.
        handle->finishing.store(true);
    }
    struct FinishingEnd {
        SharedDownload& sd;
        ~FinishingEnd() { sd.finishing.store(false); }
    } finishing_end{*handle};

    reach_finish_point(FinishPoint::Start);
    // The move runs unlocked: across file systems it is a copy that may take a while.
    bool kept = false;
    FinishRenameNote rename_note(id, partial);
    const std::expected<std::filesystem::path, std::string> moved = link_to_final_name(
        partial, wanted, locked_fd, size, keep_partial_until_saved.load(), kept,
        [] { reach_finish_point(FinishPoint::Named); }, rename_note.before_rename());

    // Declared after finishing_end: the end state is written before the mark goes.
    std::lock_guard lk(handle->download_mutex);
    Download& d = handle->download;
    // Bytes found in another file than the one written are nobody's: a resume starts over.
    if (end_unnamed(d, moved, [](Download& gone) { gone.parts.clear(); })) return;
    // The finished file is the user's, without our mark, once no partial name is left on it.
    if (!kept) forget_partial_owner(*moved);
    if (apply_server_date.load() && d.server_date) set_file_times(*moved, *d.server_date);
    d.file_name = moved->filename().string();
    handle->partial_left = kept ? std::make_unique<std::filesystem::path>(partial) : nullptr;
    end_complete(d, downloaded);
    rename_note.leave_until_saved(*handle);
    reach_finish_point(FinishPoint::Complete);
}

}  // namespace ostrel
