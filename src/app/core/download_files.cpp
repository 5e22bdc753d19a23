#include "app/core/download_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "app/core/move_rename.h"
#include "engine/finish.h"
#include "files/file_names.h"
#include "i18n/tr.h"
#include "model/rules.h"
#include "util/case_fold.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

int lstat_look(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? 0 : errno;
}


// The key of a folder: its device and inode when it can be reached, else its absolute text
// without "." and ".." and without a final separator.
const std::string& folder_key(TakenNames& t, const fs::path& folder) {
    const std::string text = folder.string();
    if (auto it = t.folder_keys.find(text); it != t.folder_keys.end()) return it->second;
    std::string key;
    struct stat st {};
    if (!text.empty() && ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        key.push_back('i');
        key += std::to_string(st.st_dev);
        key += ':';
        key += std::to_string(st.st_ino);
    } else {
        std::error_code ec;
        fs::path p = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
        if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
        key.push_back('p');
        key += p.string();
    }
    return t.folder_keys.emplace(text, std::move(key)).first->second;
}

std::string path_key(TakenNames& t, const fs::path& path) {
    std::string key = folder_key(t, path.parent_path());
    key += '\0';
    key += fold_case_utf8(path.filename().string());
    return key;
}

TakenNames& taken_names(AppState& app) {
    if (app.taken_names && app.taken_names->generation == app.list_generation &&
        app.taken_names->list_size == app.downloads.size())
        return *app.taken_names;
    auto t = std::make_shared<TakenNames>();
    t->generation = app.list_generation;
    t->list_size = app.downloads.size();
    if (app.taken_names) {  // the work counts go on
        t->candidates = app.taken_names->candidates;
        t->disk_looks = app.taken_names->disk_looks;
    }
    for (const auto& h : app.downloads) {
        fs::path final_path, partial;
        std::uint64_t id;
        {
            std::lock_guard lk(h->download_mutex);
            const Download& d = h->download;
            if (d.status == DownloadStatus::Complete) continue;
            id = d.id;
            final_path = join_path(d.save_dir, d.file_name);
            partial = part_file_path(d);
        }
        t->owners[path_key(*t, final_path)].push_back(id);
        t->owners[path_key(*t, partial)].push_back(id);
    }
    app.taken_names = std::move(t);
    return *app.taken_names;
}

bool used_by_another(TakenNames& t, const fs::path& path, std::uint64_t self) {
    auto it = t.owners.find(path_key(t, path));
    if (it == t.owners.end()) return false;
    for (std::uint64_t id : it->second)
        if (id != self) return true;
    return false;
}

enum class NameState { Free, Taken, Unknown };

struct NameCheck {
    AppState& app;
    TakenNames& t;
    const Download& d;

    // The paths a name gives `d`: its final path, its partial path and, when the partial file
    // lives elsewhere, the partial name beside the final one.
    std::vector<fs::path> paths_of(const std::string& name) const {
        Download candidate = d;
        candidate.file_name = name;
        return {join_path(d.save_dir, name), part_file_path(candidate), join_path(d.save_dir, name + ".part")};
    }

    NameState operator()(const std::string& name) {
        ++t.candidates;
        const std::vector<fs::path> paths = paths_of(name);
        if (used_by_another(t, paths[0], d.id) || used_by_another(t, paths[1], d.id)) return NameState::Taken;
        for (const fs::path& p : paths) {
            ++t.disk_looks;
            const int r = app.look_at_path ? app.look_at_path(p) : lstat_look(p);
            if (r == 0) return NameState::Taken;
            if (r != ENOENT) return NameState::Unknown;
        }
        return NameState::Free;
    }

    void take(const std::string& name) {
        const std::vector<fs::path> paths = paths_of(name);
        t.owners[path_key(t, paths[0])].push_back(d.id);
        t.owners[path_key(t, paths[1])].push_back(d.id);
    }
};

}  // namespace

std::string free_download_name(AppState& app, const Download& d) {
    TakenNames& t = taken_names(app);
    NameCheck check{app, t, d};
    const NameState own = check(d.file_name);
    // Free, or the folder cannot be examined: the name stays (and starting the download says
    // why it cannot be created).
    if (own != NameState::Taken) {
        check.take(d.file_name);
        return d.file_name;
    }
    const std::string family = path_key(t, join_path(d.save_dir, d.file_name));
    unsigned& next = t.next_number.try_emplace(family, 2u).first->second;
    unsigned tried = 0;
    const auto found = first_free_name(
        join_path(d.save_dir, d.file_name),
        [&](const fs::path& candidate) {
            ++tried;
            const NameState state = check(candidate.filename().string());
            return state == NameState::Free ? 0 : state == NameState::Taken ? EEXIST : EIO;
        },
        {}, next);
    // Every name tried is taken from now on, but one that could not be examined.
    next += found || found.error() == EEXIST ? tried : tried - 1;
    std::string name = found ? found->filename().string() : d.file_name;
    check.take(name);
    return name;
}

bool name_used_by_another(AppState& app, const Download& d) {
    TakenNames& t = taken_names(app);
    return used_by_another(t, join_path(d.save_dir, d.file_name), d.id) || used_by_another(t, part_file_path(d), d.id);
}

void forget_taken_names(AppState& app) {
    if (app.taken_names) app.taken_names->generation = app.list_generation - 1;
}

void note_added_to_list(AppState& app) {
    if (!app.taken_names) return;
    app.taken_names->generation = app.list_generation;
    app.taken_names->list_size = app.downloads.size();
}

std::set<fs::path> files_of_other_downloads(const AppState& app, const std::set<std::uint64_t>& leaving) {
    std::set<fs::path> in_use;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (leaving.contains(d.id)) continue;
        in_use.insert(part_file_path(d).lexically_normal());
        in_use.insert(join_path(d.save_dir, d.file_name).lexically_normal());
    }
    return in_use;
}

void remove_unless_in_use(const std::set<fs::path>& in_use, const fs::path& path) {
    if (!in_use.contains(path.lexically_normal())) ::unlink(path.c_str());
}

void FileRemovals::run(const std::set<fs::path>& in_use) const {
    for (const auto& [d, partial] : finished_partials) remove_finished_partial(d, partial);
    for (const auto& f : files) remove_unless_in_use(in_use, f);
}

bool files_busy(const SharedDownload& h) {
    return h.finishing.load() || h.moving.load() || is_running(h.download.status);
}

bool refused_while_moving(AppState& app, const SharedDownload& h) {
    if (!h.moving.load()) return false;
    app.info_message = tr(kBeingMoved);
    return true;
}

bool reset_for_redownload(AppState& app, const SharedDownloadPtr& h) {
    std::uint64_t id;
    {
        std::lock_guard lk(h->download_mutex);
        id = h->download.id;
    }
    const std::set<fs::path> in_use = files_of_other_downloads(app, {id});
    if (refused_while_moving(app, *h)) return false;
    Download reset;
    FileRemovals removals;
    {
        std::lock_guard lk(h->download_mutex);
        Download& d = h->download;
        if (files_busy(*h)) return false;
        removals.files.push_back(part_file_path(d));
        // The final file only of a Complete download: the name an unfinished download would get
        // may belong to another file of the user's.
        if (d.status == DownloadStatus::Complete) {
            if (h->partial_left && !in_use.contains(h->partial_left->lexically_normal()))
                removals.finished_partials.emplace_back(d, *h->partial_left);
            h->partial_left.reset();
            removals.files.push_back(join_path(d.save_dir, d.file_name));
        }
        d.parts.clear();
        d.size.reset();
        d.status = DownloadStatus::Stopped;
        d.message.clear();
        d.file_left.reset();  // it starts over from zero
        reset = d;
    }
    // Only this thread starts downloads: the files go before anything can start it again.
    removals.run(in_use);
    // Unfinished again, it needs a name of its own: while it was Complete (or its file was
    // gone) another download may have taken its name, or a file may have come there. Its own
    // files are gone, so its own name is free unless someone else has it.
    forget_taken_names(app);
    const std::string name = free_download_name(app, reset);
    forget_taken_names(app);
    std::lock_guard lk(h->download_mutex);
    if (!files_busy(*h) && h->download.status == DownloadStatus::Stopped) h->download.file_name = name;
    return true;
}

}  // namespace ostrel
