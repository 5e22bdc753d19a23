// A file system whose hard links give the new name another inode number than its source, as
// sshfs and FUSE mounts without inode pass-through do: the file calls of a test that plays one.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "files/disk.h"
#include "support/test_hooks.h"

namespace ostrel::test {

// Every name a link makes shows another inode number (its status, as the file calls read it)
// while it is still that file; a rename carries the number a name shows to the new name, as
// FUSE moves its node. The calls go through to `inner`; `refuse_noreplace` plays the file systems
// that refuse renameat2's RENAME_NOREPLACE (sshfs and most FUSE mounts refuse it). `on_new_link`,
// when set, is called once, at the first look at a name a link made, before the look (a test puts
// another file there). `links` counts the links made. With `renumber` false, links show their
// source's numbers (the control: a file system that only refuses RENAME_NOREPLACE, or none). With
// `renumber_renames`, a renamed file's new name shows another number too (some FUSE mounts number
// a file by its path).
struct RenumberedLinks {
    FileCalls inner = TestHooks::program_file_calls();
    bool refuse_noreplace = true;
    bool renumber = true;
    bool renumber_renames = false;
    std::function<void(const std::filesystem::path&)> on_new_link;
    int links = 0;

    // The names links made, by their real inode numbers.
    std::map<std::string, ino_t> renumbered;
    std::mutex mutex;

    static constexpr ino_t kOther = ino_t{1} << 40;

    static std::string key(const char* name) {
        std::error_code ec;
        return std::filesystem::absolute(name, ec).lexically_normal().string();
    }
    static RenumberedLinks*& current() {
        static RenumberedLinks* playing = nullptr;
        return playing;
    }

    void made(const char* name) {
        struct stat st {};
        if (::lstat(name, &st) != 0) return;
        std::lock_guard lk(mutex);
        renumbered[key(name)] = st.st_ino;
        ++links;
    }
    void renamed(const char* from, const char* to) {
        struct stat st {};
        const bool seen = renumber_renames && ::lstat(to, &st) == 0;
        std::lock_guard lk(mutex);
        const auto it = renumbered.find(key(from));
        renumbered.erase(key(to));
        if (seen) {
            if (it != renumbered.end()) renumbered.erase(it);
            renumbered[key(to)] = st.st_ino;
            return;
        }
        if (it == renumbered.end()) return;
        const ino_t ino = it->second;
        renumbered.erase(it);
        renumbered[key(to)] = ino;
    }
    // Whether `name`, whose real status is `st`, is a name a link made of that very file.
    bool shows_other(const char* name, const struct stat& st) {
        std::lock_guard lk(mutex);
        const auto it = renumbered.find(key(name));
        return it != renumbered.end() && it->second == st.st_ino;
    }

    static int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
        RenumberedLinks* fs = current();
        if (!fs) return ::renameat2(a, from, b, to, flags);
        if ((flags & RENAME_NOREPLACE) && fs->refuse_noreplace) {
            errno = EINVAL;
            return -1;
        }
        const int r = fs->inner.renameat2(a, from, b, to, flags);
        if (r == 0) fs->renamed(from, to);
        return r;
    }
    static int link(const char* from, const char* to) {
        RenumberedLinks* fs = current();
        if (!fs) return ::link(from, to);
        const int r = fs->inner.link(from, to);
        if (r == 0) fs->made(to);
        return r;
    }
    static int rename(const char* from, const char* to) {
        RenumberedLinks* fs = current();
        if (!fs) return ::rename(from, to);
        const int r = fs->inner.rename(from, to);
        if (r == 0) fs->renamed(from, to);
        return r;
    }
    static int linkat(int a, const char* from, int b, const char* to, int flags) {
        RenumberedLinks* fs = current();
        if (!fs) return ::linkat(a, from, b, to, flags);
        const int r = fs->inner.linkat(a, from, b, to, flags);
        if (r == 0) fs->made(to);
        return r;
    }
    static int lstat(const char* name, struct stat* st) {
        RenumberedLinks* fs = current();
        if (!fs) return ::lstat(name, st);
        if (fs->on_new_link) {
            struct stat real {};
            if (::lstat(name, &real) == 0 && fs->shows_other(name, real)) {
                const auto once = std::move(fs->on_new_link);
                fs->on_new_link = nullptr;
                once(name);
            }
        }
        const int r = fs->inner.lstat(name, st);
        if (r == 0 && fs->renumber && fs->shows_other(name, *st)) st->st_ino ^= kOther;
        return r;
    }

    FileCalls calls() const {
        FileCalls c = inner;
        c.renameat2 = &RenumberedLinks::renameat2;
        c.link = &RenumberedLinks::link;
        c.rename = &RenumberedLinks::rename;
        c.linkat = &RenumberedLinks::linkat;
        c.lstat = &RenumberedLinks::lstat;
        return c;
    }
};

// Plays `fs` through the file calls from now until this ends (the hooks set back the program's
// calls when they end).
class PlayRenumberedLinks {
public:
    PlayRenumberedLinks(TestHooks& hooks, RenumberedLinks& fs) {
        RenumberedLinks::current() = &fs;
        hooks.file_calls(fs.calls());
    }
    PlayRenumberedLinks(const PlayRenumberedLinks&) = delete;
    PlayRenumberedLinks& operator=(const PlayRenumberedLinks&) = delete;
    ~PlayRenumberedLinks() { RenumberedLinks::current() = nullptr; }
};

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ostrel::test
