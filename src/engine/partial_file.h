// Exclusive use of a partial file.
//
// A job that writes a partial file holds an flock on it for as long as it runs, so two downloads
// can never write into the same partial file: the second one finds the lock taken and fails with
// a clear message instead. The lock is released when the PartialFileLock is destroyed.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files/disk.h"
#include "files/file_digest.h"
#include "model/model.h"

namespace ostrel {

class PartialFileLock {
public:
    PartialFileLock() = default;
    explicit PartialFileLock(int fd) : fd_(fd) {}
    PartialFileLock(PartialFileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PartialFileLock& operator=(PartialFileLock&& o) noexcept;
    PartialFileLock(const PartialFileLock&) = delete;
    PartialFileLock& operator=(const PartialFileLock&) = delete;
    ~PartialFileLock();

    int fd() const { return fd_; }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline constexpr const char* kPartialFileInUse = "The partial file is in use by another download.";
inline constexpr const char* kPartialFileNotPlain =
    "Cannot create file: the partial file's name is taken by something that is not a file";

struct OpenedPartial {
    PartialFileLock lock;
    bool kept = false;  // the bytes that were in the file are still there
};

inline constexpr const char* kPartialFileNotOwn = "The file under the partial name is not this download's own.";

// Opens and locks the partial file that the download `owner` (its id) is about to write, creating
// it when missing. A file found there is written only when it is the download's own: one of this
// user that carries the download's owner mark (an extended attribute) or, where the file system
// keeps no marks (FAT, exFAT, many network mounts: the file system refuses them, not one file
// that lacks its mark), one that still matches what `last_saved` (the download's record as its
// last sync left it) recorded of its file: see FileIdentity. No other download writes a file
// that is not its own, so none can have left it so. Any other file is neither truncated
// nor written nor unlinked: the result is kPartialFileNotOwn. `keep` is asked, with the length of
// the download's own file, whether its bytes are still to be used; when it says no the file is
// emptied. A name that is also another name of its file (a second link: the final name of a
// finished download, left until that download's list is saved) is never written through, unless
// it is the download's own file and kept (its finish step was cut short before the list said so);
// an own one that is not kept loses that name and a new, empty file is made under it. A new file
// is marked as the owner's. The file is never opened through a symlink. Errors otherwise: "Cannot
// create file: {}" when it cannot be opened (a symlink: "Too many levels of symbolic links"),
// kPartialFileNotPlain when the name is not a plain file, kPartialFileInUse when another download
// holds it.
std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path, std::uint64_t owner,
                                                            const std::function<bool(std::uint64_t length)>& keep,
                                                            const Download* last_saved = nullptr);

// open_partial_file for the download `d` (locked by the caller) at its partial name, with its
// record as last saved. When the file found there is not its own, that file is left as it is and
// the download goes on under the next free name (no file and no partial file there), from the
// beginning: its file name changes, its progress is dropped, and `file_left` names the file left.
// A download that had progress and does not keep its file starts over from zero: a file left
// earlier is no longer told.
std::expected<OpenedPartial, std::string> open_own_partial_file(Download& d,
                                                                const std::function<bool(std::uint64_t length)>& keep);

// What the open file is now (device, inode, length, modification time); none when it cannot be
// looked at.
std::optional<FileIdentity> identity_of(int fd);

// What a save records of the open file `fd` of the download `record` (the caller has synced the
// bytes the record counts as written): sealed by a digest of a few of those bytes, or by the
// modification time while there are none to read back (see FileIdentity).
std::optional<FileIdentity> synced_identity_of(int fd, const Download& record);

// What a save records of the open file `fd` once every byte of it is written: its length and a
// digest of a few blocks of all of it (its modification time while it is empty).
std::optional<FileIdentity> whole_file_identity(int fd);
// Whether the file open at `fd` is the download `d`'s own by the rule open_partial_file applies
// to a file it finds: `d`'s owner mark, or where the file system keeps no marks, what `d` (its
// record as last saved) recorded of its file.
bool is_own_partial_file(int fd, const Download& d);

// Marks the open file `fd` as made for the download `owner`, unless it names a download already
// (a mark naming another download is never replaced) or its file system keeps no marks.
void mark_partial_owner(int fd, std::uint64_t owner);

// Test hook: true plays a file system that keeps no extended attributes (reading and setting
// the mark fail as they do on FAT); false (the program's setting) uses the real calls.
void set_no_owner_marks_for_tests(bool none);
// Test hook: plays such a file system for the files open at the descriptors `none` says true of
// (a folder on another file system); nullptr for none.
void set_no_owner_marks_where_for_tests(bool (*none)(int fd));
// Test hook: `adjust` changes what the file system says of an open file, as identity_of and the
// partial file's checks read it (another device number after a remount, another inode number
// after a rename); nullptr restores the real status.
void set_file_status_for_tests(void (*adjust)(int fd, struct stat& st));

// The download a file was recorded as made for (none when it names none), and the removal of that
// record from a finished file once its partial name is gone.
std::optional<std::uint64_t> partial_owner(const std::filesystem::path& file);
void forget_partial_owner(const std::filesystem::path& file);

// Puts the owner mark of the open file `from`, if it has one, on the open file `to` (a copy of it
// made on another file system, which carries no extended attributes over).
void copy_partial_owner(int from, int to);

// A download that fails before its first byte leaves no file behind: removes the partial file at
// `path` while `lock` (the job's lock on it) is still held, so no other download can have taken
// the name meanwhile, when `recorded_bytes` (the bytes the download records as written) is 0, the
// file has no second name (the final name of a finished download) and `path` still leads to the
// locked file itself (a file renamed over it is someone else's). Anything else stays.
void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock,
                                   std::uint64_t recorded_bytes);

// The length of the locked file (0 when it cannot be read).
std::uint64_t locked_file_length(const PartialFileLock& lock);

}  // namespace ostrel
