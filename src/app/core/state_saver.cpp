#include "app/core/state_saver.h"

#include <sys/stat.h>

#include "engine/finish.h"
#include "engine/saved_progress.h"
#include "model/model_json.h"
#include "model/state_file.h"
#include "secret/password.h"
#include "util/thread_start.h"

namespace ostrel {

namespace {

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

// A complete download whose partial name is still there, or a moved one whose old name waits for
// this save, noted while it was read for the file.
void note_finished(const SharedDownloadPtr& h, std::vector<SharedDownloadPtr>& finished) {
    if ((h->partial_left && h->download.status == DownloadStatus::Complete) || h->after_saved) finished.push_back(h);
}

void remove_finished_partials(const std::vector<SharedDownloadPtr>& finished) {
    for (const auto& h : finished) {
        std::unique_ptr<std::function<void()>> after_saved;
        {
            std::lock_guard lk(h->download_mutex);
            if (h->partial_left && h->download.status == DownloadStatus::Complete) {
                remove_finished_partial(h->download, *h->partial_left);
                h->partial_left.reset();
            }
            after_saved = std::move(h->after_saved);
        }
        if (after_saved) (*after_saved)();
    }
}

}  // namespace

std::uint64_t StateFingerprint::combined() const {
    JsonFingerprint f;
    for (std::uint64_t v : {settings, passwords, downloads, next_id}) f.add(v);
    return f.value;
}

std::uint64_t settings_fingerprint(const Settings& settings) { return json_fingerprint(settings); }

std::uint64_t passwords_fingerprint(const Settings& settings) {
    JsonFingerprint f;
    for (const Credential& c : settings.credentials) f.add_text(c.password);
    return f.value;
}

DownloadsFingerprint::DownloadsFingerprint(std::size_t count) {
    JsonFingerprint f;
    f.add(count);
    value_ = f.value;
}

void DownloadsFingerprint::add(const Download& d) {
    JsonFingerprint f{value_};
    f.add(json_fingerprint(d));
    value_ = f.value;
}

StateSaver::~StateSaver() {
    {
        std::lock_guard lk(queue_mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

SaveOutcome StateSaver::save_now(const SaveOrder& order) {
    {
        std::lock_guard lk(queue_mutex_);
        waiting_.reset();
    }
    changed_.notify_all();
    std::lock_guard run(run_mutex_);
    {
        std::lock_guard lk(queue_mutex_);
        outcome_.reset();
    }
    return this->run(order);
}

void StateSaver::save_later(SaveOrder order) {
    bool handed = false;
    {
        std::lock_guard lk(queue_mutex_);
        if (!thread_.joinable())
            if (auto started = start_joinable_thread([this] { loop(); })) thread_ = std::move(*started);
        if (thread_.joinable()) {
            waiting_ = std::move(order);
            handed = true;
        }
    }
    if (handed) {
        changed_.notify_all();
        return;
    }
    // The system has no thread for the saver: the save is made here and now, so that none is
    // lost, and its outcome is taken like a background save's. The next order tries again.
    SaveOutcome outcome = save_now(order);
    std::lock_guard lk(queue_mutex_);
    outcome_ = std::move(outcome);
}

std::optional<SaveOutcome> StateSaver::take_outcome() {
    std::lock_guard lk(queue_mutex_);
    std::optional<SaveOutcome> out = std::move(outcome_);
    outcome_.reset();
    return out;
}

void StateSaver::wait_idle() {
    std::unique_lock lk(queue_mutex_);
    changed_.wait(lk, [&] { return !waiting_ && !running_; });
}

void StateSaver::mark_saved(const std::filesystem::path& path, const StateFingerprint& fingerprint) {
    std::lock_guard run(run_mutex_);
    mark_ = file_mark(path);
    if (mark_) mark_->fingerprint = fingerprint.combined();
}

void StateSaver::loop() {
    std::unique_lock lk(queue_mutex_);
    while (true) {
        changed_.wait(lk, [&] { return waiting_ || quit_; });
        if (!waiting_) return;  // quit, with nothing left to write
        SaveOrder order = std::move(*waiting_);
        waiting_.reset();
        running_ = true;
        lk.unlock();
        SaveOutcome outcome;
        {
            std::lock_guard run(run_mutex_);
            outcome = this->run(order);
        }
        lk.lock();
        running_ = false;
        // The next frame shows it (an idle window still draws a frame every second).
        outcome_ = std::move(outcome);
        changed_.notify_all();
    }
}

SaveOutcome StateSaver::run(const SaveOrder& order) {
    static const std::vector<SharedDownloadPtr> kNone;
    const std::vector<SharedDownloadPtr>& list = order.downloads ? *order.downloads : kNone;
    StateFingerprint fp;
    fp.settings = settings_fingerprint(order.settings);
    fp.passwords = passwords_fingerprint(order.settings);
    fp.next_id = order.next_id;
    std::vector<SharedDownloadPtr> finished;

    if (!order.always && mark_) {
        // What the file would hold now, read record by record.
        DownloadsFingerprint downloads(list.size());
        for (const auto& h : list) {
            std::lock_guard lk(h->download_mutex);
            downloads.add(h->download);
            note_finished(h, finished);
        }
        fp.downloads = downloads.value();
        std::optional<SavedFileMark> now = file_mark(order.path);
        if (now) now->fingerprint = fp.combined();
        if (now == mark_) {
            remove_finished_partials(finished);
            return std::nullopt;
        }
        finished.clear();
    }

    // The fingerprint of exactly what goes into the file, each record from the same copy as its
    // text.
    DownloadsFingerprint written(list.size());
    const Settings to_write = clone_for_save(order.settings);
    auto saved = save_state_file(
        order.path, to_write,
        [&](const DownloadVisitor& visit) {
            // Each record is copied under its lock and written after the lock is let go: a
            // write that the disk holds up never holds up that download's workers.
            // Progress is recorded only as far as its bytes are on the disk (durable_copy syncs a
            // partial file whose progress changed, after copying its record).
            for (const auto& h : list) {
                const Download copy = durable_copy(*h, [&](const Download&) { note_finished(h, finished); });
                written.add(copy);
                visit(copy);
            }
        },
        order.next_id);
    if (!saved) return saved.error();
    fp.downloads = written.value();
    mark_ = file_mark(order.path);
    if (mark_) mark_->fingerprint = fp.combined();
    remove_finished_partials(finished);
    return std::nullopt;
}

}  // namespace ostrel
