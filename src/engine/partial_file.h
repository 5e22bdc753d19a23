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

// Opens (creating when asked, exclusively when new) and locks the partial file, never through a
// symlink. Errors: "Cannot create file: {}" when it cannot be opened (a symlink: "Too many levels
// of symbolic links"), kPartialFileNotPlain when the name is not a plain file, kPartialFileInUse
// when another download holds it.
std::expected<PartialFileLock, std::string> lock_partial_file(const std::filesystem::path& path, bool create);

struct OpenedPartial {
    PartialFileLock lock;
    bool kept = false;  // the bytes that were in the file are still there
};

// Opens and locks the partial file that the download `owner` (its id) is about to write, creating
// it when missing. `keep` is asked, with the length of the file found, whether its bytes are the
// download's own; when it says no the file is emptied. A file recorded as made for another
// download (an extended attribute, where the file system has them) is emptied without asking,
// and the file is recorded as the owner's. A name that is also another name of its file (a
// second link: the final name of a finished download, left until that download's list is saved)
// is never written through, unless it is recorded as this download's own file and kept (its
// finish step was cut short before the list said so): the name is unlinked and a new, empty file
// made under it. Errors as lock_partial_file.
//
// Where the file system keeps no mark (FAT, exFAT, many network mounts), a file found without
// one is kept only when `namesakes` is false: no other unfinished download of the list could
// have made a file under that name (see SharedDownload::partial_namesakes).
std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path, std::uint64_t owner,
                                                            const std::function<bool(std::uint64_t length)>& keep,
                                                            bool namesakes = false);

// Test hook: true plays a file system that keeps no extended attributes (reading and setting
// the mark fail as they do on FAT); false (the program's setting) uses the real calls.
void set_no_owner_marks_for_tests(bool none);

// The download a file was recorded as made for (none when it names none), and the removal of that
// record from a finished file once its partial name is gone.
std::optional<std::uint64_t> partial_owner(const std::filesystem::path& file);
void forget_partial_owner(const std::filesystem::path& file);

// A download that fails before its first byte leaves no file behind: removes the partial file at
// `path` while `lock` (the job's lock on it) is still held, so no other download can have taken
// the name meanwhile, when `recorded_bytes` (the bytes the download records as written) is 0, the
// file has no second name (the final name of a finished download) and `path` still leads to the
// locked file itself (a file renamed over it is someone else's). Anything else stays.
void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock,
                                   std::uint64_t recorded_bytes);

// The length of the locked file (0 when it cannot be read).
std::uint64_t locked_file_length(const PartialFileLock& lock);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace ostrel
