// Exclusive use of a partial file.
//
// A job that writes a partial file holds an flock on it for as long as it runs, so two downloads
// can never write into the same partial file: the second one finds the lock taken and fails with
// a clear message instead. The lock is released when the PartialFileLock is destroyed.
#pragma once

#include <expected>
#include <filesystem>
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

// Opens (creating when asked) and locks the partial file. Errors: "Cannot create file: {}" when
// it cannot be opened, kPartialFileInUse when another download holds it.
std::expected<PartialFileLock, std::string> lock_partial_file(const std::filesystem::path& path, bool create);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace ostrel
