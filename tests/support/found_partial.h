// The files a resume may find under a download's partial name, for the tables of the HTTP, FTP,
// HLS and DASH jobs: its own (marked for it, or where no mark can be kept, as its last sync
// recorded it, also after a kill that let the run write on, and after a remount that gave it new
// device and inode numbers) and files that are not (unmarked, marked for another download, not
// recorded, put in its place, changed, another user's, cut short). Only its own file is taken up;
// any other is left exactly as it is and the download goes on under the next free name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/partial_file.h"
#include "model/rules.h"
#include "support/test_files.h"
#include "support/test_hooks.h"

namespace ostrel::test {

enum class Found {
    OwnMark,
    NoMark,
    AnothersMark,
    NoMarksKeptRecorded,    // recorded by its modification time (a list from before the digest)
    NoMarksKeptSynced,      // its bytes as its last sync recorded them (length and digest)
    NoMarksKeptOtherBytes,  // recorded so, then overwritten in place with other bytes of that length
    NoMarksKeptUnrecorded,
    AnotherUsersFile
};

struct FoundCase {
    const char* label;
    Found found;
    bool own;                 // the download's own file: taken up
    bool marks_kept;          // the file system keeps owner marks (else played by making them fail)
    bool renumbered = false;  // the file system shows new device and inode numbers (a remount)
};

inline constexpr FoundCase kFoundCases[] = {
    {"its own mark", Found::OwnMark, true, true},
    {"no mark", Found::NoMark, false, true},
    {"another download's mark", Found::AnothersMark, false, true},
    {"no marks kept, as its last sync recorded it", Found::NoMarksKeptRecorded, true, false},
    {"no marks kept, nothing recorded", Found::NoMarksKeptUnrecorded, false, false},
    {"another user's file with its mark", Found::AnotherUsersFile, false, true},
    // A file system that gives its files new numbers at each mount (FAT, exFAT, sshfs, FUSE): the
    // download's bytes are known by their length and digest whatever the numbers say; a record of
    // the modification time keeps its exact match of all four values.
    {"no marks kept, its synced bytes", Found::NoMarksKeptSynced, true, false},
    {"no marks kept, its synced bytes after a remount", Found::NoMarksKeptSynced, true, false, true},
    {"no marks kept, other bytes of its length, the recorded numbers", Found::NoMarksKeptOtherBytes, false, false},
    {"no marks kept, other bytes of its length after a remount", Found::NoMarksKeptOtherBytes, false, false, true},
    {"no marks kept, recorded by its time, after a remount", Found::NoMarksKeptRecorded, false, false, true},
};

// Whether files in `dir` keep user extended attributes.
inline bool xattrs_in(const std::filesystem::path& dir) {
    const auto probe = dir / ".xattr-probe";
    write_file(probe, "");
    const bool ok = ::setxattr(probe.c_str(), "user.t", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
}

// Plays a file system without owner marks while it lives (when asked to).
struct OwnerMarksOff {
    explicit OwnerMarksOff(bool off) { hooks.no_owner_marks(off); }
    TestHooks hooks;
};

// What a remount shows of every open file: other device and inode numbers, the rest as it is.
inline void renumbered_after_remount(int, struct stat& st) {
    st.st_dev ^= 0x7d;
    st.st_ino ^= 0x5a5a0000;
}

// Plays, while it lives, a file system that has given its files new numbers since the last sync
// (when asked to).
struct Remounted {
    explicit Remounted(bool renumbered) {
        if (renumbered) hooks.file_status(&renumbered_after_remount);
    }
    TestHooks hooks;
};

// Puts `bytes` at the partial name of the download `d` (stopped, its progress set) as the case
// finds it: its mark, another's, none, another user's, and where no mark is kept the identity its
// last sync would have recorded (returned for the cases that have it): the modification time, or
// the length and digest of the bytes `d` counts as written, those bytes then overwritten with
// other ones for the case that asks. False when the case cannot be played here (no extended
// attributes, or another owner cannot be given).
inline bool plant_found_file(const FoundCase& c, const Download& d, const std::string& bytes,
                             std::optional<FileIdentity>& recorded) {
    const std::filesystem::path partial = part_file_path(d);
    const std::uint64_t owner = d.id;
    recorded.reset();
    write_file(partial, bytes);
    auto mark = [&](const std::string& id) {
        return ::setxattr(partial.c_str(), "user.ostrel.download", id.data(), id.size(), 0) == 0;
    };
    switch (c.found) {
        case Found::OwnMark: return mark(std::to_string(owner));
        case Found::AnothersMark: return mark(std::to_string(owner + 1000));
        case Found::AnotherUsersFile: return mark(std::to_string(owner)) && ::chown(partial.c_str(), 4242, 4242) == 0;
        case Found::NoMarksKeptRecorded: {
            const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
            recorded = identity_of(fd);
            ::close(fd);
            return recorded.has_value();
        }
        case Found::NoMarksKeptSynced:
        case Found::NoMarksKeptOtherBytes: {
            const int fd = ::open(partial.c_str(), O_RDWR | O_CLOEXEC);
            recorded = synced_identity_of(fd, d);
            bool played = fd >= 0 && recorded && recorded->sealed_by_content();
            if (played && c.found == Found::NoMarksKeptOtherBytes) {
                std::string other = bytes;
                for (char& b : other) b = static_cast<char>(~b);
                played = ::pwrite(fd, other.data(), other.size(), 0) == static_cast<ssize_t>(other.size());
            }
            ::close(fd);
            return played;
        }
        case Found::NoMark:
        case Found::NoMarksKeptUnrecorded: return true;
    }
    return false;
}

// Writes `bytes` at `d`'s partial name as the download itself left them: marked as its own, and
// recorded in `d` as at its last sync (for a file system without marks).
inline void write_own_partial_file(Download& d, const std::string& bytes) {
    const std::filesystem::path path = part_file_path(d);
    write_file(path, bytes);
    const std::string id = std::to_string(d.id);
    (void)::setxattr(path.c_str(), "user.ostrel.download", id.data(), id.size(), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    d.partial_identity = identity_of(fd);
    ::close(fd);
}

// What a restart finds under a download's partial name after the program was killed (SIGKILL, a
// power cut) after a save: its own file, written on after the save synced and recorded it, or a
// file put in its place. Its own file is taken up with or without owner marks, and where none is
// kept so is a file of its bytes; no other is.
enum class AfterKill { Own, OlderList, NewFile, InodeNumberBack, OverwrittenInPlace, AnotherUsersFile, Shorter };

struct KilledCase {
    const char* label;
    AfterKill found;
    bool own;         // the download's own file: taken up
    bool marks_kept;  // the file system keeps owner marks (else played by making them fail)
};

inline constexpr KilledCase kKilledCases[] = {
    {"killed after a sync, marks kept", AfterKill::Own, true, true},
    {"killed after a sync, no marks kept", AfterKill::Own, true, false},
    // A list from before the digest was kept holds the modification time, which the writes after
    // the save changed: it keeps its rule, all four as recorded.
    {"killed after a sync, a list that recorded the modification time", AfterKill::OlderList, false, false},
    // Nothing tells it from the download's own file given new numbers, and its bytes are the
    // download's bytes.
    {"a new file with the same bytes", AfterKill::NewFile, true, false},
    {"a new file that got the recorded inode number back, other bytes", AfterKill::InodeNumberBack, false, false},
    {"overwritten in place with other bytes", AfterKill::OverwrittenInPlace, false, false},
    {"another user's file", AfterKill::AnotherUsersFile, false, false},
    {"shorter than the bytes recorded", AfterKill::Shorter, false, false},
};

inline void write_at(int fd, const std::string& bytes, std::uint64_t at) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
}

// Leaves at `d`'s partial name what the case finds after a kill. The download's run wrote `synced`
// from byte 0 (the bytes its record counts as written among them) and its last save synced that
// and recorded it in `d`, as a save does; it then wrote `later` at `later_at` before it was
// killed, which moved the file's time on. `other` is what a file put in its place holds instead
// (as long as `synced`). False when the case cannot be played here (no owner marks, or no other
// owner can be given).
inline bool plant_after_kill(const KilledCase& c, Download& d, const std::string& synced, std::uint64_t later_at,
                             const std::string& later, const std::string& other) {
    const std::filesystem::path path = part_file_path(d);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, synced);
    if (c.marks_kept) {
        const std::string id = std::to_string(d.id);
        if (::setxattr(path.c_str(), "user.ostrel.download", id.data(), id.size(), 0) != 0) return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    d.partial_identity = c.found == AfterKill::OlderList ? identity_of(fd) : synced_identity_of(fd, d);
    write_at(fd, later, later_at);
    const timespec moved_on[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
    ::futimens(fd, moved_on);
    const std::uint64_t recorded_end = d.partial_identity ? d.partial_identity->length : 0;
    bool played = true;
    switch (c.found) {
        case AfterKill::Own:
        case AfterKill::OlderList: break;
        case AfterKill::NewFile:
        case AfterKill::InodeNumberBack: {
            // Made beside it and renamed over it, so it cannot take the freed number by chance.
            const std::filesystem::path beside = path.string() + ".new";
            write_file(beside, c.found == AfterKill::NewFile ? read_file(path) : other);
            std::filesystem::rename(beside, path);
            struct stat st {};
            played = ::stat(path.c_str(), &st) == 0;
            if (c.found == AfterKill::InodeNumberBack) d.partial_identity->inode = st.st_ino;
            break;
        }
        case AfterKill::OverwrittenInPlace: write_at(fd, other, 0); break;
        case AfterKill::AnotherUsersFile: played = ::fchown(fd, 4242, 4242) == 0; break;
        case AfterKill::Shorter:
            played = recorded_end > 0 && ::ftruncate(fd, static_cast<off_t>(recorded_end - 1)) == 0;
            break;
    }
    ::close(fd);
    return played;
}

// Makes `path` a partial file that another running download (`other`) has made, holds and has
// written `bytes` to, as that download's own file opener leaves it. Empty when it cannot be made.
inline std::optional<OpenedPartial> held_by_another_download(const std::filesystem::path& path, std::uint64_t other,
                                                             const std::string& bytes) {
    auto opened = open_partial_file(path, other, nullptr);
    if (!opened) return std::nullopt;
    if (::pwrite(opened->lock.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return std::nullopt;
    return std::move(*opened);
}

}  // namespace ostrel::test
